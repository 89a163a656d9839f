#include "base/process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/runner.hpp"
#include "support/test_helpers.hpp"
#include "support/wait.hpp"

namespace zelmor::process {
namespace {

TEST(Process, RunReportsExitStatusesAsErrors) {
  EXPECT_FALSE(run({"true"}));
  EXPECT_EQ(run({"false"}).message(), "exit status 1");
  EXPECT_EQ(run({"sh", "-c", "exit 7"}).message(), "exit status 7");
  EXPECT_EQ(run({"sh", "-c", "kill -KILL $$"}).message(), "signal: Killed");
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
  testsupport::TestHome home;
  const auto target = home.root() / "out.txt";
  const std::string tricky = "a b; touch " + (home.root() / "pwned").string() + " $(id) `id`";
  ASSERT_FALSE(run({"cp", "/dev/null", target.string()}));
  // printf writes its one argument back unchanged, blanks and metacharacters included.
  auto pid = start({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, target.string()});
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  auto st = wait(*pid);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->success());
  EXPECT_EQ(testsupport::readWholeFile(target).value_or(""), tricky);
  EXPECT_FALSE(std::filesystem::exists(home.root() / "pwned"));
}

TEST(Process, MissingProgramIsAStartError) {
  auto pid = start({"zelmor-no-such-program-here"});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error().message(), "exec: \"zelmor-no-such-program-here\": executable file not found in $PATH");
  EXPECT_FALSE(start({}).has_value());
}

TEST(Process, NullStdioGivesTheChildNothing) {
  testsupport::TestHome home;
  const auto out = home.root() / "seen.txt";
  // Standard input is /dev/null: cat ends at once with nothing read.
  SpawnOptions opts;
  opts.in = Stdio::kNull;
  ASSERT_FALSE(run({"sh", "-c", "cat > \"$1\"", "sh", out.string()}, opts));
  EXPECT_EQ(testsupport::readWholeFile(out).value_or("missing"), "");
}

// runGroupFor reports how the leader ended, or that it did not in time; either way nothing it
// started is left running (each script leaves a child behind that writes its pid and sleeps),
// neither in the group nor escaped from it into a session or a group of its own.
TEST(Process, RunGroupForLeavesNothingOfTheGroupRunning) {
  testsupport::TestHome home;
  const std::string pidFile = (home.root() / "child-pid").string();
  const std::string sleeper = "sh -c 'echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; exec sleep 300' '" + pidFile + "'";
  struct Escape {
    const char* name;
    std::string start;  // starts the sleeper in the background
  } escapes[] = {
      {"in the group", sleeper + " & "},
      {"own session", "setsid " + sleeper + " & "},
      // bash's job control puts each background job in a group of its own, terminal or not.
      {"own group", "set -m; " + sleeper + " & "},
  };
  const std::string waitForChild = "while [ ! -s '" + pidFile + "' ]; do :; done; ";
  struct Case {
    const char* name;
    std::string tail;                // what the leader does once the child is started
    std::optional<ExitStatus> want;  // nullopt: no end within the limit
  } cases[] = {
      {"exits 0", waitForChild + "exit 0", ExitStatus{0, 0}},
      {"exits 3", waitForChild + "exit 3", ExitStatus{3, 0}},
      {"killed", waitForChild + "kill -TERM $$", ExitStatus{0, SIGTERM}},
      {"hangs", waitForChild + "wait", std::nullopt},
  };
  for (const auto& e : escapes)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(e.name) + ", " + c.name);
      std::filesystem::remove(pidFile);
      auto got = runGroupFor({"bash", "-c", e.start + c.tail}, {}, std::chrono::milliseconds(c.want ? 30000 : 1000));
      ASSERT_TRUE(got.has_value()) << got.error().message();
      ASSERT_EQ(got->has_value(), c.want.has_value());
      if (c.want) {
        EXPECT_EQ((*got)->code, c.want->code);
        EXPECT_EQ((*got)->signal, c.want->signal);
      }
      // The child's pid file may come late when the leader hung before it was written.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      std::string pid;
      testsupport::waitFor([&] { return !(pid = testsupport::readWholeFile(pidFile).value_or("")).empty(); },
                           std::chrono::seconds(10));
      if (pid.empty()) {
        // Killed before it could write it: it never ran on.
        EXPECT_FALSE(c.want.has_value());
        continue;
      }
      const auto childPid = static_cast<pid_t>(std::stol(pid));
      testsupport::waitFor([&] { return !testsupport::processRuns(childPid); },
                           deadline - std::chrono::steady_clock::now());
      EXPECT_FALSE(testsupport::processRuns(childPid)) << childPid;
      if (testsupport::processRuns(childPid)) ::kill(childPid, SIGKILL);
    }
  EXPECT_EQ(runGroupFor({"zelmor-no-such-program-here"}, {}, std::chrono::seconds(1)).error().message(),
            "exec: \"zelmor-no-such-program-here\": executable file not found in $PATH");
}

TEST(Process, ExecutablePathIsThisTestBinary) {
  auto path = executablePath();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute());
  EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe"));
  EXPECT_EQ(path->find(" (deleted)"), std::string::npos);
}

TEST(Process, HostnameIsNeverEmpty) {
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  const std::string expected = buf[0] ? buf : "cli";
  EXPECT_EQ(hostname(), expected);
}

}  // namespace
}  // namespace zelmor::process
