// The requests of the project, environment, account, token and ticket operations as they go
// out: method, encoded path and query, and the body's exact bytes (key order, the keys left out
// when empty and the ones sent empty on purpose).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/account.hpp"
#include "api/projects.hpp"
#include "api/tickets.hpp"
#include "support/fake_platform.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::api {
namespace {

using testsupport::errorOf;
using testsupport::FakePlatform;

// One expected request: call performs the operation on the given client and returns its error, and
// method, target and body are what the fake must then have received.
struct RequestCase {
  std::string name;
  // The call yields only an Error, so operations that return a value are wrapped in errorOf to
  // keep just their error.
  std::function<Error(const client&)> call;
  std::string method, target, body;  // body "": sent without one
};

// Runs each call against a platform that answers its request with 200 null, and checks the
// one request it made.
void expectRequests(const std::vector<RequestCase>& cases) {
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh fake per case keeps each case's requests apart, so the list read below holds this
    // call's requests alone.
    FakePlatform fp;
    // Only the expected method and target are scripted; a request anywhere else gets the fake's
    // unscripted 404 and fails the EXPECT_FALSE below.
    fp.on(k.method, k.target, {200, "null"});
    const client c(fp.url(), "tok");
    Error err = k.call(c);
    EXPECT_FALSE(err) << err.message();
    const auto reqs = fp.requests();
    // Exactly one request: an operation that sent a second one, or a lookup before its own
    // request, fails here.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, k.method);
    EXPECT_EQ(reqs[0].target, k.target);
    EXPECT_EQ(reqs[0].body, k.body);
    // Content-Type is application/json exactly when a body goes out; a bodiless request has no
    // Content-Type value at all.
    EXPECT_EQ(reqs[0].header("Content-Type"), k.body.empty() ? "" : "application/json");
  }
}

TEST(ProjectRequests, PathsAndBodies) {
  expectRequests({
      {"a project's name and description are both always sent",
       [&](const client& c) { return errorOf(createProject(c, {.Description = "", .Name = " New "})); }, "POST",
       "/api/projects", R"({"description":"","name":" New "})"},
      {"an update sends the same two keys",
       [](const client& c) { return updateProject(c, "p/1", {.Description = "<b>", .Name = "x"}); }, "PATCH",
       "/api/projects/p%2F1", R"({"description":"\u003cb\u003e","name":"x"})"},
      {"a delete has no body", [](const client& c) { return deleteProject(c, "p 1"); }, "DELETE", "/api/projects/p%201",
       ""},
      {"a new environment without values asks for the defaults, auto_deploy false included",
       [&](const client& c) { return errorOf(createEnvironment(c, "p1", {.AutoDeploy = false})); }, "POST",
       "/api/projects/p1/environments", R"({"auto_deploy":false})"},
      {"a new environment's values go in key order",
       [&](const client& c) {
         // Keys go out in alphabetical order and text as given: the leading space of the name and
         // the non-ASCII branch are neither trimmed nor escaped.
         return errorOf(createEnvironment(
             c, "p1", {.AutoDeploy = true, .Name = " qa", .SourceBranch = "feature/ü", .Type = "preview"}));
       },
       "POST", "/api/projects/p1/environments",
       R"({"auto_deploy":true,"name":" qa","source_branch":"feature/ü","type":"preview"})"},
      {"an environment update sends every key, an empty branch too",
       [](const client& c) { return updateEnvironment(c, "e 2", {.AutoDeploy = false, .Name = "qa"}); }, "PATCH",
       "/api/environments/e%202", R"({"auto_deploy":false,"name":"qa","source_branch":""})"},
  });
}

// Login and token bodies: an unlimited token leaves project_id and spend_cap_toman out entirely, a
// limited one sends both, and the cap keeps its fraction.
TEST(AccountRequests, LoginAndTokenBodies) {
  expectRequests({
      {"password login",
       [](const client& c) {
         // The quote inside the password is escaped as \" in the body.
         return errorOf(passwordLogin(c, {.Identifier = "a@b.example", .Name = "host", .Password = R"(p"w)"}));
       },
       "POST", "/api/auth/cli/login", R"({"identifier":"a@b.example","name":"host","password":"p\"w"})"},
      {"device login start", [](const client& c) { return errorOf(startDeviceLogin(c, {.Name = "host"})); }, "POST",
       "/api/auth/cli/device", R"({"name":"host"})"},
      {"device login poll", [](const client& c) { return errorOf(readDeviceLogin(c, {.DeviceCode = "dc-7"})); }, "POST",
       "/api/auth/cli/device/token", R"({"device_code":"dc-7"})"},
      {"an unlimited token names no project and no cap",
       [](const client& c) { return errorOf(createToken(c, {.Name = "agent", .Scope = "full"})); }, "POST",
       "/api/cli-tokens", R"({"name":"agent","scope":"full"})"},
      {"a limited token sends its project even when the id is empty, and its cap",
       [](const client& c) {
         // ProjectID set to an empty string is still sent, so the body tells a field that was
         // given from one that was not, rather than testing it for emptiness.
         return errorOf(createToken(c, {.Name = "ci", .ProjectID = "", .Scope = "read", .SpendCapToman = 1500.5}));
       },
       "POST", "/api/cli-tokens", R"({"name":"ci","project_id":"","scope":"read","spend_cap_toman":1500.5})"},
      {"a revoked token's id is one segment", [](const client& c) { return revokeToken(c, "t/9"); }, "DELETE",
       "/api/cli-tokens/t%2F9", ""},
  });
}

// Filters become a query only when given, ordered by key name, department before status; a space
// is encoded as + and & as %26, and no filter means no question mark at all.
TEST(TicketRequests, QueryAndBodies) {
  expectRequests({
      {"no filter, no query", [&](const client& c) { return errorOf(listTickets(c, {})); }, "GET", "/api/tickets", ""},
      {"filters ordered by name and escaped",
       [&](const client& c) { return errorOf(listTickets(c, {.status = "on hold&x", .department = "billing"})); },
       "GET", "/api/tickets?department=billing&status=on+hold%26x", ""},
      {"one filter alone", [&](const client& c) { return errorOf(listTickets(c, {.department = "sales"})); }, "GET",
       "/api/tickets?department=sales", ""},
      {"a ticket about no service: empty department and priority are still sent",
       [&](const client& c) { return errorOf(createTicket(c, {.Message = "m", .Subject = "s"})); }, "POST",
       "/api/tickets", R"({"department":"","message":"m","priority":"","subject":"s"})"},
      {"a ticket about a service",
       [&](const client& c) {
         // The service fields are left out when not given, as the case before shows, while
         // department and priority always go, empty or not.
         return errorOf(createTicket(c, {.Department = "technical",
                                         .Message = "down",
                                         .Priority = "high",
                                         .ServiceID = "s1",
                                         .ServiceType = "service",
                                         .Subject = "web"}));
       },
       "POST", "/api/tickets",
       R"({"department":"technical","message":"down","priority":"high","service_id":"s1",)"
       R"("service_type":"service","subject":"web"})"},
      {"a reply", [](const client& c) { return replyToTicket(c, "t 1", {.Message = "thanks"}); }, "POST",
       "/api/tickets/t%201/reply", R"({"message":"thanks"})"},
      {"closing sends no body", [](const client& c) { return closeTicket(c, "t1"); }, "POST", "/api/tickets/t1/close",
       ""},
  });
}

// Each of these ids would land in a path; an empty one or ".." is refused with a fixed message
// instead of being sent.
TEST(ResourceRequests, IdsThatCannotBeASegmentAreRefusedWithoutARequest) {
  FakePlatform fp;
  const client c(fp.url(), "tok");
  const std::string dots = R"("..")" + std::string(" cannot be used as an identifier in a request path");
  const std::string empty = "an empty identifier cannot be used in a request path";
  struct Case {
    std::string name;
    std::function<Error()> call;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"project", [&] { return errorOf(getProject<projectDetail>(c, "..")); }, dots},
      {"project delete", [&] { return deleteProject(c, ""); }, empty},
      {"environment", [&] { return deleteEnvironment(c, ".."); }, dots},
      {"token", [&] { return revokeToken(c, ""); }, empty},
      {"ticket", [&] { return errorOf(getTicket(c, "..")); }, dots},
      {"ticket reply", [&] { return replyToTicket(c, "", {.Message = "m"}); }, empty},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Every case must fail, and with exactly the refusal text, not with some error from the fake.
    Error err = k.call();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), k.want);
  }
  // The fake saw nothing, so every refusal happened before a request was built.
  EXPECT_TRUE(fp.requests().empty());
}

// A 409 on delete keeps the platform's text and status and appends a hint about what to remove
// first, while the apiError inside still carries the status.
TEST(ProjectRequests, ARefusedDeleteSaysWhatToRemoveFirst) {
  FakePlatform fp;
  fp.on("DELETE", "/api/projects/p1", {409, R"({"error":"project has services"})"});
  const client c(fp.url(), "tok");
  Error err = deleteProject(c, "p1");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "project has services (HTTP 409) (remove the project's services and resources first)");
  ASSERT_NE(err.find<apiError>(), nullptr);
  EXPECT_EQ(err.find<apiError>()->status, 409);
}

}  // namespace
}  // namespace zelmor::api
