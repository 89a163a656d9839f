#pragma once
// Servers on 127.0.0.1 that misbehave below what the fake platform can script: one resets
// every connection, one answers every request with an endless body, one with a header line
// longer than clients take, one with more header lines than they take. Tests send requests
// their way with a redirect from the fake platform.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelmor::testsupport {

class RawServer {
 public:
  enum class Kind {
    kReset,        // the connection is reset as soon as the request arrives, before any reply
    kEndless,      // 200 with a chunked JSON-typed body of `bodyBytes` blanks, made while sent
    kLongHeader,   // 200 {} after one header line of `bodyBytes` bytes
    kManyHeaders,  // 200 {} after header lines of 1,000 bytes each, about `bodyBytes` bytes in all
  };
  explicit RawServer(Kind kind, size_t bodyBytes = size_t{1} << 30);  // listening on return
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"

 private:
  void answer(int conn) const;
  Kind kind_;
  size_t bodyBytes_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A relay on 127.0.0.1 in front of another local server (the fake platform) that passes every
// exchange through, connection for connection, except one: the first request whose method is
// among `methods` reaches the server whole, and once the server answers, the client's
// connection is closed without a byte of that answer (or, with kStatusLine, after the
// answer's status line alone), as by a peer that took the request and went away. Requests are
// told apart on the assumption that a client sends the next request on a connection only after
// the answer to the last one, as HTTP/1.1 clients do.
class AnswerDropper {
 public:
  enum class Keep { kNothing, kStatusLine };
  AnswerDropper(int upstreamPort, std::vector<std::string> methods,
                Keep keep = Keep::kNothing);  // listening on return
  ~AnswerDropper();
  AnswerDropper(const AnswerDropper&) = delete;
  AnswerDropper& operator=(const AnswerDropper&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"
  // How many answers were dropped so far (0 or 1).
  int dropped() const { return dropped_.load(); }

 private:
  void relay(int client);
  int upstreamPort_;
  std::vector<std::string> methods_;
  Keep keep_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> relays_;
};

}  // namespace zelmor::testsupport
