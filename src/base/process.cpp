#include "base/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#ifdef __linux__
#include <sys/prctl.h>
#endif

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

Result<pid_t> spawn(const std::vector<std::string>& argv, const SpawnOptions& opts, bool ownGroup) {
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
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&s.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&s.attr, flags);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) return startError(argv[0], rc);
  return pid;
}

// The groups runGroupFor runs, for the signal handler; 0 marks a free slot. A slot is freed
// before its leader is reaped, so the handler never signals an id the system gave out again.
constexpr int kGroupSlots = 8;
constinit std::atomic<pid_t> g_groups[kGroupSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler needs lock-free atomics");

// How many runGroupFor calls are between making this process a subreaper and having ended
// everything beneath it; while it is above 0, the signal handler ends every child too.
constinit std::atomic<int> g_reaping{0};
// Guards turning the subreaper mark on and off with g_reaping (never taken by the handler).
std::mutex g_reapingMutex;

// A process that calls setsid or setpgid leaves the group, and when its parent dies it would
// go to init and outlive the trial. As a subreaper this process receives such orphans instead,
// so that they can be found among its own children and ended.
//
// Counts one run in (`begin`) or out; the first in and the last out turn the mark on and off.
void countReaping(bool begin) {
  std::lock_guard<std::mutex> lock(g_reapingMutex);
  const bool turns = begin ? g_reaping.fetch_add(1) == 0 : g_reaping.fetch_sub(1) == 1;
#ifdef __linux__
  if (turns) ::prctl(PR_SET_CHILD_SUBREAPER, begin ? 1UL : 0UL, 0UL, 0UL, 0UL);
#else
  (void)turns;
#endif
}

#ifdef __linux__
// The parent of process `name` (a decimal id) from /proc/<name>/stat, or 0 when it cannot be
// read. Async-signal-safe: no allocation, only open, read and close.
pid_t parentOf(const char* name) {
  char path[64] = "/proc/";
  size_t n = std::strlen(path);
  for (const char* c = name; *c != '\0' && n + 6 < sizeof path; ++c) path[n++] = *c;
  std::memcpy(path + n, "/stat", 6);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // "pid (comm) state ppid ...": the command name is at most 15 bytes but may hold ") ", so
  // the fields begin after the last ')' of a head that surely holds them.
  char buf[160];
  ssize_t got = 0;
  do got = ::read(fd, buf, sizeof buf - 1);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return 0;
  buf[got] = '\0';
  const char* close = std::strrchr(buf, ')');
  if (close == nullptr || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') return 0;
  pid_t ppid = 0;
  for (const char* c = close + 4; *c >= '0' && *c <= '9'; ++c) ppid = ppid * 10 + (*c - '0');
  return ppid;
}

// Fills `out` with up to `cap` children of this process found in /proc; returns how many.
// Async-signal-safe (getdents64 on a raw descriptor instead of opendir, which allocates).
int childrenOfThisProcess(pid_t* out, int cap) {
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  const pid_t self = ::getpid();
  int found = 0;
  alignas(dirent64) char buf[4096];
  for (;;) {
    const ssize_t got = ::getdents64(dir, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got && found < cap;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      at += entry->d_reclen;
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      if (parentOf(entry->d_name) != self) continue;
      pid_t pid = 0;
      for (const char* c = entry->d_name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      out[found++] = pid;
    }
    if (found == cap) break;
  }
  ::close(dir);
  return found;
}
#endif

// Kills and reaps every process beneath this one. Each child killed hands its own children to
// this process (a subreaper), so rounds go on until a round finds no child at all; whatever
// forks meanwhile is caught in the round after. Async-signal-safe.
void endEverythingBeneath() {
#ifdef __linux__
  constexpr int kPerRound = 64;
  for (;;) {
    pid_t children[kPerRound];
    const int n = childrenOfThisProcess(children, kPerRound);
    if (n == 0) return;
    for (int i = 0; i < n; ++i) ::kill(children[i], SIGKILL);
    for (int i = 0; i < n; ++i)
      while (::waitpid(children[i], nullptr, 0) < 0 && errno == EINTR) {
      }
  }
#endif
}

int listGroup(pid_t pgid) {
  for (int i = 0; i < kGroupSlots; ++i) {
    pid_t free = 0;
    if (g_groups[i].compare_exchange_strong(free, pgid)) return i;
  }
  return -1;
}

// Blocks the signals that end the program (and run its handler) while alive.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t old_{};
};

ExitStatus statusOf(const siginfo_t& info) {
  ExitStatus st;
  if (info.si_code == CLD_EXITED)
    st.code = info.si_status;
  else
    st.signal = info.si_status;
  return st;
}

}  // namespace

Result<pid_t> start(const std::vector<std::string>& argv, const SpawnOptions& opts) { return spawn(argv, opts, false); }

void endListedGroups() {
  for (auto& slot : g_groups)
    if (const pid_t pgid = slot.load(); pgid > 0) ::kill(-pgid, SIGKILL);
  if (g_reaping.load() > 0) endEverythingBeneath();
}

Result<std::optional<ExitStatus>> runGroupFor(const std::vector<std::string>& argv, const SpawnOptions& opts,
                                              std::chrono::milliseconds limit) {
  int slot = -1;
  auto started = [&] {
    // A signal between the start and the listing would leave the group running.
    EndingSignalsBlocked blocked;
    countReaping(true);
    auto r = spawn(argv, opts, true);
    if (r)
      slot = listGroup(*r);
    else
      countReaping(false);
    return r;
  }();
  if (!started) return started.error();
  const pid_t pid = *started;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<ExitStatus> status;
  Error waitErr;
  for (;;) {
    // WNOWAIT leaves the leader unreaped, so its id (the group's) stays taken until the group
    // has been killed below.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      waitErr = Error(std::string("wait: ") + std::strerror(errno));
      break;
    }
    if (info.si_pid == pid) {
      status = statusOf(info);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(10 * 1000);
  }
  ::kill(-pid, SIGKILL);
  if (slot >= 0) g_groups[slot].store(0);
  // What left the group (setsid, setpgid) is beneath this process by now or once its parent
  // is killed here; the leader, still unreaped, is reaped with the rest.
  endEverythingBeneath();
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  countReaping(false);
  if (waitErr) return waitErr;
  return status;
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
