#include "base/fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"

namespace zelmor::fs {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

int Fd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Error Fd::close(const std::string& shown) {
  if (fd_ < 0) return {};
  // On Linux the descriptor is gone even when close fails (EINTR included): never retried.
  if (::close(release()) != 0) return pathError("close", shown, errno);
  return {};
}

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) (void)::close(fd_);
  fd_ = fd;
}

}  // namespace zelmor::fs
