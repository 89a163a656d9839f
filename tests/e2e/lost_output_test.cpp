// Output is part of a command's result: when standard output cannot take it (a full disk, the
// file-size limit), a command that did its work still fails, with one error line, so that a
// token shown only once is never half-saved behind exit status 0. A reader that went away
// still ends the program by SIGPIPE, as it always did.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Runs the program as runZelmor does (logged in, against `fp`), but with standard output on
// `outFd` and, when given, a file-size limit; standard error is read whole.
RunResult runWithStdout(const std::vector<std::string>& args, const FakePlatform& fp, int outFd,
                        std::optional<rlim_t> fileSizeLimit = std::nullopt) {
  detail::ignoreSigpipe();
  TestHome home;
  RunOptions opts{.args = args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", kCliCaseToken}}};
  detail::PreparedExec prep;
  detail::prepareExec(prep, opts, home, false);
  RunResult r;
  int err[2];
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return r;
  }
  const rlimit limit{fileSizeLimit.value_or(RLIM_INFINITY), fileSizeLimit.value_or(RLIM_INFINITY)};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(err[1], STDERR_FILENO) < 0)
      ::_exit(127);
    if (fileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    detail::execPrepared(prep);
  }
  ::close(err[1]);
  ::close(devNull);
  if (pid < 0) {
    ::close(err[0]);
    ADD_FAILURE() << "fork failed";
    return r;
  }
  detail::drainInto(err[0], r.err);  // to its end: the program's exit
  ::close(err[0]);
  auto end = detail::waitChildUntil(pid, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  if (!end || !*end) {
    ADD_FAILURE() << "the program did not end";
    return r;
  }
  r.status = (*end)->signal != 0 ? -1 : (*end)->code;
  r.signal = (*end)->signal;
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

}  // namespace
}  // namespace zelmor::testsupport
