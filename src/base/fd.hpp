#pragma once
// An owned file descriptor: the one place in the program that closes one. Move-only; the
// descriptor is closed when its owner goes, or earlier by close(), which reports what the
// system said (a failed close of a written file may mean lost data). Beside it, the one loop
// that writes all of some bytes to a descriptor.
#include <sys/types.h>

#include <string>
#include <string_view>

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

// Writes all of data to the descriptor: a short write goes on with the rest, an interrupted
// one is retried, and a descriptor that is non-blocking (as some supervisors hand over standard
// output) is waited on until it takes more, as a blocking one would. "write <shown>: <reason>"
// on failure, carrying the errno as a PathError.
Error writeAll(int fd, std::string_view data, const std::string& shown);
// The same at offset `at` of a file (pwrite: the file offset stays where it was).
Error pwriteAll(int fd, std::string_view data, off_t at, const std::string& shown);

}  // namespace zelmor::fs
