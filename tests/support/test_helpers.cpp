/*
 * Implements the helpers that need system calls. They cover output channels on a pipe or
 * pseudo-terminal with standard output redirected onto them, and forked children that run a
 * function, hold descriptors or list a tar archive and report back through pipes. They also
 * include a /proc check of a process's state and a small tmpfs that can be filled to its limit.
 * Each helper that forks reaps its child before returning, or in its destructor.
 */
#include "support/test_helpers.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/runner.hpp"

namespace zelmor::testsupport {

OutputChannel::OutputChannel(bool terminal) {
  if (terminal) {
    EXPECT_EQ(::openpty(&readFd_, &writeFd_, nullptr, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(writeFd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(writeFd_, TCSANOW, &t);
  } else {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    readFd_ = p[0];
    writeFd_ = p[1];
  }
  ::fcntl(readFd_, F_SETFL, ::fcntl(readFd_, F_GETFL) | O_NONBLOCK);
}

OutputChannel::~OutputChannel() {
  ::close(readFd_);
  ::close(writeFd_);
}

std::string OutputChannel::drain() const {
  std::string out;
  char buf[4096];
  pollfd p{readFd_, POLLIN, 0};
  // The loop stops after the first 50 ms without data, or when read returns 0 or fails.
  while (::poll(&p, 1, 50) > 0) {
    ssize_t n = ::read(readFd_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The copy of the original standard output is taken in the initializer, before the flush and
// redirect, so the destructor can put descriptor 1 back.
StdoutTo::StdoutTo(int writeFd) : saved_(::dup(STDOUT_FILENO)) {
  std::fflush(stdout);
  ::dup2(writeFd, STDOUT_FILENO);
}

StdoutTo::~StdoutTo() {
  std::fflush(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

std::string capturedStdout(const std::function<void()>& fn) {
  OutputChannel ch(false);
  {
    // The inner scope ends the redirect, flushing stdout, before the pipe is drained.
    StdoutTo redirect(ch.writeFd());
    fn();
  }
  return ch.drain();
}

// The child exits at once and is reaped, so the returned pid names a process that no longer
// exists; a failed fork gives -1.
pid_t deadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return pid;
}

// The child blocks reading ctl until every write end is closed. It closes its own copy first,
// otherwise read would never see end of file, and the parent keeps the remaining one as release_.
OtherProcess::OtherProcess(int asStdout) {
  int ctl[2];
  if (::pipe(ctl) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ctl[1]);
    if (asStdout >= 0 && ::dup2(asStdout, STDOUT_FILENO) < 0) ::_exit(1);
    char c;
    while (::read(ctl[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ctl[0]);
  release_ = ctl[1];
}

OtherProcess::~OtherProcess() {
  if (release_ >= 0) ::close(release_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

bool processRuns(pid_t pid) {
  const auto stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  // The state letter follows the command name, which may itself hold ") ".
  const size_t close = stat->rfind(')');
  // For "42 (a) b) S 1 ...", rfind finds the last ')', and the state letter 'S' sits two
  // characters later; 'Z' (zombie) and 'X' (dead) count as not running.
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z' &&
         (*stat)[close + 2] != 'X';
}

std::string inChildProcess(const std::function<std::string()>& fn, bool asNobody) {
  int p[2];
  if (::pipe(p) != 0) {
    ADD_FAILURE() << "pipe failed";
    return "";
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    std::string msg;
    // Groups and the group id are changed before the user id, since after setuid the process may
    // no longer change them.
    if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      msg = "cannot drop privileges";
    else
      msg = fn();
    ::_exit(detail::writeAll(p[1], msg) ? 0 : 1);
  }
  ::close(p[1]);
  std::string out;
  // The pipe is read to end of file before waiting, so a child with a long answer cannot block on
  // a full pipe while the parent waits for it.
  detail::drainInto(p[0], out);
  ::close(p[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
  return out;
}

std::vector<std::string> tarList(const std::string& bytes) {
  TempDir scratch("zelmor-tar");
  const std::string file = scratch / "archive.tgz";
  EXPECT_TRUE(writeWholeFile(file, bytes));
  int p[2];
  if (::pipe(p) != 0) return {"pipe failed"};
  pid_t pid = ::fork();
  // tar is looked up through PATH; a failed exec exits with 127, which the status check below
  // reports.
  if (pid == 0) {
    ::dup2(p[1], STDOUT_FILENO);
    ::close(p[0]);
    ::close(p[1]);
    ::execlp("tar", "tar", "-tzf", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  std::string out;
  detail::drainInto(p[0], out);
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tar failed on the uploaded archive";
  std::vector<std::string> entries;
  std::stringstream ss(out);
  for (std::string line; std::getline(ss, line);) entries.push_back(line);
  return entries;
}

SmallTmpfs::SmallTmpfs(const std::filesystem::path& at, const char* size) : at_(at) {
  std::filesystem::create_directories(at);
  // Without the right to mount, the call fails and mounted_ stays false.
  mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH unmounts lazily, so it works even while a file on the tmpfs is still open.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

void fill(const std::filesystem::path& dir) {
  std::ofstream filler(dir / "filler", std::ios::binary);
  const std::string block(512, 'f');
  // Each 512-byte block is flushed so the space is taken at once; the loop ends at the first
  // failed write or flush, which is when the file system is full.
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
}

}  // namespace zelmor::testsupport
