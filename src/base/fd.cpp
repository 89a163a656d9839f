#include "base/fd.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/fs_error.hpp"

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

namespace {

// The one write loop: with an offset by pwrite, otherwise by write.
Error writeLoop(int fd, std::string_view data, std::optional<off_t> at, const std::string& shown) {
  while (!data.empty()) {
    const ssize_t n = at ? ::pwrite(fd, data.data(), data.size(), *at) : ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Full for now: wait until the reader has made room. A reader that goes away shows as
      // an error or hang-up here, and the next write reports it.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return pathError("write", shown, errno);
      continue;
    }
    if (n <= 0) return pathError("write", shown, n < 0 ? errno : EIO);
    data.remove_prefix(static_cast<size_t>(n));
    if (at) *at += n;
  }
  return {};
}

}  // namespace

Error writeAll(int fd, std::string_view data, const std::string& shown) {
  return writeLoop(fd, data, std::nullopt, shown);
}

Error pwriteAll(int fd, std::string_view data, off_t at, const std::string& shown) {
  return writeLoop(fd, data, at, shown);
}

}  // namespace zelmor::fs
