// `zelmor project env <project> ...` end to end against the fake platform: environments and
// their shared variables, the requests sent and the lines printed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli_case.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

// The prefix every expected success line below starts with; cases add the message after it.
const std::string kOk = "\xE2\x9C\x93 ";
// Resolving a project reference first lists every project and matches the argument against them.
const std::string kListProjects = "GET /api/projects";
// Resolving an environment reference lists project p1's environments. Subcommands that take an
// environment send this before their own request.
const std::string kListEnvs = "GET /api/projects/p1/environments";

// Default replies for every route the cases use. A case's setup registers another reply for the
// same route, and the expected output shows that reply taking over.
void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/projects", {200, R"([{"id":"p1","slug":"shop","name":"Shop"}])"});
  // The second environment has an id with a space and no project_id. Its name has 22 code points,
  // some non-ASCII, so it is wider than the name column.
  fp.on("GET", "/api/projects/p1/environments",
        {200, R"([{"id":"e1","project_id":"p1","name":"staging","type":"staging","source_branch":"dev",)"
              R"("auto_deploy":true,"status":"active"},)"
              R"({"id":"e 2","name":"prödüction-environment","type":"production","source_branch":"main",)"
              R"("auto_deploy":false,"status":"running"}])"});
  // An empty status shows get still prints the field. The branch "dév" differs from the list's
  // "dev", which shows that update does not use this reply.
  fp.on("GET", "/api/environments/e1",
        {200, R"({"id":"e1","name":"staging","type":"staging","status":"","source_branch":"dév","auto_deploy":true})"});
  // The route holds the id escaped as one path segment.
  fp.on("GET", "/api/environments/e%202", {200, R"({"id":"e 2","name":"prödüction-environment"})"});
  // The created record is always qa, staging, whatever was asked, so the success line is built
  // from the reply.
  fp.on("POST", "/api/projects/p1/environments", {201, R"({"id":"e3","name":"qa","type":"staging"})"});
  // An empty 200 reply to an update still counts as success.
  fp.on("PATCH", "/api/environments/e1", {200, ""});
  fp.on("DELETE", "/api/environments/e1", {204, ""});
  // The keys arrive unsorted and one is secret. The listing expects A, B, a, the byte order of
  // 0x41, 0x42 and 0x61, and shows no mark for the secret.
  fp.on("GET", "/api/environments/e1/variables",
        {200, R"([{"key":"a","value":"x","build_time":false},{"key":"B","value":"2=3","build_time":true},)"
              R"({"key":"A","value":"ü","is_secret":true}])"});
  fp.on("PUT", "/api/environments/e1/variables", {200, "{}"});
  // a/b is routed with its slash escaped as %2F, so a key cannot add a path segment.
  fp.on("DELETE", "/api/environments/e1/variables/a%2Fb", {204, ""});
  fp.on("DELETE", "/api/environments/e1/variables/c%20d", {204, ""});
}

using Case = CliCase;  // args after "project env"

// Takes the cases by value, puts "project env" in front of each one's arguments and runs them
// against scriptPlatform.
void runCases(std::vector<Case> cases) {
  for (auto& c : cases) c.args.insert(c.args.begin(), {"project", "env"});
  runCliCases(cases, scriptPlatform);
}

TEST(EnvCommands, DispatchListAndGet) {
  // In the list case, names pad to 16 columns, type to 12, status to 10 and the branch field to
  // 23. Each field is followed by one space, and widths count code points. "staging" (7) thus gets
  // 9+1 spaces, while the 22-code-point name overflows and gets one. "show" acts as get and "ls"
  // as list.
  runCases({
      {.name = "one argument is a usage error",
       .args = {"shop"},
       .err = "Error: usage: zelmor project env <project> <list|create|get|update|delete|vars> ...\n",
       .status = 1},
      {.name = "the project is resolved before the subcommand word",
       .args = {"nosuch", "bogus"},
       .requests = {kListProjects},
       .err = "Error: project \"nosuch\" not found\n",
       .status = 1},
      {.name = "unknown subcommand",
       .args = {"shop", "List"},
       .requests = {kListProjects},
       .err = "Error: unknown env subcommand \"List\"\n",
       .status = 1},
      {.name = "list pads by code points and never cuts",
       .args = {"shop", "list"},
       .requests = {kListProjects, kListEnvs},
       .out = "staging" + sp(10) + "staging" + sp(6) + "active" + sp(5) + "branch:dev" + sp(14) + "auto:true\n" +
              "prödüction-environment production" + sp(3) + "running" + sp(4) + "branch:main" + sp(13) +
              "auto:false\n"},
      {.name = "list --json",
       .args = {"shop", "ls", "--json"},
       .requests = {kListProjects, kListEnvs},
       .out = "[\n  {\n    \"id\": \"e1\",\n    \"n\": 10\n  }\n]\n",
       .setup =
           [](FakePlatform& fp) {
             // The JSON output re-encodes the reply with a two-space indent. id comes before n
             // although the reply sends n first, and 10.0 prints as 10.
             fp.on("GET", "/api/projects/p1/environments", {200, R"([{"n":10.0,"id":"e1"}])"});
           }},
      {.name = "empty list",
       .args = {"shop", "list"},
       .requests = {kListProjects, kListEnvs},
       .out = "No environments yet.\n",
       .setup =
           [](FakePlatform& fp) {
             // An empty array prints a message, not nothing.
             fp.on("GET", "/api/projects/p1/environments", {200, "[]"});
           }},
      {.name = "list refused",
       .args = {"shop", "list"},
       .requests = {kListProjects, kListEnvs},
       .err = "Error: forbidden (HTTP 403)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The reply's error text is shown together with the status code.
             fp.on("GET", "/api/projects/p1/environments", {403, R"({"error":"forbidden"})"});
           }},
      {.name = "get prints five lines, empty values too",
       .args = {"shop", "get", "staging"},
       .requests = {kListProjects, kListEnvs, "GET /api/environments/e1"},
       .out = "name:" + sp(8) + "staging\n" + "type:" + sp(8) + "staging\n" + "status:" + sp(6) + "\n" +
              "branch:" + sp(6) + "dév\n" + "auto-deploy: true\n"},
      {.name = "an id is escaped as one path segment",
       .args = {"shop", "show", "e 2"},
       .requests = {kListProjects, kListEnvs, "GET /api/environments/e%202"},
       .out = "name:" + sp(8) + "prödüction-environment\n" + "type:" + sp(8) + "\n" + "status:" + sp(6) + "\n" +
              "branch:" + sp(6) + "\n" + "auto-deploy: false\n"},
      {.name = "get --json",
       .args = {"shop", "get", "--json", "staging"},
       .requests = {kListProjects, kListEnvs, "GET /api/environments/e1"},
       .out = "{\n  \"id\": \"e1\"\n}\n",
       .setup =
           [](FakePlatform& fp) {
             // get --json prints the reply instead of the five lines.
             fp.on("GET", "/api/environments/e1", {200, R"({"id":"e1"})"});
           }},
      {.name = "unknown environment names the project id",
       .args = {"shop", "get", "nosuch"},
       .requests = {kListProjects, kListEnvs},
       .err = "Error: environment \"nosuch\" not found in project p1\n",
       .status = 1},
      {.name = "get without a reference",
       .args = {"shop", "get"},
       .requests = {kListProjects},
       .err = "Error: an environment name or id is required\n",
       .status = 1},
  });
}

TEST(EnvCommands, CreateUpdateDelete) {
  // create sends body keys in byte order and auto_deploy true when it is not given. A blank name
  // is dropped, but " qa" is sent untrimmed, and the line says staging from the reply despite
  // --type preview. update without flags sends name, branch and auto-deploy taken from the list,
  // with no GET. --branch "" sends an empty branch, and the success line uses the name found, not
  // the new one. delete asks for no confirmation and ignores extra words.
  runCases({
      {.name = "create defaults to auto-deploy and leaves blank values out",
       .args = {"shop", "create", "--name", "  ", "--type", "preview"},
       .requests = {kListProjects, R"(POST /api/projects/p1/environments {"auto_deploy":true,"type":"preview"})"},
       .out = kOk + "Created environment qa (staging)\n"},
      {.name = "create with --auto-deploy=false and a branch",
       .args = {"shop", "create", "--auto-deploy=false", "--branch", "feature/ü", "--name", " qa"},
       .requests = {kListProjects, R"(POST /api/projects/p1/environments {"auto_deploy":false,"name":" qa",)"
                                   R"("source_branch":"feature/ü"})"},
       .out = kOk + "Created environment qa (staging)\n"},
      {.name = "update without flags sends the current state back",
       .args = {"shop", "update", "staging"},
       .requests = {kListProjects, kListEnvs,
                    R"(PATCH /api/environments/e1 {"auto_deploy":true,"name":"staging","source_branch":"dev"})"},
       .out = kOk + "Updated environment staging\n"},
      {.name = "update with flags prints the old name",
       .args = {"shop", "update", "--name", "qa", "--branch", "", "--auto-deploy=false", "staging"},
       .requests = {kListProjects, kListEnvs,
                    R"(PATCH /api/environments/e1 {"auto_deploy":false,"name":"qa","source_branch":""})"},
       .out = kOk + "Updated environment staging\n"},
      {.name = "update refused",
       .args = {"shop", "update", "staging"},
       .requests = {kListProjects, kListEnvs,
                    R"(PATCH /api/environments/e1 {"auto_deploy":true,"name":"staging","source_branch":"dev"})"},
       .err = "Error: name taken (HTTP 409)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // A refused update shows the reply's error and status.
             fp.on("PATCH", "/api/environments/e1", {409, R"({"error":"name taken"})"});
           }},
      {.name = "delete asks nothing",
       .args = {"shop", "rm", "staging", "extra"},
       .requests = {kListProjects, kListEnvs, "DELETE /api/environments/e1"},
       .out = kOk + "Deleted environment staging\n"},
      {.name = "delete without a reference",
       .args = {"shop", "delete"},
       .requests = {kListProjects},
       .err = "Error: an environment name or id is required\n",
       .status = 1},
  });
}

TEST(EnvCommands, Variables) {
  // The request line with the trailing space the JSON body follows.
  const std::string put = "PUT /api/environments/e1/variables ";
  // "set A=1 B= A=2" sends A with 2, then B with "": one request per distinct key in first-seen
  // order, where the last value wins and the count reports distinct keys. --build-time works
  // before the environment or after the pairs. rm checks every key before sending, so ".." refuses
  // even the valid a/b ahead of it. "remove" is no action, so the command lists.
  runCases({
      {.name = "listing sorts by bytes and ignores extra words",
       .args = {"shop", "vars", "staging", "extra"},
       .requests = {kListProjects, kListEnvs, "GET /api/environments/e1/variables"},
       .out = "A=ü\nB=2=3 [build]\na=x\n"},
      {.name = "a word that is no action lists",
       .args = {"shop", "vars", "staging", "remove", "A"},
       .requests = {kListProjects, kListEnvs, "GET /api/environments/e1/variables"},
       .out = "A=ü\nB=2=3 [build]\na=x\n"},
      {.name = "listing --json",
       .args = {"shop", "vars", "--json", "staging"},
       .requests = {kListProjects, kListEnvs, "GET /api/environments/e1/variables"},
       .out = "[]\n",
       .setup =
           [](FakePlatform& fp) {
             // With --json, an empty list prints [].
             fp.on("GET", "/api/environments/e1/variables", {200, "[]"});
           }},
      {.name = "an empty listing prints nothing",
       .args = {"shop", "vars", "staging"},
       .requests = {kListProjects, kListEnvs, "GET /api/environments/e1/variables"},
       .setup =
           [](FakePlatform& fp) {
             // Without --json, an empty variable list prints nothing, unlike the empty environment
             // list.
             fp.on("GET", "/api/environments/e1/variables", {200, "[]"});
           }},
      {.name = "set sends one PUT per distinct key",
       .args = {"shop", "vars", "--build-time", "staging", "set", "A=1", "B=", "A=2"},
       .requests = {kListProjects, kListEnvs, put + R"({"build_time":true,"key":"A","value":"2"})",
                    put + R"({"build_time":true,"key":"B","value":""})"},
       .out = kOk + "Updated 2 variable(s)\n"},
      {.name = "a flag after the pairs",
       .args = {"shop", "vars", "staging", "set", "A=1", "--build-time"},
       .requests = {kListProjects, kListEnvs, put + R"({"build_time":true,"key":"A","value":"1"})"},
       .out = kOk + "Updated 1 variable(s)\n"},
      {.name = "set with no pairs sends nothing",
       .args = {"shop", "vars", "staging", "set"},
       .requests = {kListProjects, kListEnvs},
       .out = kOk + "Updated 0 variable(s)\n"},
      {.name = "a failed PUT stops the loop",
       .args = {"shop", "vars", "staging", "set", "A=1", "B=2"},
       .requests = {kListProjects, kListEnvs, put + R"({"build_time":false,"key":"A","value":"1"})"},
       .err = "Error: request failed (HTTP 500)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // A 500 with an empty body gives a generic message, and B is never sent.
             fp.on("PUT", "/api/environments/e1/variables", {500, ""});
           }},
      {.name = "rm escapes each key as one segment",
       .args = {"shop", "vars", "staging", "rm", "a/b", "c d"},
       .requests = {kListProjects, kListEnvs, "DELETE /api/environments/e1/variables/a%2Fb",
                    "DELETE /api/environments/e1/variables/c%20d"},
       .out = kOk + "Removed 2 variable(s)\n"},
      {.name = "rm refuses a key that would leave the variables path before sending anything",
       .args = {"shop", "vars", "staging", "rm", "a/b", ".."},
       .requests = {kListProjects, kListEnvs},
       .err = "Error: \"..\" cannot be used as an identifier in a request path\n",
       .status = 1},
      {.name = "rm stops at the first failure",
       .args = {"shop", "vars", "staging", "rm", "gone", "a/b"},
       .requests = {kListProjects, kListEnvs, "DELETE /api/environments/e1/variables/gone"},
       .err = "Error: not found (HTTP 404)\n",
       .status = 1},
      {.name = "rm without keys",
       .args = {"shop", "vars", "staging", "rm"},
       .requests = {kListProjects, kListEnvs},
       .err = "Error: at least one KEY is required\n",
       .status = 1},
      {.name = "vars without an environment",
       .args = {"shop", "vars", "--json"},
       .requests = {kListProjects},
       .err = "Error: an environment name or id is required\n",
       .status = 1},
  });
}

// Before the subcommand word is known, a flag word is read as the subcommands read it: one they
// take goes on to the subcommand, which refuses it when it is not its own; any other, or a
// value missing, is refused with every flag the subcommands take. Nothing is sent.
TEST(EnvCommands, FlagsBeforeTheSubcommandWordAreRefusedByWhoDoesNotTakeThem) {
  // Refused flags are named in single-dash form.
  const std::string undefined = "flag provided but not defined: ";
  // Each entry gives the arguments, the command whose flags the refusal lists, and the message.
  // --branch, --build-time and --json belong to some subcommand, so they reach the one named,
  // which refuses them. --bogus and -x belong to none, so project env itself refuses them. It also
  // refuses a trailing --name with no value and a non-boolean --json.
  runFlagRefusals(
      {
          {{"project", "env", "--branch", "main", "shop", "list"}, "project env list", undefined + "-branch"},
          {{"project", "env", "shop", "--build-time", "get", "staging"}, "project env get", undefined + "-build-time"},
          {{"project", "env", "shop", "--json", "create"}, "project env create", undefined + "-json"},
          {{"project", "env", "--bogus", "shop", "list"}, "project env", undefined + "-bogus"},
          {{"project", "env", "shop", "-x", "list"}, "project env", undefined + "-x"},
          {{"project", "env", "shop", "--name"}, "project env", "flag needs an argument: -name"},
          {{"project", "env", "--json=maybe", "shop", "list"},
           "project env",
           "invalid boolean value \"maybe\" for -json: parse error"},
      },
      scriptPlatform);
}

TEST(EnvCommands, AliasesOfEnv) {
  for (const char* word : {"envs", "environments"}) {
    SCOPED_TRACE(word);
    // A fresh platform for each alias, so the requests of one run do not mix with the other's.
    FakePlatform fp;
    scriptPlatform(fp);
    // A null list reply is treated as an empty list.
    fp.on("GET", "/api/projects/p1/environments", {200, "null"});
    // The token comes from the environment variable, so no home or stored config is needed.
    auto r = runZelmor({.args = {"project", word, "shop", "list"}, .api = fp.url(), .env = {{"ZELMOR_TOKEN", "t"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No environments yet.\n");
  }
}

}  // namespace
}  // namespace zelmor::testsupport
