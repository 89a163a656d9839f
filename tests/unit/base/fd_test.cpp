#include "base/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/fs_error.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::fs {
namespace {

using testsupport::TempDir;

// Bytes that differ from one position to the next, so that a lost or repeated piece shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// A writer handed a non-blocking pipe (as some supervisors hand over standard output) finds
// it full long before all is written; it must wait for the reader, not give up with EAGAIN.
TEST(WriteAll, WaitsForASlowReaderOfANonBlockingPipe) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Fd readEnd(p[0]), writeEnd(p[1]);
  ASSERT_EQ(::fcntl(writeEnd.get(), F_SETFL, ::fcntl(writeEnd.get(), F_GETFL) | O_NONBLOCK), 0);
  const int capacity = ::fcntl(writeEnd.get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string data = pattern(static_cast<size_t>(capacity) * 4 + 123);

  // The writer closes its end once done, so that the reader sees the end of what arrived.
  Error written;
  std::thread writer([&] {
    written = writeAll(writeEnd.get(), data, "the pipe");
    writeEnd.reset();
  });

  // Nothing is read until the pipe is full, so the writer has met EAGAIN at least once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int queued = 0;
  while (queued < capacity && std::chrono::steady_clock::now() < deadline) {
    if (::ioctl(readEnd.get(), FIONREAD, &queued) != 0) break;
    if (queued < capacity) std::this_thread::yield();
  }
  EXPECT_EQ(queued, capacity) << "the pipe never filled";

  // Then a little at a time, as a slow reader takes it.
  std::string got;
  char buf[1000];
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  EXPECT_FALSE(written) << written.message();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(WriteAll, PwriteAllWritesAtItsOffsetAndLeavesTheFileOffset) {
  TempDir dir("fd");
  const std::string path = dir / "f";
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_FALSE(writeAll(fd.get(), "abcdefgh", path));
  ASSERT_FALSE(pwriteAll(fd.get(), "XYZ", 2, path));
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 8);
  ASSERT_FALSE(writeAll(fd.get(), "+", path));
  char buf[16] = {};
  ASSERT_EQ(::pread(fd.get(), buf, sizeof buf, 0), 9);
  EXPECT_EQ(std::string(buf), "abXYZfgh+");
}

// Each failure names the descriptor as the caller showed it, with the system's reason, and
// carries the errno for callers that tell one cause from another.
TEST(WriteAll, FailuresNameTheOutputAndTheCause) {
  Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Fd readEnd(p[0]), writeEnd(p[1]);
  Fd closed(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const int closedFd = closed.get();
  ASSERT_FALSE(closed.close("/dev/null"));

  struct Case {
    const char* name;
    std::function<Error()> write;
    int err;
    std::string message;
  };
  const Case cases[] = {
      {"a full device", [&] { return writeAll(full.get(), "x", "standard output"); }, ENOSPC,
       "write standard output: no space left on device"},
      {"a closed descriptor", [&] { return writeAll(closedFd, "x", "the log"); }, EBADF,
       "write the log: bad file descriptor"},
      {"an offset in a pipe", [&] { return pwriteAll(writeEnd.get(), "x", 0, "the pipe"); }, ESPIPE,
       "write the pipe: illegal seek"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error e = c.write();
    EXPECT_EQ(e.message(), c.message);
    const auto* detail = e.find<PathError>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->err, c.err);
  }
  // Nothing is written for an empty text, even to a descriptor that would refuse it.
  EXPECT_FALSE(writeAll(full.get(), "", "standard output"));
}

}  // namespace
}  // namespace zelmor::fs
