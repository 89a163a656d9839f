// The macOS branches of the platform-dependent code, built on this system with
// ZELMOR_ASSUME_MACOS: they keep compiling, and they still follow the macOS conventions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/upgrade.hpp"
#include "base/config_dir.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_read.hpp"
#include "base/platform.hpp"
#include "base/process.hpp"
#include "cli/browser.hpp"
#include "support/test_helpers.hpp"

static_assert(ZELMOR_MACOS == 1, "this test is built with ZELMOR_ASSUME_MACOS");

namespace zelmor {
namespace {

using testsupport::ScopedEnv;

TEST(MacOSBranches, ConfigDirectoryIsApplicationSupportWhateverXdgSays) {
  struct Case {
    std::optional<std::string> home, xdg;
    std::string want;  // a path, or "error: <message>"
  };
  const Case cases[] = {
      {"/Users/ada", std::nullopt, "/Users/ada/Library/Application Support/zelmor"},
      {"/Users/ada", "/elsewhere", "/Users/ada/Library/Application Support/zelmor"},
      {std::nullopt, "/elsewhere", "error: $HOME is not defined"},
      {"", std::nullopt, "error: $HOME is not defined"},
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home), xdg("XDG_CONFIG_HOME", c.xdg);
    auto dir = configdir::configDir();
    const std::string got = dir ? *dir : "error: " + dir.error().message();
    EXPECT_EQ(got, c.want) << "HOME=" << c.home.value_or("(unset)") << " XDG_CONFIG_HOME=" << c.xdg.value_or("(unset)");
  }
}

TEST(MacOSBranches, BrowserOpenerIsOpen) {
  auto argv = cli::browserCommand("https://example.com/a?b=c");
  ASSERT_TRUE(argv.has_value()) << argv.error().message();
  EXPECT_EQ(*argv, (std::vector<std::string>{"open", "https://example.com/a?b=c"}));
  EXPECT_FALSE(cli::browserCommand("file:///etc/passwd").has_value());
}

TEST(MacOSBranches, ReleaseAssetNamesDarwin) {
  const std::string asset = agent::platformAsset();
  EXPECT_EQ(asset.rfind("zelmor_darwin_", 0), 0u) << asset;
  EXPECT_EQ(asset.find("unknown"), std::string::npos) << asset;
}

TEST(MacOSBranches, ExecutablePathAsksForTheSizeThenResolvesThePath) {
  auto path = process::executablePath();
  ASSERT_TRUE(path.has_value()) << path.error().message();
  char resolved[4096];
  const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(*path, std::string(resolved, static_cast<size_t>(n)));
}

// Without unnamed files the new executable is staged under a fresh name of its own, which
// the rename takes away; a staging file of an upgrade whose process is gone goes too.
TEST(MacOSBranches, UpgradeStagesUnderAFreshNameBesideTheExecutable) {
  testsupport::TempDir home;
  const std::string bin = home / "bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  const std::string target = bin + "/zelmor", source = home / "download";
  ASSERT_FALSE(fs::writeFileAtomic(target, "old"));
  ASSERT_FALSE(fs::writeFileAtomic(source, "new"));
  const std::string stale = bin + "/.zelmor-upgrade-next-999999999-0123456789ab";  // no such process
  ASSERT_FALSE(fs::writeFileAtomic(stale, "partial"));

  Error err = agent::replaceBinary(source, target);
  ASSERT_FALSE(err) << err.message();
  auto installed = fs::readFile(target);
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(*installed, "new");
  EXPECT_EQ(testsupport::modeOf(target), 0755u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(bin)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"zelmor"});
}

}  // namespace
}  // namespace zelmor
