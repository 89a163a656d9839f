// Files the program rewrites in a user's tree stay the user's when it runs as root (sudo, or a
// root container on a bind-mounted checkout): owner, group, mode and hard links as they were,
// the new content under every name.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;
const std::string kSkillRel = ".claude/skills/use-zelmor/SKILL.md";

// A redeploy of service s1 that comes up at once.
void scriptRedeploy(FakePlatform& fp) {
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
  fp.on("GET", "/api/services/s1/builds",
        {{200, R"([{"id":"b0","status":"ready"}])"}, {200, R"([{"id":"b1","status":"ready"},{"id":"b0"}])"}});
  fp.on("POST", "/api/services/s1/deploy/upload", {202, R"({"status":"queued","operation_id":"op1"})"});
  fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"terminal":true,"succeeded":true})"});
  fp.on("GET", "/api/services/s1", {200, R"({"status":"running","url":"https://web.example.app"})"});
}

TEST(UsersFiles, RewritesKeepOwnerGroupModeAndLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user can only be rewritten by root";
  const std::string staleSkill =
      "# old copy\n\n<!-- installed by the zelmor CLI v0.0.0-old. Re-run `zelmor setup agent` to reinstall. -->\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the project directory
    std::string file;               // below the project
    std::string before;
    std::string mark;  // a piece of the new content
    bool deploy = false;
  } cases[] = {
      {".mcp.json by setup agent",
       {"setup", "agent", "--agent", "claude-code", "--no-skill"},
       ".mcp.json",
       R"({"mcpServers": {"other": {"command": "o"}}})",
       "\"zelmor\": {"},
      {".codex/config.toml by setup agent",
       {"setup", "agent", "--agent", "codex", "--no-skill"},
       ".codex/config.toml",
       "model = \"o3\"\n",
       "model = \"o3\"\n\n[mcp_servers.zelmor]\n"},
      {"SKILL.md by setup agent", {"setup", "agent", "--skill-only"}, kSkillRel, "my own notes\n", "name: use-zelmor"},
      {"SKILL.md by refresh-skills", {"refresh-skills"}, kSkillRel, staleSkill, "name: use-zelmor"},
      {".zelmor/service.json by deploy",
       {"deploy", "@"},
       ".zelmor/service.json",
       R"({"service_id":"s1","slug":"old-slug"})",
       "{\n  \"service_id\": \"s1\",\n  \"slug\": \"web\"\n}",
       true},
  };
  for (const auto& c : cases) {
    for (bool twoNames : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (twoNames ? ", two names" : ", one name"));
      TestHome home;
      auto proj = home.makeDir("proj");
      ASSERT_TRUE(writeWholeFile(proj / "server.js", "require('http').createServer().listen(process.env.PORT)\n"));
      ASSERT_TRUE(writeWholeFile(proj / "package.json", R"({"scripts":{"start":"node server.js"}})"));
      const stdfs::path file = proj / c.file, other = proj / "second-name";
      ASSERT_TRUE(writeWholeFile(file, c.before));
      ASSERT_EQ(::chown(file.c_str(), kUser, kGroup), 0);
      ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
      if (twoNames) {
        ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
      }

      std::vector<std::string> args = c.args;
      for (auto& a : args)
        if (a == "@") a = proj.string();
      FakePlatform fp;
      if (c.deploy) scriptRedeploy(fp);
      auto r =
          runZelmor({.args = args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", "zlm_test"}}, .cwd = proj, .home = &home});
      ASSERT_EQ(r.status, 0) << r.err;

      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kUser);
      EXPECT_EQ(st.st_gid, kGroup);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_nlink, twoNames ? 2u : 1u);
      const std::string after = readWholeFile(file).value_or("<unreadable>");
      EXPECT_NE(after, c.before);
      EXPECT_NE(after.find(c.mark), std::string::npos) << after.substr(0, 200);
      if (twoNames) {
        EXPECT_EQ(readWholeFile(other), after) << "the other name reads the new content";
      }
      if (c.deploy) {
        EXPECT_EQ(fp.count("POST", "/api/services/s1/deploy/upload"), 1u);
      }
    }
  }
}

// A configuration with another hard link, rewritten in place where the new content does not
// fit (a full file system, a file-size limit): the write fails before an old byte is
// overwritten, and both names read the old content whole.
TEST(UsersFiles, AHardLinkedConfigurationIsNeverLeftHalfWritten) {
  // Nearly a page: the merged configuration needs a second one.
  const std::string old =
      R"({"mcpServers": {"other": {"command": "o", "args": [")" + std::string(4000, 'a') + R"("]}}})";
  struct Case {
    const char* name;
    bool fullDisk;      // on a tmpfs filled to the last byte
    const char* fsize;  // else under this file-size limit
    std::string reason;
  } cases[] = {
      // Last: where no tmpfs may be mounted the test stops there, after the file-size case ran.
      {"file-size limit", false, "4096", ": file too large\n"},
      {"full file system", true, nullptr, ": no space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    const stdfs::path proj = home.root() / "proj";
    std::optional<SmallTmpfs> small;
    if (c.fullDisk) {
      small.emplace(proj, "256k");
      if (!small->mounted()) GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
    }
    stdfs::create_directories(proj);
    const stdfs::path file = proj / ".mcp.json", other = proj / "second-name";
    ASSERT_TRUE(writeWholeFile(file, old));
    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
    if (c.fullDisk) fill(proj);

    RunOptions o;
    o.args = {"setup", "agent", "--agent", "claude-code", "--no-skill"};
    if (c.fsize) {
      o.binary = "/usr/bin/prlimit";
      o.args.insert(o.args.begin(), {std::string("--fsize=") + c.fsize, "--", ZELMOR_BIN});
    }
    o.cwd = proj;
    o.home = &home;
    auto r = runZelmor(o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ") && r.err.ends_with(c.reason)) << r.err;
    EXPECT_EQ(readWholeFile(file), old);
    EXPECT_EQ(readWholeFile(other), old);
  }
}

// A user who may write their .mcp.json but not the directory holding it (someone else's)
// gets it rewritten in place; when neither is writable, the error says so.
TEST(UsersFiles, AWritableConfigurationInSomeoneElsesDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  struct Case {
    const char* name;
    bool fileIsTheUsers;
    int status;
    std::string err;  // a part of standard error
  } cases[] = {
      {"the file is writable", true, 0, ""},
      {"neither is writable", false, 1, ": neither the file nor its directory is writable (permission denied)\n"},
  };
  const std::string before = R"({"mcpServers": {"other": {"command": "o"}}})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    ::chmod(home.root().c_str(), 0755);
    const stdfs::path proj = home.makeDir("proj");  // root's, 0755
    ::chmod(proj.c_str(), 0755);
    const stdfs::path file = proj / ".mcp.json";
    ASSERT_TRUE(writeWholeFile(file, before));
    ::chmod(file.c_str(), 0644);
    if (c.fileIsTheUsers) {
      ASSERT_EQ(::chown(file.c_str(), kUser, kGroup), 0);
    }
    struct stat was {};
    ASSERT_EQ(::stat(file.c_str(), &was), 0);

    RunOptions o;
    o.binary = "/usr/bin/setpriv";
    o.args = {"--reuid=" + std::to_string(kUser),
              "--regid=" + std::to_string(kGroup),
              "--clear-groups",
              "--",
              ZELMOR_BIN,
              "setup",
              "agent",
              "--agent",
              "claude-code",
              "--no-skill"};
    o.cwd = proj;
    o.home = &home;
    auto r = runZelmor(o);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string after = readWholeFile(file).value_or("<unreadable>");
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_uid, was.st_uid);
    if (c.status == 0) {
      EXPECT_NE(after.find("\"zelmor\": {"), std::string::npos) << after;
      EXPECT_NE(after.find("\"other\""), std::string::npos) << after;
    } else {
      EXPECT_EQ(after, before);
      EXPECT_TRUE(r.err.starts_with("Error: ") && r.err.ends_with(c.err)) << r.err;
    }
    size_t names = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(proj)) ++names;
    EXPECT_EQ(names, 1u) << "nothing staged beside it";
  }
}

}  // namespace
}  // namespace zelmor::testsupport
