// The update notice of a release build (a development build never shows it), run at a
// terminal against a download host that takes the request and never answers: the first
// command waits out the check's time-out once, and the next one does not ask (so does not
// wait) again, while the answer stored by an earlier successful check keeps its notice; and
// where no answer could be kept (a linked or dangling directory, a full disk, a file-size
// limit), nothing is asked at all.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/notice.hpp"
#include "agent/upgrade.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "support/fake_platform.hpp"
#include "support/pty.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

const stdfs::path kDist = ZELMOR_RELEASE_DIST;

// The download host takes the version request and never answers it.
void neverAnswerTheVersion(FakePlatform& host) {
  Reply never{200, "1001.0.0\n"};
  never.contentType = "text/plain";
  never.delay = 1h;  // cut short when the fake stops
  host.on("GET", "/cli/latest/version.txt", never);
}

// `whoami` of the release build at a terminal, its update check sent to the host.
void whoamiAtTerminal(const stdfs::path& release, FakePlatform& host, TestHome& home, RunResult& out) {
  PtySession s({.run = {.args = {"whoami"},
                        .env = {{"ZELMOR_CLI_BASE_URL", host.url() + "/cli"}},
                        .home = &home,
                        .binary = release.string()}});
  ASSERT_TRUE(s.started()) << s.startError();
  out = s.finish();
}

TEST(ReleaseNotice, AnUnansweredCheckIsNotRepeatedByTheNextCommand) {
  const stdfs::path release = kDist / agent::platformAsset();
  if (!stdfs::is_regular_file(release))
    GTEST_SKIP() << "no release build at " << release.string() << ": `make release-test-dist` writes it";
  const std::string version = text::trimSpace(readWholeFile(kDist / "version.txt").value_or(""));
  ASSERT_FALSE(version.empty());
  const std::string newer = "1000.0.0";
  ASSERT_TRUE(agent::versionLess(version, newer));

  FakePlatform host;
  neverAnswerTheVersion(host);

  TestHome home;
  const stdfs::path state = home.configDir() / "version-check.json";
  // A successful check two days ago found a newer release.
  const auto checked = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) - 48h;
  ASSERT_TRUE(writeWholeFile(state, json::marshal(agent::updateState{.CheckedAt = checked, .Latest = newer})));

  const std::string notice = "\r\n\x1b[33m→ A new zelmor is available: " + newer + " (you have " + version +
                             "). Update with: zelmor upgrade\x1b[0m\r\n";
  const std::string error = "Error: not logged in — run `zelmor login` first\r\n";
  for (int command = 1; command <= 2; ++command) {
    SCOPED_TRACE(command);
    RunResult r;
    ASSERT_NO_FATAL_FAILURE(whoamiAtTerminal(release, host, home, r));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.screen, notice + error);
    // Only the first command asked.
    EXPECT_EQ(host.count("GET", "/cli/latest/version.txt"), 1u);
    // The stored answer stays as the successful check left it.
    agent::updateState st;
    ASSERT_FALSE(json::decode(readWholeFile(state).value_or(""), st));
    EXPECT_EQ(st.CheckedAt, checked);
    EXPECT_EQ(st.Latest, newer);
    EXPECT_GT(st.FailedAt, checked);
  }
}

// An update state that cannot be saved would leave every command at a terminal waiting for the
// unanswered check: none is made, by the first command or the next, and nothing is left
// behind. A stored answer that can still be read keeps its notice.
TEST(ReleaseNotice, NoCheckWhenTheStateCannotBeSaved) {
  const stdfs::path release = kDist / agent::platformAsset();
  if (!stdfs::is_regular_file(release))
    GTEST_SKIP() << "no release build at " << release.string() << ": `make release-test-dist` writes it";
  const std::string version = text::trimSpace(readWholeFile(kDist / "version.txt").value_or(""));
  const std::string newer = "1000.0.0";
  const auto checked = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) - 48h;
  const std::string stale = json::marshal(agent::updateState{.CheckedAt = checked, .Latest = newer});

  struct Case {
    const char* name;
    // Prepares the home; returns the directory to watch for leftovers.
    std::function<stdfs::path(TestHome&, std::optional<SmallTmpfs>&)> setup;
    bool notice;             // a stored answer is read and shown
    const char* fsize = "";  // a file-size limit for the command
  } cases[] = {
      {"a directory in the state's place",
       [](TestHome& home, std::optional<SmallTmpfs>&) {
         stdfs::create_directories(home.configDir() / "version-check.json");
         return home.configDir();
       },
       false},
      {"the zelmor directory a link",
       [&](TestHome& home, std::optional<SmallTmpfs>&) {
         const stdfs::path elsewhere = home.makeDir("elsewhere");
         EXPECT_TRUE(writeWholeFile(elsewhere / "version-check.json", stale));
         stdfs::create_directories(home.configHome());
         stdfs::create_directory_symlink(elsewhere, home.configDir());
         return elsewhere;
       },
       true},
      {"the zelmor directory a dangling link",
       [](TestHome& home, std::optional<SmallTmpfs>&) {
         stdfs::create_directories(home.configHome());
         stdfs::create_directory_symlink(home.root() / "missing", home.configDir());
         return home.configHome();
       },
       false},
      {"a file-size limit",
       [&](TestHome& home, std::optional<SmallTmpfs>&) {
         EXPECT_TRUE(writeWholeFile(home.configDir() / "version-check.json", stale));
         return home.configDir();
       },
       true, "0"},
      // Last: where no tmpfs may be mounted the test stops there.
      {"a full file system",
       [&](TestHome& home, std::optional<SmallTmpfs>& small) {
         if (!small.emplace(home.configHome(), "64k").mounted()) return stdfs::path();
         EXPECT_TRUE(writeWholeFile(home.configDir() / "version-check.json", stale));
         fill(home.configHome());
         return home.configDir();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform host;
    neverAnswerTheVersion(host);
    TestHome home;
    std::optional<SmallTmpfs> small;
    const stdfs::path watched = c.setup(home, small);
    if (watched.empty()) GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
    const auto before = namesIn(watched);
    const auto stored = readWholeFile(home.configDir() / "version-check.json");

    std::string binary = release.string();
    std::vector<std::string> args = {"whoami"};
    if (*c.fsize != '\0') {
      args.insert(args.begin(), {std::string("--fsize=") + c.fsize, "--", binary});
      binary = "/usr/bin/prlimit";
    }
    const std::string notice = c.notice ? "\r\n\x1b[33m→ A new zelmor is available: " + newer + " (you have " +
                                              version + "). Update with: zelmor upgrade\x1b[0m\r\n"
                                        : "";
    for (int command = 1; command <= 2; ++command) {
      SCOPED_TRACE(command);
      PtySession s(
          {.run = {
               .args = args, .env = {{"ZELMOR_CLI_BASE_URL", host.url() + "/cli"}}, .home = &home, .binary = binary}});
      ASSERT_TRUE(s.started()) << s.startError();
      const RunResult r = s.finish();
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.screen, notice + "Error: not logged in — run `zelmor login` first\r\n");
      EXPECT_EQ(host.count("GET", "/cli/latest/version.txt"), 0u);
      EXPECT_EQ(namesIn(watched), before);
      EXPECT_EQ(readWholeFile(home.configDir() / "version-check.json"), stored);
    }
  }
}

}  // namespace
}  // namespace zelmor::testsupport
