// `zelmor upgrade` against a fake download endpoint, run on a COPY of the built executable in
// a temporary directory (the build's own executable is never replaced), and the update
// notice through a pseudo-terminal as opposed to a pipe.
//
// The build's version decides some outcomes: a "dev" build always downloads and never shows
// the notice. The tests read the version from `zelmor version` and expect accordingly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/upgrade.hpp"
#include "base/fs_read.hpp"
#include "base/text.hpp"
#include "support/fake_platform.hpp"
#include "support/pty.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"
#include "support/wait.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;

// The version this build reports ("dev" unless configured otherwise).
const std::string& builtVersion() {
  static const std::string v = [] {
    RunResult r = runZelmor({"version"});
    // "zelmor <version> (<label>)\n"
    std::string line = r.out.substr(0, r.out.find(" ("));
    return line.substr(line.find(' ') + 1);
  }();
  return v;
}

bool devBuild() { return builtVersion() == "dev"; }

// The executable is large (debug information): compare digests, not copies held in memory.
std::string digestOf(const stdfs::path& p) {
  auto data = fs::readFile(p.string(), size_t{1} << 30);
  return data ? sha256Hex(*data) : std::string();
}

Reply text(int status, std::string body) {
  Reply r{status, std::move(body)};
  r.contentType = "text/plain";
  return r;
}

Reply binary(std::string body) {
  Reply r{200, std::move(body)};
  r.contentType = "application/octet-stream";
  return r;
}

// The published executable: a script that answers --version, as the upgrade asks of it before
// installing it, and otherwise notes how it was started, beside itself.
const std::string kNewExecutable =
    "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/new-ran\"\n";

class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.makeDir("bin");
    exe_ = bin_ / "zelmor";
    stdfs::copy_file(ZELMOR_BIN, exe_);
    stdfs::permissions(exe_, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                 stdfs::perms::others_read | stdfs::perms::others_exec);
    original_ = digestOf(exe_);
    ASSERT_FALSE(original_.empty());
  }

  std::string asset() const { return agent::platformAsset(); }
  std::string prefix() const { return fp_.url() + "/cli/latest/"; }

  void publish(const std::string& version, const std::string& checksums) {
    fp_.on("GET", "/cli/latest/version.txt", text(200, version + "\n"));
    fp_.on("GET", "/cli/latest/" + asset(), binary(kNewExecutable));
    fp_.on("GET", "/cli/latest/checksums.txt", text(200, checksums));
  }
  std::string goodChecksums() const { return sha256Hex(kNewExecutable) + "  " + asset() + "\n"; }

  RunResult run(const std::string& word = "upgrade", const stdfs::path& via = {}) {
    RunOptions o;
    o.args = {word};
    o.binary = (via.empty() ? exe_ : via).string();
    o.home = &home_;
    o.env["ZELMOR_CLI_BASE_URL"] = fp_.url() + "/cli";
    return runZelmor(o);
  }

  bool unchanged() const { return digestOf(exe_) == original_; }
  // A staged copy of the new executable left beside the old one, under any staging name.
  bool stagingLeftovers() const { return anyNameStartsWith(bin_, ".zelmor-upgrade-next"); }
  bool tempLeftovers() const { return anyNameStartsWith(home_.tmp(), "zelmor-upgrade-"); }

  TestHome home_;
  FakePlatform fp_;
  stdfs::path bin_, exe_;
  std::string original_;  // SHA-256 of the copied executable
};

// Asking for help is not asking for an upgrade, even with a release waiting to be fetched.
TEST_F(Upgrade, HelpRequestDownloadsNothing) {
  publish("999.0.0", goodChecksums());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"upgrade", "-h"}, {"update", "--help"}, {"upgrade", "now", "-help"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    RunOptions o;
    o.args = args;
    o.binary = exe_.string();
    o.home = &home_;
    o.env["ZELMOR_CLI_BASE_URL"] = fp_.url() + "/cli";
    auto r = runZelmor(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "  zelmor upgrade                   Update the CLI to the latest version\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(fp_.requests().empty());
  EXPECT_TRUE(unchanged());
  EXPECT_FALSE(stdfs::exists(bin_ / "new-ran"));
  EXPECT_FALSE(tempLeftovers());
}

TEST_F(Upgrade, InstallsVerifiedReleaseInPlaceAndRefreshesSkillsThroughIt) {
  // Upper-case digest, CR line ends and a blank-padded base with extra slashes all pass.
  publish("999.0.0",
          "deadbeef  zelmor_other_os\r\n" + text::toUpper(sha256Hex(kNewExecutable)) + "  " + asset() + "\r\n");
  RunOptions o;
  o.args = {"upgrade"};
  o.binary = exe_.string();
  o.home = &home_;
  o.env["ZELMOR_CLI_BASE_URL"] = "  " + fp_.url() + "/cli//  ";
  RunResult r = runZelmor(o);

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Downloading " + prefix() + asset() + " …\n✓ Updated to 999.0.0 — " + exe_.string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readWholeFile(exe_).value_or(""), kNewExecutable);
  EXPECT_EQ(stdfs::status(exe_).permissions() & stdfs::perms::all,
            stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec | stdfs::perms::others_read |
                stdfs::perms::others_exec);
  // The new executable ran once, with the single argument "refresh-skills".
  EXPECT_EQ(readWholeFile(bin_ / "new-ran").value_or(""), "refresh-skills\n");
  EXPECT_FALSE(stagingLeftovers());
  EXPECT_FALSE(tempLeftovers());

  std::vector<std::string> paths;
  for (const auto& q : fp_.requests()) paths.push_back(q.method + " " + q.target);
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /cli/latest/version.txt", "GET /cli/latest/" + asset(),
                                             "GET /cli/latest/checksums.txt"}));
  // The upgrade neither reads nor writes the update-check state.
  EXPECT_FALSE(stdfs::exists(home_.configDir() / "version-check.json"));
}

TEST_F(Upgrade, ThroughSymlinkTheTargetFileIsReplacedNotTheLink) {
  publish("999.0.0", goodChecksums());
  const auto link = home_.makeDir("links") / "zelmor";
  stdfs::create_symlink(exe_, link);
  RunResult r = run("upgrade", link);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("✓ Updated to 999.0.0 — " + exe_.string() + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_EQ(stdfs::read_symlink(link), exe_);
  EXPECT_EQ(readWholeFile(exe_).value_or(""), kNewExecutable);
}

TEST_F(Upgrade, ChecksumMismatchRefusesAndKeepsOldExecutable) {
  publish("999.0.0", sha256Hex("tampered") + "  " + asset() + "\n");
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Downloading " + prefix() + asset() + " …\n");
  EXPECT_EQ(r.err, "Error: checksum mismatch — aborting (the download may be corrupted)\n");
  EXPECT_TRUE(unchanged());
  EXPECT_FALSE(stdfs::exists(bin_ / "new-ran"));
  EXPECT_FALSE(stagingLeftovers());
  EXPECT_FALSE(tempLeftovers());
}

TEST_F(Upgrade, MissingChecksumListRefusesToInstallUnverifiedCode) {
  publish("999.0.0", "");
  fp_.on("GET", "/cli/latest/checksums.txt", text(404, "not found"));
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: checksum list unavailable — aborting (the download cannot be verified): HTTP 404\n");
  EXPECT_TRUE(unchanged());
  EXPECT_FALSE(stdfs::exists(bin_ / "new-ran"));
  EXPECT_FALSE(tempLeftovers());
}

TEST_F(Upgrade, DownloadFailureLeavesOldExecutable) {
  publish("999.0.0", goodChecksums());
  fp_.on("GET", "/cli/latest/" + asset(), text(500, "boom"));
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: download failed: HTTP 500\n");
  EXPECT_TRUE(unchanged());
  EXPECT_FALSE(tempLeftovers());
}

TEST_F(Upgrade, UnreadableLatestVersionStillUpgradesAsLatestViaUpdateWord) {
  publish("", goodChecksums());
  fp_.on("GET", "/cli/latest/version.txt", text(503, "busy"));
  RunResult r = run("update");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Downloading " + prefix() + asset() + " …\n✓ Updated to latest — " + exe_.string() + "\n");
  EXPECT_EQ(readWholeFile(exe_).value_or(""), kNewExecutable);
}

TEST_F(Upgrade, OlderPublishedVersionDownloadsOnlyForDevBuild) {
  publish("0.0.1", goodChecksums());
  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  if (devBuild()) {
    EXPECT_EQ(r.out, "Downloading " + prefix() + asset() + " …\n✓ Updated to 0.0.1 — " + exe_.string() + "\n");
    EXPECT_EQ(readWholeFile(exe_).value_or(""), kNewExecutable);
  } else {
    EXPECT_EQ(r.out, "Already up to date (" + builtVersion() + ").\n");
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(fp_.count("GET", "/cli/latest/" + asset()), 0u);
  }
}

TEST_F(Upgrade, SameVersionAsPublishedIsUpToDateUnlessDev) {
  publish(builtVersion(), goodChecksums());
  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  if (devBuild()) {
    EXPECT_EQ(readWholeFile(exe_).value_or(""), kNewExecutable);
  } else {
    EXPECT_EQ(r.out, "Already up to date (" + builtVersion() + ").\n");
    EXPECT_EQ(fp_.requests().size(), 1u);
    EXPECT_TRUE(unchanged());
  }
}

// Upgrades started together each stage their own copy: every one ends installed or says why
// (never a sudo prompt for a name another upgrade held), and nothing is left beside the
// executable — a staging file left by an upgrade that was killed goes as well.
TEST_F(Upgrade, ConcurrentUpgradesEachSucceedOrSayWhyAndLeaveNoStagingFile) {
  // An executable of a few MiB, as a real one is: copying it into place takes long enough for
  // the upgrades to overlap.
  const std::string big = kNewExecutable + "#" + std::string(4 << 20, 'x') + "\n";
  fp_.on("GET", "/cli/latest/version.txt", text(200, "999.0.0\n"));
  fp_.on("GET", "/cli/latest/" + asset(), binary(big));
  fp_.on("GET", "/cli/latest/checksums.txt", text(200, sha256Hex(big) + "  " + asset() + "\n"));
  const pid_t gone = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  ASSERT_TRUE(writeWholeFile(bin_ / (".zelmor-upgrade-next-" + std::to_string(gone) + "-0123456789ab"), "partial"));

  constexpr int kRuns = 8;
  std::vector<RunResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) threads.emplace_back([&, i] { results[i] = run(); });
  for (auto& t : threads) t.join();

  int installed = 0;
  for (const auto& r : results) {
    EXPECT_EQ(r.err.find("needs sudo"), std::string::npos) << r.err;
    // On a busy machine a run may start only after another has installed the new executable,
    // which is then what runs: it prints nothing and upgrades nothing.
    if (r.status == 0 && r.out.empty() && r.err.empty()) continue;
    if (r.status == 0) {
      ++installed;
      EXPECT_NE(r.out.find("✓ Updated to 999.0.0 — " + exe_.string() + "\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << "signal " << r.signal;
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    }
  }
  EXPECT_GT(installed, 0);
  EXPECT_TRUE(readWholeFile(exe_).value_or("") == big);
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(bin_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new-ran", "zelmor"}));
  EXPECT_FALSE(tempLeftovers());
}

// The program ignores SIGXFSZ for itself (a write past `ulimit -f` is then an error it reports);
// a program it starts, here the new executable refreshing the skills, gets the default back.
TEST_F(Upgrade, TheNewExecutableStartsWithoutTheProgramsIgnoredSignals) {
  const std::string script =
      "#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"$(dirname \"$0\")/ignored\"\n";
  fp_.on("GET", "/cli/latest/version.txt", text(200, "999.0.0\n"));
  fp_.on("GET", "/cli/latest/" + asset(), binary(script));
  fp_.on("GET", "/cli/latest/checksums.txt", text(200, sha256Hex(script) + "  " + asset() + "\n"));
  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string mask = text::trimSpace(readWholeFile(bin_ / "ignored").value_or(""));
  ASSERT_FALSE(mask.empty());
  EXPECT_EQ((std::stoull(mask, nullptr, 16) >> (SIGXFSZ - 1)) & 1, 0u) << "SigIgn " << mask;
}

// A download whose checksum matches but which is no program that runs here is never
// installed: the staged copy must answer --version first.
TEST_F(Upgrade, AnAssetThatIsNoProgramIsNotInstalled) {
  struct Case {
    const char* name;
    std::string asset;
    std::string why;  // in the error, after "not a program for this machine ("
  } cases[] = {
      {"a text page", "<html>Service unavailable</html>\n", "exec: "},
      {"an empty file", "", "exec: "},
      {"a program that fails", "#!/bin/sh\nexit 3\n", "--version gave exit status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp_.on("GET", "/cli/latest/version.txt", text(200, "999.0.0\n"));
    fp_.on("GET", "/cli/latest/" + asset(), binary(c.asset));
    fp_.on("GET", "/cli/latest/checksums.txt", text(200, sha256Hex(c.asset) + "  " + asset() + "\n"));
    RunResult r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Downloading " + prefix() + asset() + " …\n");
    EXPECT_TRUE(r.err.starts_with("Error: the download is not a program for this machine (" + c.why)) << r.err;
    EXPECT_TRUE(r.err.ends_with(") — aborting\n")) << r.err;
    EXPECT_TRUE(unchanged());
    EXPECT_FALSE(stagingLeftovers());
    EXPECT_FALSE(tempLeftovers());
  }
}

// Polls `done` until it holds or `limit` has passed; whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  return testsupport::waitFor(done, limit);
}

// A download whose --version starts a child leaves nothing of itself running, even a child
// that escapes the trial's process group into a session of its own: not once the trial has
// ended, not after its time-out, and not when the upgrade is stopped mid-trial.
TEST_F(Upgrade, ATrialLeavesNothingOfItRunningEscapersIncluded) {
  const auto pidFile = home_.root() / "child-pid";
  const std::string sleeper =
      "sh -c 'echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; exec sleep 300' '" + pidFile.string() + "' &\n";
  const std::string waitForChild = "while [ ! -s '" + pidFile.string() + "' ]; do :; done\n";
  const std::string timedOut =
      "Error: the download is not a program for this machine (no answer to --version within 5 seconds) "
      "\xE2\x80\x94 aborting\n";
  enum class End { kExits, kTimesOut, kStopped };
  struct Case {
    const char* name;
    std::string script;
    End end;
    std::string err;  // the upgrade's error line, unless it was stopped
  } cases[] = {
      {"escaped child, trial exits", "#!/bin/sh\nsetsid " + sleeper + waitForChild + "exit 3\n", End::kExits,
       "Error: the download is not a program for this machine (--version gave exit status 3) \xE2\x80\x94 "
       "aborting\n"},
      {"child, trial times out", "#!/bin/sh\n" + sleeper + "wait\n", End::kTimesOut, timedOut},
      {"escaped child, trial times out", "#!/bin/sh\nsetsid " + sleeper + "wait\n", End::kTimesOut, timedOut},
      {"child, upgrade stopped by SIGTERM", "#!/bin/sh\n" + sleeper + "wait\n", End::kStopped, ""},
      {"escaped child, upgrade stopped by SIGTERM", "#!/bin/sh\nsetsid " + sleeper + "wait\n", End::kStopped, ""},
  };
  auto childPid = [&]() -> pid_t {
    const std::string pid = text::trimSpace(readWholeFile(pidFile).value_or(""));
    return pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(pidFile);
    fp_.on("GET", "/cli/latest/version.txt", text(200, "999.0.0\n"));
    fp_.on("GET", "/cli/latest/" + asset(), binary(c.script));
    fp_.on("GET", "/cli/latest/checksums.txt", text(200, sha256Hex(c.script) + "  " + asset() + "\n"));
    if (c.end != End::kStopped) {
      RunResult r = run();
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
    } else {
      RunOptions o;
      o.args = {"upgrade"};
      o.binary = exe_.string();
      o.home = &home_;
      o.env["ZELMOR_CLI_BASE_URL"] = fp_.url() + "/cli";
      detail::PreparedExec p;
      detail::prepareExec(p, o, home_, false);
      const pid_t upgrade = ::fork();
      ASSERT_GE(upgrade, 0);
      if (upgrade == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        detail::execPrepared(p);
      }
      const bool started = eventually([&] { return childPid() != 0; }, std::chrono::seconds(30));
      ::kill(upgrade, SIGTERM);
      auto st = detail::waitChildUntil(upgrade, std::chrono::steady_clock::now() + std::chrono::seconds(30));
      ASSERT_TRUE(started) << "the trial's child never wrote its pid";
      ASSERT_TRUE(st.has_value() && st->has_value()) << "the upgrade did not end on SIGTERM";
      EXPECT_EQ((*st)->signal, SIGTERM);
    }
    const pid_t child = childPid();
    ASSERT_NE(child, 0);
    EXPECT_TRUE(eventually([&] { return !processRuns(child); }, std::chrono::seconds(10)))
        << "the trial's child " << child << " still runs";
    if (processRuns(child)) ::kill(child, SIGKILL);
    EXPECT_TRUE(unchanged());
    EXPECT_FALSE(stagingLeftovers());
    EXPECT_FALSE(tempLeftovers());
  }
}

// A version text that could steer the terminal is refused before anything is downloaded, and
// the error line shows it quoted.
TEST_F(Upgrade, VersionTextWithAnEscapeIsRefusedBeforeAnyDownload) {
  publish("9.9.9\x1b]0;pwned\x07", goodChecksums());
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: the published version \"9.9.9\\x1b]0;pwned\\a\" holds control characters — aborting\n");
  std::vector<std::string> paths;
  for (const auto& q : fp_.requests()) paths.push_back(q.method + " " + q.target);
  EXPECT_EQ(paths, std::vector<std::string>{"GET /cli/latest/version.txt"});
  EXPECT_TRUE(unchanged());
  EXPECT_FALSE(stdfs::exists(bin_ / "new-ran"));
  EXPECT_FALSE(tempLeftovers());
}

// ---- the update notice --------------------------------------------------------------------

class UpdateNotice : public ::testing::Test {
 protected:
  void SetUp() override { fp_.on("GET", "/cli/latest/version.txt", text(200, "999.0.0\n")); }
  std::map<std::string, std::string> env() const { return {{"ZELMOR_CLI_BASE_URL", fp_.url() + "/cli"}}; }
  stdfs::path state() const { return home_.configDir() / "version-check.json"; }
  size_t checks() const { return fp_.count("GET", "/cli/latest/version.txt"); }

  TestHome home_;
  FakePlatform fp_;
};

TEST_F(UpdateNotice, StderrPipeMeansNoRequestNoStateNoOutput) {
  // `whoami` without a login fails, and the notice would run before the error line.
  RunResult r = runZelmor({.args = {"whoami"}, .env = env(), .home = &home_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: not logged in — run `zelmor login` first\n");
  EXPECT_EQ(checks(), 0u);
  EXPECT_FALSE(stdfs::exists(state()));
}

TEST_F(UpdateNotice, OnTerminalNoticeComesBeforeErrorLineUnlessDevBuild) {
  PtySession s({.run = {.args = {"whoami"}, .env = env(), .home = &home_}});
  ASSERT_TRUE(s.started()) << s.startError();
  RunResult r = s.finish();
  EXPECT_EQ(r.status, 1);
  const std::string error = "Error: not logged in — run `zelmor login` first\r\n";
  if (devBuild()) {
    EXPECT_EQ(r.screen, error);
    EXPECT_EQ(checks(), 0u);
    EXPECT_FALSE(stdfs::exists(state()));
    return;
  }
  EXPECT_EQ(r.screen, "\r\n\x1b[33m→ A new zelmor is available: 999.0.0 (you have " + builtVersion() +
                          "). Update with: zelmor upgrade\x1b[0m\r\n" + error);
  EXPECT_EQ(checks(), 1u);
  EXPECT_NE(readWholeFile(state()).value_or("").find("\"latest\":\"999.0.0\""), std::string::npos);
}

}  // namespace
}  // namespace zelmor::testsupport
