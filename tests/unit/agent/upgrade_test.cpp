// Self-upgrade pieces: version parsing, checksum lists, the download endpoint, staging and
// the sudo fallback, and the whole upgrade in-process against a fake download endpoint.
#include "agent/upgrade.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "build_info.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::agent {
namespace {

using testsupport::ScopedEnv;
using testsupport::sha256Hex;

namespace stdfs = std::filesystem;
using testsupport::deadPid;
using testsupport::FakePlatform;
using testsupport::modeOf;
using testsupport::namesIn;
using testsupport::readWholeFile;
using testsupport::Reply;
using testsupport::TestHome;
using testsupport::writeWholeFile;

Reply text(int status, std::string body) {
  Reply r{status, std::move(body)};
  r.contentType = "text/plain";
  return r;
}

TEST(ParseVer, ToleratedShapes) {
  struct Case {
    const char* in;
    std::array<int64_t, 3> want;
  } cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"v1.2.3", {1, 2, 3}},
      {"  v1.2.3\n", {1, 2, 3}},
      {"1.2", {1, 2, 0}},
      {"v2", {2, 0, 0}},
      {"1.2.3-rc1", {1, 2, 0}},      // a non-digit between digits: the part counts 0
      {"1.2.3-rc", {1, 2, 3}},       // trailing letters are stripped
      {"release-7", {7, 0, 0}},      // leading letters and the dash are stripped
      {"1.2.3.4", {1, 2, 0}},        // the third part keeps its further dots
      {"V1.2.3", {1, 2, 3}},         // no "v" to remove, but "V" is stripped as a non-digit
      {"vv1.2", {1, 2, 0}},          // one "v" removed, the other stripped
      {"build-3f2a1bc", {0, 0, 0}},  // a commit code: letters between its digits
      {"", {0, 0, 0}},
      {"dev", {0, 0, 0}},
      {"1..3", {1, 0, 3}},
      {"99999999999999999999.1", {INT64_MAX, 1, 0}},  // too large: the largest int64
  };
  for (const auto& c : cases) EXPECT_EQ(parseVer(c.in), c.want) << c.in;
}

TEST(VersionLess, ComparesMajorMinorPatchInOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"1.2.3", "1.2.4", true},     {"1.2.4", "1.2.3", false},  {"v1.2.3", "1.2.3", false}, {"1.2.3", "v1.2.3", false},
      {"1.9.9", "1.10.0", true},    {"1.10.0", "1.9.9", false}, {"1.2", "1.2.0", false},    {"1.2.0", "1.2", false},
      {"1.2.3-rc1", "1.2.1", true}, {"2", "1.99.99", false},    {"0.0.0", "0.0.1", true},   {"garbage", "0.0.1", true},
      {"1.4.0", "1.4.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(versionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(ChecksumFor, OnlyExactTwoFieldLinesMatch) {
  const std::string digest(64, 'a');
  struct Case {
    std::string list;
    std::string want;
  } cases[] = {
      {digest + "  zelmor_darwin_arm64\n", digest},
      {"x zelmor_linux_amd64\n" + digest + " zelmor_darwin_arm64\n", digest},
      {"# comment\r\n" + digest + "  zelmor_darwin_arm64\r\n", digest},  // CR line ends
      {"\t" + digest + "\tzelmor_darwin_arm64", digest},                 // no final line feed
      {digest + " *zelmor_darwin_arm64\n", ""},                          // binary-mode marker
      {digest + " zelmor_darwin_arm64 extra\n", ""},                     // a third field
      {digest + " zelmor_darwin_arm64.tar.gz\n", ""},                    // another file
      {digest + " ZELMOR_DARWIN_ARM64\n", ""},                           // names match exactly
      {"", ""},
      {"a zelmor_darwin_arm64\nb zelmor_darwin_arm64\n", "a"},  // the first line wins
  };
  for (const auto& c : cases) EXPECT_EQ(checksumFor(c.list, "zelmor_darwin_arm64"), c.want) << c.list;
}

TEST(CliDownloadBase, EnvironmentTrimmedElseBuiltIn) {
  std::string builtIn = build::kDefaultCLIBase;
  while (!builtIn.empty() && builtIn.back() == '/') builtIn.pop_back();
  {
    ScopedEnv e("ZELMOR_CLI_BASE_URL", std::nullopt);
    EXPECT_EQ(cliDownloadBase(), builtIn);
  }
  {
    ScopedEnv e("ZELMOR_CLI_BASE_URL", " \t ");
    EXPECT_EQ(cliDownloadBase(), builtIn);
  }
  {
    ScopedEnv e("ZELMOR_CLI_BASE_URL", "  https://mirror.example/cli//  ");
    EXPECT_EQ(cliDownloadBase(), "https://mirror.example/cli");
  }
}

TEST(HttpGet, BodyOnSuccessAndStatusOutside2xxAsError) {
  FakePlatform fp;
  fp.on("GET", "/ok", text(200, "hello"));
  fp.on("GET", "/gone", text(404, "nope"));
  fp.on("GET", "/moved", Reply{302, "", {{"Location", "/ok"}}, {}, ""});

  auto ok = httpGet(fp.url() + "/ok", std::chrono::seconds(5));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(*ok, "hello");
  auto moved = httpGet(fp.url() + "/moved", std::chrono::seconds(5));
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(*moved, "hello");
  auto gone = httpGet(fp.url() + "/gone", std::chrono::seconds(5));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "HTTP 404");
}

TEST(FetchLatestVersion, ReadsTrimmedVersionUnderTheBase) {
  FakePlatform fp;
  fp.on("GET", "/cli/latest/version.txt", text(200, "  v1.7.2\r\n"));
  ScopedEnv e("ZELMOR_CLI_BASE_URL", fp.url() + "/cli/");
  auto v = fetchLatestVersion(std::chrono::seconds(5));
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(*v, "v1.7.2");
  EXPECT_EQ(fp.count("GET", "/cli/latest/version.txt"), 1u);
}

TEST(ReplaceBinary, StagesBesideTargetAndRenamesOverIt) {
  TestHome home;
  const auto dir = home.makeDir("bin");
  const auto target = dir / "zelmor";
  const auto source = home.root() / "download";
  ASSERT_TRUE(writeWholeFile(target, "old"));
  ::chmod(target.c_str(), 0700);
  // A hard link keeps the old file: a rename leaves it alone, writing in place would not.
  stdfs::create_hard_link(target, home.root() / "old-link");
  ASSERT_TRUE(writeWholeFile(source, "new"));
  ::chmod(source.c_str(), 0600);

  // What killed upgrades left: one of a process that is gone and the single name earlier
  // builds used (an hour old) go; one of a live process and a fresh old-style one stay.
  const std::string dead = ".zelmor-upgrade-next-" + std::to_string(deadPid()) + "-0123456789ab";
  const std::string live = ".zelmor-upgrade-next-" + std::to_string(::getpid()) + "-0123456789ab";
  ASSERT_TRUE(writeWholeFile(dir / dead, "partial"));
  ASSERT_TRUE(writeWholeFile(dir / live, "in use"));
  ASSERT_TRUE(writeWholeFile(dir / ".zelmor-upgrade-next", "partial"));
  stdfs::last_write_time(dir / ".zelmor-upgrade-next", stdfs::file_time_type::clock::now() - std::chrono::hours(1));

  std::string notices;
  Error err = replaceBinary(source, target, InstallOptions{.notice = [&](std::string_view s) { notices += s; }});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(readWholeFile(target).value_or(""), "new");
  EXPECT_EQ(modeOf(target), 0755u);
  EXPECT_EQ(readWholeFile(home.root() / "old-link").value_or(""), "old");
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{live, "zelmor"}));
  EXPECT_EQ(notices, "");

  // A fresh file under the old name may belong to an older build's upgrade still running.
  ASSERT_TRUE(writeWholeFile(dir / ".zelmor-upgrade-next", "being written"));
  ASSERT_FALSE(replaceBinary(source, target));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".zelmor-upgrade-next", live, "zelmor"}));
}

// The staged copy must start and answer --version with status 0 in time; anything else names
// what it did, and one that hangs is killed and reaped rather than left running.
TEST(CheckRunsHere, OnlyAProgramThatAnswersInTimePasses) {
  TestHome home;
  const auto pidFile = home.root() / "pid";
  const std::string prefix = "the download is not a program for this machine (";
  struct Case {
    const char* name;
    std::string script;  // "" for no file at all
    std::string want;    // the error, "" for none
  } cases[] = {
      {"answers", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nexit 9\n", ""},
      {"missing", "",
       prefix + "exec: \"" + (home.root() / "missing").string() + "\": No such file or directory) — aborting"},
      {"fails", "#!/bin/sh\nexit 3\n", prefix + "--version gave exit status 3) — aborting"},
      {"killed", "#!/bin/sh\nkill -TERM $$\n", prefix + "--version gave signal: Terminated) — aborting"},
      {"hangs", "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec sleep 60\n",
       prefix + "no answer to --version within 1 seconds) — aborting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto staged = home.root() / c.name;
    if (!c.script.empty()) {
      ASSERT_TRUE(writeWholeFile(staged, c.script));
      ::chmod(staged.c_str(), 0755);
    }
    EXPECT_EQ(checkRunsHere(staged.string(), std::chrono::seconds(1)).message(), c.want);
  }
  // The hung child is gone, not a zombie nor still sleeping.
  const std::string pid = text::trimSpace(readWholeFile(pidFile).value_or(""));
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(::kill(static_cast<pid_t>(std::stol(pid)), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// A stand-in for sudo, in `dir`, that records its arguments one per line in dir/sudo-args
// and exits with `status`.
stdfs::path fakeSudo(const stdfs::path& dir, int status) {
  const auto path = dir / "fake-sudo";
  const auto log = dir / "sudo-args";
  writeWholeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\nexit " +
                           std::to_string(status) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Runs replaceBinary in a child process, first made to run as an unprivileged user (when
// `nobody`) or under a file-size limit of 4 KiB (when `sizeLimit`); returns the notices and
// then the error text ("no error" when none), separated by "|".
std::string replaceInChild(const std::string& source, const std::string& target, const std::string& sudo, bool nobody,
                           bool sizeLimit, const decltype(InstallOptions::check)& check) {
  return testsupport::inChildProcess(
      [&] {
        if (sizeLimit) {
          ::signal(SIGXFSZ, SIG_IGN);  // as the program does
          const rlimit lim{4096, 4096};
          ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        std::string notices;
        Error e = replaceBinary(
            source, target,
            InstallOptions{.notice = [&](std::string_view s) { notices += s; }, .sudo = sudo, .check = check});
        return notices + "|" + (e ? e.message() : "no error");
      },
      nobody);
}

// sudo is asked for only when the user's rights are what refuses the install; any other
// failure is named as it is and the old executable stays. What sudo would install is tried
// first, as a staged copy would be: the download itself.
TEST(ReplaceBinary, OnlyARefusalOfRightsGoesThroughSudo) {
  TestHome home;
  ::chmod(home.root().c_str(), 0755);
  const auto shared = home.makeDir("shared");  // the fake sudo and its log, open to everyone
  ::chmod(shared.c_str(), 0777);
  const auto bin = home.makeDir("bin");  // owned by root, 0755: closed to an ordinary user
  ::chmod(bin.c_str(), 0755);
  const std::string target = (bin / "zelmor").string();
  ASSERT_TRUE(writeWholeFile(target, "old"));
  const std::string source = (shared / "download file").string();
  ASSERT_TRUE(writeWholeFile(source, std::string(64 * 1024, 'x')));
  ::chmod(source.c_str(), 0644);
  const std::string missing = (home.root() / "no such dir" / "zelmor").string();
  const bool root = ::geteuid() == 0;
  const std::string sudoArgs = "install\n-m\n755\n" + source + "\n";

  struct Case {
    const char* name;
    std::string target;
    bool nobody, sizeLimit;  // as an ordinary user (needs root to drop to one); under ulimit -f
    int sudoStatus;
    std::string want;  // "<notices>|<error>"; a "*" stands for any staging name
    std::string sudoLog;
    decltype(InstallOptions::check) check = nullptr;
  } cases[] = {
      {"denied, sudo succeeds", target, true, false, 0, "Installing to " + target + " (needs sudo)\n|no error",
       sudoArgs + target + "\n"},
      {"denied, sudo fails", target, true, false, 3,
       "Installing to " + target + " (needs sudo)\n|cannot install to " + target + ": exit status 3",
       sudoArgs + target + "\n"},
      {"missing directory", missing, false, false, 0,
       "|open " + (home.root() / "no such dir").string() + ": no such file or directory", ""},
      {"file-size limit", target, false, true, 0, "|write *: file too large", ""},
      {"denied, the download passes its trial", target, true, false, 0,
       "Installing to " + target + " (needs sudo)\n|no error", sudoArgs + target + "\n",
       [source](const std::string& tried) { return tried == source ? Error() : Error("tried " + tried); }},
      {"denied, the download fails its trial", target, true, false, 0, "|tried " + source, "",
       [](const std::string& tried) { return Error("tried " + tried); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.nobody && !root) {
      // Without root there is no other user to become: the directory itself is closed.
      ::chmod(bin.c_str(), 0555);
    }
    stdfs::remove(shared / "sudo-args");
    const std::string got = replaceInChild(source, c.target, fakeSudo(shared, c.sudoStatus).string(), c.nobody && root,
                                           c.sizeLimit, c.check);
    ::chmod(bin.c_str(), 0755);
    const size_t star = c.want.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_TRUE(got.starts_with(c.want.substr(0, star)) && got.ends_with(c.want.substr(star + 1))) << got;
      EXPECT_EQ(got.find("(needs sudo)"), std::string::npos) << got;
    }
    // The paths arrive as single arguments, blanks and all.
    EXPECT_EQ(readWholeFile(shared / "sudo-args").value_or(""), c.sudoLog);
    EXPECT_EQ(readWholeFile(target).value_or(""), "old");
    EXPECT_EQ(namesIn(bin), std::vector<std::string>{"zelmor"});
  }
}

// Where the download lies on a file system that lets no program run, it cannot be tried
// before sudo would install it: nothing is installed, and sudo is not asked.
TEST(ReplaceBinary, ADownloadThatCannotBeTriedIsNotInstalledThroughSudo) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting and dropping to another user need root";
  TestHome home;
  ::chmod(home.root().c_str(), 0755);
  const auto shared = home.makeDir("shared");
  ::chmod(shared.c_str(), 0777);
  const auto bin = home.makeDir("bin");
  ::chmod(bin.c_str(), 0755);
  const std::string target = (bin / "zelmor").string();
  ASSERT_TRUE(writeWholeFile(target, "old"));
  const auto noexec = home.makeDir("noexec");
  if (::mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, "size=1m") != 0) GTEST_SKIP() << "mounting refused";
  const std::unique_ptr<const char, void (*)(const char*)> unmount(noexec.c_str(),
                                                                   [](const char* p) { ::umount2(p, MNT_DETACH); });
  const std::string source = (noexec / "download").string();
  ASSERT_TRUE(writeWholeFile(source, "#!/bin/sh\nexit 0\n"));
  ::chmod(source.c_str(), 0755);

  const std::string got = replaceInChild(source, target, fakeSudo(shared, 0).string(), true, false,
                                         [](const std::string& tried) { return Error("tried " + tried); });
  EXPECT_EQ(got, "|cannot try the download before installing it: " + noexec.string() +
                     " does not allow running programs (set TMPDIR to a directory that does) \xE2\x80\x94 aborting");
  EXPECT_FALSE(stdfs::exists(shared / "sudo-args"));
  EXPECT_EQ(readWholeFile(target).value_or(""), "old");
}

TEST(SudoInstall, MissingHelperIsAnInstallError) {
  Error err = sudoInstall("/tmp/a", "/opt/zelmor", "zelmor-no-such-sudo");
  EXPECT_EQ(err.message(),
            "cannot install to /opt/zelmor: exec: \"zelmor-no-such-sudo\": executable file not found in $PATH");
}

// The whole upgrade, in-process: a temporary directory holds the "installed" executable and
// TMPDIR, and a fake serves the download endpoint.
class UpgradeFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.makeDir("bin");
    target_ = bin_ / "zelmor";
    ASSERT_TRUE(writeWholeFile(target_, "old executable"));
    ::chmod(target_.c_str(), 0755);
  }

  // Publishes `version` and an asset that records how it was run.
  std::string publish(const std::string& version) {
    fp_.on("GET", "/cli/latest/version.txt", text(200, version + "\n"));
    // It answers --version, which the upgrade asks of it before installing it.
    const std::string asset =
        "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nprintf '%s\\n' \"$*\" > \"$(dirname \"$0\")/ran\"\n";
    fp_.on("GET", "/cli/latest/" + platformAsset(), text(200, asset));
    return asset;
  }

  Error run(const std::string& version, bool refresh = false) {
    UpgradeOptions o;
    o.version = version;
    o.executable = target_.string();
    o.out = [this](std::string_view s) { out_ += s; };
    o.err = [this](std::string_view s) { err_ += s; };
    o.refreshSkills = refresh;
    return upgrade(o);
  }

  bool tempLeftovers() const { return testsupport::anyNameStartsWith(home_.tmp(), "zelmor-upgrade-"); }

  TestHome home_;
  FakePlatform fp_;
  ScopedEnv base_{"ZELMOR_CLI_BASE_URL", fp_.url() + "/cli"};
  ScopedEnv tmp_{"TMPDIR", home_.tmp().string()};
  stdfs::path bin_, target_;
  std::string out_, err_;
};

TEST_F(UpgradeFlow, BuildAsNewAsPublishedDownloadsNothing) {
  struct Case {
    const char* build;
    const char* published;
  } cases[] = {{"1.4.0", "1.4.0"}, {"1.4.0", "v1.4.0"}, {"1.5.0", "1.4.9"}, {"v2", "1.99.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    out_.clear();
    fp_.clearRequests();
    publish(c.published);
    EXPECT_FALSE(run(c.build));
    EXPECT_EQ(out_, std::string("Already up to date (") + c.build + ").\n");
    EXPECT_EQ(fp_.requests().size(), 1u);
    EXPECT_EQ(readWholeFile(target_).value_or(""), "old executable");
  }
}

TEST_F(UpgradeFlow, OlderBuildInstallsVerifiedAssetAndRefreshesThroughIt) {
  const std::string asset = publish("v1.4.0");
  fp_.on("GET", "/cli/latest/checksums.txt",
         text(200, "0000 other_file\r\n" + text::toUpper(sha256Hex(asset)) + "  " + platformAsset() + "\r\n"));
  Error err = run("1.3.9", /*refresh=*/true);
  ASSERT_FALSE(err) << err.message();
  const std::string prefix = fp_.url() + "/cli/latest/";
  EXPECT_EQ(out_, "Downloading " + prefix + platformAsset() + " …\n✓ Updated to v1.4.0 — " + target_.string() + "\n");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(readWholeFile(target_).value_or(""), asset);
  EXPECT_EQ(modeOf(target_), 0755u);
  // The new executable was run with the single argument "refresh-skills".
  EXPECT_EQ(readWholeFile(bin_ / "ran").value_or(""), "refresh-skills\n");
  EXPECT_FALSE(tempLeftovers());
  EXPECT_EQ(namesIn(bin_), (std::vector<std::string>{"ran", "zelmor"}));
}

TEST_F(UpgradeFlow, UnverifiableOrWrongDownloadIsNeverInstalled) {
  const std::string asset = publish("2.0.0");
  const std::string good = sha256Hex(asset);
  const std::string name = platformAsset();
  struct Case {
    std::optional<Reply> list;  // nullopt: the fake answers 404
    std::string error;
  } cases[] = {
      {std::nullopt, "checksum list unavailable — aborting (the download cannot be verified): HTTP 404"},
      {text(200, good + " some_other_asset\n"),
       "no checksum published for " + name + " — aborting (the download cannot be verified)"},
      {text(200, good + " " + name + " trailing-field\n"),
       "no checksum published for " + name + " — aborting (the download cannot be verified)"},
      {text(200, sha256Hex("something else") + " " + name + "\n"),
       "checksum mismatch — aborting (the download may be corrupted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.list)
      fp_.on("GET", "/cli/latest/checksums.txt", *c.list);
    else
      fp_.on("GET", "/cli/latest/checksums.txt", text(404, "not found"));
    Error err = run("1.0.0", /*refresh=*/true);
    EXPECT_EQ(err.message(), c.error);
    EXPECT_EQ(readWholeFile(target_).value_or(""), "old executable");
    EXPECT_FALSE(stdfs::exists(bin_ / "ran"));
    EXPECT_FALSE(tempLeftovers());
  }
}

TEST_F(UpgradeFlow, DownloadFailureIsWrapped) {
  fp_.on("GET", "/cli/latest/version.txt", text(200, "9.9.9"));
  fp_.on("GET", "/cli/latest/" + platformAsset(), text(500, "boom"));
  EXPECT_EQ(run("1.0.0").message(), "download failed: HTTP 500");
  EXPECT_EQ(readWholeFile(target_).value_or(""), "old executable");
  EXPECT_FALSE(tempLeftovers());
  EXPECT_EQ(fp_.count("GET", "/cli/latest/checksums.txt"), 0u);
}

// A version text that could steer the terminal is no release's: nothing is fetched on its
// word, whatever the build, and the refusal shows the text quoted.
TEST_F(UpgradeFlow, VersionTextWithControlsIsRefusedBeforeAnyDownload) {
  struct Case {
    std::string published;
    std::string shown;  // as the error quotes it
  } cases[] = {
      {"9.9.9\x1b[2J", R"("9.9.9\x1b[2J")"},
      {"\x1b]0;pwned\x07"
       "9.9.9",
       R"("\x1b]0;pwned\a9.9.9")"},
      {"9.9\r9.9", R"("9.9\r9.9")"},
      {"9.9.9\xc2\x9b"
       "31m",
       R"("9.9.9\u009b31m")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    for (const char* build : {"1.0.0", "dev", "99.0.0"}) {
      fp_.clearRequests();
      out_.clear();
      publish(c.published);
      Error err = run(build, /*refresh=*/true);
      EXPECT_EQ(err.message(), "the published version " + c.shown + " holds control characters — aborting");
      EXPECT_EQ(out_, "");
      EXPECT_EQ(fp_.requests().size(), 1u);  // the version text only
      EXPECT_EQ(readWholeFile(target_).value_or(""), "old executable");
      EXPECT_FALSE(tempLeftovers());
    }
  }
}

}  // namespace
}  // namespace zelmor::agent
