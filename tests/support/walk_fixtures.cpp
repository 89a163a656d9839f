/*
 * Builds fixtures for walk tests. makeDeepTree creates each level through the previous level's
 * directory descriptor and writes the file in the innermost one. openDescriptors counts the
 * entries of /proc/self/fd. NameSwapper runs a thread that exchanges two names until its
 * destructor sets the stop flag and joins it.
 */
#include "support/walk_fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace zelmor::testsupport {

std::string makeDeepTree(const std::string& root, const std::string& elem, int levels, const std::string& file,
                         const std::string& content) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    ADD_FAILURE() << "open " << root << ": " << std::strerror(errno);
    return "";
  }
  std::string rel;
  for (int i = 0; i < levels; ++i) {
    int next = -1;
    // EEXIST is accepted so an existing level is reused; O_NOFOLLOW makes a link in that place
    // fail the open.
    if (::mkdirat(dir, elem.c_str(), 0755) == 0 || errno == EEXIST)
      next = ::openat(dir, elem.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      ADD_FAILURE() << "level " << i << ": " << std::strerror(errno);
      ::close(dir);
      return "";
    }
    ::close(dir);
    dir = next;
    rel += elem + "/";
  }
  int fd = ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::close(dir);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    ADD_FAILURE() << "write " << file << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return "";
  }
  ::close(fd);
  return rel + file;
}

int openDescriptors() {
  int n = 0;
  std::error_code ec;
  // The iteration holds its own descriptor open, so the count includes it; an error ends the count
  // early.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

NameSwapper::NameSwapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
  thread_ = std::thread([this] {
    while (!stop_.load(std::memory_order_relaxed)) {
      // The first failure records errno and ends the thread, so swaps stop growing.
      if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) != 0) {
        failure_.store(errno);
        return;
      }
      swaps_.fetch_add(1, std::memory_order_relaxed);
    }
  });
}

NameSwapper::~NameSwapper() {
  // The stop flag must be set before joining, or join would wait on an endless loop.
  stop_.store(true);
  thread_.join();
}

}  // namespace zelmor::testsupport
