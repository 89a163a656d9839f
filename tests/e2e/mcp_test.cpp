// `zelmor mcp` end to end: the real binary spoken to in raw JSON-RPC over its standard input
// and output, against the fake platform. Checks the start-up and end of a conversation, the
// tool listing, argument validation, the order of a handler's checks, the requests and
// results of the account, project, environment and service tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "cli/cmd_mcp.hpp"
#include "mcp/conventions.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_driver.hpp"
#include "support/mcp_session.hpp"
#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

using json::Value;

// ---- the platform the tools talk to --------------------------------------------------------

const std::string kServices =
    R"([{"id":"s1","name":"Web","slug":"web","image":"nginx:1","status":"running","private":false,)"
    R"("url":"https://web.zelmor.example","kind":"app","source_type":"image","project_id":"p1","private_name":"web-int"},)"
    R"({"id":"s/2","name":"DB","slug":"db","image":"postgres:16","status":"","private":true,"url":"",)"
    R"("kind":"postgres","source_type":"","project_id":"p2","private_name":""},)"
    R"({"id":"s3","name":"Worker","slug":"worker","image":"w:1","status":"failed","private":false,"url":"",)"
    R"("kind":"app","source_type":"git","project_id":"p1","private_name":"worker-int"}])";

// Slugs resolve to ids through this list: shop to p1, blog to p2, and empty to p3, which no
// service in kServices belongs to. "p1" resolves too, so ids are accepted as well as slugs.
const std::string kProjects =
    R"([{"id":"p1","name":"Shop","slug":"shop","description":"Store","role":"owner","resource_counts":{"apps":2,"services":0}},)"
    R"({"id":"p2","name":"Blog","slug":"blog","description":"","role":"member","resource_counts":{"apps":0,"services":1}},)"
    R"({"id":"p3","name":"Empty","slug":"empty","description":"","role":"owner","resource_counts":{"apps":0,"services":0}}])";

// The environment listing returns this as it is.
const std::string kEnvironments =
    R"([{"id":"e1","project_id":"p1","name":"production","type":"production","source_branch":"main","auto_deploy":true,"status":"active"}])";

// get_service puts this note at the end of every internal_address it builds.
const std::string kNote = mcp::kInternalAddressNote;

// These are the default routes for the tools below. A case's setup, or a test, adds or replaces
// routes on the same method and path.
void scriptPlatform(FakePlatform& fp) {
  // whoami shows only the email from this reply; the name is not passed on.
  fp.on("GET", "/api/auth/me", {200, R"({"user":{"email":"ana@example.com","name":"Ana"}})"});
  // list_services reduces each row to slug, status, kind, source_type, url, project_id, and
  // private_name renamed internal_host. Empty strings are left out except status, and id, name,
  // image and private are dropped.
  fp.on("GET", "/api/services", {200, kServices});
  // When list_services is filtered by project, this listing is fetched after the services, and
  // rows are kept by the resolved project_id.
  fp.on("GET", "/api/projects", {200, kProjects});
  // The result leaves out the owner object but keeps domains:null, as shopDetail shows.
  fp.on("GET", "/api/projects/p1",
        {200, R"({"id":"p1","name":"Shop","slug":"shop","description":"Store","role":"owner","owner":{"name":"Ana"},)"
              R"("services":[{"slug":"web","kind":"app","status":"running"}],"domains":null})"});
  // Listing environments first resolves the project through the project listing, then asks for
  // this path with the id.
  fp.on("GET", "/api/projects/p1/environments", {200, kEnvironments});
  fp.on(
      "POST", "/api/projects/p1/environments",
      {201,
       R"({"id":"e2","project_id":"p1","name":"staging","type":"staging","source_branch":"","auto_deploy":false,"status":"creating"})"});
  // The reply echoes the name with its spaces. create_project checks the name trimmed but sends it
  // untrimmed, and sends description as "" when none is given.
  fp.on(
      "POST", "/api/projects",
      {201,
       R"({"id":"p9","name":" New ","slug":"new","description":"","role":"owner","resource_counts":{"apps":0,"services":0}})"});
  // A 204 with no body becomes the result {}.
  fp.on("DELETE", "/api/projects/p1", {204, ""});
  // This 409 is expected back with the tool's own hint appended after the platform's message and
  // status.
  fp.on("DELETE", "/api/projects/p2", {409, R"({"error":"project still has services"})"});
  fp.on(
      "POST", "/api/services",
      {201,
       R"({"id":"s9","name":"api","slug":"api","image":"ghcr.io/acme/api:1","status":"provisioning","private":false,"url":"https://api.zelmor.example"})"});
  // update_service answers {} and sends only the fields given. env_set goes as env_updates,
  // registry_token as registry_password, and port as internal_port unless it is 0. A token or a
  // zero port alone leaves nothing to update.
  fp.on("PATCH", "/api/services/s1", {200, "{}"});
  // Every action answers 202 with an operation id, which the tools drop: their results are {}.
  for (const char* a : {"start", "stop", "restart", "suspend", "resume"})
    fp.on("POST", std::string("/api/services/s1/") + a, {202, R"({"operation_id":"op1"})"});
  // The id "s/2" must arrive escaped as one path segment.
  fp.on("POST", "/api/services/s%2F2/suspend", {202, R"({"operation_id":"op2"})"});
  // The resume failure case reaches s3 through its slug, worker.
  fp.on("POST", "/api/services/s3/resume", {500, R"({"error":"resume failed"})"});
  // Deleting also answers with an operation id, which the result leaves out.
  fp.on("DELETE", "/api/services/s1", {202, R"({"operation_id":"op3"})"});
}

// ---- a session -----------------------------------------------------------------------------

// ---- start and end -------------------------------------------------------------------------

TEST(Mcp, InitializeAnswersWithNameVersionAndRevision) {
  FakePlatform fp;
  TestHome home;
  // A non-empty token lets the command start; an empty one makes it refuse, as the next test
  // shows.
  auto d = McpDriver::spawn(mcpSpawnOptions(home, fp.url(), "zlm_test"));
  ASSERT_TRUE(d) << d.error().message();
  // Versions the server knows are echoed back. An unknown one, here 1999-01-01, is answered with
  // 2025-11-25 rather than an error.
  for (auto [asked, answered] : std::vector<std::pair<std::string, std::string>>{
           {"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"}, {"1999-01-01", "2025-11-25"}}) {
    Value params = {{"protocolVersion", asked},
                    {"capabilities", Value::object()},
                    {"clientInfo", {{"name", "t"}, {"version", "1"}}}};
    // initialize is sent three times to one process, and each time gets its own answer.
    auto r = (*d)->request("initialize", params);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["result"]["protocolVersion"], answered);
    // The whole serverInfo object is compared, so any extra key fails the check.
    EXPECT_EQ(json::dump((*r)["result"]["serverInfo"]), R"({"name":"zelmor","version":"dev"})");
  }
  EXPECT_TRUE(fp.requests().empty());  // nothing is asked of the platform before a tool runs
}

TEST(Mcp, ClosingInputEndsTheServerSuccessfullyAfterProtocolLinesOnly) {
  FakePlatform fp;
  scriptPlatform(fp);
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  // A line that is not JSON gets a parse error, and the server keeps serving.
  ASSERT_TRUE(s->driver->sendLine("{not json"));
  // A tool call after the bad line still succeeds, which shows the parse error did not end the
  // session.
  auto o = callToolText(*s->driver, "zelmor_list_projects", "{}");
  EXPECT_FALSE(o.isError) << o.text;
  // Closing standard input is the normal end of a conversation. The server must then exit with
  // code 0, no signal, and nothing on standard error.
  s->driver->closeInput();
  auto st = s->driver->waitExit();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->code, 0);
  EXPECT_EQ(st->signal, 0);
  EXPECT_EQ(s->driver->stderrText(), "");
  // Every output line is checked, so anything other than JSON-RPC 2.0 objects on the output fails
  // here.
  bool sawParseError = false;
  for (const auto& line : s->driver->lines()) {
    auto msg = json::parse(line);
    ASSERT_TRUE(msg && msg->is_object()) << "not a protocol message: " << line;
    EXPECT_EQ((*msg)["jsonrpc"], "2.0");
    // -32700 is the JSON-RPC parse error code, and the unparseable line must have produced one.
    if (msg->contains("error") && (*msg)["error"]["code"] == -32700) sawParseError = true;
  }
  EXPECT_TRUE(sawParseError);
}

TEST(Mcp, RefusesToStartWithoutLoginOrWithAFlag) {
  FakePlatform fp;
  {
    TestHome home;
    // An empty token means not logged in. The command exits 1 with one line on standard error and
    // writes no protocol lines.
    auto d = McpDriver::spawn(mcpSpawnOptions(home, fp.url(), ""));
    ASSERT_TRUE(d) << d.error().message();
    // The input is left open: the command must not wait for it.
    auto st = (*d)->waitExit();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->code, 1);
    EXPECT_EQ((*d)->stderrText(), "Error: not logged in \xE2\x80\x94 run `zelmor login` first\n");
    EXPECT_TRUE((*d)->lines().empty());
  }
  {
    TestHome home;
    auto o = mcpSpawnOptions(home, fp.url(), "zlm_test");
    // An unknown flag makes the command print its usage to standard error and exit 1 before
    // serving.
    o.args = {"mcp", "--port"};
    auto d = McpDriver::spawn(o);
    ASSERT_TRUE(d) << d.error().message();
    auto st = (*d)->waitExit();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->code, 1);
    EXPECT_NE((*d)->stderrText().find("Usage of mcp:\n"), std::string::npos) << (*d)->stderrText();
    EXPECT_TRUE((*d)->lines().empty());
  }
  // A help request shows the command's usage lines and starts no server.
  {
    TestHome home;
    auto o = mcpSpawnOptions(home, fp.url(), "zlm_test");
    // Help is written as output lines with nothing on standard error, and the command exits 0.
    o.args = {"mcp", "-h"};
    auto d = McpDriver::spawn(o);
    ASSERT_TRUE(d) << d.error().message();
    auto st = (*d)->waitExit();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->code, 0);
    EXPECT_EQ((*d)->stderrText(), "");
    ASSERT_FALSE((*d)->lines().empty());
    // The first usage line must begin with two spaces and the command name, which the rfind-at-0
    // check requires.
    EXPECT_EQ((*d)->lines().front().rfind("  zelmor mcp ", 0), 0u) << (*d)->lines().front();
  }
  // Plain words are ignored and the server starts.
  TestHome home;
  auto o = mcpSpawnOptions(home, fp.url(), "zlm_test");
  // Extra words after mcp are not rejected: the server starts and initializes.
  o.args = {"mcp", "stdio", "extra"};
  auto d = McpDriver::spawn(o);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE((*d)->initialize());
  // Starting and initializing ask nothing of the platform.
  EXPECT_TRUE(fp.requests().empty());
}

TEST(Mcp, EndOfConversationErrors) {
  // An empty Error counts as the end of a conversation, as does end of file, even when wrapped
  // with context.
  EXPECT_TRUE(cli::isEndOfConversation(Error()));
  EXPECT_TRUE(cli::isEndOfConversation(errEOF()));
  EXPECT_TRUE(cli::isEndOfConversation(errEOF().wrap("reading request")));
  // Plain errors are matched by their text, so unexpected EOF and an already closed file end the
  // conversation too.
  EXPECT_TRUE(cli::isEndOfConversation(Error("read: unexpected EOF")));
  EXPECT_TRUE(cli::isEndOfConversation(Error("read |0: file already closed")));
  // Any other read failure, such as an I/O error, is not an end and stays an error.
  EXPECT_FALSE(cli::isEndOfConversation(Error("read: Input/output error")));
}

// ---- the listing ---------------------------------------------------------------------------

TEST(Mcp, ToolsAreListedInByteOrderWithTheirAnnotations) {
  FakePlatform fp;
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  // tools/list is sent with no params, and the whole listing comes back as one page without
  // nextCursor.
  auto r = s->driver->request("tools/list");
  ASSERT_TRUE(r) << r.error().message();
  const Value& tools = (*r)["result"]["tools"];
  ASSERT_TRUE(tools.is_array());
  EXPECT_FALSE((*r)["result"].contains("nextCursor"));
  std::vector<std::string> names;
  std::map<std::string, Value> byName;
  for (const auto& t : tools) {
    names.push_back(t["name"]);
    byName[t["name"]] = t;
    EXPECT_FALSE(t.contains("title")) << t["name"];
    EXPECT_FALSE(t.contains("icons")) << t["name"];
  }
  // std::is_sorted on std::string compares characters as unsigned bytes, so the names must be in
  // plain byte order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << text::join(names, ", ");

  // Reads carry only readOnlyHint. Writes carry destructiveHint, which is true for the two deletes
  // and suspend and false for the rest.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"zelmor_whoami", R"({"readOnlyHint":true})"},
      {"zelmor_list_projects", R"({"readOnlyHint":true})"},
      {"zelmor_get_project", R"({"readOnlyHint":true})"},
      {"zelmor_create_project", R"({"destructiveHint":false})"},
      {"zelmor_delete_project", R"({"destructiveHint":true})"},
      {"zelmor_list_environments", R"({"readOnlyHint":true})"},
      {"zelmor_create_environment", R"({"destructiveHint":false})"},
      {"zelmor_list_services", R"({"readOnlyHint":true})"},
      {"zelmor_get_service", R"({"readOnlyHint":true})"},
      {"zelmor_create_service", R"({"destructiveHint":false})"},
      {"zelmor_update_service", R"({"destructiveHint":false})"},
      {"zelmor_service_lifecycle", R"({"destructiveHint":false})"},
      {"zelmor_suspend_service", R"({"destructiveHint":true})"},
      {"zelmor_resume_service", R"({"destructiveHint":false})"},
      {"zelmor_delete_service", R"({"destructiveHint":true})"},
  };
  for (const auto& [name, annotations] : kinds) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(byName.count(name));
    EXPECT_EQ(json::dump(byName[name]["annotations"]), annotations);
  }
  // The shared reference record, exactly as an agent sees it.
  EXPECT_EQ(json::dump(byName["zelmor_resume_service"]["inputSchema"]),
            R"({"type":"object","properties":{"service":{"type":"string","description":"service slug or id"}},)"
            R"("required":["service"],"additionalProperties":false})");
  // The output schema is an empty object that allows no properties, matching resume's {} result.
  EXPECT_EQ(json::dump(byName["zelmor_resume_service"]["outputSchema"]),
            R"({"type":"object","properties":{},"additionalProperties":false})");
  // The delete description is compared exactly, including the instruction to ask the user first.
  EXPECT_EQ(byName["zelmor_delete_service"]["description"],
            "Delete a service. Irreversible. Ask the user for explicit confirmation before calling this.");
}

// ---- argument checks before any request --------------------------------------------------------

TEST(Mcp, BadArgumentsAndMissingConfirmationSendNothing) {
  // Each entry gives the tool, its arguments and the exact error text. The lifecycle action is
  // neither trimmed nor lowercased, so "Start" and " start" are refused, while create_service's
  // expose is trimmed and lowercased. update_service's auto_deploy accepts null as well as a
  // boolean.
  const std::vector<RefusedCall> calls = {
      {"zelmor_get_service", "{}", R"(validating "arguments": missing required property "service")"},
      {"zelmor_get_service", R"({"service":"web","verbose":true})",
       R"(validating "arguments": unexpected property "verbose")"},
      {"zelmor_get_service", R"({"service":7})", R"(validating "arguments": /service: got integer, want string)"},
      {"zelmor_delete_service", R"({"service":"web"})",
       R"(validating "arguments": missing required property "confirm")"},
      {"zelmor_update_service", R"({"service":"web","auto_deploy":"yes"})",
       R"(validating "arguments": /auto_deploy: got string, want null or boolean)"},
      {"zelmor_create_service", R"({"name":"a","image":"b","env":null})",
       R"(validating "arguments": /env: got null, want object)"},
      // The confirmation comes first: even an unknown reference is not looked up.
      {"zelmor_delete_project", R"({"project":"nope","confirm":false})", "confirm must be true to delete a project"},
      {"zelmor_delete_service", R"({"service":"nope","confirm":false})", "confirm must be true to delete a service"},
      {"zelmor_suspend_service", R"({"service":"nope","confirm":false})", "confirm must be true to suspend a service"},
      // The tools' own checks come before any lookup.
      {"zelmor_create_project", R"({"name":" \t "})", "name is required"},
      {"zelmor_create_service", R"({"name":"api","image":"  "})", "name and image are required"},
      {"zelmor_create_service", R"({"name":"api","image":"x","expose":"udp"})",
       "expose must be one of: http, tcp, private"},
      {"zelmor_create_service", R"({"name":"api","image":"x","registry_username":"me"})",
       "registry_username needs registry_token"},
      {"zelmor_service_lifecycle", R"({"service":"web","action":"Start"})",
       "action must be one of: start, stop, restart"},
      {"zelmor_service_lifecycle", R"({"service":"web","action":" start"})",
       "action must be one of: start, stop, restart"},
  };
  FakePlatform fp;
  scriptPlatform(fp);
  // Each call must fail with exactly its text while the platform records nothing.
  expectRefusedWithoutRequests(fp, calls);
}

// ---- the pass-through tools ------------------------------------------------------------------

TEST(Mcp, PassThroughTools) {
  // Project references are trimmed, then resolved through this listing by slug or id before the
  // project's own request. Service references are matched untrimmed, so " web" is not found.
  const std::string getProjects = "GET /api/projects";
  // Service references resolve to an id through this listing. get, update, lifecycle, suspend,
  // resume and delete each send this request first.
  const std::string getServices = "GET /api/services";
  // get_project's expected result is the platform's detail without the owner object.
  const std::string shopDetail = R"({"id":"p1","name":"Shop","slug":"shop","description":"Store","role":"owner",)"
                                 R"("services":[{"slug":"web","kind":"app","status":"running"}],"domains":null})";
  // create_service returns the 201 reply unchanged. The body always carries env (null when
  // omitted) and private. name stays untrimmed, project goes as project_id without lookup, and
  // expose is trimmed and lowercased. registry_username is trimmed and the token goes untouched as
  // registry_password, only alongside a username. A blank expose or a negative port is dropped.
  const std::string created =
      R"({"id":"s9","name":"api","slug":"api","image":"ghcr.io/acme/api:1","status":"provisioning","private":false,"url":"https://api.zelmor.example"})";
  // create_environment returns this reply unchanged. It always sends auto_deploy, false by
  // default, and sends name, type and branch only when given, with branch as source_branch and
  // name untrimmed.
  const std::string envCreated =
      R"({"id":"e2","project_id":"p1","name":"staging","type":"staging","source_branch":"","auto_deploy":false,"status":"creating"})";

  // Each case gives the tool, its arguments, the requests in order, the exact result text, and
  // whether the result is a tool error.
  const std::vector<ToolCase> cases = {
      // projects
      {.name = "list projects",
       .tool = "zelmor_list_projects",
       .args = "{}",
       .requests = {getProjects},
       .result = R"({"projects":)" + kProjects + "}"},
      {.name = "list projects, null reply",
       .tool = "zelmor_list_projects",
       .args = "{}",
       .requests = {getProjects},
       .result = R"({"projects":null})",
       .setup =
           [](FakePlatform& fp) {
             // A null body is passed through as projects:null.
             fp.on("GET", "/api/projects", {200, "null"});
           }},
      {.name = "list projects, no body",
       .tool = "zelmor_list_projects",
       .args = "{}",
       .requests = {getProjects},
       .result = R"({"projects":null})",
       .setup =
           [](FakePlatform& fp) {
             // An empty body is treated the same as null.
             fp.on("GET", "/api/projects", {200, ""});
           }},
      {.name = "list projects, empty list",
       .tool = "zelmor_list_projects",
       .args = "{}",
       .requests = {getProjects},
       .result = R"({"projects":[]})",
       .setup =
           [](FakePlatform& fp) {
             // An empty array stays an empty array.
             fp.on("GET", "/api/projects", {200, "[]"});
           }},
      {.name = "list projects, platform error",
       .tool = "zelmor_list_projects",
       .args = "{}",
       .requests = {getProjects},
       .result = "maintenance (HTTP 503)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // The reply's error field and the status make the tool's error text.
             fp.on("GET", "/api/projects", {503, R"({"error":"maintenance"})"});
           }},
      {.name = "get project",
       .tool = "zelmor_get_project",
       .args = R"({"project":" shop "})",
       .requests = {getProjects, "GET /api/projects/p1"},
       .result = shopDetail},
      {.name = "get project by id",
       .tool = "zelmor_get_project",
       .args = R"({"project":"p1"})",
       .requests = {getProjects, "GET /api/projects/p1"},
       .result = shopDetail},
      {.name = "get unknown project",
       .tool = "zelmor_get_project",
       .args = R"({"project":"nope"})",
       .requests = {getProjects},
       .result = R"(project "nope" not found)",
       .isError = true},
      {.name = "create project keeps blanks",
       .tool = "zelmor_create_project",
       .args = R"({"name":" New "})",
       .requests = {R"(POST /api/projects {"description":"","name":" New "})"},
       .result =
           R"({"id":"p9","name":" New ","slug":"new","description":"","role":"owner","resource_counts":{"apps":0,"services":0}})"},
      {.name = "create project with description",
       .tool = "zelmor_create_project",
       .args = R"({"name":"New","description":"<b>&"})",
       .requests = {R"(POST /api/projects {"description":"\u003cb\u003e\u0026","name":"New"})"},
       .result =
           R"({"id":"p9","name":" New ","slug":"new","description":"","role":"owner","resource_counts":{"apps":0,"services":0}})"},
      {.name = "delete project",
       .tool = "zelmor_delete_project",
       .args = R"({"project":"shop","confirm":true})",
       .requests = {getProjects, "DELETE /api/projects/p1"},
       .result = "{}"},
      {.name = "delete project refused",
       .tool = "zelmor_delete_project",
       .args = R"({"project":"blog","confirm":true})",
       .requests = {getProjects, "DELETE /api/projects/p2"},
       .result = "project still has services (HTTP 409) (remove the project's services and resources first)",
       .isError = true},
      {.name = "delete unknown project",
       .tool = "zelmor_delete_project",
       .args = R"({"project":"nope","confirm":true})",
       .requests = {getProjects},
       .result = R"(project "nope" not found)",
       .isError = true},
      {.name = "delete project, listing fails",
       .tool = "zelmor_delete_project",
       .args = R"({"project":"shop","confirm":true})",
       .requests = {getProjects},
       .result = "request failed (HTTP 500)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // With no body there is no error field, so the message falls back to "request failed"
             // plus the status, and the delete is not attempted.
             fp.on("GET", "/api/projects", {500, ""});
           }},

      // environments
      {.name = "list environments",
       .tool = "zelmor_list_environments",
       .args = R"({"project":"shop"})",
       .requests = {getProjects, "GET /api/projects/p1/environments"},
       .result = R"({"environments":)" + kEnvironments + "}"},
      {.name = "list environments, null",
       .tool = "zelmor_list_environments",
       .args = R"({"project":"shop"})",
       .requests = {getProjects, "GET /api/projects/p1/environments"},
       .result = R"({"environments":null})",
       .setup =
           [](FakePlatform& fp) {
             // A null environments listing is passed through as null.
             fp.on("GET", "/api/projects/p1/environments", {200, "null"});
           }},
      {.name = "create environment, defaults",
       .tool = "zelmor_create_environment",
       .args = R"({"project":"shop"})",
       .requests = {getProjects, R"(POST /api/projects/p1/environments {"auto_deploy":false})"},
       .result = envCreated},
      {.name = "create environment, every field",
       .tool = "zelmor_create_environment",
       .args = R"({"project":"shop","name":" qa ","type":"preview","branch":"dev","auto_deploy":true})",
       .requests =
           {getProjects,
            R"(POST /api/projects/p1/environments {"auto_deploy":true,"name":" qa ","source_branch":"dev","type":"preview"})"},
       .result = envCreated},
      {.name = "create environment, unknown project",
       .tool = "zelmor_create_environment",
       .args = R"({"project":"nope","name":"qa"})",
       .requests = {getProjects},
       .result = R"(project "nope" not found)",
       .isError = true},

      // services
      {.name = "list services",
       .tool = "zelmor_list_services",
       .args = "{}",
       .requests = {getServices},
       .result =
           R"({"services":[{"slug":"web","status":"running","kind":"app","source_type":"image","url":"https://web.zelmor.example","project_id":"p1","internal_host":"web-int"},)"
           R"({"slug":"db","status":"","kind":"postgres","project_id":"p2"},)"
           R"({"slug":"worker","status":"failed","kind":"app","source_type":"git","project_id":"p1","internal_host":"worker-int"}]})"},
      {.name = "list services of a project",
       .tool = "zelmor_list_services",
       .args = R"({"project":"shop"})",
       .requests = {getServices, getProjects},
       .result =
           R"({"services":[{"slug":"web","status":"running","kind":"app","source_type":"image","url":"https://web.zelmor.example","project_id":"p1","internal_host":"web-int"},)"
           R"({"slug":"worker","status":"failed","kind":"app","source_type":"git","project_id":"p1","internal_host":"worker-int"}]})"},
      {.name = "list services of an empty project",
       .tool = "zelmor_list_services",
       .args = R"({"project":"empty"})",
       .requests = {getServices, getProjects},
       .result = R"({"services":[]})"},
      {.name = "list services, no services at all",
       .tool = "zelmor_list_services",
       .args = "{}",
       .requests = {getServices},
       .result = R"({"services":[]})",
       .setup =
           [](FakePlatform& fp) {
             // A null services listing becomes an empty array, unlike the projects listing.
             fp.on("GET", "/api/services", {200, "null"});
           }},
      {.name = "list services, blank project",
       .tool = "zelmor_list_services",
       .args = R"({"project":"  "})",
       .requests = {getServices},
       .result = "a project slug or id is required",
       .isError = true},
      {.name = "create service",
       .tool = "zelmor_create_service",
       .args = R"({"name":"api","image":"ghcr.io/acme/api:1"})",
       .requests = {R"(POST /api/services {"env":null,"image":"ghcr.io/acme/api:1","name":"api","private":false})"},
       .result = created},
      {.name = "create service, every field",
       .tool = "zelmor_create_service",
       .args = R"({"name":" api ","image":"img","project":"shop","expose":" HTTP ","port":8080,"private":true,)"
               R"("env":{"B":"2","A":"1"},"registry_username":" me ","registry_token":" t "})",
       .requests =
           {R"(POST /api/services {"env":{"A":"1","B":"2"},"expose":"http","image":"img","internal_port":8080,)"
            R"("name":" api ","private":true,"project_id":"shop","registry_password":" t ","registry_username":"me"})"},
       .result = created},
      {.name = "create service, token alone and empty env",
       .tool = "zelmor_create_service",
       .args = R"({"name":"api","image":"img","registry_token":"t","env":{},"expose":" ","port":-1})",
       .requests = {R"(POST /api/services {"env":{},"image":"img","name":"api","private":false})"},
       .result = created},
      {.name = "update service",
       .tool = "zelmor_update_service",
       .args = R"({"service":"web","image":"nginx:2","auto_deploy":false,"port":0,"watch_paths":["src/**"],)"
               R"("env_set":{"K":"v"},"env_remove":["OLD"],"subdomain":"shop","framework":"node","build_command":"b",)"
               R"("start_command":"s","root_dir":"r","dockerfile_path":"d","build_context":"c","branch":"main",)"
               R"("registry_username":" me ","registry_token":"t"})",
       .requests =
           {getServices,
            R"(PATCH /api/services/s1 {"auto_deploy":false,"branch":"main","build_command":"b","build_context":"c",)"
            R"("dockerfile_path":"d","env_remove":["OLD"],"env_updates":{"K":"v"},"framework":"node","image":"nginx:2",)"
            R"("registry_password":"t","registry_username":"me","root_dir":"r","start_command":"s","subdomain":"shop",)"
            R"("watch_paths":["src/**"]})"},
       .result = "{}"},
      {.name = "update service, port and user without token",
       .tool = "zelmor_update_service",
       .args = R"({"service":"web","port":3000,"registry_username":"me"})",
       .requests = {getServices, R"(PATCH /api/services/s1 {"internal_port":3000,"registry_username":"me"})"},
       .result = "{}"},
      {.name = "update service, nothing given",
       .tool = "zelmor_update_service",
       .args = R"({"service":"web","registry_token":"t","port":0})",
       .requests = {getServices},
       .result = "nothing to update",
       .isError = true},
      {.name = "update unknown service",
       .tool = "zelmor_update_service",
       .args = R"({"service":"nope"})",
       .requests = {getServices},
       .result = R"(service "nope" not found)",
       .isError = true},
      {.name = "start",
       .tool = "zelmor_service_lifecycle",
       .args = R"({"service":"web","action":"start"})",
       .requests = {getServices, "POST /api/services/s1/start"},
       .result = "{}"},
      {.name = "stop by id",
       .tool = "zelmor_service_lifecycle",
       .args = R"({"service":"s1","action":"stop"})",
       .requests = {getServices, "POST /api/services/s1/stop"},
       .result = "{}"},
      {.name = "restart",
       .tool = "zelmor_service_lifecycle",
       .args = R"({"service":"web","action":"restart"})",
       .requests = {getServices, "POST /api/services/s1/restart"},
       .result = "{}"},
      {.name = "suspend, id that needs escaping",
       .tool = "zelmor_suspend_service",
       .args = R"({"service":"db","confirm":true})",
       .requests = {getServices, "POST /api/services/s%2F2/suspend"},
       .result = "{}"},
      {.name = "resume",
       .tool = "zelmor_resume_service",
       .args = R"({"service":"web"})",
       .requests = {getServices, "POST /api/services/s1/resume"},
       .result = "{}"},
      {.name = "resume refused",
       .tool = "zelmor_resume_service",
       .args = R"({"service":"worker"})",
       .requests = {getServices, "POST /api/services/s3/resume"},
       .result = "resume failed (HTTP 500)",
       .isError = true},
      {.name = "resume, service slug is not trimmed",
       .tool = "zelmor_resume_service",
       .args = R"({"service":" web"})",
       .requests = {getServices},
       .result = R"(service " web" not found)",
       .isError = true},
      {.name = "delete service",
       .tool = "zelmor_delete_service",
       .args = R"({"service":"web","confirm":true})",
       .requests = {getServices, "DELETE /api/services/s1"},
       .result = "{}"},
  };

  // Every case runs against a platform first scripted by scriptPlatform, then changed by the
  // case's setup.
  runToolCases(cases, scriptPlatform);
}

// ---- the tools that build their own results ---------------------------------------------------

std::string callOK(const FakePlatform& fp, const std::string& tool, const std::string& args) {
  // Each call starts a fresh session against whatever routes fp holds at that moment.
  auto s = startMcpSession(fp);
  // An empty return then fails the caller's comparison with the expected text.
  if (!s) return "";
  auto o = callToolText(*s->driver, tool, args);
  // A protocol error and a tool error each fail the test, but the text is still returned so the
  // caller's comparison shows it.
  EXPECT_EQ(o.protocolError, "");
  EXPECT_FALSE(o.isError) << o.text;
  return o.text;
}

TEST(Mcp, WhoamiSummarisesTheServices) {
  {
    FakePlatform fp;
    scriptPlatform(fp);
    // by_status keys are sorted, and db's empty status is counted as unknown. Items keep slug,
    // status and kind, with url only when it is non-empty.
    EXPECT_EQ(
        callOK(fp, "zelmor_whoami", "{}"),
        R"({"email":"ana@example.com","services":{"total":3,"by_status":{"failed":1,"running":1,"unknown":1},)"
        R"("running":1,"items":[{"slug":"web","status":"running","kind":"app","url":"https://web.zelmor.example"},)"
        R"({"slug":"db","status":"unknown","kind":"postgres"},{"slug":"worker","status":"failed","kind":"app"}]}})");
    // The account is read before the services.
    EXPECT_EQ(sentRequests(fp), (std::vector<std::string>{"GET /api/auth/me", "GET /api/services"}));
  }
  {
    SCOPED_TRACE("30 services");
    FakePlatform fp;
    scriptPlatform(fp);
    Value rows = Value::array();
    // Thirty rows with every third one running: indices 0, 3 and so on up to 27 give 10 running
    // and 20 stopped.
    for (int i = 0; i < 30; ++i)
      rows.push_back(
          {{"slug", "svc" + std::to_string(i)}, {"status", i % 3 == 0 ? "running" : "stopped"}, {"kind", "app"}});
    // This reply replaces the scripted services listing.
    fp.on("GET", "/api/services", Reply::json(200, rows));
    auto text = callOK(fp, "zelmor_whoami", "{}");
    auto v = json::parse(text);
    ASSERT_TRUE(v) << text;
    const Value& sum = (*v)["services"];
    EXPECT_EQ(sum["total"], 30);
    EXPECT_EQ(json::dump(sum["by_status"]), R"({"running":10,"stopped":20})");
    EXPECT_EQ(sum["running"], 10);
    // Items stop at 25 while total and the counts cover all 30, and truncated is set.
    ASSERT_EQ(sum["items"].size(), 25u);
    EXPECT_EQ(sum["items"][0]["slug"], "svc0");
    EXPECT_EQ(sum["items"][24]["slug"], "svc24");
    EXPECT_EQ(sum["truncated"], true);
  }
  {
    SCOPED_TRACE("no services");
    FakePlatform fp;
    scriptPlatform(fp);
    fp.on("GET", "/api/services", {200, "[]"});
    // With no services the counts are zero, by_status is {}, items is null, and no truncated key
    // appears.
    EXPECT_EQ(callOK(fp, "zelmor_whoami", "{}"),
              R"({"email":"ana@example.com","services":{"total":0,"by_status":{},"running":0,"items":null}})");
  }
  {
    SCOPED_TRACE("service list fails");
    FakePlatform fp;
    scriptPlatform(fp);
    // A failed services listing does not fail whoami: the email is kept, and services is replaced
    // by services_note carrying the platform's error.
    fp.on("GET", "/api/services", {503, R"({"error":"down"})"});
    EXPECT_EQ(callOK(fp, "zelmor_whoami", "{}"),
              R"re({"email":"ana@example.com","services_note":"service summary unavailable: down (HTTP 503)"})re");
  }
  {
    SCOPED_TRACE("account fails");
    FakePlatform fp;
    scriptPlatform(fp);
    // A failed account read is a tool error, and the services are never fetched.
    fp.on("GET", "/api/auth/me", {401, R"({"error":"invalid token"})"});
    auto s = startMcpSession(fp);
    ASSERT_TRUE(s);
    auto o = callToolText(*s->driver, "zelmor_whoami", "{}");
    EXPECT_TRUE(o.isError);
    EXPECT_EQ(o.text, "invalid token (HTTP 401)");
    EXPECT_EQ(sentRequests(fp), std::vector<std::string>{"GET /api/auth/me"});
  }
}

TEST(Mcp, GetServiceRedactsBuildsTheInternalAddressAndAddsStats) {
  {
    FakePlatform fp;
    scriptPlatform(fp);
    // This reply carries fields the result does not keep as sent: its slug, its internal_address,
    // and its running and cpu_perc are all replaced.
    fp.on(
        "GET", "/api/services/s1",
        {200,
         R"({"id":"s1","slug":"from-reply","status":"running","url":"https://web.zelmor.example","image":"nginx:1",)"
         R"("env":{"DATABASE_URL":"postgres://db/app","PORT":"8080","REDIS_URL":"redis://:pw@cache:6379",)"
         R"("UPSTREAM":"postgres://u:p w@host:notaport/db","HOME_URL":"https://example.com/a@b","api_token ":"t0k",)"
         R"("NAME":"a&b"},"tcp_endpoint":{"host":"tcp.zelmor.example","port":31000},)"
         R"("private_name":" web-int ","internal_port":8080,"peers":["db","worker"],"internal_address":{"host":"bogus"},)"
         R"("running":false,"cpu_perc":"9%"})"});
    // The stats reply supplies running, cpu_perc and mem_usage, overriding the detail's
    // running:false and 9%.
    fp.on("GET", "/api/services/s1/stats", {200, R"({"running":true,"cpu_perc":"1.5%","mem_usage":"64MiB / 512MiB"})"});
    // The slug comes from the resolved reference. DATABASE_URL, REDIS_URL, UPSTREAM and the
    // api_token key are redacted, while PORT, NAME and HOME_URL stay, with keys sorted. The stats
    // follow, then internal_address rebuilt from the trimmed private_name and internal_port, with
    // the peers and the note.
    EXPECT_EQ(
        callOK(fp, "zelmor_get_service", R"({"service":"web"})"),
        R"({"slug":"web","env":{"DATABASE_URL":"[redacted]","HOME_URL":"https://example.com/a@b",)"
        R"("NAME":"a\u0026b","PORT":"8080","REDIS_URL":"[redacted]","UPSTREAM":"[redacted]","api_token ":"[redacted]"},)"
        R"("status":"running","url":"https://web.zelmor.example","image":"nginx:1",)"
        R"("tcp_endpoint":{"host":"tcp.zelmor.example","port":31000},"running":true,"cpu_perc":"1.5%",)"
        R"("mem_usage":"64MiB / 512MiB","internal_address":{"host":"web-int","port":8080,)"
        R"("url":"http://web-int:8080","peers":["db","worker"],"note":)" +
            json::dump(Value(kNote)) + "}}");
    // Three requests go out in order: the lookup, the detail, then the stats.
    EXPECT_EQ(sentRequests(fp),
              (std::vector<std::string>{"GET /api/services", "GET /api/services/s1", "GET /api/services/s1/stats"}));
  }
  {
    SCOPED_TRACE("stats fail, port 0, no peers, null env");
    FakePlatform fp;
    scriptPlatform(fp);
    // No stats route is scripted for this id, so the stats call fails and the reply's own running
    // and cpu_perc are kept.
    fp.on("GET", "/api/services/s%2F2",
          {200, R"({"slug":"db","status":"stopped","image":"postgres:16","env":null,"private_name":"db-int",)"
                R"("internal_port":0,"running":true,"cpu_perc":"3%"})"});
    // A null env becomes {} and a missing url becomes "". A zero port leaves port and url out of
    // internal_address, and missing peers become [].
    EXPECT_EQ(
        callOK(fp, "zelmor_get_service", R"({"service":"db"})"),
        R"({"slug":"db","env":{},"status":"stopped","url":"","image":"postgres:16","running":true,"cpu_perc":"3%",)"
        R"("internal_address":{"host":"db-int","peers":[],"note":)" +
            json::dump(Value(kNote)) + "}}");
    // The stats request is still sent, with the id escaped, even though it fails.
    EXPECT_EQ(sentRequests(fp), (std::vector<std::string>{"GET /api/services", "GET /api/services/s%2F2",
                                                          "GET /api/services/s%2F2/stats"}));
  }
  {
    SCOPED_TRACE("no private name, idle stats");
    FakePlatform fp;
    scriptPlatform(fp);
    // A blank private name gives no internal_address at all. The slug comes from the lookup, since
    // this reply has none.
    fp.on("GET", "/api/services/s3",
          {200, R"({"status":"failed","image":"w:1","private_name":"  ","internal_port":80})"});
    // Stats that report not running with empty figures add nothing: the result has no running,
    // cpu_perc or mem_usage.
    fp.on("GET", "/api/services/s3/stats", {200, R"({"running":false,"cpu_perc":"","mem_usage":""})"});
    EXPECT_EQ(callOK(fp, "zelmor_get_service", R"({"service":"worker"})"),
              R"({"slug":"worker","env":{},"status":"failed","url":"","image":"w:1"})");
  }
  {
    SCOPED_TRACE("the service itself fails");
    FakePlatform fp;
    scriptPlatform(fp);
    // A failed detail request becomes the tool's error, and the stats are never requested.
    fp.on("GET", "/api/services/s1", {404, R"({"error":"service gone"})"});
    auto s = startMcpSession(fp);
    ASSERT_TRUE(s);
    auto o = callToolText(*s->driver, "zelmor_get_service", R"({"service":"web"})");
    EXPECT_TRUE(o.isError);
    EXPECT_EQ(o.text, "service gone (HTTP 404)");
    EXPECT_EQ(sentRequests(fp), (std::vector<std::string>{"GET /api/services", "GET /api/services/s1"}));
  }
}

}  // namespace
}  // namespace zelmor::testsupport
