#include "base/fs_read.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "base/fs_internal.hpp"

namespace zelmor::fs {

// ---- reading --------------------------------------------------------------------------

namespace {
struct RefusedFileDetail final : RefusedFile {};

std::string sizeText(size_t n) {
  if (n >= 1024 * 1024 && n % (1024 * 1024) == 0) return std::to_string(n / (1024 * 1024)) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + " bytes";
}

Error refused(const std::string& path, const std::string& why) {
  auto d = std::make_shared<RefusedFileDetail>();
  d->path = path;
  return Error("read " + path + ": " + why, std::move(d));
}

}  // namespace

// What was opened is judged, not what the path showed a moment before.
Result<std::string> detail::readOpened(Fd fd, const std::string& path, size_t maxBytes) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return pathError("read", path, errno);
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return pathError("read", path, EISDIR);
    return refused(path, "not a regular file");
  }
  // O_NONBLOCK stays set: it changes nothing for a regular file, and clearing it would cost two
  // system calls per file on walks over thousands of them.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return refused(path, "larger than " + sizeText(maxBytes));
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > maxBytes) return refused(path, "larger than " + sizeText(maxBytes));  // grew while being read
  }
  return data;
}

bool isRefusedFile(const Error& e) { return e.find<RefusedFile>() != nullptr; }

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  return readFileAt(AT_FDCWD, path, path, maxBytes);
}

Result<std::string> readFileAt(int dirFd, const std::string& name, const std::string& shown, size_t maxBytes) {
  Fd fd(::openat(dirFd, name.c_str(), detail::kReadFlags));
  if (!fd) return pathError("open", shown, errno);
  return detail::readOpened(std::move(fd), shown, maxBytes);
}

}  // namespace zelmor::fs
