// The support ticket tools end to end: the real `zelmor mcp` against the fake platform. The
// confirmation and argument checks come first and send nothing; then each call is checked for
// the requests it sends, in order, and the exact result it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/mcp_session.hpp"

namespace zelmor::testsupport {
namespace {

using json::Value;

// ---- the platform --------------------------------------------------------------------------

const std::string kServices = R"([{"id":"s1","name":"Web","slug":"web","image":"nginx:1","status":"running"},)"
                              R"({"id":"s/2","name":"DB","slug":"db","image":"postgres:16","status":"running"}])";

// The first ticket has nothing the tool escapes or drops, so the list and get results splice it in
// unchanged, and its "service" key stays in the output.
const std::string kTicket1 =
    R"({"id":"t1","subject":"Node down","status":"answered","department":"technical","priority":"high",)"
    R"("last_replied_by":"support","reply_count":2,"preview":"We are looking","service":"web",)"
    R"("created_at":"2025-03-01T10:00:00Z","updated_at":"2025-03-01T11:00:00Z"})";
// This is the platform's raw reply. Every result that includes this ticket expects kTicket2Out
// instead, and that is how the list and get cases check the escaping.
const std::string kTicket2 =
    R"({"id":"t2","subject":"Invoice","status":"open","department":"billing","priority":"normal",)"
    R"("last_replied_by":"user","reply_count":0,"preview":"Why <twice> & more","created_at":"2025-02-01T10:00:00Z",)"
    R"("updated_at":"2025-02-01T10:00:00Z"})";
// The second ticket as the tool writes it: no "service" key, "<", ">" and "&" escaped.
const std::string kTicket2Out =
    R"({"id":"t2","subject":"Invoice","status":"open","department":"billing","priority":"normal",)"
    R"("last_replied_by":"user","reply_count":0,"preview":"Why \u003ctwice\u003e \u0026 more",)"
    R"("created_at":"2025-02-01T10:00:00Z","updated_at":"2025-02-01T10:00:00Z"})";

// The create result ends with this note, after the platform's id, department and priority. The
// platform's "status" is left out of the result.
const std::string kCreatedNote =
    R"("note":"Ticket opened. Zelmor support replies in the thread; read it with zelmor_get_ticket.")";

// These are the default routes for every case here. A case's setup registers a route on the same
// method and path to answer differently, as the failure cases do for listing, create, reply and
// close.
void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/services", {200, kServices});
  fp.on("GET", "/api/tickets", {200, "[" + kTicket1 + "," + kTicket2 + "]"});
  // The thread covers each way an author can appear. user_id "u1" and "" come back as from_support
  // false; null (r2) and a missing user_id (r3) come back true. Neither user_id nor r3's
  // "internal" flag appears in the result.
  fp.on(
      "GET", "/api/tickets/t1",
      {200, R"({"ticket":)" + kTicket1 +
                R"(,"replies":[{"id":"r1","user_id":"u1","message":"It is down","created_at":"2025-03-01T10:00:00Z"},)"
                R"({"id":"r2","user_id":null,"message":"We are looking","created_at":"2025-03-01T11:00:00Z"},)"
                R"({"id":"r3","message":"Fixed","created_at":"2025-03-01T12:00:00Z","internal":true},)"
                R"({"id":"r4","user_id":"","message":"Thanks","created_at":"2025-03-01T13:00:00Z"}]})"});
  // A null replies field is expected back as an empty array, not as null.
  fp.on("GET", "/api/tickets/t2", {200, R"({"ticket":)" + kTicket2 + R"(,"replies":null})"});
  // Answers 201 with the new ticket. When department and priority are left out, the tool still
  // sends them as empty strings, and the body's keys go in sorted order.
  fp.on("POST", "/api/tickets", {201, R"({"id":"t9","department":"general","priority":"normal","status":"open"})"});
  // Neither this reply id nor the closed status below is passed on: the reply and close tools both
  // answer {}.
  fp.on("POST", "/api/tickets/t1/reply", {200, R"({"id":"r5"})"});
  fp.on("POST", "/api/tickets/t1/close", {200, R"({"status":"closed"})"});
}

// ---- checks before any request -------------------------------------------------------------

TEST(McpSupport, ConfirmationAndArgumentsAreCheckedFirst) {
  FakePlatform fp;
  scriptPlatform(fp);
  expectRefusedWithoutRequests(
      fp,
      {
          // The confirmation wins over every other check.
          {"zelmor_create_ticket", R"({"subject":" ","message":"","confirm":false,"service":"nope"})",
           "confirm must be true: opening a ticket contacts Zelmor support staff"},
          {"zelmor_create_ticket", R"({"subject":"Help","message":"Down","confirm":false})",
           "confirm must be true: opening a ticket contacts Zelmor support staff"},
          {"zelmor_reply_ticket", R"({"ticket":"","message":"","confirm":false})",
           "confirm must be true: replying contacts Zelmor support staff"},
          // Then the tools' own checks, after trimming.
          {"zelmor_create_ticket", R"({"subject":"Help","message":" \n\t ","confirm":true,"service":"nope"})",
           "subject and message are both required"},
          {"zelmor_create_ticket", R"({"subject":"\u3000","message":"Down","confirm":true})",
           "subject and message are both required"},
          {"zelmor_reply_ticket", R"({"ticket":" ","message":"hi","confirm":true})",
           "ticket and message are both required"},
          {"zelmor_reply_ticket", R"({"ticket":"t1","message":"  ","confirm":true})",
           "ticket and message are both required"},
          {"zelmor_get_ticket", R"({"ticket":"  "})", "ticket is required"},
          {"zelmor_close_ticket", R"({"ticket":""})", "ticket is required"},
          // What the library refuses before any handler runs.
          {"zelmor_create_ticket", R"({"subject":"Help","message":"Down"})",
           R"(validating "arguments": missing required property "confirm")"},
          {"zelmor_reply_ticket", R"({"ticket":"t1","message":"hi","confirm":"yes"})",
           R"(validating "arguments": /confirm: got string, want boolean)"},
          {"zelmor_close_ticket", R"({"ticket":"t1","confirm":true})",
           R"(validating "arguments": unexpected property "confirm")"},
          {"zelmor_get_ticket", "{}", R"(validating "arguments": missing required property "ticket")"},
          {"zelmor_list_tickets", R"({"status":1})", R"(validating "arguments": /status: got integer, want string)"},
      });
}

TEST(McpSupport, ListingShowsAnnotationsAndConfirmFields) {
  FakePlatform fp;
  // No routes are scripted, because the server answers the listing on its own.
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  // Keying by tool name lets each tool's annotations and schemas be looked up directly.
  std::map<std::string, Value> byName = listedTools(*s->driver);

  // The two read tools carry only readOnlyHint. Every ticket write, close included, is marked
  // non-destructive.
  const std::map<std::string, std::string> annotations = {
      {"zelmor_list_tickets", R"({"readOnlyHint":true})"},      {"zelmor_get_ticket", R"({"readOnlyHint":true})"},
      {"zelmor_create_ticket", R"({"destructiveHint":false})"}, {"zelmor_reply_ticket", R"({"destructiveHint":false})"},
      {"zelmor_close_ticket", R"({"destructiveHint":false})"},
  };
  for (const auto& [name, kind] : annotations) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(byName.count(name));
    EXPECT_EQ(json::dump(byName[name]["annotations"]), kind);
    const Value& in = byName[name]["inputSchema"];
    // Only create and reply contact support staff, so only their schemas carry confirm; close does
    // not.
    const bool guarded = name == "zelmor_create_ticket" || name == "zelmor_reply_ticket";
    EXPECT_EQ(in["properties"].contains("confirm"), guarded);
    if (guarded) {
      // rfind with position 0 can only match at the start, so this checks that the description
      // begins with "must be true".
      EXPECT_EQ(in["properties"]["confirm"]["description"].get<std::string>().rfind("must be true", 0), 0u);
      // confirm must also be listed as required, which is why leaving it out is a schema error
      // rather than a handler refusal.
      EXPECT_NE(std::find(in["required"].begin(), in["required"].end(), "confirm"), in["required"].end());
    }
  }
  // The required list keeps declaration order: subject, then message, then confirm.
  EXPECT_EQ(json::dump(byName["zelmor_create_ticket"]["inputSchema"]["required"]),
            R"(["subject","message","confirm"])");
  // get_ticket's whole schema is compared byte for byte: one string property, and no extra keys
  // allowed.
  EXPECT_EQ(
      json::dump(byName["zelmor_get_ticket"]["inputSchema"]),
      R"({"type":"object","properties":{"ticket":{"type":"string","description":"ticket id from zelmor_list_tickets"}},)"
      R"("required":["ticket"],"additionalProperties":false})");
  // Both list filters are optional, so the required entry dumps as null.
  EXPECT_EQ(json::dump(byName["zelmor_list_tickets"]["inputSchema"]["required"]), "null");
}

// ---- the calls -----------------------------------------------------------------------------

TEST(McpSupport, Tools) {
  // This bare listing request is expected whenever no filter survives trimming.
  const std::string list = "GET /api/tickets";
  // Sent only when create names a non-blank service. " db " is trimmed and found by slug, then its
  // id "s/2" goes unescaped in the body with service_type "service". A blank service sends neither
  // the lookup nor any service field.
  const std::string services = "GET /api/services";
  // The expected create result is the platform's 201 reply without its status, followed by the
  // note.
  const std::string created = R"({"id":"t9","department":"general","priority":"normal",)" + kCreatedNote + "}";

  // Each case gives the tool, its arguments, the requests it must send in order and its exact
  // text. Setup, when present, adds or replaces routes before the call.
  const std::vector<ToolCase> cases = {
      // list
      {.name = "list",
       .tool = "zelmor_list_tickets",
       .args = "{}",
       .requests = {list},
       .result = R"({"tickets":[)" + kTicket1 + "," + kTicket2Out + "]}"},
      {.name = "list by status",
       .tool = "zelmor_list_tickets",
       .args = R"({"status":" Open "})",
       .requests = {"GET /api/tickets?status=open"},
       .result = R"({"tickets":[)" + kTicket2Out + "]}",
       .setup =
           [](FakePlatform& fp) {
             // The filter " Open " is trimmed and lowercased to open before it goes into the
             // query.
             fp.on("GET", "/api/tickets?status=open", {200, "[" + kTicket2 + "]"});
           }},
      {.name = "list by both, department first",
       .tool = "zelmor_list_tickets",
       .args = R"({"status":"closed","department":"Billing"})",
       .requests = {"GET /api/tickets?department=billing&status=closed"},
       .result = R"({"tickets":[]})",
       .setup =
           [](FakePlatform& fp) {
             // Department comes before status in the query, whatever order the arguments had, and
             // "Billing" is lowercased.
             fp.on("GET", "/api/tickets?department=billing&status=closed", {200, "[]"});
           }},
      {.name = "list, blank filters",
       .tool = "zelmor_list_tickets",
       .args = R"({"status":"  ","department":"\t"})",
       .requests = {list},
       .result = R"({"tickets":[)" + kTicket1 + "," + kTicket2Out + "]}"},
      {.name = "list, filter escaped",
       .tool = "zelmor_list_tickets",
       .args = R"({"status":"On Hold&x"})",
       .requests = {"GET /api/tickets?status=on+hold%26x"},
       .result = R"({"tickets":null})",
       .setup =
           [](FakePlatform& fp) {
             // "On Hold&x" is lowercased and form-encoded: the space becomes + and & becomes %26.
             // The null body is passed through as tickets:null, unlike a null replies field.
             fp.on("GET", "/api/tickets?status=on+hold%26x", {200, "null"});
           }},
      {.name = "list fails",
       .tool = "zelmor_list_tickets",
       .args = "{}",
       .requests = {list},
       .result = "maintenance (HTTP 503)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // The reply's error field and the status code together make the tool's error text.
             fp.on("GET", "/api/tickets", {503, R"({"error":"maintenance"})"});
           }},

      // get
      {.name = "get with its thread",
       .tool = "zelmor_get_ticket",
       .args = R"({"ticket":" t1 "})",
       .requests = {"GET /api/tickets/t1"},
       .result =
           R"({"ticket":)" + kTicket1 +
           R"(,"replies":[{"id":"r1","message":"It is down","created_at":"2025-03-01T10:00:00Z","from_support":false},)"
           R"({"id":"r2","message":"We are looking","created_at":"2025-03-01T11:00:00Z","from_support":true},)"
           R"({"id":"r3","message":"Fixed","created_at":"2025-03-01T12:00:00Z","from_support":true},)"
           R"({"id":"r4","message":"Thanks","created_at":"2025-03-01T13:00:00Z","from_support":false}]})"},
      {.name = "get without replies",
       .tool = "zelmor_get_ticket",
       .args = R"({"ticket":"t2"})",
       .requests = {"GET /api/tickets/t2"},
       .result = R"({"ticket":)" + kTicket2Out + R"(,"replies":[]})"},
      {.name = "get, id kept to one path segment",
       .tool = "zelmor_get_ticket",
       .args = R"({"ticket":"../t1"})",
       .requests = {"GET /api/tickets/..%2Ft1"},
       .result = R"({"ticket":)" + kTicket2Out + R"(,"replies":[]})",
       .setup =
           [](FakePlatform& fp) {
             // The id "../t1" is escaped into the single segment ..%2Ft1, so it cannot reach
             // another path. This reply has no replies key, which the tool also turns into [].
             fp.on("GET", "/api/tickets/..%2Ft1", {200, R"({"ticket":)" + kTicket2 + "}"});
           }},
      {.name = "get unknown",
       .tool = "zelmor_get_ticket",
       .args = R"({"ticket":"t7"})",
       .requests = {"GET /api/tickets/t7"},
       .result = "not found (HTTP 404)",
       .isError = true},

      // create
      {.name = "create, defaults sent empty",
       .tool = "zelmor_create_ticket",
       .args = R"({"subject":" Node down ","message":"\nweb is down\n","confirm":true})",
       .requests =
           {R"(POST /api/tickets {"department":"","message":"web is down","priority":"","subject":"Node down"})"},
       .result = created},
      {.name = "create about a service",
       .tool = "zelmor_create_ticket",
       .args = R"({"subject":"Disk","message":"full <again> & again","department":" Technical ","priority":"HIGH",)"
               R"("service":" db ","confirm":true})",
       .requests =
           {services,
            R"(POST /api/tickets {"department":"technical","message":"full \u003cagain\u003e \u0026 again","priority":"high",)"
            R"("service_id":"s/2","service_type":"service","subject":"Disk"})"},
       .result = created},
      {.name = "create, any department goes",
       .tool = "zelmor_create_ticket",
       .args =
           R"({"subject":"s","message":"m","department":"legal","priority":"urgent","service":"  ","confirm":true})",
       .requests = {R"(POST /api/tickets {"department":"legal","message":"m","priority":"urgent","subject":"s"})"},
       .result = created},
      {.name = "create about an unknown service",
       .tool = "zelmor_create_ticket",
       .args = R"({"subject":"s","message":"m","service":"nope","confirm":true})",
       .requests = {services},
       .result = R"(service "nope" not found)",
       .isError = true},
      {.name = "create refused",
       .tool = "zelmor_create_ticket",
       .args = R"({"subject":"s","message":"m","confirm":true})",
       .requests = {R"(POST /api/tickets {"department":"","message":"m","priority":"","subject":"s"})"},
       .result = "too many open tickets (HTTP 429)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // The platform's refusal becomes the error text with no ticket prefix.
             fp.on("POST", "/api/tickets", {429, R"({"error":"too many open tickets"})"});
           }},

      // reply
      {.name = "reply",
       .tool = "zelmor_reply_ticket",
       .args = R"({"ticket":" t1 ","message":" thanks! ","confirm":true})",
       .requests = {R"(POST /api/tickets/t1/reply {"message":"thanks!"})"},
       .result = "{}"},
      {.name = "reply refused",
       .tool = "zelmor_reply_ticket",
       .args = R"({"ticket":"t1","message":"ping","confirm":true})",
       .requests = {R"(POST /api/tickets/t1/reply {"message":"ping"})"},
       .result = "reply to ticket t1: ticket is locked (HTTP 409)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // Reply errors are prefixed with "reply to ticket t1: " before the platform's message
             // and status. The refusal of the id ".." is prefixed the same way and sends no
             // request at all.
             fp.on("POST", "/api/tickets/t1/reply", {409, R"({"error":"ticket is locked"})"});
           }},
      {.name = "reply to an id that names no ticket",
       .tool = "zelmor_reply_ticket",
       .args = R"({"ticket":"..","message":"x","confirm":true})",
       .requests = {},
       .result = R"(reply to ticket ..: ".." cannot be used as an identifier in a request path)",
       .isError = true},

      // close
      {.name = "close",
       .tool = "zelmor_close_ticket",
       .args = R"({"ticket":"t1"})",
       .requests = {"POST /api/tickets/t1/close"},
       .result = "{}"},
      {.name = "close refused",
       .tool = "zelmor_close_ticket",
       .args = R"({"ticket":"t1"})",
       .requests = {"POST /api/tickets/t1/close"},
       .result = "already closed (HTTP 409)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // Close errors carry no ticket prefix, unlike reply errors.
             fp.on("POST", "/api/tickets/t1/close", {409, R"({"error":"already closed"})"});
           }},
  };
  // Every case runs against a platform first scripted by scriptPlatform, then changed by the
  // case's setup.
  runToolCases(cases, scriptPlatform);
}

}  // namespace
}  // namespace zelmor::testsupport
