// The account, project, environment and service tools without a platform: the request bodies
// they build, the whoami summary, and the schemas their records give an agent.
#include "mcp/tools_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "mcp/protocol.hpp"
#include "mcp/registration.hpp"
#include "mcp/schema_check.hpp"
#include "support/mcp_server_peer.hpp"

namespace zelmor::mcp {
namespace {

using json::Value;

// Decodes tool arguments with the strict and exactKeys options. A decode error is reported with
// EXPECT rather than ASSERT, so the case still runs on whatever fields were filled.
createServiceInput createInput(const std::string& argsJSON) {
  createServiceInput in;
  Error e = json::decode(argsJSON, in, {.strict = true, .exactKeys = true});
  EXPECT_FALSE(e) << e.message();
  return in;
}

// name and image count as blank after trimming, including the ideographic space U+3000, but are
// sent untrimmed. expose is trimmed and lowercased, dropped when empty, and must be http, tcp or
// private. Port 5432 becomes internal_port while -5 is dropped, and a blank project is dropped
// while others go untrimmed as project_id. Body keys come out sorted, and env is null when absent.
TEST(CoreTools, CreateServiceBody) {
  struct Case {
    const char* args;
    const char* body;  // compact, or empty when the error is expected
    const char* error;
  } cases[] = {
      {R"({"name":"a","image":"i"})", R"({"env":null,"image":"i","name":"a","private":false})", ""},
      {R"({"name":" a ","image":" i ","env":{}})", R"({"env":{},"image":" i ","name":" a ","private":false})", ""},
      {R"({"name":"a","image":"i","expose":" TCP\t","port":5432,"private":true})",
       R"({"env":null,"expose":"tcp","image":"i","internal_port":5432,"name":"a","private":true})", ""},
      {R"({"name":"a","image":"i","expose":"Private"})",
       R"({"env":null,"expose":"private","image":"i","name":"a","private":false})", ""},
      {R"({"name":"a","image":"i","port":-5,"expose":"  "})", R"({"env":null,"image":"i","name":"a","private":false})",
       ""},
      {R"({"name":"a","image":"i","project":" shop "})",
       R"({"env":null,"image":"i","name":"a","private":false,"project_id":" shop "})", ""},
      {R"({"name":"a","image":"i","project":"  "})", R"({"env":null,"image":"i","name":"a","private":false})", ""},
      {R"({"name":"a","image":"i","registry_token":"t"})", R"({"env":null,"image":"i","name":"a","private":false})",
       ""},
      {R"({"name":"a","image":"i","registry_username":" u ","registry_token":" "})",
       R"({"env":null,"image":"i","name":"a","private":false,"registry_password":" ","registry_username":"u"})", ""},
      {R"({"name":"a","image":"i","registry_username":"  ","registry_token":"t"})",
       R"({"env":null,"image":"i","name":"a","private":false})", ""},
      {R"({"name":"","image":"i"})", "", "name and image are required"},
      {R"({"name":"a","image":"\u3000"})", "", "name and image are required"},
      // The guards run in order: a missing image wins over a bad expose value.
      {R"({"name":"a","image":"","expose":"udp"})", "", "name and image are required"},
      {R"({"name":"a","image":"i","expose":"udp","registry_username":"u"})", "",
       "expose must be one of: http, tcp, private"},
      {R"({"name":"a","image":"i","expose":"https"})", "", "expose must be one of: http, tcp, private"},
      {R"({"name":"a","image":"i","registry_username":"u"})", "", "registry_username needs registry_token"},
  };
  // registry_username is trimmed and sent together with the token, which goes untrimmed as
  // registry_password. A token alone, or one with a blank username, is dropped, and a username
  // without a token is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // As the tool's row runs them: its check, then the body's own.
    const auto in = createInput(c.args);
    Error checked = checkCreateService(in);
    // checkCreateService runs first and its error becomes the result. Only when it passes does
    // createServiceBody build the request, which can fail on its own, so either step may produce
    // the expected message.
    auto body = checked ? Result<api::createServiceRequest>(checked) : createServiceBody(in);
    if (*c.error) {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message(), c.error);
    } else {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(json::marshal(*body), c.body);
    }
  }
}

// Empty strings, port 0, empty lists and maps and a null auto_deploy stay out of the body, while
// auto_deploy false is kept. image and subdomain go untrimmed, and env_set goes out as env_updates
// with sorted keys. Unlike create, a username without a token is sent trimmed, and a blank
// username drops the token with it.
TEST(CoreTools, UpdateServiceBody) {
  struct Case {
    const char* args;
    const char* body;
  } cases[] = {
      {R"({"service":"w"})", "{}"},
      {R"({"service":"w","registry_token":"t","port":0,"watch_paths":[],"env_set":{},"env_remove":[]})", "{}"},
      {R"({"service":"w","auto_deploy":false})", R"({"auto_deploy":false})"},
      {R"({"service":"w","auto_deploy":null})", "{}"},
      {R"({"service":"w","auto_deploy":true,"port":8080})", R"({"auto_deploy":true,"internal_port":8080})"},
      {R"({"service":"w","image":" x ","subdomain":" s "})", R"({"image":" x ","subdomain":" s "})"},
      {R"({"service":"w","registry_username":" u "})", R"({"registry_username":"u"})"},
      {R"({"service":"w","registry_username":" ","registry_token":"t"})", "{}"},
      {R"({"service":"w","env_set":{"B":"2","A":"1"},"env_remove":["X","Y"],"watch_paths":["a/**"]})",
       R"({"env_remove":["X","Y"],"env_updates":{"A":"1","B":"2"},"watch_paths":["a/**"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    updateServiceInput in;
    ASSERT_FALSE(json::decode(c.args, in, {.strict = true, .exactKeys = true}));
    EXPECT_EQ(json::marshal(updateServiceBody(in)), c.body);
  }
}

// Every row counts in total and in by_status, with an empty status counted as unknown, but running
// counts only the exact status running. Items keeps the first kWhoamiItems rows, 25 here since the
// last is s24. Of the 27 rows, odd indexes 1 to 25 are running (13) and even indexes 2 to 26 are
// Running (13).
TEST(CoreTools, SummarizeServices) {
  // An empty status map still encodes as {}, unlike the empty item list, which is null.
  EXPECT_EQ(json::marshal(summarizeServices({})), R"({"total":0,"by_status":{},"running":0,"items":null})");

  std::vector<api::unifiedSvc> rows;
  for (int i = 0; i < 27; ++i) {
    api::unifiedSvc r;
    r.Slug = "s" + std::to_string(i);
    r.Kind = "app";
    r.Status = i == 0 ? "" : (i % 2 ? "running" : "Running");
    r.URL = i == 1 ? "https://x" : "";
    rows.push_back(r);
  }
  servicesSummary s = summarizeServices(rows);
  EXPECT_EQ(s.Total, 27);
  EXPECT_EQ(s.Running, 13);  // exactly "running"; "Running" is another status
  EXPECT_EQ(s.ByStatus, (std::map<std::string, int64_t>{{"Running", 13}, {"running", 13}, {"unknown", 1}}));
  ASSERT_TRUE(s.Items);
  ASSERT_EQ(s.Items->size(), kWhoamiItems);
  EXPECT_EQ(json::marshal((*s.Items)[0]), R"({"slug":"s0","status":"unknown","kind":"app"})");
  // url is written only when set, and an empty status shows as unknown in the item as well.
  EXPECT_EQ(json::marshal((*s.Items)[1]), R"({"slug":"s1","status":"running","kind":"app","url":"https://x"})");
  EXPECT_EQ(s.Items->back().Slug, "s24");
  EXPECT_TRUE(s.Truncated);

  // With exactly kWhoamiItems rows nothing is cut, so truncated is false and left out of the JSON.
  rows.resize(25);
  EXPECT_FALSE(summarizeServices(rows).Truncated);
  EXPECT_EQ(json::encode(summarizeServices(rows)).count("truncated"), 0u);
}

// ---- the schemas an agent sees --------------------------------------------------------------

class CoreSchemas : public ::testing::Test {
 protected:
  void SetUp() override { registerCoreTools(server, client); }
  api::client client{"http://127.0.0.1:9", "t"};  // never reached here
  Server server{"zelmor", "dev"};
};

// The whole list is compared, so adding or removing a tool without updating this expectation fails
// here.
TEST_F(CoreSchemas, RegistersTheFifteenTools) {
  EXPECT_EQ(testsupport::ServerPeer::toolNames(server),
            (std::vector<std::string>{"zelmor_create_environment", "zelmor_create_project", "zelmor_create_service",
                                      "zelmor_delete_project", "zelmor_delete_service", "zelmor_get_project",
                                      "zelmor_get_service", "zelmor_list_environments", "zelmor_list_projects",
                                      "zelmor_list_services", "zelmor_resume_service", "zelmor_service_lifecycle",
                                      "zelmor_suspend_service", "zelmor_update_service", "zelmor_whoami"}));
}

// Every schema forbids extra properties, and required appears only when some field must be given,
// as name does for create_project.
TEST_F(CoreSchemas, InputSchemas) {
  EXPECT_EQ(json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_whoami")),
            R"({"type":"object","properties":{},"additionalProperties":false})");
  EXPECT_EQ(json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_create_project")),
            R"({"type":"object","properties":{"name":{"type":"string","description":"project name"},)"
            R"("description":{"type":"string","description":"optional project description"}},)"
            R"("required":["name"],"additionalProperties":false})");
  EXPECT_EQ(
      json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_list_services")),
      R"({"type":"object","properties":{"project":{"type":"string","description":"optional project slug or id to filter by"}},)"
      R"("additionalProperties":false})");

  Value create = testsupport::ServerPeer::inputSchema(server, "zelmor_create_service");
  EXPECT_EQ(json::dump(create["required"]), R"(["name","image"])");
  EXPECT_EQ(json::dump(create["properties"]["env"]),
            R"({"type":"object","additionalProperties":{"type":"string"},"description":"environment variables"})");
  EXPECT_EQ(json::dump(create["properties"]["port"]),
            R"re({"type":"integer","description":"in-container port to expose (0 = image default)"})re");
  EXPECT_EQ(create["properties"]["registry_username"]["description"],
            "registry username for a private image (for ghcr.io, the GitHub username)");
  EXPECT_EQ(create["properties"]["registry_token"]["description"],
            "registry token for a private image (for ghcr.io, a PAT with read:packages)");

  Value update = testsupport::ServerPeer::inputSchema(server, "zelmor_update_service");
  EXPECT_EQ(json::dump(update["required"]), R"(["service"])");
  // auto_deploy allows null besides a boolean, matching the update body, where null leaves it out.
  EXPECT_EQ(json::dump(update["properties"]["auto_deploy"]["type"]), R"(["null","boolean"])");
  // The expected text is built from build::kWebDomain, so it follows that constant.
  EXPECT_EQ(update["properties"]["subdomain"]["description"],
            std::string("new <subdomain>.") + build::kWebDomain +
                " label (http services); redeploys, and the old address stops working");
  std::vector<std::string> keys;
  // Iterating the properties object yields keys in the order the schema holds them, so this pins
  // the field order an agent sees.
  for (auto it = update["properties"].begin(); it != update["properties"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"service", "image", "subdomain", "branch", "auto_deploy", "framework",
                                            "build_command", "start_command", "root_dir", "dockerfile_path",
                                            "build_context", "watch_paths", "port", "env_set", "env_remove",
                                            "registry_username", "registry_token"}));

  // Every confirm-guarded tool asks for a required "confirm" that "must be true".
  for (const char* tool : {"zelmor_delete_project", "zelmor_suspend_service", "zelmor_delete_service"}) {
    SCOPED_TRACE(tool);
    Value s = testsupport::ServerPeer::inputSchema(server, tool);
    EXPECT_EQ(s["properties"]["confirm"]["type"], "boolean");
    // rfind from position 0 can only match at the start, so this checks that the description
    // begins with "must be true".
    EXPECT_EQ(s["properties"]["confirm"]["description"].get<std::string>().rfind("must be true", 0), 0u);
    EXPECT_NE(std::find(s["required"].begin(), s["required"].end(), "confirm"), s["required"].end());
  }
}

TEST_F(CoreSchemas, OutputSchemasAcceptWhatTheToolsReturn) {
  // Compiles the tool's output schema and validates a parsed output; an empty Error means it fits,
  // and otherwise the compile, parse or validation error comes back.
  auto check = [&](const std::string& tool, const std::string& output) {
    auto c = SchemaCheck::compile(testsupport::ServerPeer::outputSchema(server, tool));
    if (!c) return c.error();
    auto v = json::parse(output);
    if (!v) return v.error();
    return c->validate(*v);
  };
  // Lists may be null; maps may not.
  EXPECT_FALSE(check("zelmor_list_projects", R"({"projects":null})"));
  EXPECT_FALSE(
      check("zelmor_whoami", R"({"email":"a","services":{"total":0,"by_status":{},"running":0,"items":null}})"));
  // whoami may carry services_note in place of services, so services is optional.
  EXPECT_FALSE(check("zelmor_whoami", R"({"email":"a","services_note":"x"})"));
  EXPECT_TRUE(
      check("zelmor_whoami", R"({"email":"a","services":{"total":0,"by_status":null,"running":0,"items":null}})"));
  EXPECT_FALSE(check("zelmor_get_service", R"({"slug":"w","env":{},"status":"","url":"","image":""})"));
  // env is a map here, so null fails while {} passes.
  EXPECT_TRUE(check("zelmor_get_service", R"({"slug":"w","env":null,"status":"","url":"","image":""})"));
  // tcp_endpoint and internal_address are optional objects, and an empty peers list passes.
  EXPECT_FALSE(check("zelmor_get_service",
                     R"({"slug":"w","env":{},"status":"","url":"","image":"","tcp_endpoint":{"host":"h","port":1},)"
                     R"("internal_address":{"host":"h","peers":[],"note":"n"}})"));
  EXPECT_FALSE(check("zelmor_list_services", R"({"services":[{"slug":"a","status":"","kind":""}]})"));
  // The delete_service output has no required property, so an empty object passes.
  EXPECT_FALSE(check("zelmor_delete_service", "{}"));
}

}  // namespace
}  // namespace zelmor::mcp
