// Files the program rewrites in a user's tree stay the user's when it runs as root (sudo, or a
// root container on a bind-mounted checkout): owner, group, mode and hard links as they were,
// the new content under every name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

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

}  // namespace
}  // namespace zelmor::testsupport
