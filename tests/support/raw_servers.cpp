#include "support/raw_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace zelmor::testsupport {

RawServer::RawServer(Kind kind, size_t bodyBytes) : kind_(kind), bodyBytes_(bodyBytes) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // One connection at a time is all a test run needs.
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      answer(c);
    }
  });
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
  if (kind_ == Kind::reset) {
    linger lg{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(c);
    return;
  }
  auto send = [c](const std::string& s) {
    return ::send(c, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  };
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

}  // namespace zelmor::testsupport
