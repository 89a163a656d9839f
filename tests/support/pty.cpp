/*
 * Runs a child on a pseudo-terminal and collects its output. The constructor opens the terminal
 * and any pipes, forks, and makes the child a session leader with the terminal as its controlling
 * terminal. pump is the only place bytes move: terminal output into screen_, piped output into
 * out_ and err_, and pending input out through inW_. send, waitFor and finish loop over pump and
 * reap until a deadline scaled by ZELMOR_TEST_SLOWDOWN, and the destructor kills and reaps a child
 * still running.
 */
#include "support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace zelmor::testsupport {

using detail::closeFd;
using detail::drainInto;
using detail::setNonBlocking;

namespace {

// dup2 clears the flag on the new descriptor, so the child keeps its terminal and pipes only as
// its standard streams.
void setCloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

}  // namespace

PtySession::PtySession(const PtyOptions& opts) {
  detail::ignoreSigpipe();
  const TestHome& home = opts.run.home ? *opts.run.home : ownHome_.emplace();
  detail::PreparedExec prep;
  // Exec is prepared before fork, so the child only moves descriptors and calls execPrepared.
  detail::prepareExec(prep, opts.run, home, true);

  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  ws.ws_col = opts.cols;
  ws.ws_row = opts.rows;
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) {
    startError_ = std::string("openpty: ") + std::strerror(errno);
    return;
  }
  setCloexec(master_);
  setCloexec(slave);

  int outP[2] = {-1, -1}, errP[2] = {-1, -1}, inP[2] = {-1, -1};
  bool ok = true;
  if (!opts.stdoutTTY) ok = ok && makePipe(outP);
  if (!opts.stderrTTY) ok = ok && makePipe(errP);
  // Input gets a pipe only with stdinData; otherwise the child reads /dev/null. Once one pipe
  // fails, && skips the rest.
  if (!opts.stdinTTY && opts.run.stdinData) ok = ok && makePipe(inP);
  if (!ok) {
    startError_ = "pipe failed";
    for (int fd : {slave, outP[0], outP[1], errP[0], errP[1], inP[0], inP[1]})
      if (fd >= 0) ::close(fd);
    closeFd(master_);
    return;
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    startError_ = std::string("fork: ") + std::strerror(errno);
    for (int fd : {slave, outP[0], outP[1], errP[0], errP[1], inP[0], inP[1]})
      if (fd >= 0) ::close(fd);
    closeFd(master_);
    return;
  }
  // setsid drops the inherited controlling terminal so TIOCSCTTY can take the slave, and makes the
  // child a group leader, which the kill(-pid_) calls rely on.
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    // A failed open of /dev/null leaves in at -1, and the child exits with status 127.
    int in = opts.stdinTTY ? slave : (inP[0] >= 0 ? inP[0] : ::open("/dev/null", O_RDONLY));
    int out = opts.stdoutTTY ? slave : outP[1];
    int err = opts.stderrTTY ? slave : errP[1];
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
      ::_exit(127);
    detail::execPrepared(prep);
  }

  pid_ = pid;
  ::close(slave);
  // The parent closes the child's ends so that end of file arrives once the child side closes
  // them.
  if (outP[1] >= 0) ::close(outP[1]);
  if (errP[1] >= 0) ::close(errP[1]);
  if (inP[0] >= 0) ::close(inP[0]);
  outR_ = outP[0];
  errR_ = errP[0];
  inW_ = inP[1];
  for (int fd : {master_, outR_, errR_, inW_})
    if (fd >= 0) setNonBlocking(fd);
  if (inW_ >= 0) {
    pendingIn_ = *opts.run.stdinData;
    // Empty stdinData closes input at once, so the child reads end of file immediately.
    if (pendingIn_.empty()) closeFd(inW_);
  }
}

PtySession::~PtySession() {
  // The group kill reaches what the child started and the direct kill reaches the child itself;
  // the blocking reap then leaves no zombie.
  if (pid_ > 0 && !exited_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  closeFd(master_);
  closeFd(outR_);
  closeFd(errR_);
  closeFd(inW_);
}

void PtySession::reap(bool block) {
  if (pid_ <= 0 || exited_) return;
  for (;;) {
    pid_t w = ::waitpid(pid_, &wstatus_, block ? 0 : WNOHANG);
    if (w == pid_) {
      exited_ = true;
      return;
    }
    // WNOHANG returning 0, or any other error, leaves exited_ false.
    if (w < 0 && errno == EINTR) continue;
    return;
  }
}

void PtySession::pump(int waitMs) {
  pollfd pfds[4];
  int n = 0;
  int iM = -1, iO = -1, iE = -1, iI = -1;
  if (master_ >= 0) pfds[iM = n++] = {master_, POLLIN, 0};
  if (outR_ >= 0) pfds[iO = n++] = {outR_, POLLIN, 0};
  if (errR_ >= 0) pfds[iE = n++] = {errR_, POLLIN, 0};
  // pfds is packed, so each descriptor's slot is kept in iM, iO, iE or iI.
  if (inW_ >= 0) pfds[iI = n++] = {inW_, POLLOUT, 0};
  int rc = ::poll(pfds, static_cast<nfds_t>(n), waitMs);
  if (rc <= 0) return;
  // A terminal's master is kept open while the child lives: EIO before the
  // child is gone only means nobody holds the terminal at this moment.
  if (iM >= 0 && pfds[iM].revents && !drainInto(master_, screen_) && exited_) closeFd(master_);
  if (iO >= 0 && pfds[iO].revents && !drainInto(outR_, out_)) closeFd(outR_);
  if (iE >= 0 && pfds[iE].revents && !drainInto(errR_, err_)) closeFd(errR_);
  if (iI >= 0 && pfds[iI].revents) {
    ssize_t k = ::write(inW_, pendingIn_.data(), pendingIn_.size());
    if (k > 0) pendingIn_.erase(0, static_cast<size_t>(k));
    // A partial write keeps the rest for a later round; input closes when all of it is written or
    // on an error other than EAGAIN or EINTR.
    if ((k < 0 && errno != EAGAIN && errno != EINTR) || pendingIn_.empty()) closeFd(inW_);
  }
}

void PtySession::send(std::string_view keys) {
  if (master_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10) * ZELMOR_TEST_SLOWDOWN;
  while (!keys.empty() && master_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    ssize_t k = ::write(master_, keys.data(), keys.size());
    if (k > 0) {
      keys.remove_prefix(static_cast<size_t>(k));
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EINTR) return;
    pump(10);  // the terminal's input queue is full: let the program read
  }
}

bool PtySession::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout * ZELMOR_TEST_SLOWDOWN;
  for (;;) {
    // The whole screen so far is searched, so text shown before this call matches at once.
    if (screen_.find(text) != std::string::npos) return true;
    reap(false);
    if (exited_) {
      // Whatever the program wrote before it ended is still in the terminal.
      for (int i = 0; i < 20 && master_ >= 0; ++i) pump(10);
      return screen_.find(text) != std::string::npos;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(20);
  }
}

bool PtySession::echoOn() const {
  struct termios t;
  // False also when the terminal is already closed.
  if (master_ < 0 || ::tcgetattr(master_, &t) != 0) return false;
  return (t.c_lflag & ECHO) != 0;
}

RunResult PtySession::finish(std::chrono::milliseconds timeout) {
  RunResult r;
  if (pid_ <= 0) {
    // Without a child only err is filled, with the start error.
    r.err = startError_;
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout * ZELMOR_TEST_SLOWDOWN;
  while (!exited_) {
    reap(false);
    if (exited_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      timedOut_ = true;
      reap(true);
      break;
    }
    pump(20);
  }
  // Collect the rest; a process the program left behind may still hold the
  // terminal or a pipe, so this gives up after a short while.
  const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((master_ >= 0 || outR_ >= 0 || errR_ >= 0) && std::chrono::steady_clock::now() < drainUntil) pump(10);
  // The last non-blocking reads take what is still buffered; the two-second drain above is not
  // scaled by the slowdown.
  for (int* fd : {&master_, &outR_, &errR_})
    if (*fd >= 0) {
      std::string& sink = fd == &master_ ? screen_ : fd == &outR_ ? out_ : err_;
      drainInto(*fd, sink);
    }

  r.screen = screen_;
  r.out = out_;
  r.err = err_;
  r.timedOut = timedOut_;
  // After a time-out kill, signal is SIGKILL and status is left at its default.
  if (WIFEXITED(wstatus_)) r.status = WEXITSTATUS(wstatus_);
  if (WIFSIGNALED(wstatus_)) r.signal = WTERMSIG(wstatus_);
  return r;
}

}  // namespace zelmor::testsupport
