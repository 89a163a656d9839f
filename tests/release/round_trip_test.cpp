// The release build as users receive it: the directory that scripts/release.sh writes is served
// as the download base's "latest/", and a copy of this (older) test build upgrades itself from
// it. The release directory is built by `make test` before the tests run (ZELMOR_RELEASE_DIST).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/upgrade.hpp"
#include "base/text.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path kDist = ZELMOR_RELEASE_DIST;

// "zelmor <version> (<label>)\n" -> "<version>"; "" when the output has another shape.
std::string versionFrom(const std::string& out) {
  const size_t space = out.find(' '), open = out.find(" (");
  if (out.rfind("zelmor ", 0) != 0 || open == std::string::npos || out.size() < 2 ||
      out.compare(out.size() - 2, 2, ")\n") != 0)
    return "";
  return out.substr(space + 1, open - space - 1);
}

class ReleaseRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    asset_ = kDist / agent::platformAsset();
    if (!stdfs::is_regular_file(asset_))
      GTEST_SKIP() << "no release build at " << asset_.string()
                   << ": `make release-test-dist` writes it (`make test` and `make sanitize` run that first)";

    // Every file of the release directory, as the download host would serve it.
    for (const auto& e : stdfs::directory_iterator(kDist)) {
      if (!e.is_regular_file()) continue;
      auto data = readWholeFile(e.path());
      ASSERT_TRUE(data) << e.path();
      Reply r{200, std::move(*data)};
      r.contentType = e.path().extension() == ".txt" ? "text/plain" : "application/octet-stream";
      server_.on("GET", "/cli/latest/" + e.path().filename().string(), std::move(r));
    }
    release_ = readWholeFile(asset_).value_or("");
    ASSERT_FALSE(release_.empty());
    version_ = text::trimSpace(readWholeFile(kDist / "version.txt").value_or(""));
    ASSERT_FALSE(version_.empty()) << "the release directory has no version.txt";

    exe_ = home_.makeDir("bin") / "zelmor";
    stdfs::copy_file(ZELMOR_BIN, exe_);
    stdfs::permissions(exe_, stdfs::perms::owner_all);
    project_ = home_.makeDir("project");
  }

  RunResult run(const stdfs::path& binary, std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.binary = binary.string();
    o.home = &home_;
    o.cwd = project_;
    o.env["ZELMOR_CLI_BASE_URL"] = server_.url() + "/cli";
    return runZelmor(o);
  }

  std::vector<std::string> requested() const {
    std::vector<std::string> out;
    for (const auto& q : server_.requests()) out.push_back(q.method + " " + q.target);
    return out;
  }

  stdfs::path asset_;
  std::string release_;  // the release executable's bytes
  std::string version_;  // the release's version.txt
  TestHome home_;
  FakePlatform server_;
  stdfs::path exe_, project_;
};

TEST_F(ReleaseRoundTrip, ChecksumListNamesTheExecutableWithItsDigest) {
  const std::string list = readWholeFile(kDist / "checksums.txt").value_or("");
  const std::string line = sha256Hex(release_) + "  " + asset_.filename().string() + "\n";
  EXPECT_NE(list.find(line), std::string::npos) << list;
  // The release executable reports the version that the directory publishes.
  RunResult r = run(asset_, {"--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(versionFrom(r.out), version_) << r.out;
}

TEST_F(ReleaseRoundTrip, OlderBuildUpgradesToTheReleaseWhichThenRunsAndIsUpToDate) {
  RunResult old = run(exe_, {"version"});
  ASSERT_EQ(old.status, 0) << old.err;
  const std::string oldVersion = versionFrom(old.out);
  ASSERT_FALSE(oldVersion.empty()) << old.out;
  ASSERT_TRUE(oldVersion == "dev" || agent::versionLess(oldVersion, version_))
      << "the test build (" << oldVersion << ") must be older than the release (" << version_ << ")";

  // A skill copy written by the old build, for the new executable to refresh.
  const stdfs::path skill = project_ / ".claude/skills/use-zelmor/SKILL.md";
  ASSERT_EQ(run(exe_, {"setup", "agent", "--skill-only"}).status, 0);
  ASSERT_NE(readWholeFile(skill).value_or("").find(" v" + oldVersion + ". "), std::string::npos);

  RunResult up = run(exe_, {"upgrade"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, "Downloading " + server_.url() + "/cli/latest/" + asset_.filename().string() + " …\n" +
                        "✓ Updated to " + version_ + " — " + exe_.string() + "\n" +
                        "✓ Refreshed agent skill .claude/skills/use-zelmor/SKILL.md\n");
  EXPECT_EQ(up.err, "");
  EXPECT_EQ(requested(),
            (std::vector<std::string>{"GET /cli/latest/version.txt", "GET /cli/latest/" + asset_.filename().string(),
                                      "GET /cli/latest/checksums.txt"}));

  // The installed file is the release executable, byte for byte, and it runs.
  EXPECT_TRUE(readWholeFile(exe_).value_or("") == release_) << "installed file differs from " << asset_;
  EXPECT_EQ(stdfs::status(exe_).permissions() & stdfs::perms::all,
            stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec | stdfs::perms::others_read |
                stdfs::perms::others_exec);
  RunResult now = run(exe_, {"--version"});
  ASSERT_EQ(now.status, 0) << now.err;
  EXPECT_EQ(versionFrom(now.out), version_) << now.out;
  EXPECT_NE(readWholeFile(skill).value_or("").find(" v" + version_ + ". "), std::string::npos);

  // The release itself reaches the download base and compares versions.
  server_.clearRequests();
  RunResult again = run(exe_, {"upgrade"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Already up to date (" + version_ + ").\n");
  EXPECT_EQ(requested(), std::vector<std::string>{"GET /cli/latest/version.txt"});
  EXPECT_TRUE(readWholeFile(exe_).value_or("") == release_);
}

}  // namespace
}  // namespace zelmor::testsupport
