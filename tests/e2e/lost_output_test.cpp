// Output is part of a command's result: when standard output cannot take it (a full disk, the
// file-size limit), a command that did its work still fails, with one error line, so that a
// token shown only once is never half-saved behind exit status 0. A reader that went away
// still ends the program by SIGPIPE, as it always did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "support/cli_case.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/sent_requests.hpp"

namespace zelmor::testsupport {
namespace {

const std::string kSecret = "zlm_0123456789abcdef0123456789abcdef";

void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/projects", {200, R"([{"id":"p1","slug":"shop","name":"Shop"}])"});
  fp.on("GET", "/api/services", {200, kServiceRows});
  fp.on("POST", "/api/cli-tokens", {201, R"({"token":")" + kSecret + R"(","name":"agent","scope":"full"})"});
}

// Starts the program as runZelmor does (logged in, against `fp`), but with its standard
// streams on the descriptors given (standard input /dev/null when `inFd` is -1) and, when
// given, a file-size limit. The child's id, or -1 when it could not be started.
pid_t startWithStreams(const std::vector<std::string>& args, const FakePlatform& fp, TestHome& home, int inFd,
                       int outFd, int errFd, std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  detail::ignoreSigpipe();
  RunOptions opts{.args = args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", kCliCaseToken}}};
  detail::PreparedExec prep;
  detail::prepareExec(prep, opts, home, false);
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0) return -1;
  const rlimit limit{fileSizeLimit.value_or(RLIM_INFINITY), fileSizeLimit.value_or(RLIM_INFINITY)};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(inFd >= 0 ? inFd : devNull, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
        ::dup2(errFd, STDERR_FILENO) < 0)
      ::_exit(127);
    if (fileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    detail::execPrepared(prep);
  }
  ::close(devNull);
  return pid;
}

// The end of the child `pid` into r; a child that does not end within a minute fails the test.
void awaitEnd(pid_t pid, RunResult& r) {
  auto end = detail::waitChildUntil(pid, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  if (!end || !*end) {
    ADD_FAILURE() << "the program did not end";
    return;
  }
  r.status = (*end)->signal != 0 ? -1 : (*end)->code;
  r.signal = (*end)->signal;
}

// Runs the program with standard output on `outFd` (and standard input `input` through a pipe,
// when given); standard error is read whole.
RunResult runWithStdout(const std::vector<std::string>& args, const FakePlatform& fp, int outFd,
                        std::optional<rlim_t> fileSizeLimit = std::nullopt,
                        const std::optional<std::string>& input = std::nullopt) {
  TestHome home;
  RunResult r;
  int err[2];
  int in[2] = {-1, -1};
  if (::pipe2(err, O_CLOEXEC) != 0 || (input && ::pipe2(in, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "no pipe";
    return r;
  }
  if (input) {
    // Small enough for the pipe to hold it all before the program starts.
    EXPECT_TRUE(detail::writeAll(in[1], *input));
    detail::closeFd(in[1]);
  }
  const pid_t pid = startWithStreams(args, fp, home, in[0], outFd, err[1], fileSizeLimit);
  ::close(err[1]);
  detail::closeFd(in[0]);
  if (pid < 0) {
    ::close(err[0]);
    ADD_FAILURE() << "fork failed";
    return r;
  }
  detail::drainInto(err[0], r.err);  // to its end: the program's exit
  ::close(err[0]);
  awaitEnd(pid, r);
  return r;
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::string> requests;  // the work was done before the output was lost
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"projects --json", {"projects", "--json"}, {"GET /api/projects"}},
      {"services", {"services"}, {"GET /api/services", "GET /api/projects"}},
      {"token create", {"token", "create"}, {R"(POST /api/cli-tokens {"name":"agent","scope":"full"})"}},
      {"the version line", {"--version"}, {}},
  };
  return all;
}

TEST(LostOutput, AFullDiskFailsTheCommand) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    scriptPlatform(fp);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const RunResult r = runWithStdout(c.args, fp, full);
    ::close(full);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: write standard output: no space left on device\n");
    EXPECT_EQ(sentRequests(fp), c.requests);
  }
}

TEST(LostOutput, TheFileSizeLimitFailsTheCommand) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    for (const bool limited : {false, true}) {
      SCOPED_TRACE(limited ? "under the limit" : "no limit");
      FakePlatform fp;
      scriptPlatform(fp);
      TestHome saved;
      const auto path = saved.root() / "out.txt";
      const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(file, 0);
      const RunResult r = runWithStdout(c.args, fp, file, limited ? std::optional<rlim_t>(8) : std::nullopt);
      ::close(file);
      const std::string written = readWholeFile(path).value_or("");
      EXPECT_EQ(r.signal, 0);
      if (limited) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: write standard output: file too large\n");
        EXPECT_EQ(written.size(), 8u) << written;
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_GT(written.size(), 8u) << written;
      }
    }
  }
}

TEST(LostOutput, AReaderThatWentAwayStillEndsTheProgramBySigpipe) {
  FakePlatform fp;
  scriptPlatform(fp);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);
  const RunResult r = runWithStdout({"projects", "--json"}, fp, out[1]);
  ::close(out[1]);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

// The usage text shown for a missing or unknown command word keeps its status 2 when it does
// not arrive, but the reason is named as for any other lost output.
TEST(LostOutput, AUsageTextThatDidNotArriveIsNamed) {
  struct Word {
    const char* name;
    std::vector<std::string> args;
    std::string complaint;
  };
  const Word words[] = {
      {"no word", {}, ""},
      {"an unknown word", {"bogus"}, "unknown command \"bogus\"\n\n"},
  };
  for (const auto& w : words) {
    SCOPED_TRACE(w.name);
    FakePlatform fp;
    {
      const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(full, 0);
      const RunResult r = runWithStdout(w.args, fp, full);
      ::close(full);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, w.complaint + "Error: write standard output: no space left on device\n");
    }
    {
      TestHome saved;
      const auto path = saved.root() / "out.txt";
      const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(file, 0);
      const RunResult r = runWithStdout(w.args, fp, file, 8);
      ::close(file);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, w.complaint + "Error: write standard output: file too large\n");
    }
    EXPECT_EQ(sentRequests(fp), std::vector<std::string>{});
  }
}

// The agent server whose answers cannot be written for want of space says so; only a reader
// that went away is reported as the client closing the output.
TEST(LostOutput, TheAgentServerNamesAFailedWrite) {
  FakePlatform fp;
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const RunResult r = runWithStdout({"mcp"}, fp, full, std::nullopt,
                                    R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                    "\n");
  ::close(full);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: write standard output: no space left on device\n");
}

// Reads `fd` as a slow reader does: nothing until the pipe holds `capacity` bytes (or its
// writers are gone), then a little at a time, to its end.
std::string readSlowly(int fd, int capacity) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0 || queued >= capacity) break;
    pollfd p{fd, 0, 0};
    if (::poll(&p, 1, 5) > 0 && (p.revents & POLLHUP) != 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the pipe neither filled nor closed";
      break;
    }
  }
  std::string got;
  char buf[1000];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Runs the program with standard output and error on pipes whose writing ends are
// non-blocking, as some supervisors hand them over; the one named by `errIsSlow` is read
// slowly, the other as it comes. `capacity` gets the slow pipe's size.
RunResult runThroughNonBlockingPipes(const std::vector<std::string>& args, const FakePlatform& fp, bool errIsSlow,
                                     int& capacity) {
  TestHome home;
  RunResult r;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return r;
  }
  for (const int w : {out[1], err[1]}) EXPECT_EQ(::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | O_NONBLOCK), 0);
  capacity = ::fcntl(errIsSlow ? err[1] : out[1], F_GETPIPE_SZ);
  const pid_t pid = startWithStreams(args, fp, home, -1, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    ADD_FAILURE() << "fork failed";
    return r;
  }
  std::string& slow = errIsSlow ? r.err : r.out;
  std::string& fast = errIsSlow ? r.out : r.err;
  std::thread fastReader([&] { detail::drainInto(errIsSlow ? out[0] : err[0], fast); });
  slow = readSlowly(errIsSlow ? err[0] : out[0], capacity);
  fastReader.join();
  ::close(out[0]);
  ::close(err[0]);
  awaitEnd(pid, r);
  return r;
}

TEST(LostOutput, ANonBlockingOutputReadSlowlyGetsEverything) {
  std::string projects = "[";
  for (int i = 0; i < 3000; ++i)
    projects += (i ? "," : "") + text::format(R"({"id":"p%d","slug":"shop-%d","name":"Shop %d"})", i, i, i);
  projects += "]";
  std::string logs;
  for (int i = 0; i < 20000; ++i) logs += text::format("line %d of the log\\n", i);
  const auto script = [&](FakePlatform& fp) {
    fp.on("GET", "/api/projects", {200, projects});
    fp.on("GET", "/api/services", {200, kServiceRows});
    fp.on("GET", "/api/services/s1/logs", {200, R"({"logs":")" + logs + R"(","status":"running"})"});
  };
  struct SlowCase {
    const char* name;
    std::vector<std::string> args;
    bool errIsSlow;
  };
  const SlowCase slowCases[] = {
      {"logs web", {"logs", "web"}, false},
      {"projects --json", {"projects", "--json"}, false},
      {"a long unknown word", {std::string(100000, 'x')}, true},
      {"the flag parser's complaint", {"service", "restart", "web", "--" + std::string(100000, 'x')}, true},
  };
  for (const auto& c : slowCases) {
    SCOPED_TRACE(c.name);
    FakePlatform plain, slow;
    script(plain);
    script(slow);
    const RunResult want = runZelmor({.args = c.args, .api = plain.url(), .env = {{"ZELMOR_TOKEN", kCliCaseToken}}});
    int capacity = 0;
    const RunResult got = runThroughNonBlockingPipes(c.args, slow, c.errIsSlow, capacity);
    ASSERT_GT(capacity, 0);
    ASSERT_GT((c.errIsSlow ? want.err : want.out).size(), static_cast<size_t>(capacity));
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.status, want.status);
    EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes of " << want.out.size();
    EXPECT_TRUE(got.err == want.err) << got.err.substr(0, 200);
  }
}

}  // namespace
}  // namespace zelmor::testsupport
