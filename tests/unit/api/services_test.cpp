// The service requests: which keys their bodies send for what is given (an update must send
// an empty text or list it was given, and nothing it was not), whether an action's reply is
// read (a domain's verify too), and the newest-build read that a deploy relies on never failing.
#include "api/services.hpp"
#include "api/addons.hpp"
#include "api/templates.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/builds.hpp"
#include "api/projects.hpp"
#include "api/variables.hpp"
#include "base/json.hpp"
#include "support/fake_platform.hpp"

namespace zelmor::api {
namespace {

using testsupport::FakePlatform;

TEST(ServiceChecks, RequiredTextsAsEachFrontEndJudgesThem) {
  const std::string msg = "both wanted";
  struct Case {
    const char* name;
    const char* image;
    Blankness judged;
    bool refused;
  } cases[] = {
      {"a", "i", Blankness::kAsTyped, false},
      {"a", "i", Blankness::kTrimmed, false},
      {"", "i", Blankness::kAsTyped, true},
      {"a", "", Blankness::kTrimmed, true},
      // Blanks count as given only when taken as typed; U+3000 is white space too.
      {" ", "i", Blankness::kAsTyped, false},
      {" ", "i", Blankness::kTrimmed, true},
      {"a", "\xE3\x80\x80\t", Blankness::kAsTyped, false},
      {"a", "\xE3\x80\x80\t", Blankness::kTrimmed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.image + (c.judged == Blankness::kTrimmed ? " trimmed" : " as typed"));
    Error e = checkNameAndImage(c.name, c.image, c.judged, msg);
    if (c.refused)
      EXPECT_EQ(e.message(), msg);
    else
      EXPECT_FALSE(e) << e.message();
  }

  for (const char* blank : {"", " \t", "\xC2\xA0"}) EXPECT_EQ(checkProjectName(blank, msg).message(), msg) << blank;
  EXPECT_FALSE(checkProjectName(" p ", msg));

  updateServiceRequest body;
  EXPECT_EQ(checkSomethingToUpdate(body, msg).message(), msg);
  // A setting given as false or empty is still something to send.
  body.AutoDeploy = false;
  EXPECT_FALSE(checkSomethingToUpdate(body, msg));
  body = {};
  body.EnvRemove = std::vector<std::string>{};
  EXPECT_FALSE(checkSomethingToUpdate(body, msg));
}

TEST(ServiceRequests, UpdateSendsExactlyWhatIsGiven) {
  struct Case {
    const char* name;
    std::function<void(updateServiceRequest&)> give;
    const char* want;
  } cases[] = {
      {"nothing given", [](updateServiceRequest&) {}, "{}"},
      {"empty texts, a zero port and false are given values",
       [](updateServiceRequest& r) {
         r.Branch = "";
         r.InternalPort = 0;
         r.AutoDeploy = false;
         r.Registry.RegistryUsername = "";
       },
       R"({"auto_deploy":false,"branch":"","internal_port":0,"registry_username":""})"},
      {"an empty watch list clears the paths",
       [](updateServiceRequest& r) { r.WatchPaths = std::vector<std::string>{}; }, R"({"watch_paths":[]})"},
      {"empty variable changes are still sent",
       [](updateServiceRequest& r) {
         r.EnvUpdates = std::map<std::string, std::string>{};
         r.EnvRemove = std::vector<std::string>{};
       },
       R"({"env_remove":[],"env_updates":{}})"},
      {"every key, in byte order",
       [](updateServiceRequest& r) {
         r.WatchPaths = std::vector<std::string>{"a/**"};
         r.Subdomain = "s";
         r.StartCommand = "run";
         r.RootDir = "app";
         r.Registry = {.RegistryPassword = "p", .RegistryUsername = "u"};
         r.InternalPort = 8080;
         r.Image = "i";
         r.Framework = "auto";
         r.EnvUpdates = std::map<std::string, std::string>{{"B", "2"}, {"A", "1"}};
         r.EnvRemove = std::vector<std::string>{"X"};
         r.Dockerfile = "Dockerfile";
         r.BuildContext = ".";
         r.BuildCommand = "make";
         r.Branch = "main";
         r.AutoDeploy = true;
       },
       R"({"auto_deploy":true,"branch":"main","build_command":"make","build_context":".",)"
       R"("dockerfile_path":"Dockerfile","env_remove":["X"],"env_updates":{"A":"1","B":"2"},"framework":"auto",)"
       R"("image":"i","internal_port":8080,"registry_password":"p","registry_username":"u","root_dir":"app",)"
       R"("start_command":"run","subdomain":"s","watch_paths":["a/**"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updateServiceRequest r;
    c.give(r);
    EXPECT_EQ(json::marshal(r), c.want);
    EXPECT_EQ(r.empty(), std::string(c.want) == "{}");
  }
}

// A new source setting is one member and one row: the update body and the create-from-source
// form both send it under the row's platform key, the form only when it is not blank.
TEST(ServiceRequests, EverySourceSettingGoesOutUnderItsRowsKey) {
  for (const auto& row : kSourceSettings<std::optional<std::string>>) {
    SCOPED_TRACE(row.platformKey);
    updateServiceRequest update;
    update.*row.member = "";
    EXPECT_EQ(json::marshal(update), std::string(R"({")") + row.platformKey + R"(":""})");
    CreateSourceServiceForm form;
    form.*row.member = "v";
    EXPECT_EQ(formFieldsOf(form)[row.platformKey], "v");
    form.*row.member = " \t";
    EXPECT_EQ(formFieldsOf(form).count(row.platformKey), 0u);
  }
}

TEST(ServiceRequests, BodiesOfCreateTemplateAndAddOns) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  } cases[] = {
      {"create: env null when not given, empty options left out",
       json::marshal(createServiceRequest{.Image = "i", .Name = "a"}),
       R"({"env":null,"image":"i","name":"a","private":false})"},
      {"create: every key, in byte order",
       json::marshal(createServiceRequest{.Env = std::map<std::string, std::string>{},
                                          .Expose = "tcp",
                                          .Image = "i",
                                          .InternalPort = 5432,
                                          .Name = "a",
                                          .Private = true,
                                          .ProjectID = "shop",
                                          .Registry = {.RegistryPassword = "p", .RegistryUsername = "u"}}),
       R"({"env":{},"expose":"tcp","image":"i","internal_port":5432,"name":"a","private":true,"project_id":"shop",)"
       R"("registry_password":"p","registry_username":"u"})"},
      {"template: no project", json::marshal(deployTemplateRequest{.Name = ""}), R"({"name":""})"},
      {"template: a project id given is sent", json::marshal(deployTemplateRequest{.Name = "db", .ProjectID = ""}),
       R"({"name":"db","project_id":""})"},
      {"add-on: name and version left to the platform", json::marshal(createAddonRequest{.Kind = "redis"}),
       R"({"kind":"redis"})"},
      {"add-on: every key", json::marshal(createAddonRequest{.Kind = "postgres", .Name = "db", .Version = "16"}),
       R"({"kind":"postgres","name":"db","version":"16"})"},
      {"binding: always a service, the prefix sent even empty", json::marshal(addonBindingRequest{.ResourceID = "s1"}),
       R"({"env_prefix":"","resource_id":"s1","resource_type":"service"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The act-only form seen as a read that found no operation, so that both forms share a table.
Result<operationResponse> acted(const Error& err) {
  if (err) return err;
  return operationResponse{};
}

// Each change has a form that only sends it and one that returns the operation carrying it
// out: only the second reads the reply, so a reply that is no operation fails that one alone.
TEST(ServiceActions, OnlyTheFormThatReturnsTheOperationReadsTheReply) {
  FakePlatform fp;
  fp.on("POST", "/api/services/s1/restart", {200, "not json"});
  fp.on("DELETE", "/api/services/s1", {200, "not json"});
  fp.on("POST", "/api/services/s1/rollback", {202, "not json"});
  fp.on("POST", "/api/services/s2/suspend", {202, R"({"operation_id":"op7"})"});
  fp.on("DELETE", "/api/services/s2", {202, R"({"operation_id":"op8"})"});
  fp.on("POST", "/api/services/s2/rollback", {202, R"({"operation_id":"op9"})"});
  client c(fp.url(), "tok");

  struct Case {
    const char* name;
    std::function<Result<operationResponse>()> call;
    const char* wantRequest;
    bool wantError;
    const char* wantOperation;
  } cases[] = {
      {"action, reply not read", [&] { return acted(runServiceAction(c, "s1", "restart")); },
       "POST /api/services/s1/restart", false, ""},
      {"action, reply read", [&] { return startServiceAction(c, "s1", "restart"); }, "POST /api/services/s1/restart",
       true, ""},
      {"action, operation read", [&] { return startServiceAction(c, "s2", "suspend"); },
       "POST /api/services/s2/suspend", false, "op7"},
      {"delete, reply not read", [&] { return acted(deleteService(c, "s1")); }, "DELETE /api/services/s1", false, ""},
      {"delete, reply read", [&] { return startServiceDeletion(c, "s1"); }, "DELETE /api/services/s1", true, ""},
      {"delete, operation read", [&] { return startServiceDeletion(c, "s2"); }, "DELETE /api/services/s2", false,
       "op8"},
      {"rollback, reply not read", [&] { return acted(rollback(c, "s1", {.BuildID = "b1"})); },
       "POST /api/services/s1/rollback", false, ""},
      {"rollback, reply read", [&] { return startRollback(c, "s1", {.BuildID = "b1"}); },
       "POST /api/services/s1/rollback", true, ""},
      {"rollback, operation read", [&] { return startRollback(c, "s2", {.BuildID = "b1"}); },
       "POST /api/services/s2/rollback", false, "op9"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fp.clearRequests();
    auto got = k.call();
    const auto sent = fp.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method + " " + sent[0].path, k.wantRequest);
    EXPECT_EQ(!got, k.wantError) << (got ? std::string() : got.error().message());
    EXPECT_EQ(got ? got->OperationID : std::string(), k.wantOperation);
  }
  // An id that names another resource is refused before any request, in either form.
  fp.clearRequests();
  EXPECT_TRUE(runServiceAction(c, "..", "start"));
  EXPECT_FALSE(startServiceAction(c, "..", "start"));
  EXPECT_TRUE(deleteService(c, "."));
  EXPECT_FALSE(startServiceDeletion(c, "."));
  EXPECT_TRUE(fp.requests().empty());
}

// A domain's verify in the same two forms: the one that only asks for it succeeds whatever
// 2xx reply comes back, while the one that returns the verdict fails on a verdict it cannot
// read. A refusal fails both.
TEST(DomainVerify, OnlyTheFormThatReturnsTheVerdictReadsTheReply) {
  const std::string verify = "/api/services/s1/domains/d1/verify";
  FakePlatform fp;
  client c(fp.url(), "tok");
  fp.on("POST", verify, {200, R"({"verified":"false"})"});
  Error acted = verifyDomain(c, "s1", "d1");
  EXPECT_FALSE(acted) << acted.message();
  auto checked = checkDomain(c, "s1", "d1");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), R"(json: cannot unmarshal string into field "verified" of type bool)");

  fp.on("POST", verify, {409, R"({"error":"verification in progress"})"});
  EXPECT_EQ(verifyDomain(c, "s1", "d1").message(), "verification in progress (HTTP 409)");
  checked = checkDomain(c, "s1", "d1");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "verification in progress (HTTP 409)");
  EXPECT_EQ(fp.count("POST", verify), 4u);
}

TEST(NewestBuildID, IsEmptyWhateverGoesWrong) {
  struct Case {
    const char* name;
    const char* serviceID;
    testsupport::Reply reply;
    const char* want;
  } cases[] = {
      {"the first row is the newest", "s1", {200, R"([{"id":"b2"},{"id":"b1"}])"}, "b2"},
      {"no builds yet", "s1", {200, "[]"}, ""},
      {"a null list", "s1", {200, "null"}, ""},
      {"the request fails", "s1", {500, R"({"error":"boom"})"}, ""},
      {"the reply is no list", "s1", {200, R"({"id":"b2"})"}, ""},
      {"an id that cannot be a path segment", "..", {200, R"([{"id":"b2"}])"}, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakePlatform fp;
    fp.on("GET", "/api/services/s1/builds", k.reply);
    EXPECT_EQ(newestBuildID(client(fp.url(), "tok"), k.serviceID), k.want);
    EXPECT_EQ(fp.requests().size(), std::string(k.serviceID) == ".." ? 0u : 1u);
  }
}

}  // namespace
}  // namespace zelmor::api
