#include "base/process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/runner.hpp"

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
