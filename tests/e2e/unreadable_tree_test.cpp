// `check` and the agent's preflight tool give their verdict on the tree a deploy would pack:
// a directory of it that they cannot list, or a file they cannot read, fails them with the very
// error the deploy stops at, rather than "No problems found" over the files that could be read.
// What the deploy leaves out (the skipped names, the paths of .zelmorignore) may stay locked,
// as it may for the deploy. Permission is denied only to an unprivileged user, so the program runs
// as nobody over a tree given to nobody.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/mcp_driver.hpp"
#include "support/mcp_session.hpp"
#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

namespace fsys = std::filesystem;

const std::vector<std::string> kAsNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};

// A project without findings, with ignored and skipped directories and files nobody may open;
// the home directory is given to nobody too.
fsys::path writeLockedProject(const TestHome& home) {
  const auto dir = fsys::canonical(home.makeDir("app"));
  EXPECT_TRUE(writeWholeFile(dir / "package.json", R"({"scripts":{"start":"node src/index.js"}})"));
  EXPECT_TRUE(writeWholeFile(dir / "src" / "index.js", "require('http').createServer().listen(process.env.PORT)\n"));
  EXPECT_TRUE(writeWholeFile(dir / ".zelmorignore", "pgdata\nsrc/private.pem\n"));
  EXPECT_TRUE(writeWholeFile(dir / "src" / "private.pem", "key\n"));
  EXPECT_TRUE(writeWholeFile(dir / "src" / ".DS_Store", "finder\n"));
  EXPECT_TRUE(writeWholeFile(dir / "pgdata" / "PG_VERSION", "16\n"));
  EXPECT_TRUE(writeWholeFile(dir / "src" / "node_modules" / "y" / "index.js", "y\n"));
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(home.root(), ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec))
    EXPECT_EQ(::lchown(it->path().c_str(), 65534, 65534), 0) << it->path();
  EXPECT_EQ(::lchown(home.root().c_str(), 65534, 65534), 0);
  for (const char* locked : {"pgdata", "src/node_modules", "src/private.pem", "src/.DS_Store"})
    EXPECT_EQ(::chmod((dir / locked).c_str(), 0), 0) << locked;
  return dir;
}

RunResult runAsNobody(const std::vector<std::string>& words, TestHome& home, const FakePlatform& fp) {
  std::vector<std::string> args = kAsNobody;
  args.push_back(ZELMOR_BIN);
  args.insert(args.end(), words.begin(), words.end());
  return runZelmor({.args = args,
                    .api = fp.url(),
                    .env = {{"ZELMOR_TOKEN", "zlm_test"}},
                    .home = &home,
                    .binary = "/usr/bin/setpriv"});
}

const std::string kPackSource = "Error: pack source: ";

TEST(UnreadableTree, CheckFailsWhereTheDeployWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  TestHome home;
  FakePlatform fp;
  const auto dir = writeLockedProject(home);

  // Locked directories and files that a deploy never opens are no failure.
  auto r = runAsNobody({"check", dir.string()}, home, fp);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "No zelmor.json (optional) \xE2\x80\x94 see 'zelmor help' for the fields.\n"
            "\xE2\x9C\x93 No problems found\n");

  struct Case {
    const char* name;
    fsys::path locked;  // made unreadable to nobody: no listing, no way in at all, or no reading
    mode_t mode, restored;
    bool made;  // a directory made for the case, removed after it
  };
  const Case cases[] = {
      {"a directory below the root", dir / "src" / "locked", 0, 0, true},
      {"the root, which may be passed through but not listed", dir, 0300, 0755, false},
      {"a file, whose contents no check reads", dir / "src" / "logo.png", 0, 0644, false},
      {"a file the checks read", dir / "package.json", 0, 0644, false},
  };
  ASSERT_TRUE(writeWholeFile(dir / "src" / "logo.png", "\x89PNG\n"));
  ASSERT_EQ(::lchown((dir / "src" / "logo.png").c_str(), 65534, 65534), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.made) {
      ASSERT_EQ(::mkdir(c.locked.c_str(), 0700), 0);
      ASSERT_EQ(::lchown(c.locked.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(c.locked.c_str(), c.mode), 0);
    const std::string error = "open " + c.locked.string() + ": permission denied\n";

    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"check", dir.string()}, std::vector<std::string>{"check", "--json", dir.string()}}) {
      r = runAsNobody(words, home, fp);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + error);
    }

    r = runAsNobody({"deploy", "--name", "web", dir.string()}, home, fp);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kPackSource + error);
    EXPECT_EQ(fp.count("POST", "/api/services/source"), 0u);

    if (c.made)
      ASSERT_EQ(::rmdir(c.locked.c_str()), 0);
    else
      ASSERT_EQ(::chmod(c.locked.c_str(), c.restored), 0);
  }
}

TEST(UnreadableTree, ThePreflightToolAnswersWithTheListingError) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  FakePlatform fp;
  TestHome home;
  const auto dir = writeLockedProject(home);
  McpDriver::SpawnOptions o = mcpSpawnOptions(home, fp.url(), "zlm_test");
  o.exe = "/usr/bin/setpriv";
  o.args = kAsNobody;
  o.args.insert(o.args.end(), {ZELMOR_BIN, "mcp"});
  auto d = McpDriver::spawn(o);
  ASSERT_TRUE(d) << d.error().message();
  McpDriver& driver = **d;
  ASSERT_TRUE(driver.initialize()) << driver.stderrText();
  const std::string args = R"({"path":")" + dir.string() + R"("})";

  auto found = callToolText(driver, "zelmor_preflight", args);
  EXPECT_FALSE(found.isError) << found.text;

  // A directory nobody may open, then a file nobody may read.
  const auto locked = dir / "src" / "locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0), 0);
  ASSERT_EQ(::lchown(locked.c_str(), 65534, 65534), 0);
  const auto packageJSON = dir / "package.json";
  for (const auto& denied : {locked, packageJSON}) {
    SCOPED_TRACE(denied.string());
    if (denied == packageJSON) {
      ASSERT_EQ(::rmdir(locked.c_str()), 0);
      ASSERT_EQ(::chmod(packageJSON.c_str(), 0), 0);
    }
    const std::string error = "open " + denied.string() + ": permission denied";
    found = callToolText(driver, "zelmor_preflight", args);
    EXPECT_TRUE(found.isError);
    EXPECT_EQ(found.text, error);

    // The deploy tool stops at the same place.
    auto deployed = callToolText(driver, "zelmor_deploy_service_source",
                                 R"({"path":")" + dir.string() + R"(","name":"web","wait":false})");
    EXPECT_TRUE(deployed.isError);
    EXPECT_EQ(deployed.text, "pack source: " + error);
    EXPECT_TRUE(fp.requests().empty());
  }
}

// A file the archive holds but no scanner reads (vendor/) is still tested, and every caller
// names it alike: the directory as it was typed, cleaned, joined with the path below it.
TEST(UnreadableTree, AVendoredFileIsNamedAlikeByEveryCaller) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  TestHome home;
  FakePlatform fp;
  const auto dir = writeLockedProject(home);
  const auto dep = dir / "vendor" / "dep.js";
  ASSERT_TRUE(writeWholeFile(dep, "module.exports = 1\n"));
  ASSERT_EQ(::lchown(dep.parent_path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(dep.c_str(), 0), 0);

  struct Spelling {
    std::string typed;  // "" runs in the directory itself, naming none
    fsys::path cwd;
    std::string shown;
  };
  const Spelling spellings[] = {
      {"app", home.root(), "app/vendor/dep.js"},
      {"./app/", home.root(), "app/vendor/dep.js"},
      {"", dir, "vendor/dep.js"},
      {dir.string(), home.root(), dep.string()},
  };
  for (const auto& s : spellings) {
    SCOPED_TRACE("typed: \"" + s.typed + "\"");
    const std::string error = "open " + s.shown + ": permission denied";
    for (std::vector<std::string> words :
         {std::vector<std::string>{"check"}, std::vector<std::string>{"check", "--json"},
          std::vector<std::string>{"deploy", "--name", "web"}}) {
      const bool deploys = words.front() == "deploy";
      if (!s.typed.empty()) words.push_back(s.typed);
      std::vector<std::string> args = kAsNobody;
      args.push_back(ZELMOR_BIN);
      args.insert(args.end(), words.begin(), words.end());
      auto r = runZelmor({.args = args,
                          .api = fp.url(),
                          .env = {{"ZELMOR_TOKEN", "zlm_test"}},
                          .cwd = s.cwd,
                          .home = &home,
                          .binary = "/usr/bin/setpriv"});
      EXPECT_EQ(r.status, 1) << words.front();
      EXPECT_EQ(r.err, (deploys ? kPackSource : "Error: ") + error + "\n");
      if (!deploys) {
        EXPECT_EQ(r.out, "");
      }
    }
  }
  EXPECT_EQ(fp.count("POST", "/api/services/source"), 0u);

  McpDriver::SpawnOptions o = mcpSpawnOptions(home, fp.url(), "zlm_test");
  o.exe = "/usr/bin/setpriv";
  o.args = kAsNobody;
  o.args.insert(o.args.end(), {ZELMOR_BIN, "mcp"});
  o.cwd = home.root().string();
  auto d = McpDriver::spawn(o);
  ASSERT_TRUE(d) << d.error().message();
  McpDriver& driver = **d;
  ASSERT_TRUE(driver.initialize()) << driver.stderrText();
  auto found = callToolText(driver, "zelmor_preflight", R"({"path":"app"})");
  EXPECT_TRUE(found.isError);
  EXPECT_EQ(found.text, "open app/vendor/dep.js: permission denied");
  auto deployed = callToolText(driver, "zelmor_deploy_service_source", R"({"path":"app","name":"web","wait":false})");
  EXPECT_TRUE(deployed.isError);
  EXPECT_EQ(deployed.text, "pack source: open app/vendor/dep.js: permission denied");
  EXPECT_TRUE(fp.requests().empty());
}

}  // namespace
}  // namespace zelmor::testsupport
