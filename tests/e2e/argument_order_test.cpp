// Where words stand, end to end. A help word among a command's own words never acts: it shows
// that command's usage lines before the login is read (the runs that check it have none, or
// keep theirs untouched) and the platform sees no request. A command's flags do the same
// wherever they stand among its words, up to "--"; data that looks like a flag goes through.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "support/cli_case.hpp"
#include "support/sent_requests.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;
using Args = std::vector<std::string>;

// The full usage block of project env, expected when a help word follows the command alone or only
// its project; its last three lines are kEnvVarsLines.
const std::string kEnvLines =
    "  zelmor project env <project> list [--json]\n"
    "  zelmor project env <project> create [--name <n>] [--type production|staging|preview] [--branch <b>] "
    "[--auto-deploy]\n"
    "  zelmor project env <project> get|update|delete <env>\n"
    "  zelmor project env <project> vars [--json] <env>          Variables shared by an environment\n"
    "  zelmor project env <project> vars <env> set KEY=VALUE [--build-time]\n"
    "  zelmor project env <project> vars <env> rm KEY [KEY...]\n";
// The vars part of kEnvLines, expected once a help word follows the vars action, also after a
// further action word such as set or rm.
const std::string kEnvVarsLines =
    "  zelmor project env <project> vars [--json] <env>          Variables shared by an environment\n"
    "  zelmor project env <project> vars <env> set KEY=VALUE [--build-time]\n"
    "  zelmor project env <project> vars <env> rm KEY [KEY...]\n";
// A usage line can run on to an indented line of description, and the expected output keeps both
// lines.
const std::string kLogsLines =
    "  zelmor logs   <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level error|warn|info]\n"
    "                                   Container logs, filtered\n";
// Both lines of the builds block are expected, also when the help word follows the logs action and
// its build id.
const std::string kBuildsLines =
    "  zelmor service builds  <slug|id> [--json]\n"
    "  zelmor service builds  <slug|id> logs <buildId>\n";
const std::string kReleasesLines =
    "  zelmor service releases <slug|id> [--json]\n"
    "  zelmor service releases <slug|id> logs [releaseId]   Why a deploy didn't go live\n";
// One line covers every domains action, so help after add or verify, or after a domain, gives this
// same line.
const std::string kDomainsLine =
    "  zelmor service domains <slug|id> [--json | add <domain> | verify <domain|id> | rm <domain|id>]\n";
const std::string kExecLine = "  zelmor service exec    <slug|id> <command>   Run a command in the container\n";
// Expected whether the help word stands among pull's flags, before its reference or after its
// remote path.
const std::string kPullLine = "  zelmor service pull    <slug|id> <remote-path> [-o local] [--volume <mount|id>]\n";

// One expected run: the words, and the exact standard output, standard error and exit status.
struct Run {
  Args args;
  std::string out;  // help: the usage lines; a refusal: nothing
  std::string err;
  int status;
};

// Each run without a login, in a working directory holding config.json; nothing may be sent,
// and that file must be left as it was with nothing added beside it.
void expectNothingHappens(const std::vector<Run>& runs) {
  // One platform serves every run; it is scripted to list the service "web", so a lookup that a
  // run wrongly made would be answered and show up in requests().
  FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
  for (const auto& c : runs) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A fresh home for each run with no login written into it.
    TestHome home;
    const auto work = home.makeDir("work");
    // A file named like the login file but in the working directory; it must still read "local"
    // afterwards and be the only entry there.
    ASSERT_TRUE(writeWholeFile(work / "config.json", "local"));
    // The platform is shared by all runs, so its record is cleared to hold only this run's
    // requests.
    fp.clearRequests();
    auto r = runZelmor({.args = c.args, .api = fp.url(), .cwd = work, .home = &home});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(fp.requests().empty());
    EXPECT_EQ(readWholeFile(work / "config.json"), "local");
    // Counting the directory's entries shows that nothing was created beside config.json.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(work)) ++files;
    EXPECT_EQ(files, 1u);
  }
}

TEST(HelpWords, PrintTheCommandsUsageWhereverTheyStand) {
  // Help words stand after references, extra words, flags and their values and action words, and
  // even before a remaining operand, as in the domains verify case.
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
      // After an action word the help is that of the whole command.
      {{"project", "env", "shop", "vars", "staging", "rm", "-h"}, kEnvVarsLines, "", 0},
      {{"service", "builds", "web", "logs", "b1", "--help"}, kBuildsLines, "", 0},
      {{"service", "releases", "web", "logs", "-h"}, kReleasesLines, "", 0},
      {{"service", "domains", "web", "verify", "--help", "shop.example"}, kDomainsLine, "", 0},
      {{"service", "vars", "web", "set", "K=V", "-h"}, cli::usageLines("service vars"), "", 0},
      // Commands with flags answer the same way, among their flags or after the reference.
      {{"service", "pull", "web", "/data/config.json", "-o", "x", "--help"}, kPullLine, "", 0},
      {{"service", "pull", "--volume", "/data", "-h", "web", "/data/config.json"}, kPullLine, "", 0},
      {{"project", "get", "shop", "-h"}, "  zelmor project get    <slug|id> [--json]\n", "", 0},
      // The bare word "help" where the command would ignore it.
      {{"logout", "help"}, "  zelmor logout                    Remove the stored token\n", "", 0},
      {{"service", "restart", "web", "help"}, "  zelmor service restart <slug|id>\n", "", 0},
      {{"service", "rollback", "web", "b1", "help"}, "  zelmor service rollback <slug|id> <buildId>\n", "", 0},
      {{"service", "pull", "web", "/data/config.json", "help", "-o", "x"}, kPullLine, "", 0},
      {{"project", "env", "shop", "delete", "staging", "help"},
       "  zelmor project env <project> get|update|delete <env>\n",
       "",
       0},
      // Past an action's operands, or where a listing would ignore it.
      {{"service", "domains", "web", "add", "shop.example", "help"}, kDomainsLine, "", 0},
      {{"service", "domains", "web", "help"}, kDomainsLine, "", 0},
      {{"service", "builds", "web", "logs", "b1", "help"}, kBuildsLines, "", 0},
      {{"service", "releases", "--json", "web", "help"}, kReleasesLines, "", 0},
      {{"project", "env", "shop", "vars", "staging", "help"}, kEnvVarsLines, "", 0},
      {{"service", "env", "web", "help"},
       "    3. zelmor service env  <slug|id> [set KEY=VALUE... | rm KEY...]\n"
       "                                   This service's own plain env map (highest precedence)\n",
       "",
       0},
      {{"token", "create", "--help"},
       "  zelmor token create [--name n] [--read-only] [--project <slug|id>] [--spend-cap <toman>]\n"
       "                                   Mint a limited token for an agent (shown once)\n",
       "",
       0},
  });
}

// Every help form, with and without flags of the command's own, in commands that would act:
// the usage lines, status 0, nothing sent (the download host included), the login kept.
TEST(HelpWords, EveryFormInEveryCommand) {
  // A command that would act, with the usage lines that any help form after it must print.
  struct Command {
    Args words;
    std::string lines;
  };
  const std::vector<Command> commands = {
      {{"service", "restart", "web"}, "  zelmor service restart <slug|id>\n"},
      {{"service", "stop", "web"}, "  zelmor service stop    <slug|id>\n"},
      {{"service", "delete", "web"}, "  zelmor service delete  <slug|id>\n"},
      {{"project", "delete", "shop"}, "  zelmor project delete <slug|id>\n"},
      {{"logout"}, "  zelmor logout                    Remove the stored token\n"},
      {{"upgrade"}, "  zelmor upgrade                   Update the CLI to the latest version\n"},
      {{"service", "pull", "web", "/data/config.json"}, kPullLine},
      {{"logs", "web"}, kLogsLines},
      {{"service"}, cli::usageLines("service")},
  };
  FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
  for (const auto& c : commands) {
    // Six spellings each count as help, also with a value attached ("--help=x", "-h=1") or with
    // two dashes on the short form ("--h").
    for (const char* form : {"--h", "--help=x", "-h=1", "-help", "--help", "help"}) {
      // After "service" alone, the bare word "help" names a subcommand rather than asking for
      // help, so that pairing is skipped.
      if (c.words.size() == 1 && c.words[0] == "service" && form == std::string("help")) continue;  // a subcommand
      Args args = c.words;
      args.emplace_back(form);
      SCOPED_TRACE(testing::PrintToString(args));
      TestHome home;
      // A stored login with a token; each run must leave the file byte for byte as it was, logout
      // included.
      const std::string stored = R"({"base_url": ")" + fp.url() + R"(", "token": "zlm_kept"})";
      ASSERT_TRUE(writeWholeFile(home.configDir() / "config.json", stored));
      // The download host is pointed at the fake, so a request made by upgrade would be recorded
      // too; "y" on standard input answers any question yes, so no unanswered prompt is what keeps
      // a command from acting.
      auto r = runZelmor({.args = args,
                          .api = fp.url(),
                          .env = {{"ZELMOR_CLI_BASE_URL", fp.url() + "/cli"}},
                          .stdinData = "y\n",
                          .home = &home});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.lines);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(readWholeFile(home.configDir() / "config.json"), stored);
    }
  }
  // The platform is never cleared in this test, so this one check covers the requests of every run
  // above.
  EXPECT_TRUE(fp.requests().empty());
}

// A command's flags written after the reference (or, for logs and exec, before it) act exactly
// as in the other place: the same output, the same requests, the same file written.
TEST(FlagOrder, FlagsActTheSameWhereverTheyStand) {
  // Two spellings of one command that must behave alike, and the file the command writes, if any.
  struct Pair {
    Args moved;        // the flags where the usage text shows them
    Args first;        // the flags before the positional words
    std::string file;  // a file the command writes in its working directory
  };
  // Flags move both ways: after the positional words, before them, between a project and its
  // action, with "=" or with a separate value.
  const std::vector<Pair> pairs = {
      {{"service", "pull", "web", "/data/x", "-o", "out"}, {"service", "pull", "-o", "out", "web", "/data/x"}, "out"},
      {{"service", "pull", "web", "/data/x", "--volume=/data", "-o", "out"},
       {"service", "pull", "--volume=/data", "-o", "out", "web", "/data/x"},
       "out"},
      {{"project", "update", "shop", "--name", "new name"}, {"project", "update", "--name", "new name", "shop"}, ""},
      {{"project", "get", "shop", "--json"}, {"project", "get", "--json", "shop"}, ""},
      {{"service", "vars", "web", "set", "K=V", "--secret"}, {"service", "vars", "--secret", "web", "set", "K=V"}, ""},
      {{"service", "vars", "web", "--build-time", "set", "K=V", "--secret"},
       {"service", "vars", "--build-time", "--secret", "web", "set", "K=V"},
       ""},
      {{"project", "env", "shop", "vars", "staging", "set", "K=V", "--build-time"},
       {"project", "env", "shop", "vars", "--build-time", "staging", "set", "K=V"},
       ""},
      {{"project", "env", "shop", "list", "--json"}, {"project", "env", "--json", "shop", "list"}, ""},
      {{"project", "env", "shop", "ls", "--json"}, {"project", "env", "shop", "--json", "ls"}, ""},
      {{"project", "env", "shop", "create", "--name", "qa", "--type", "preview", "--auto-deploy=false"},
       {"project", "env", "--name", "qa", "shop", "--type=preview", "--auto-deploy=false", "create"},
       ""},
      {{"project", "env", "shop", "vars", "staging", "set", "K=V", "--build-time"},
       {"project", "env", "--build-time", "shop", "vars", "staging", "set", "K=V"},
       ""},
      {{"project", "env", "shop", "get", "staging", "--json"},
       {"project", "env", "shop", "--json", "get", "staging"},
       ""},
      {{"project", "envs", "shop", "update", "staging", "--name", "prod", "--auto-deploy=false"},
       {"project", "envs", "shop", "update", "--name", "prod", "--auto-deploy=false", "staging"},
       ""},
      {{"service", "update", "web", "--image", "nginx:2"}, {"service", "update", "--image", "nginx:2", "web"}, ""},
      {{"logs", "--tail", "50", "web"}, {"logs", "web", "--tail", "50"}, ""},
      {{"service", "logs", "--grep=a b", "web", "--level", "error"},
       {"service", "logs", "web", "--grep=a b", "--level", "error"},
       ""},
      {{"service", "exec", "--timeout", "5", "web", "ls", "-la"},
       {"service", "exec", "web", "--timeout", "5", "ls", "-la"},
       ""},
      {{"check", "dir", "--json"}, {"check", "--json", "dir"}, ""},
  };
  // Scripts every answer the pairs need; each outcome gets a new platform with this same script,
  // so both spellings meet the same state.
  const auto script = [](FakePlatform& fp) {
    fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web","image":"nginx"}])"});
    fp.on("GET", "/api/services/s1", {200, R"({"id":"s1","volumes":[{"id":"v1","mount_path":"/data","kind":"ssd"}]})"});
    // The bytes a pull downloads; the pull pairs later expect exactly these bytes in the written
    // file.
    fp.on("GET", "/api/services/s1/volumes/v1/file", {200, "remote bytes", {}, {}, "application/octet-stream"});
    fp.on("PUT", "/api/services/s1/variables", {200, "{}"});
    fp.on("PATCH", "/api/services/s1", {200, "{}"});
    fp.on("GET", "/api/services/s1/logs", {200, R"({"logs":"a","status":"running"})"});
    fp.on("POST", "/api/services/s1/exec", {200, R"({"output":"ok","success":true})"});
    fp.on("GET", "/api/projects", {200, R"([{"id":"p1","slug":"shop","name":"Shop"}])"});
    fp.on("GET", "/api/projects/p1", {200, R"({"id":"p1","slug":"shop","name":"Shop","role":"owner"})"});
    fp.on("PATCH", "/api/projects/p1", {200, "{}"});
    fp.on("GET", "/api/projects/p1/environments", {200, R"([{"id":"e1","name":"staging"}])"});
    fp.on("GET", "/api/environments/e1", {200, R"({"id":"e1","name":"staging","auto_deploy":true})"});
    fp.on("PATCH", "/api/environments/e1", {200, "{}"});
    fp.on("PUT", "/api/environments/e1/variables", {200, "{}"});
    fp.on("POST", "/api/projects/p1/environments", {201, R"({"id":"e2","name":"qa","type":"preview"})"});
  };
  for (const auto& c : pairs) {
    SCOPED_TRACE(testing::PrintToString(c.moved));
    struct Outcome {
      RunResult run;
      std::vector<std::string> requests;
      std::optional<std::string> file;
    };
    // Runs one spelling in a fresh home and working directory, logged in through ZELMOR_TOKEN,
    // with a dir/package.json for the check command to read.
    auto outcome = [&](const Args& args) {
      FakePlatform fp;
      script(fp);
      TestHome home;
      const auto work = home.makeDir("work");
      EXPECT_TRUE(writeWholeFile(work / "dir" / "package.json", R"({"name":"x"})"));
      auto r = runZelmor(
          {.args = args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", kCliCaseToken}}, .cwd = work, .home = &home});
      // The file is read only when the pair names one, so pairs without a file compare nullopt
      // with nullopt.
      return Outcome{r, sentRequests(fp), c.file.empty() ? std::nullopt : readWholeFile(work / c.file)};
    };
    const Outcome moved = outcome(c.moved), first = outcome(c.first);
    // The moved spelling must succeed; its error stream is printed when it does not.
    EXPECT_EQ(moved.run.status, 0) << moved.run.err;
    EXPECT_EQ(moved.run.status, first.run.status);
    EXPECT_EQ(moved.run.out, first.run.out);
    EXPECT_EQ(moved.run.err, first.run.err);
    EXPECT_EQ(moved.requests, first.requests);
    // Keeps two runs from passing only because neither printed nor sent anything.
    EXPECT_GT(moved.requests.size() + moved.run.out.size(), 0u);
    EXPECT_EQ(moved.file, first.file);
    if (!c.file.empty()) {
      // Pull's -o names the output file, which must hold the bytes the platform served.
      EXPECT_EQ(moved.file, "remote bytes");
    }
  }
}

// A command without flags refuses a word that looks like one as a command with flags does: the
// parser's complaint and the (empty) listing of a set named after the command, status 1, and
// nothing asked, read or sent, although the platform would grant every request and the answer
// to a question is yes.
TEST(FlagOrder, CommandsWithoutFlagsRefuseFlagWords) {
  // A flag-like word given to a command without flags, the flag set named in the usage header, and
  // the expected complaint.
  struct Refusal {
    Args args;
    std::string set;
    std::string complaint;
  };
  // The complaint names the flag with one dash and without its value: "--dry-run" becomes
  // "-dry-run" and "-x=1" becomes "-x", while "---x" is reported as bad syntax.
  const std::string undefined = "flag provided but not defined: ";
  // Aliases report the set of the command they stand for: "service rm" names "service delete" and
  // "update" names "upgrade".
  const std::vector<Refusal> refusals = {
      {{"service", "restart", "web", "--dry-run"}, "service restart", undefined + "-dry-run"},
      {{"service", "stop", "--now", "web"}, "service stop", undefined + "-now"},
      {{"service", "start", "web", "-x=1"}, "service start", undefined + "-x"},
      {{"service", "rollback", "web", "--x", "b1"}, "service rollback", undefined + "-x"},
      {{"service", "rollback", "web", "b1", "--force"}, "service rollback", undefined + "-force"},
      {{"service", "delete", "web", "-y"}, "service delete", undefined + "-y"},
      {{"service", "rm", "--force", "web"}, "service delete", undefined + "-force"},
      {{"service", "env", "web", "set", "-A=1"}, "service env", undefined + "-A"},
      {{"service", "env", "--json", "web"}, "service env", undefined + "-json"},
      {{"service", "status", "web", "--json"}, "service status", undefined + "-json"},
      {{"service", "open", "web", "---x"}, "service open", "bad flag syntax: ---x"},
      {{"project", "delete", "--force", "shop"}, "project delete", undefined + "-force"},
      {{"project", "env", "shop", "delete", "prod", "--force"}, "project env delete", undefined + "-force"},
      {{"project", "env", "shop", "rm", "--force", "prod"}, "project env delete", undefined + "-force"},
      {{"project", "env", "--json", "shop", "delete", "prod"}, "project env delete", undefined + "-json"},
      {{"logout", "--all"}, "logout", undefined + "-all"},
      {{"whoami", "extra", "-v"}, "whoami", undefined + "-v"},
      {{"upgrade", "--force"}, "upgrade", undefined + "-force"},
      {{"update", "--pre"}, "upgrade", undefined + "-pre"},
  };
  // Every request these commands could make is granted, down to the operation poll and the whoami
  // answer, so only the parser can stop them.
  FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
  fp.on("POST", "/api/services/s1/restart", {202, R"({"operation_id":"op1"})"});
  fp.on("POST", "/api/services/s1/stop", {202, R"({"operation_id":"op1"})"});
  fp.on("POST", "/api/services/s1/start", {202, R"({"operation_id":"op1"})"});
  fp.on("POST", "/api/services/s1/rollback", {202, R"({"operation_id":"op1"})"});
  fp.on("DELETE", "/api/services/s1", {202, R"({"operation_id":"op1"})"});
  fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"phase":"settled","terminal":true,"succeeded":true})"});
  fp.on("PATCH", "/api/services/s1", {200, "{}"});
  fp.on("GET", "/api/projects", {200, R"([{"id":"p1","slug":"shop","name":"Shop"}])"});
  fp.on("DELETE", "/api/projects/p1", {204, ""});
  fp.on("GET", "/api/projects/p1/environments", {200, R"([{"id":"e1","name":"prod"}])"});
  fp.on("DELETE", "/api/environments/e1", {204, ""});
  fp.on("GET", "/api/auth/me", {200, R"({"email":"a@example.com"})"});
  for (const auto& c : refusals) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Cleared for each case so that the check below sees only this run's requests.
    fp.clearRequests();
    TestHome home;
    const std::string stored = R"({"base_url": ")" + fp.url() + R"(", "token": "zlm_kept"})";
    ASSERT_TRUE(writeWholeFile(home.configDir() / "config.json", stored));
    auto r = runZelmor({.args = c.args,
                        .api = fp.url(),
                        .env = {{"ZELMOR_CLI_BASE_URL", fp.url() + "/cli"}},
                        .stdinData = "y\n",
                        .home = &home});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // These commands have no flags, so the usage header is followed directly by the error line.
    EXPECT_EQ(r.err, c.complaint + "\nUsage of " + c.set + ":\nError: " + c.complaint + "\n");
    EXPECT_EQ(sentRequests(fp), std::vector<std::string>{});
    EXPECT_EQ(readWholeFile(home.configDir() / "config.json"), stored);
  }
}

// A word led by a Unicode dash (what a phone or a word processor makes of "--") where a flag
// may stand is refused as the flag it looks like, with the ASCII spelling suggested: read as a
// word, it would be ignored and the command would act without the flag (a full-scope token, a
// public service, a restart, every agent configuration written). Nothing is asked, read, sent or
// written, although the platform would grant every request and the answer to a question is yes.
TEST(FlagOrder, WordsLedByAUnicodeDashAreRefusedBeforeAnythingActs) {
  struct Refusal {
    Args args;
    std::string set;
    std::string complaint;
  };
  // The complaint for a word led by a Unicode dash adds the ASCII spelling it was taken for.
  const auto undefined = [](const std::string& word, const std::string& meant) {
    return "flag provided but not defined: " + word + " (did you mean " + meant + "?)";
  };
  // Each case leads with a different dash character, alone or doubled; a single one is suggested
  // as "--" in most cases and as "-" in the project env case, a doubled one as "--", the upgrade
  // case is reported without its "=1", and a lone dash word is bad syntax with "--" suggested.
  const std::vector<Refusal> refusals = {
      {{"token", "create", "--name", "ci", "\u2014read-only"},
       "token create",
       undefined("\u2014read-only", "--read-only")},
      {{"service", "create", "--name", "s", "--image", "nginx", "\u2014private"},
       "service create",
       undefined("\u2014private", "--private")},
      {{"service", "restart", "web", "\u2014dry-run"}, "service restart", undefined("\u2014dry-run", "--dry-run")},
      {{"setup", "agent", "\u2014skill-only"}, "setup agent", undefined("\u2014skill-only", "--skill-only")},
      {{"service", "exec", "\u2013timeout", "5", "web", "ls"}, "service exec", undefined("\u2013timeout", "--timeout")},
      {{"service", "delete", "web", "\u2212\u2212force"}, "service delete", undefined("\u2212\u2212force", "--force")},
      {{"service", "vars", "web", "set", "K=V", "\uFE63\uFE63secret"},
       "service vars",
       undefined("\uFE63\uFE63secret", "--secret")},
      {{"project", "env", "shop", "delete", "prod", "\uFF0Dy"}, "project env delete", undefined("\uFF0Dy", "-y")},
      {{"logout", "\u2010\u2010all"}, "logout", undefined("\u2010\u2010all", "--all")},
      {{"upgrade", "\uFE58force=1"}, "upgrade", undefined("\uFE58force", "--force")},
      {{"service", "rollback", "web", "\u2014", "b1"},
       "service rollback",
       "bad flag syntax: \u2014 (did you mean --?)"},
  };
  // The platform would mint a full-scope token, create a service and carry out every destructive
  // action, so an empty request list shows that the refusal came first.
  FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
  fp.on("POST", "/api/services", {201, R"({"id":"s2","slug":"s"})"});
  fp.on("POST", "/api/cli-tokens", {201, R"({"token":"zlm_new","name":"ci","scope":"full"})"});
  fp.on("POST", "/api/services/s1/restart", {202, R"({"operation_id":"op1"})"});
  fp.on("POST", "/api/services/s1/rollback", {202, R"({"operation_id":"op1"})"});
  fp.on("POST", "/api/services/s1/exec", {200, R"({"output":"ok","success":true})"});
  fp.on("PUT", "/api/services/s1/variables", {200, "{}"});
  fp.on("DELETE", "/api/services/s1", {202, R"({"operation_id":"op1"})"});
  fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"phase":"settled","terminal":true,"succeeded":true})"});
  fp.on("GET", "/api/projects", {200, R"([{"id":"p1","slug":"shop","name":"Shop"}])"});
  fp.on("GET", "/api/projects/p1/environments", {200, R"([{"id":"e1","name":"prod"}])"});
  fp.on("DELETE", "/api/environments/e1", {204, ""});
  for (const auto& c : refusals) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fp.clearRequests();
    TestHome home;
    const std::string stored = R"({"base_url": ")" + fp.url() + R"(", "token": "zlm_kept"})";
    ASSERT_TRUE(writeWholeFile(home.configDir() / "config.json", stored));
    // An empty working directory and the list of the home's names, to show afterwards that nothing
    // was written in either place.
    const auto work = home.makeDir("work");
    const auto homeBefore = namesIn(home.home());
    auto r = runZelmor({.args = c.args,
                        .api = fp.url(),
                        .env = {{"ZELMOR_CLI_BASE_URL", fp.url() + "/cli"}},
                        .cwd = work,
                        .stdinData = "y\n",
                        .home = &home});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the start and the end of the error are checked; between them comes any flag listing of
    // the command, which differs from one command to the next.
    EXPECT_EQ(r.err.rfind(c.complaint + "\nUsage of " + c.set + ":\n", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nError: " + c.complaint + "\n")) << r.err;
    EXPECT_EQ(sentRequests(fp), std::vector<std::string>{});
    EXPECT_EQ(readWholeFile(home.configDir() / "config.json"), stored);
    EXPECT_TRUE(stdfs::is_empty(work));
    EXPECT_EQ(namesIn(home.home()), homeBefore);
  }
}

// Where a flag-like word is data it goes through untouched: the remote command's words, a
// flag's value, the words after "--", and words that are none of the command's flags.
TEST(FlagOrder, DataThatLooksLikeAFlagIsSentAsItIs) {
  // Each case runs against a platform set up by the lambda below and lists its exact requests and
  // output and, where the run fails, its error and status.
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
          {.name = "a word after -- is not read, and -- itself is no word",
           .args = {"service", "vars", "web", "rm", "--", "--secret", "--build"},
           .requests = {"GET /api/services", "DELETE /api/services/s1/variables/--secret",
                        "DELETE /api/services/s1/variables/--build"},
           .out = "\u2713 Removed 2 variable(s)\n"},
          {.name = "a word that is no flag of the command needs -- to be a word",
           .args = {"service", "vars", "web", "rm", "--build"},
           .err = "flag provided but not defined: -build\nUsage of service vars:\n"
                  "  -build-time\n    \tinject the variable at build time too\n"
                  "  -json\n    \tprint the raw API response\n"
                  "  -secret\n    \tstore as a masked secret\n"
                  "Error: flag provided but not defined: -build\n",
           .status = 1},
          {.name = "a command without flags takes -- as the end of its flags",
           .args = {"service", "restart", "--", "web"},
           .requests = {"GET /api/services", "POST /api/services/s1/restart", "GET /api/services/s1/operations/op1"},
           .out = "operation: settled\n\u2713 restart completed for web\n"},
          {.name = "after -- a flag-like word is a command's data even without flags",
           .args = {"service", "rollback", "web", "--", "--x"},
           .requests = {"GET /api/services", R"(POST /api/services/s1/rollback {"build_id":"--x"})",
                        "GET /api/services/s1/operations/op1"},
           .out = "operation: settled\n\u2713 Rollback of web to build --x completed\n"},
          {.name = "help is data where the command reads it",
           .args = {"service", "rollback", "web", "help"},
           .requests = {"GET /api/services", R"(POST /api/services/s1/rollback {"build_id":"help"})",
                        "GET /api/services/s1/operations/op1"},
           .out = "operation: settled\n\u2713 Rollback of web to build help completed\n"},
          {.name = "help is data where an action reads every word",
           .args = {"service", "env", "web", "rm", "A", "help"},
           .requests = {"GET /api/services", R"(PATCH /api/services/s1 {"env_remove":["A","help"]})"},
           .out = "\u2713 Updated. The service will recreate to apply the change.\n"},
          {.name = "a lone - is a word",
           .args = {"service", "rollback", "web", "-"},
           .requests = {"GET /api/services", R"(POST /api/services/s1/rollback {"build_id":"-"})",
                        "GET /api/services/s1/operations/op1"},
           .out = "operation: settled\n\u2713 Rollback of web to build - completed\n"},
          {.name = "after -- an environment named like a flag is deleted",
           .args = {"project", "env", "shop", "delete", "--", "--old"},
           .requests = {"GET /api/projects", "GET /api/projects/p1/environments", "DELETE /api/environments/e9"},
           .out = "\u2713 Deleted environment --old\n"},
          {.name = "after -- a help word is data even without flags",
           .args = {"service", "env", "web", "rm", "--", "--help"},
           .requests = {"GET /api/services", R"(PATCH /api/services/s1 {"env_remove":["--help"]})"},
           .out = "\u2713 Updated. The service will recreate to apply the change.\n"},
      },
      [](FakePlatform& fp) {
        fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
        fp.on("POST", "/api/services/s1/exec", {200, R"({"output":"ok","success":true})"});
        // Answers with the slug "p", which the create case prints in its confirmation.
        fp.on("POST", "/api/projects", {201, R"({"id":"p1","slug":"p"})"});
        // Variable names that look like flags appear as they are in the request path, as the rm
        // case after "--" expects.
        fp.on("DELETE", "/api/services/s1/variables/--secret", {204, ""});
        fp.on("DELETE", "/api/services/s1/variables/--build", {204, ""});
        fp.on("POST", "/api/services/s1/restart", {202, R"({"operation_id":"op1"})"});
        // A settled, terminal and successful operation ends the wait of restart and rollback at
        // the first poll, which is why each such case lists one operations request.
        fp.on("GET", "/api/services/s1/operations/op1",
              {200, R"({"phase":"settled","terminal":true,"succeeded":true})"});
        fp.on("PATCH", "/api/services/s1", {200, "{}"});
        fp.on("POST", "/api/services/s1/rollback", {202, R"({"operation_id":"op1"})"});
        fp.on("GET", "/api/projects", {200, R"([{"id":"p1","slug":"shop","name":"Shop"}])"});
        // An environment named "--old", found by name in the listing and deleted by its id e9.
        fp.on("GET", "/api/projects/p1/environments", {200, R"([{"id":"e9","name":"--old"}])"});
        fp.on("DELETE", "/api/environments/e9", {204, ""});
      });
}

}  // namespace
}  // namespace zelmor::testsupport
