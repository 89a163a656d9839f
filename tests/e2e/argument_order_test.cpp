// Help words and flags in the wrong place, end to end: neither ever acts. A help word among a
// command's own words shows that command's usage lines; one of its flags after the reference
// (or, for logs and exec, in the reference's place) is refused with the command corrected.
// Both happen before the login is read: the runs below have none, so a command that read it
// would fail, and the platform sees no request.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_case.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;
using Args = std::vector<std::string>;

const std::string kEnvLines =
    "  zelmor project env <project> list [--json]\n"
    "  zelmor project env <project> create [--name <n>] [--type production|staging|preview] [--branch <b>] "
    "[--auto-deploy]\n"
    "  zelmor project env <project> get|update|delete <env>\n"
    "  zelmor project env <project> vars [--json] <env>          Variables shared by an environment\n"
    "  zelmor project env <project> vars <env> set KEY=VALUE [--build-time]\n"
    "  zelmor project env <project> vars <env> rm KEY [KEY...]\n"
    "    2. zelmor project env <project> vars <env> \u2026\n"
    "                                   Shared by every service in one environment\n";
const std::string kEnvVarsLines =
    "  zelmor project env <project> vars [--json] <env>          Variables shared by an environment\n"
    "  zelmor project env <project> vars <env> set KEY=VALUE [--build-time]\n"
    "  zelmor project env <project> vars <env> rm KEY [KEY...]\n"
    "    2. zelmor project env <project> vars <env> \u2026\n"
    "                                   Shared by every service in one environment\n";
const std::string kLogsLines =
    "  zelmor logs   <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level error|warn|info]\n"
    "                                   Container logs, filtered\n";
const std::string kExecLine = "  zelmor service exec    <slug|id> <command>   Run a command in the container\n";
const std::string kPullLine = "  zelmor service pull    <slug|id> <remote-path> [-o local] [--volume <mount|id>]\n";

struct Run {
  Args args;
  std::string out;  // help: the usage lines; a refusal: nothing
  std::string err;
  int status;
};

// Each run without a login, in a working directory holding config.json; nothing may be sent,
// and that file must be left as it was with nothing added beside it.
void expectNothingHappens(const std::vector<Run>& runs) {
  FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
  for (const auto& c : runs) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TestHome home;
    const auto work = home.makeDir("work");
    ASSERT_TRUE(writeWholeFile(work / "config.json", "local"));
    fp.clearRequests();
    auto r = runZelmor({.args = c.args, .api = fp.url(), .cwd = work, .home = &home});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(fp.requests().empty());
    EXPECT_EQ(readWholeFile(work / "config.json"), "local");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(work)) ++files;
    EXPECT_EQ(files, 1u);
  }
}

TEST(HelpWords, PrintTheCommandsUsageWhereverTheyStand) {
  expectNothingHappens({
      {{"service", "restart", "web", "--help"}, "  zelmor service restart <slug|id>\n", "", 0},
      {{"service", "stop", "web", "-h"}, "  zelmor service stop    <slug|id>\n", "", 0},
      {{"service", "delete", "web", "extra", "-help"}, "  zelmor service delete  <slug|id>\n", "", 0},
      {{"service", "rollback", "web", "--help"}, "  zelmor service rollback <slug|id> <buildId>\n", "", 0},
      {{"service", "env", "web", "rm", "--help"},
       "    3. zelmor service env  <slug|id> [set KEY=VALUE... | rm KEY...]\n"
       "                                   This service's own plain env map (highest precedence)\n",
       "",
       0},
      {{"project", "env", "shop", "delete", "staging", "--help"},
       "  zelmor project env <project> get|update|delete <env>\n",
       "",
       0},
      {{"project", "delete", "shop", "-h"}, "  zelmor project delete <slug|id>\n", "", 0},
      {{"token", "revoke", "t1", "--help"}, "  zelmor token list|revoke <id>    Manage tokens\n", "", 0},
      {{"tokens", "rm", "--help"}, "  zelmor token list|revoke <id>    Manage tokens\n", "", 0},
      {{"logs", "--help"}, kLogsLines, "", 0},
      {{"logs", "web", "--tail", "5", "-h"}, kLogsLines, "", 0},
      {{"logs", "--tail", "5", "--help"}, kLogsLines, "", 0},
      {{"service", "exec", "--help"}, kExecLine, "", 0},
      {{"service", "exec", "web", "--timeout", "5", "-help"}, kExecLine, "", 0},
      {{"project", "env", "--help"}, kEnvLines, "", 0},
      {{"project", "env", "shop", "-h"}, kEnvLines, "", 0},
      {{"project", "env", "shop", "vars", "staging", "set", "A=1", "--help"}, kEnvVarsLines, "", 0},
      // Commands with flags answer the same way, among their flags or after the reference.
      {{"service", "pull", "web", "/data/config.json", "-o", "x", "--help"}, kPullLine, "", 0},
      {{"service", "pull", "--volume", "/data", "-h", "web", "/data/config.json"}, kPullLine, "", 0},
      {{"project", "get", "shop", "-h"}, "  zelmor project get    <slug|id> [--json]\n", "", 0},
      {{"token", "create", "--help"},
       "  zelmor token create [--name n] [--read-only] [--project <slug|id>] [--spend-cap <toman>]\n"
       "                                   Mint a limited token for an agent (shown once)\n",
       "",
       0},
  });
}

TEST(FlagOrder, AFlagAfterTheReferenceIsRefused) {
  const std::string pull =
      "Error: flag -o must come before the service reference: zelmor service pull -o backup.json web "
      "/data/config.json\n";
  expectNothingHappens({
      {{"service", "pull", "web", "/data/config.json", "-o", "backup.json"}, "", pull, 1},
      {{"service", "pull", "web", "/data/config.json", "--volume=/data"},
       "",
       "Error: flag --volume must come before the service reference: zelmor service pull --volume=/data web "
       "/data/config.json\n",
       1},
      {{"service", "push", "web", "config.json", "--dir", "/uploads"},
       "",
       "Error: flag --dir must come before the service reference: zelmor service push --dir /uploads web "
       "config.json\n",
       1},
      {{"service", "vars", "web", "set", "DB_PASSWORD=s3cret", "--secret"},
       "",
       "Error: flag --secret must come before the service reference: zelmor service vars --secret web set "
       "DB_PASSWORD=s3cret\n",
       1},
      {{"service", "domains", "web", "add", "a.example", "--json"},
       "",
       "Error: flag --json must come before the service reference: zelmor service domains --json web add "
       "a.example\n",
       1},
      {{"service", "builds", "web", "logs", "b1", "-json=true"},
       "",
       "Error: flag -json must come before the service reference: zelmor service builds -json=true web logs b1\n",
       1},
      {{"project", "update", "shop", "--name", "new name"},
       "",
       "Error: flag --name must come before the project reference: zelmor project update --name 'new name' "
       "shop\n",
       1},
      {{"project", "get", "shop", "--json"},
       "",
       "Error: flag --json must come before the project reference: zelmor project get --json shop\n",
       1},
      {{"project", "envs", "shop", "update", "staging", "--name", "prod", "--auto-deploy=false"},
       "",
       "Error: flags --name and --auto-deploy must come before the environment reference: zelmor project envs "
       "shop update --name prod --auto-deploy=false staging\n",
       1},
      {{"token", "create", "ci", "--read-only"},
       "",
       "Error: flag --read-only must come before \"ci\": zelmor token create --read-only ci\n",
       1},
      {{"check", ".", "--json"}, "", "Error: flag --json must come before the directory: zelmor check --json .\n", 1},
      {{"deploy", ".", "--name", "x"},
       "",
       "Error: flag --name must come before the directory: zelmor deploy --name x .\n",
       1},
      // logs and exec take their flags after the reference: in its place they are refused.
      {{"logs", "--tail", "50", "web"},
       "",
       "Error: flag --tail must come after the service reference: zelmor logs web --tail 50\n",
       1},
      {{"service", "logs", "--grep=a b", "web"},
       "",
       "Error: flag --grep must come after the service reference: zelmor service logs web '--grep=a b'\n",
       1},
      {{"logs", "web", "--tail", "5", "left", "--tail", "9"},
       "",
       "Error: flag --tail must come before \"left\": zelmor logs web --tail 5 --tail 9 left\n",
       1},
      {{"service", "exec", "--timeout", "5", "web", "ls", "-la"},
       "",
       "Error: flag --timeout must come after the service reference: zelmor service exec web --timeout 5 ls "
       "-la\n",
       1},
  });
}

// Where a flag-like word is data it goes through untouched: the remote command's words, a
// flag's value, the words after "--", and words that are none of the command's flags.
TEST(FlagOrder, DataThatLooksLikeAFlagIsSentAsItIs) {
  runCliCases(
      {
          {.name = "exec sends the remote command's help word",
           .args = {"service", "exec", "web", "ls", "--help"},
           .requests = {"GET /api/services",
                        R"(POST /api/services/s1/exec {"command":"ls --help","timeout_seconds":30})"},
           .out = "ok\n"},
          {.name = "exec sends its own flag's name as a remote word",
           .args = {"service", "exec", "web", "--timeout", "9", "sleep", "--timeout", "5"},
           .requests = {"GET /api/services",
                        R"(POST /api/services/s1/exec {"command":"sleep --timeout 5","timeout_seconds":9})"},
           .out = "ok\n"},
          {.name = "exec: after -- even a help word is the command",
           .args = {"service", "exec", "web", "--", "-h"},
           .requests = {"GET /api/services", R"(POST /api/services/s1/exec {"command":"-h","timeout_seconds":30})"},
           .out = "ok\n"},
          {.name = "a help word as a flag's value is the value",
           .args = {"project", "create", "--name", "--help"},
           .requests = {R"(POST /api/projects {"description":"","name":"--help"})"},
           .out = "\u2713 Created project p\n"},
          {.name = "a word after -- is not read",
           .args = {"service", "vars", "web", "rm", "--", "--secret"},
           .requests = {"GET /api/services", "DELETE /api/services/s1/variables/--",
                        "DELETE /api/services/s1/variables/--secret"},
           .out = "\u2713 Removed 2 variable(s)\n"},
          {.name = "a word that is no flag of the command stays a word",
           .args = {"service", "vars", "web", "rm", "--build"},
           .requests = {"GET /api/services", "DELETE /api/services/s1/variables/--build"},
           .out = "\u2713 Removed 1 variable(s)\n"},
      },
      [](FakePlatform& fp) {
        fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
        fp.on("POST", "/api/services/s1/exec", {200, R"({"output":"ok","success":true})"});
        fp.on("POST", "/api/projects", {201, R"({"id":"p1","slug":"p"})"});
        fp.on("DELETE", "/api/services/s1/variables/--", {204, ""});
        fp.on("DELETE", "/api/services/s1/variables/--secret", {204, ""});
        fp.on("DELETE", "/api/services/s1/variables/--build", {204, ""});
      });
}

}  // namespace
}  // namespace zelmor::testsupport
