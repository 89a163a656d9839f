#include "base/term.hpp"

#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace zelmor::term {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }
bool stdinIsTerminal() { return isTerminal(STDIN_FILENO); }

namespace {

Error errnoError(const char* what, int err) { return Error(std::string(what) + ": " + std::strerror(err)); }

// A signal that would end the process while echo is off must not leave the
// user's terminal silent: the handler puts the saved settings back, then lets
// the signal do what it would have done.
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof(kRestoreSignals) / sizeof(kRestoreSignals[0]);

int g_fd = -1;
struct termios g_saved;
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

void restoreAndReraise(int sig) {
  if (g_fd >= 0) ::tcsetattr(g_fd, TCSANOW, &g_saved);
  for (int i = 0; i < kSignalCount; ++i)
    if (kRestoreSignals[i] == sig && g_installed[i]) ::sigaction(sig, &g_previous[i], nullptr);
  ::raise(sig);
}

void installSignalGuard() {
  for (int i = 0; i < kSignalCount; ++i) {
    g_installed[i] = false;
    struct sigaction prev;
    if (::sigaction(kRestoreSignals[i], nullptr, &prev) != 0) continue;
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN) continue;  // stays ignored
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = restoreAndReraise;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(kRestoreSignals[i], &sa, &g_previous[i]) == 0) g_installed[i] = true;
  }
}

void removeSignalGuard() {
  for (int i = 0; i < kSignalCount; ++i)
    if (g_installed[i]) {
      ::sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
      g_installed[i] = false;
    }
}

int tcsetattrRetry(int fd, const struct termios* t) {
  int rc;
  do rc = ::tcsetattr(fd, TCSANOW, t);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<std::string> withEchoOff(int fd, const std::function<Result<std::string>()>& read) {
  struct termios old;
  if (::tcgetattr(fd, &old) != 0) return errnoError("read terminal settings", errno);
  struct termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;

  g_saved = old;
  g_fd = fd;
  installSignalGuard();
  if (tcsetattrRetry(fd, &quiet) != 0) {
    int err = errno;
    removeSignalGuard();
    g_fd = -1;
    return errnoError("change terminal settings", err);
  }

  // Restore on every way out of `read`, exceptions included.
  struct Restore {
    int fd;
    const struct termios& old;
    ~Restore() {
      tcsetattrRetry(fd, &old);
      removeSignalGuard();
      g_fd = -1;
    }
  } restore{fd, old};
  return read();
}

std::string applyBackspaces(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c != '\b') {
      out.push_back(c);
      continue;
    }
    // Drop one whole UTF-8 character: continuation bytes, then its lead byte.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty()) out.pop_back();
  }
  return out;
}

}  // namespace zelmor::term
