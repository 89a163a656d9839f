#pragma once
// Servers on 127.0.0.1 that misbehave below what the fake platform can script: one resets
// every connection, one answers every request with an endless body. Tests send requests
// their way with a redirect from the fake platform.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace zelmor::testsupport {

class RawServer {
 public:
  enum class Kind {
    reset,    // the connection is reset as soon as the request arrives, before any reply
    endless,  // 200 with a chunked JSON-typed body of `bodyBytes` blanks, made while sent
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

}  // namespace zelmor::testsupport
