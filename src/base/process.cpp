#include "base/process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/platform.hpp"

#if ZELMOR_MACOS
#include <mach-o/dyld.h>
#include <stdlib.h>
#endif

#include "base/text.hpp"

extern char** environ;

#ifndef HOST_NAME_MAX
#define HOST_NAME_MAX 255
#endif

namespace zelmor::process {

std::string ExitStatus::text() const {
  if (signal != 0) {
    const char* desc = ::strsignal(signal);
    return std::string("signal: ") + (desc ? desc : std::to_string(signal));
  }
  if (code != 0) return "exit status " + std::to_string(code);
  return "";
}

namespace {

// Owns the spawn attribute objects so every return path releases them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool haveActions = false, haveAttr = false;
  ~SpawnSetup() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttr) posix_spawnattr_destroy(&attr);
  }
};

int redirect(posix_spawn_file_actions_t* fa, int target, Stdio how, int flags) {
  if (how == Stdio::kNull) return posix_spawn_file_actions_addopen(fa, target, "/dev/null", flags, 0);
  return 0;
}

Error startError(const std::string& name, int err) {
  if (err == ENOENT && name.find('/') == std::string::npos)
    return Error("exec: " + text::quote(name) + ": executable file not found in $PATH");
  return Error("exec: " + text::quote(name) + ": " + std::strerror(err));
}

}  // namespace

Result<pid_t> start(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  if (argv.empty() || argv[0].empty()) return Error("exec: no command");

  SpawnSetup s;
  if (int rc = posix_spawn_file_actions_init(&s.actions); rc != 0) return startError(argv[0], rc);
  s.haveActions = true;
  if (int rc = posix_spawnattr_init(&s.attr); rc != 0) return startError(argv[0], rc);
  s.haveAttr = true;

  int rc = 0;
  if (opts.inFd >= 0)
    rc = posix_spawn_file_actions_adddup2(&s.actions, opts.inFd, STDIN_FILENO);
  else
    rc = redirect(&s.actions, STDIN_FILENO, opts.in, O_RDONLY);
  if (rc == 0) rc = redirect(&s.actions, STDOUT_FILENO, opts.out, O_WRONLY);
  if (rc == 0) rc = redirect(&s.actions, STDERR_FILENO, opts.err, O_WRONLY);
  if (rc != 0) return startError(argv[0], rc);

  // The child starts with default signal handling and nothing blocked,
  // whatever this process changed for itself.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGXFSZ}) sigaddset(&defaults, sig);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setsigmask(&s.attr, &empty);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) return startError(argv[0], rc);
  return pid;
}

Result<ExitStatus> wait(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return Error(std::string("wait: ") + std::strerror(errno));
  }
  ExitStatus st;
  if (WIFEXITED(status))
    st.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    st.signal = WTERMSIG(status);
  return st;
}

Error run(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  auto pid = start(argv, opts);
  if (!pid) return pid.error();
  auto st = wait(*pid);
  if (!st) return st.error();
  if (!st->success()) return Error(st->text());
  return Error();
}

Result<std::string> executablePath() {
#if ZELMOR_MACOS
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return Error("cannot find the running executable");
  buf.resize(std::strlen(buf.c_str()));
  char resolved[PATH_MAX];
  if (::realpath(buf.c_str(), resolved) != nullptr) return std::string(resolved);
  return buf;
#else
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Error(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The kernel marks a replaced file; the path itself is what callers want.
  static constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    buf.resize(buf.size() - kDeleted.size());
  return buf;
#endif
}

std::string hostname() {
  char buf[HOST_NAME_MAX + 1];
  if (::gethostname(buf, sizeof buf) != 0) return "cli";
  buf[sizeof buf - 1] = '\0';
  std::string name(buf);
  if (name.empty()) return "cli";
  return name;
}

}  // namespace zelmor::process
