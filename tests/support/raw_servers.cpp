#include "support/raw_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace zelmor::testsupport {

namespace {

// A socket listening on 127.0.0.1 at a free port, and that port.
int listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port = ntohs(addr.sin_port);
  return fd;
}

bool sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Accepts the connections to `fd` on a thread of its own, handing each to `onConnection`,
// until `stop` is set.
std::thread acceptUntil(int fd, const std::atomic<bool>& stop, std::function<void(int)> onConnection) {
  return std::thread([fd, &stop, onConnection = std::move(onConnection)] {
    while (!stop.load()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      onConnection(c);
    }
  });
}

}  // namespace

RawServer::RawServer(Kind kind, size_t bodyBytes) : kind_(kind), bodyBytes_(bodyBytes) {
  fd_ = listenOnLoopback(port_);
  // One connection at a time is all a test run needs.
  thread_ = acceptUntil(fd_, stop_, [this](int c) { answer(c); });
}

RawServer::~RawServer() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string RawServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawServer::answer(int c) const {
  // Wait for the request (its head is enough), so that what follows answers it.
  pollfd q{c, POLLIN, 0};
  ::poll(&q, 1, 2000);
  char buf[8192];
  (void)::recv(c, buf, sizeof buf, MSG_DONTWAIT);
  if (kind_ == Kind::kReset) {
    linger lg{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(c);
    return;
  }
  auto send = [c](const std::string& s) { return sendAll(c, s.data(), s.size()); };
  if (kind_ == Kind::kLongHeader || kind_ == Kind::kManyHeaders) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (kind_ == Kind::kLongHeader) {
      head += "X-Filler: " + std::string(bodyBytes_, 'a') + "\r\n";
    } else {
      const std::string value(987, 'a');  // with the name and the line break, 1,000 bytes
      for (size_t i = 0; i < bodyBytes_ / 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "X-F%06zu: ", i % 1000000);
        head += name + value + "\r\n";
      }
    }
    send(head + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    ::close(c);
    return;
  }
  bool ok = send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  static const std::string blanks(64 * 1024, ' ');
  char head[32];
  // A client that stops reading ends the stream: the send fails.
  for (size_t sent = 0; ok && sent < bodyBytes_ && !stop_.load();) {
    size_t n = std::min(blanks.size(), bodyBytes_ - sent);
    int h = std::snprintf(head, sizeof head, "%zx\r\n", n);
    ok = send(std::string(head, static_cast<size_t>(h)) + blanks.substr(0, n) + "\r\n");
    sent += n;
  }
  if (ok) send("0\r\n\r\n");
  ::close(c);
}

AnswerDropper::AnswerDropper(int upstreamPort, std::vector<std::string> methods, Keep keep)
    : upstreamPort_(upstreamPort), methods_(std::move(methods)), keep_(keep) {
  fd_ = listenOnLoopback(port_);
  thread_ = acceptUntil(fd_, stop_, [this](int c) {
    std::lock_guard lk(mu_);
    relays_.emplace_back([this, c] { relay(c); });
  });
}

AnswerDropper::~AnswerDropper() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  for (auto& t : relays_) t.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string AnswerDropper::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void AnswerDropper::relay(int client) {
  int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(upstreamPort_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (up < 0 || ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (up >= 0) ::close(up);
    ::close(client);
    return;
  }
  bool requestStarts = true;  // the client's next bytes begin a request
  bool dropping = false;      // this connection carries the request whose answer is dropped
  std::string answer;         // what the server said so far to the request being dropped
  char buf[64 * 1024];
  while (!stop_.load()) {
    pollfd p[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
    if (::poll(p, 2, 20) <= 0) continue;
    if (p[0].revents) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (requestStarts) {
        std::string_view head(buf, static_cast<size_t>(n));
        for (const auto& m : methods_)
          if (head.substr(0, m.size() + 1) == m + " " && dropped_.load() == 0) dropping = true;
        requestStarts = false;
      }
      if (!sendAll(up, buf, static_cast<size_t>(n))) break;
    }
    if (p[1].revents) {
      ssize_t n = ::recv(up, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (dropping) {
        // The server took the request and answered: the client never hears of it, or hears
        // only its status line.
        answer.append(buf, static_cast<size_t>(n));
        const size_t eol = answer.find("\r\n");
        if (keep_ == Keep::kStatusLine && eol == std::string::npos) continue;
        if (keep_ == Keep::kStatusLine) sendAll(client, answer.data(), eol + 2);
        dropped_.fetch_add(1);
        break;
      }
      if (!sendAll(client, buf, static_cast<size_t>(n))) break;
      requestStarts = true;
    }
  }
  ::close(up);
  ::close(client);
}

}  // namespace zelmor::testsupport
