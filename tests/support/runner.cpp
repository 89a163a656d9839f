/*
 * Starts the program in a forked child and collects what it prints. runZelmor builds argv, the
 * environment and the working directory into a PreparedExec before fork, so the child only wires
 * its standard streams to pipes, resets signals, closes descriptors and calls execve. The parent
 * then loops over waitpid, a deadline and poll. In that loop it drains the output pipes and feeds
 * standard input in non-blocking pieces until the child has been reaped. TestHome supplies the
 * isolated directories that the environment points at, and the detail helpers are the descriptor
 * and wait chores the loop relies on.
 */
#include "support/runner.hpp"
#include "support/wait.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelmor::testsupport {

namespace fs = std::filesystem;

// mkdtemp rewrites the trailing XXXXXX in place, so pattern holds the created path afterwards; the
// three subdirectories must exist because buildEnv points HOME, XDG_CONFIG_HOME and TMPDIR at
// them.
TestHome::TestHome() {
  std::string pattern = (fs::temp_directory_path() / "zelmor-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  root_ = pattern;
  for (const auto& d : {home(), configHome(), tmp()}) fs::create_directory(d);
}

// Every step uses the error_code overloads, so a tree that cannot be walked or removed is left
// behind rather than throwing from a destructor.
TestHome::~TestHome() {
  std::error_code ec;
  // A test may have left read-only directories behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Links are skipped so that fs::permissions, which follows links, only ever changes
    // directories inside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ec);
}

// On macOS the directory sits under HOME, elsewhere under XDG_CONFIG_HOME; both roots are the ones
// buildEnv exports.
fs::path TestHome::configDir() const {
#ifdef __APPLE__
  return home() / "Library" / "Application Support" / "zelmor";
#else
  return configHome() / "zelmor";
#endif
}

fs::path TestHome::makeDir(const std::string& rel) const {
  fs::path p = root_ / rel;
  fs::create_directories(p);
  return p;
}

std::optional<std::string> readWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool writeWholeFile(const fs::path& path, const std::string& content) {
  std::error_code ec;
  // A failure to create the parents is not reported here; it shows up as the open below failing.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << content;
  // Success is judged after the flush, so a write that the disk refuses still returns false.
  return static_cast<bool>(out.flush());
}

namespace detail {

// Entries go through a std::map so later assignments replace earlier ones and the result comes out
// sorted by name. For example, env {"PATH": "/x"} replaces the inherited PATH, and unsetEnv
// {"HOME"} removes HOME although it was set above.
std::vector<std::string> buildEnv(const RunOptions& opts, const TestHome& home, bool terminal) {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  // An unset or empty PATH falls back to a fixed list so the program still has a search path.
  env["PATH"] = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = home.home().string();
  env["XDG_CONFIG_HOME"] = home.configHome().string();
  env["TMPDIR"] = home.tmp().string();
  env["no_proxy"] = "127.0.0.1,localhost";
  env["NO_PROXY"] = "127.0.0.1,localhost";
  if (terminal) env["TERM"] = "xterm";
  // The download endpoint defaults to a closed local port: a run on a terminal may check for
  // updates, and no test may reach the network.
  env["ZELMOR_CLI_BASE_URL"] = "http://127.0.0.1:9";
  if (opts.api) env["ZELMOR_API"] = *opts.api;
  for (const auto& [k, v] : opts.env) env[k] = v;
  for (const auto& k : opts.unsetEnv) env.erase(k);

  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// argvPtrs and envPtrs point into the strings held by argv and envp, so p must not be copied or
// have those vectors changed afterwards; both lists end with the nullptr that execve requires.
void prepareExec(PreparedExec& p, const RunOptions& opts, const TestHome& home, bool terminal) {
  p.argv.clear();
  p.argv.push_back(opts.binary);
  p.argv.insert(p.argv.end(), opts.args.begin(), opts.args.end());
  p.envp = buildEnv(opts, home, terminal);
  p.cwd = (opts.cwd ? *opts.cwd : home.home()).string();
  p.argvPtrs.clear();
  for (auto& a : p.argv) p.argvPtrs.push_back(a.data());
  p.argvPtrs.push_back(nullptr);
  p.envPtrs.clear();
  for (auto& e : p.envp) p.envPtrs.push_back(e.data());
  p.envPtrs.push_back(nullptr);
}

namespace {
void writeRaw(const char* s) {
  ssize_t ignored = ::write(STDERR_FILENO, s, std::strlen(s));
  (void)ignored;
}
}  // namespace

// Runs between fork and exec, so it sticks to system calls and writeRaw instead of stdio or
// allocation.
void execPrepared(const PreparedExec& p) {
  // Ignored signals and the signal mask survive execve (the SIGPIPE ignore from ignoreSigpipe
  // among them), so both are reset before the program starts.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef SYS_close_range
  // close_range closes every descriptor from 3 up; where it is unavailable or fails, the loop
  // closes 3 through 1023 one by one, keeping the test process's other pipes and sockets out of
  // the program.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  if (::chdir(p.cwd.c_str()) != 0) {
    writeRaw("test runner: cannot change to the working directory\n");
    ::_exit(127);
  }
  ::execve(p.argv[0].c_str(), p.argvPtrs.data(), p.envPtrs.data());
  writeRaw("test runner: cannot execute the program\n");
  ::_exit(127);
}

// call_once makes repeated runs, even from several threads, change the disposition only once.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool drainInto(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of file, or an error such as EIO
  }
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Polls with WNOHANG every 5 ms instead of blocking, so the deadline is checked between tries; a
// return of 0 means the child still runs.
Result<std::optional<process::ExitStatus>> waitChildUntil(int pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      process::ExitStatus es;
      // At most one of the two macros holds for a given status, so the other field keeps its
      // default.
      if (WIFEXITED(st)) es.code = WEXITSTATUS(st);
      if (WIFSIGNALED(st)) es.signal = WTERMSIG(st);
      return std::optional(es);
    }
    if (r < 0 && errno != EINTR) return Error(std::string("waitpid: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<process::ExitStatus>();
    testsupport::pace(std::chrono::milliseconds(5));
  }
}

}  // namespace detail

using detail::closeFd;
using detail::drainInto;
using detail::setNonBlocking;

namespace {

// Both ends are close-on-exec so no pipe reaches the program by accident; the child gets the ends
// it needs through dup2, whose copies do not carry that flag.
struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

// The fields keep their defaults (-1 and 0) when the matching macro does not hold.
void recordExit(RunResult& r, int status) {
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
}

}  // namespace

RunResult runZelmor(const RunOptions& opts) {
  detail::ignoreSigpipe();
  std::optional<TestHome> ownHome;
  // A fresh home made here lives until the function returns, which is after the child has been
  // reaped.
  const TestHome& home = opts.home ? *opts.home : ownHome.emplace();

  detail::PreparedExec prep;
  detail::prepareExec(prep, opts, home, false);

  RunResult result;
  Pipe out, err, in;
  // The stdin pipe is made only when stdinData is given; otherwise the child opens /dev/null.
  if (!out.open() || !err.open() || (opts.stdinData && !in.open())) {
    result.err = "test runner: pipe failed";
    return result;
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    result.err = "test runner: fork failed";
    return result;
  }
  if (pid == 0) {
    ::setsid();
    int stdinFd = opts.stdinData ? in.r : ::open("/dev/null", O_RDONLY);
    if (stdinFd < 0 || ::dup2(stdinFd, STDIN_FILENO) < 0 || ::dup2(out.w, STDOUT_FILENO) < 0 ||
        ::dup2(err.w, STDERR_FILENO) < 0)
      ::_exit(127);
    detail::execPrepared(prep);
  }

  // The parent closes the child's ends, so a read on out.r reaches end of file once every holder
  // of the write end has gone.
  closeFd(out.w);
  closeFd(err.w);
  closeFd(in.r);
  setNonBlocking(out.r);
  setNonBlocking(err.r);
  // written is the offset into pending: 100 bytes may go out as 64 and then 36 over two poll
  // rounds, after which in.w is closed so the program sees end of file. An empty stdinData is
  // closed at once.
  std::string pending = opts.stdinData.value_or("");
  size_t written = 0;
  if (in.w >= 0) {
    setNonBlocking(in.w);
    if (pending.empty()) closeFd(in.w);
  }

  const auto deadline = std::chrono::steady_clock::now() + opts.timeout * ZELMOR_TEST_SLOWDOWN;
  bool exited = false;
  int wstatus = 0;
  while (out.r >= 0 || err.r >= 0 || !exited) {
    if (!exited) {
      pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
      if (w == pid) exited = true;
    }
    if (exited) {
      // The program is gone; take what is left in the pipes and stop, even if
      // a process it started still holds them open.
      if (out.r >= 0) drainInto(out.r, result.out);
      if (err.r >= 0) drainInto(err.r, result.err);
      break;
    }
    // kill(-pid) reaches the child's group, including processes it started; the blocking waitpid
    // then reaps the child, and the next pass goes through the exited branch to take what is left
    // in the pipes.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      exited = true;
      continue;
    }

    // Only open descriptors are polled; iOut, iErr and iIn remember their slots so revents can be
    // matched back (-1 when not polled). The 20 ms timeout bounds how long an exit goes unnoticed.
    pollfd pfds[3];
    int n = 0;
    int iOut = -1, iErr = -1, iIn = -1;
    if (out.r >= 0) pfds[iOut = n++] = {out.r, POLLIN, 0};
    if (err.r >= 0) pfds[iErr = n++] = {err.r, POLLIN, 0};
    if (in.w >= 0) pfds[iIn = n++] = {in.w, POLLOUT, 0};
    int rc = ::poll(pfds, static_cast<nfds_t>(n), 20);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    // Any revents, POLLHUP included, triggers a drain; a false from drainInto means the end was
    // reached, so the pipe is closed and left out of later polls.
    if (iOut >= 0 && pfds[iOut].revents && !drainInto(out.r, result.out)) closeFd(out.r);
    if (iErr >= 0 && pfds[iErr].revents && !drainInto(err.r, result.err)) closeFd(err.r);
    if (iIn >= 0 && pfds[iIn].revents) {
      // One non-blocking write per round: EAGAIN keeps the pipe for the next POLLOUT, while the
      // last byte written, or an error such as EPIPE from a program that exited without reading,
      // closes it.
      ssize_t k = ::write(in.w, pending.data() + written, pending.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      if ((k < 0 && errno != EAGAIN && errno != EINTR) || written == pending.size()) closeFd(in.w);
    }
  }
  recordExit(result, wstatus);
  return result;
}

// A run with only arguments: the default binary and timeout, a fresh home and /dev/null as input.
RunResult runZelmor(std::vector<std::string> args) {
  RunOptions opts;
  opts.args = std::move(args);
  return runZelmor(opts);
}

}  // namespace zelmor::testsupport
