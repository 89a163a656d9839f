// `zelmor mcp` end to end for the log, exec, build, release and rollback tools: the real binary
// over raw JSON-RPC against the fake platform. Checks the requests each tool sends (the log
// query, the exec and rollback bodies, the release it picks) and that the platform's replies
// come back unchanged, failures inside a successful reply included.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/mcp_session.hpp"

namespace zelmor::testsupport {
namespace {

using json::Value;

// ---- the platform the tools talk to --------------------------------------------------------

const std::string kServices =
    R"([{"id":"s1","name":"Web","slug":"web","image":"nginx:1","status":"running","private":false,"url":""},)"
    R"({"id":"s/2","name":"Odd","slug":"odd","image":"x:1","status":"failed","private":false,"url":""}])";

// Two builds, newest first: b2 has start and finish times and b1 has neither. The list tool is
// expected to return this array verbatim inside {"builds":...}, so the absent timestamps must stay
// absent rather than appear as empty strings.
const std::string kBuilds =
    R"([{"id":"b2","commit_sha":"abc","builder":"nixpacks","status":"failed","source_type":"upload","created_at":"2024-05-02T10:00:00Z",)"
    R"("started_at":"2024-05-02T10:00:01Z","finished_at":"2024-05-02T10:01:00Z"},)"
    R"({"id":"b1","commit_sha":"","builder":"docker","status":"ready","source_type":"git","created_at":"2024-05-01T10:00:00Z"}])";

// Newest first: failed, live, failed.
const std::string kReleases =
    R"([{"id":"r3","status":"failed","build_id":"b2","commit_sha":"abc","environment":"production","created_at":"2024-05-02T10:01:00Z","has_logs":true},)"
    R"({"id":"r2","status":"live","build_id":"b1","commit_sha":"","environment":"production","created_at":"2024-05-01T10:01:00Z",)"
    R"("activated_at":"2024-05-01T10:02:00Z"},)"
    R"({"id":"r1","status":"failed","build_id":"b0","commit_sha":"","environment":"production","created_at":"2024-04-30T10:00:00Z"}])";

// The scripted log reply carries the filter counters lines_matched and lines_scanned. The
// no-filter cases expect it back unchanged, so these counters come through even when no filter was
// asked for.
const std::string kLogs =
    R"({"logs":"ERROR boom\n","status":"running","filtered":true,"lines_matched":1,"lines_scanned":200})";
// The build failure sits in error and error_code while the HTTP status is 200. The build-logs case
// expects this reply back exactly, so a failed build is reported as data, not as a tool error.
const std::string kBuildLogs =
    R"({"logs":"step 1/3\n","status":"failed","error":"npm ci failed","error_code":"build_failed"})";

// Baseline routes shared by every case in the table. A case's setup gives its own answer for one
// route. A path that is neither scripted nor set up gets the fake's unmatched answer, which these
// tests expect to surface as "not found (HTTP 404)".
void scriptPlatform(FakePlatform& fp) {
  // Every tool in the table resolves the service slug through this listing first, which is why
  // getServices leads each non-empty expected request list.
  fp.on("GET", "/api/services", {200, kServices});
  fp.on("GET", "/api/services/s1/logs", {200, kLogs});
  fp.on("POST", "/api/services/s1/exec", {200, R"({"output":"total 0\n","success":true})"});
  fp.on("GET", "/api/services/s1/builds", {200, kBuilds});
  fp.on("GET", "/api/services/s1/builds/b2/logs", {200, kBuildLogs});
  fp.on("GET", "/api/services/s1/releases", {200, kReleases});
  // Each release's log reply names its own id, so the expected result text shows which release the
  // tool picked.
  for (const char* r : {"r1", "r2", "r3"})
    fp.on("GET", std::string("/api/services/s1/releases/") + r + "/logs",
          {200, std::string(R"({"logs":"release )") + r + R"(\n","status":"failed"})"});
  // A 202 carrying an operation id; the rollback cases expect the tool result to be an empty
  // object {} whatever this body holds.
  fp.on("POST", "/api/services/s1/rollback", {202, R"({"operation_id":"op1"})"});
}

// ---- the table -----------------------------------------------------------------------------

TEST(McpLogs, ToolsSendTheirRequestsAndAnswer) {
  // The slug lookup that comes before each service-scoped call.
  const std::string getServices = "GET /api/services";
  // The release listing is expected only when the tool must choose a release itself; the case that
  // names release_id expects no listing at all.
  const std::string getReleases = "GET /api/services/s1/releases";

  // The log query is built from trimmed, normalised arguments with its keys in alphabetical order.
  // In the every-filter case, grep " conn refused " becomes grep=conn+refused, level " ERROR "
  // becomes level=error, since " 10m " becomes since=10m, invert true is sent as invert=true, and
  // tail 5000 passes as is. With no tail, or a negative one such as -1, tail=200 is sent. invert
  // false is left out of the query entirely.
  const std::vector<ToolCase> cases = {
      // logs
      {.name = "logs, no filters",
       .tool = "zelmor_get_logs",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/logs?tail=200"},
       .result = kLogs},
      {.name = "logs, every filter",
       .tool = "zelmor_get_logs",
       .args =
           R"({"service":"web","tail":5000,"since":" 10m ","grep":" conn refused ","level":" ERROR ","invert":true})",
       .requests = {getServices,
                    "GET /api/services/s1/logs?grep=conn+refused&invert=true&level=error&since=10m&tail=5000"},
       .result = kLogs},
      {.name = "logs, negative tail and invert false",
       .tool = "zelmor_get_logs",
       .args = R"({"service":"web","tail":-1,"invert":false})",
       .requests = {getServices, "GET /api/services/s1/logs?tail=200"},
       .result = kLogs},
      {.name = "logs, reply read as the record",
       .tool = "zelmor_get_logs",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/logs?tail=200"},
       .result = R"({"logs":"","status":"stopped"})",
       .setup =
           [](FakePlatform& fp) {
             // This reply has no logs field, carries filtered false and has an unknown extra
             // field. The expected result has logs as an empty string and keeps status, while
             // filtered and extra are gone, so the reply is read into a fixed record rather than
             // passed through raw.
             fp.on("GET", "/api/services/s1/logs", {200, R"({"status":"stopped","filtered":false,"extra":"x"})"});
           }},
      {.name = "logs, id that needs escaping",
       .tool = "zelmor_get_logs",
       .args = R"({"service":"odd"})",
       .requests = {getServices, "GET /api/services/s%2F2/logs?tail=200"},
       .result = R"({"logs":"","status":"failed"})",
       .setup =
           [](FakePlatform& fp) {
             // Service id "s/2" is escaped to s%2F2 so it stays one path segment. The route is
             // scripted under the escaped form because that is the exact path the fake receives.
             fp.on("GET", "/api/services/s%2F2/logs", {200, R"({"status":"failed"})"});
           }},
      {.name = "logs, platform error",
       .tool = "zelmor_get_logs",
       .args = R"({"service":"web","since":"yesterday"})",
       .requests = {getServices, "GET /api/services/s1/logs?since=yesterday&tail=200"},
       .result = "invalid since (HTTP 400)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // The platform's JSON error text is joined with the status as "invalid since (HTTP
             // 400)". The since value "yesterday" is forwarded without a local check, so the
             // rejection comes from the platform.
             fp.on("GET", "/api/services/s1/logs", {400, R"({"error":"invalid since"})"});
           }},
      {.name = "logs, unknown service",
       .tool = "zelmor_get_logs",
       .args = R"({"service":"nope"})",
       .requests = {getServices},
       .result = R"(service "nope" not found)",
       .isError = true},

      // exec
      {.name = "exec, trimmed command",
       .tool = "zelmor_exec",
       .args = R"({"service":"web","command":"  ls -la /app\n"})",
       .requests = {getServices, R"(POST /api/services/s1/exec {"command":"ls -la /app"})"},
       .result = R"({"output":"total 0\n","success":true})"},
      {.name = "exec, time limit passed unchanged",
       .tool = "zelmor_exec",
       .args = R"({"service":"web","command":"sleep 1","timeout_seconds":600})",
       .requests = {getServices, R"(POST /api/services/s1/exec {"command":"sleep 1","timeout_seconds":600})"},
       .result = R"({"output":"total 0\n","success":true})"},
      {.name = "exec, a failing command is data",
       .tool = "zelmor_exec",
       .args = R"({"service":"web","command":"false","timeout_seconds":0})",
       .requests = {getServices, R"(POST /api/services/s1/exec {"command":"false"})"},
       .result = R"({"output":"","success":false,"truncated":true,"error":"exit status 1"})",
       .setup =
           [](FakePlatform& fp) {
             // success false with an exit error still arrives with status 200, so the tool returns
             // it as an ordinary result. The same case expects timeout_seconds 0 to be dropped
             // from the request body, while 600 is sent unchanged.
             fp.on("POST", "/api/services/s1/exec",
                   {200, R"({"output":"","success":false,"truncated":true,"error":"exit status 1"})"});
           }},
      {.name = "exec, service not running",
       .tool = "zelmor_exec",
       .args = R"({"service":"web","command":"env"})",
       .requests = {getServices, R"(POST /api/services/s1/exec {"command":"env"})"},
       .result = "service is not running (HTTP 409)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // A 409 from the platform becomes the error result "service is not running (HTTP
             // 409)". The exec request is still expected to be sent.
             fp.on("POST", "/api/services/s1/exec", {409, R"({"error":"service is not running"})"});
           }},

      // builds
      {.name = "list builds",
       .tool = "zelmor_list_builds",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/builds"},
       .result = R"({"builds":)" + kBuilds + "}"},
      {.name = "list builds, empty list",
       .tool = "zelmor_list_builds",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/builds"},
       .result = R"({"builds":[]})",
       .setup =
           [](FakePlatform& fp) {
             // An empty array stays an empty array under builds, unlike the null cases that
             // follow.
             fp.on("GET", "/api/services/s1/builds", {200, "[]"});
           }},
      {.name = "list builds, null reply",
       .tool = "zelmor_list_builds",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/builds"},
       .result = R"({"builds":null})",
       .setup =
           [](FakePlatform& fp) {
             // A literal null body yields {"builds":null}, not an error and not an empty list.
             fp.on("GET", "/api/services/s1/builds", {200, "null"});
           }},
      {.name = "list builds, no body",
       .tool = "zelmor_list_builds",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/builds"},
       .result = R"({"builds":null})",
       .setup =
           [](FakePlatform& fp) {
             // An empty body with status 200 gives the same {"builds":null} as a literal null.
             fp.on("GET", "/api/services/s1/builds", {200, ""});
           }},
      {.name = "build logs",
       .tool = "zelmor_get_build_logs",
       .args = R"({"service":"web","build_id":"b2"})",
       .requests = {getServices, "GET /api/services/s1/builds/b2/logs"},
       .result = kBuildLogs},
      {.name = "build logs, id kept in its segment",
       .tool = "zelmor_get_build_logs",
       .args = R"({"service":"web","build_id":"../b2"})",
       .requests = {getServices, "GET /api/services/s1/builds/..%2Fb2/logs"},
       .result = "not found (HTTP 404)",
       .isError = true},
      {.name = "build logs, empty id",
       .tool = "zelmor_get_build_logs",
       .args = R"({"service":"web","build_id":""})",
       .requests = {getServices},
       .result = "an empty identifier cannot be used in a request path",
       .isError = true},

      // releases
      {.name = "list releases",
       .tool = "zelmor_list_releases",
       .args = R"({"service":"web"})",
       .requests = {getServices, getReleases},
       .result = R"({"releases":)" + kReleases + "}"},
      {.name = "list releases, null reply",
       .tool = "zelmor_list_releases",
       .args = R"({"service":"web"})",
       .requests = {getServices, getReleases},
       .result = R"({"releases":null})",
       .setup =
           [](FakePlatform& fp) {
             // A null release listing is wrapped as {"releases":null}, the same way as the build
             // listing.
             fp.on("GET", "/api/services/s1/releases", {200, "null"});
           }},
      {.name = "release logs of a named release, never listed",
       .tool = "zelmor_get_release_logs",
       .args = R"({"service":"web","release_id":"r2","only_failed":true})",
       .requests = {getServices, "GET /api/services/s1/releases/r2/logs"},
       .result = R"({"logs":"release r2\n","status":"failed"})"},
      {.name = "release logs of the newest",
       .tool = "zelmor_get_release_logs",
       .args = R"({"service":"web"})",
       .requests = {getServices, getReleases, "GET /api/services/s1/releases/r2/logs"},
       .result = R"({"logs":"release r2\n","status":"failed"})",
       .setup =
           [](FakePlatform& fp) {
             // In this listing the newest release is live, not failed. Without only_failed the
             // first entry (r2) is chosen, so the listing order alone decides which release is the
             // newest.
             fp.on("GET", "/api/services/s1/releases",
                   {200, R"([{"id":"r2","status":"live"},{"id":"r1","status":"failed"}])"});
           }},
      {.name = "release logs of the newest failed",
       .tool = "zelmor_get_release_logs",
       .args = R"({"service":"web","only_failed":true})",
       .requests = {getServices, getReleases, "GET /api/services/s1/releases/r3/logs"},
       .result = R"({"logs":"release r3\n","status":"failed"})"},
      {.name = "release logs, newest failed further down",
       .tool = "zelmor_get_release_logs",
       .args = R"({"service":"web","only_failed":true})",
       .requests = {getServices, getReleases, "GET /api/services/s1/releases/r1/logs"},
       .result = R"({"logs":"release r1\n","status":"failed"})",
       .setup =
           [](FakePlatform& fp) {
             // With only_failed the tool passes over entries until one has status failed. Here r2
             // is live, so r1 is chosen; with the baseline listing r3 comes first and has already
             // failed.
             fp.on("GET", "/api/services/s1/releases",
                   {200, R"([{"id":"r2","status":"live"},{"id":"r1","status":"failed"}])"});
           }},
      {.name = "release logs, no releases",
       .tool = "zelmor_get_release_logs",
       .args = R"({"service":"web"})",
       .requests = {getServices, getReleases},
       .result = "no matching release found",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // An empty listing leaves nothing to choose, so the result is "no matching release
             // found" and no log request is sent.
             fp.on("GET", "/api/services/s1/releases", {200, "[]"});
           }},
      {.name = "release logs, none failed",
       .tool = "zelmor_get_release_logs",
       .args = R"({"service":"web","only_failed":true})",
       .requests = {getServices, getReleases},
       .result = "no matching release found",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // A listing whose only release is live, asked for with only_failed, also gives "no
             // matching release found". The same message covers an empty list and a list with no
             // failed entry.
             fp.on("GET", "/api/services/s1/releases", {200, R"([{"id":"r2","status":"live"}])"});
           }},
      {.name = "release logs, listing fails",
       .tool = "zelmor_get_release_logs",
       .args = R"({"service":"web"})",
       .requests = {getServices, getReleases},
       .result = "down (HTTP 503)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // A failing listing is reported with the platform's error text and status, and no log
             // request follows it.
             fp.on("GET", "/api/services/s1/releases", {503, R"({"error":"down"})"});
           }},

      // rollback
      {.name = "rollback",
       .tool = "zelmor_rollback_service",
       .args = R"({"service":"web","build_id":"b1","confirm":true})",
       .requests = {getServices, R"(POST /api/services/s1/rollback {"build_id":"b1"})"},
       .result = "{}"},
      {.name = "rollback, a reply that is no operation is not read",
       .tool = "zelmor_rollback_service",
       .args = R"({"service":"web","build_id":"b1","confirm":true})",
       .requests = {getServices, R"(POST /api/services/s1/rollback {"build_id":"b1"})"},
       .result = "{}",
       .setup =
           [](FakePlatform& fp) {
             // A 200 body that is not JSON still yields {}, the same as the 202 case, so the
             // rollback result does not depend on the reply body.
             fp.on("POST", "/api/services/s1/rollback", {200, "not json"});
           }},
      {.name = "rollback, empty build id still sent",
       .tool = "zelmor_rollback_service",
       .args = R"({"service":"web","build_id":"","confirm":true})",
       .requests = {getServices, R"(POST /api/services/s1/rollback {"build_id":""})"},
       .result = "build_id is required (HTTP 400)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // Unlike the build-logs tool, which refuses an empty build_id before any request,
             // rollback sends it in the body. The platform's 400 then comes back as the error
             // text.
             fp.on("POST", "/api/services/s1/rollback", {400, R"({"error":"build_id is required"})"});
           }},
  };
  // Hands the table to the shared runner, with scriptPlatform as the baseline routes for every
  // case.
  runToolCases(cases, scriptPlatform);
}

// Each refusal here must happen before any request. The exec case names the unknown service "nope"
// yet expects "command is required", so the blank command (spaces and a tab) is checked before the
// service lookup. The rollback case with confirm false likewise never looks up "nope".
TEST(McpLogs, GuardsComeFirstAndSendNothing) {
  FakePlatform fp;
  scriptPlatform(fp);
  // The schema violations (a missing confirm, tail given as a string, a missing build_id) are
  // rejected with the validator's text before the tool body runs, so the platform sees no request
  // for them either.
  expectRefusedWithoutRequests(fp,
                               {
                                   {"zelmor_exec", R"({"service":"nope","command":" \t "})", "command is required"},
                                   {"zelmor_rollback_service", R"({"service":"nope","build_id":"b1","confirm":false})",
                                    "confirm must be true to roll back a service"},
                                   {"zelmor_rollback_service", R"({"service":"web","build_id":"b1"})",
                                    R"(validating "arguments": missing required property "confirm")"},
                                   {"zelmor_get_logs", R"({"service":"web","tail":"100"})",
                                    R"(validating "arguments": /tail: got string, want integer)"},
                                   {"zelmor_get_build_logs", R"({"service":"web"})",
                                    R"(validating "arguments": missing required property "build_id")"},
                               });
}

// Each tool's annotations must serialise to exactly one hint. The read tools carry readOnlyHint;
// the write tools carry destructiveHint, false for exec and true for rollback. No tool may carry a
// title.
TEST(McpLogs, ListedWithTheirAnnotations) {
  FakePlatform fp;
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  std::map<std::string, Value> byName = listedTools(*s->driver);
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"zelmor_get_logs", R"({"readOnlyHint":true})"},
      {"zelmor_exec", R"({"destructiveHint":false})"},
      {"zelmor_list_builds", R"({"readOnlyHint":true})"},
      {"zelmor_get_build_logs", R"({"readOnlyHint":true})"},
      {"zelmor_list_releases", R"({"readOnlyHint":true})"},
      {"zelmor_get_release_logs", R"({"readOnlyHint":true})"},
      {"zelmor_rollback_service", R"({"destructiveHint":true})"},
  };
  for (const auto& [name, annotations] : kinds) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(byName.count(name));
    // The annotations are compared as serialised text, so any extra field or a different hint
    // fails the match.
    EXPECT_EQ(json::dump(byName[name]["annotations"]), annotations);
    EXPECT_FALSE(byName[name].contains("title"));
  }
  // Texts with quotes, backquotes and a dash outside ASCII reach the agent intact.
  EXPECT_EQ(byName["zelmor_get_logs"]["description"],
            "Get a service's container logs, optionally filtered. Use since/grep/level to narrow to what you are "
            "actually looking for rather than reading a large tail: `level: \"error\"` for failures, `since: \"10m\"` "
            "for what happened after a deploy, `grep` for a specific string. The result reports how many lines "
            "matched out of how many were scanned, so an empty result is distinguishable from a filter that matched "
            "nothing.");
  // The escaped bytes in the expected text must arrive as the same bytes in the listed
  // description.
  EXPECT_EQ(byName["zelmor_exec"]["description"],
            "Run a one-shot command inside a running service's container and get its output \xE2\x80\x94 the way to "
            "ask the app questions logs cannot answer: what an env var actually resolves to, whether a file was "
            "built, what a migration reports. The command runs inside that container only, is time-bounded, and its "
            "output is truncated if large. The service must be running. Prefer a read-only command; anything that "
            "changes state should go through the proper tool instead.");
}

}  // namespace
}  // namespace zelmor::testsupport
