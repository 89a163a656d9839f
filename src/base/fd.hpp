#pragma once
// An owned file descriptor: the one place in the program that closes one. Move-only; the
// descriptor is closed when its owner goes, or earlier by close(), which reports what the
// system said (a failed close of a written file may mean lost data).
#include <string>

#include "base/error.hpp"

namespace zelmor::fs {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it from now on.
  int release() noexcept;
  // Closes the descriptor now: "close <shown>: <reason>" on failure. Closed either way, and
  // closing one already closed is no error.
  Error close(const std::string& shown);
  // Closes the held descriptor, if any, ignoring what the system says, and holds fd.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace zelmor::fs
