// The macOS branches of the platform-dependent code, built on this system with
// ZELMOR_ASSUME_MACOS: they keep compiling, and they still follow the macOS conventions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "agent/upgrade.hpp"
#include "base/paths.hpp"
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
    auto dir = paths::configDir();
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

}  // namespace
}  // namespace zelmor
