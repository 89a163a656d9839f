// The variable and domain tools without a platform: the hiding of secret store entries and
// the input schemas an agent is shown.
#include "mcp/tools_vars.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "mcp/protocol.hpp"
#include "support/mcp_server_peer.hpp"

namespace zelmor::mcp {
namespace {

// STRIPE_KEY and BUILD_TOKEN are hidden by `is_secret`; BUILD_TOKEN is hidden even though empty.
// DB_PASSWORD is hidden by its name, and CACHE by the user and password in its URL. TEAM_PAGE's
// "@" sits in a plain path and stays visible, as does NEXT_PUBLIC_API.
TEST(VariableTools, RedactVariablesHidesSecretEntriesAndSecretLookingOnes) {
  api::List<api::serviceVar> vars;
  // decode returns an error, which is empty on success.
  ASSERT_FALSE(json::decode(
      R"([{"key":"STRIPE_KEY","value":"sk_live","build_time":false,"is_secret":true},)"
      R"({"key":"NEXT_PUBLIC_API","value":"https://api","build_time":true,"is_secret":false},)"
      R"({"key":"DB_PASSWORD","value":"plain-by-choice","build_time":false,"is_secret":false},)"
      R"({"key":"CACHE","value":"redis://user:pa/ss@cache:6379","build_time":false,"is_secret":false},)"
      R"({"key":"TEAM_PAGE","value":"https://example.com/users/@team","build_time":false,"is_secret":false},)"
      R"({"key":"BUILD_TOKEN","value":"","build_time":true,"is_secret":true}])",
      vars));
  // The store's flag, or the name, or a credential in the value: any of them hides it.
  EXPECT_EQ(json::marshal(redactVariables(vars)),
            R"({"variables":[{"key":"STRIPE_KEY","value":"[redacted]","build_time":false,"is_secret":true},)"
            R"({"key":"NEXT_PUBLIC_API","value":"https://api","build_time":true,"is_secret":false},)"
            R"({"key":"DB_PASSWORD","value":"[redacted]","build_time":false,"is_secret":false},)"
            R"({"key":"CACHE","value":"[redacted]","build_time":false,"is_secret":false},)"
            R"({"key":"TEAM_PAGE","value":"https://example.com/users/@team","build_time":false,"is_secret":false},)"
            R"({"key":"BUILD_TOKEN","value":"[redacted]","build_time":true,"is_secret":true}]})");
  // An absent list marshals as null, and an empty one as [], so the two stay distinguishable.
  EXPECT_EQ(json::marshal(redactVariables(std::nullopt)), R"({"variables":null})");
  EXPECT_EQ(json::marshal(redactVariables(std::vector<api::serviceVar>{})), R"({"variables":[]})");
}

TEST(VariableTools, SchemasAsAnAgentSeesThem) {
  // Only registration and the schemas are exercised; no tool is called through this client.
  api::client c("http://127.0.0.1:9", "t");
  Server server("zelmor", "dev");
  registerVariableTools(server, c);
  // Names are listed sorted, the env and plain variable tools side by side.
  EXPECT_EQ(testsupport::ServerPeer::toolNames(server),
            (std::vector<std::string>{"zelmor_add_domain", "zelmor_list_domains", "zelmor_list_env_vars",
                                      "zelmor_list_variables", "zelmor_remove_domain", "zelmor_remove_env_vars",
                                      "zelmor_remove_variable", "zelmor_set_env_vars", "zelmor_set_variable",
                                      "zelmor_verify_domain"}));
  // The same `service` property, spliced into every schema below.
  const std::string service = R"re("service":{"type":"string","description":"service slug or id"})re";
  EXPECT_EQ(
      json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_set_env_vars")),
      R"re({"type":"object","properties":{)re" + service +
          R"re(,"vars":{"type":"object","additionalProperties":{"type":"string"},"description":"environment variables to set or update"}},)re"
          R"re("required":["service","vars"],"additionalProperties":false})re");
  // `keys` accepts null as well as an array, yet is still required, like `confirm`.
  EXPECT_EQ(
      json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_remove_env_vars")),
      R"re({"type":"object","properties":{)re" + service +
          R"re(,"keys":{"type":["null","array"],"items":{"type":"string"},"description":"environment variable keys to remove"},)re"
          R"re("confirm":{"type":"boolean","description":"must be true to confirm removing these variables"}},)re"
          R"re("required":["service","keys","confirm"],"additionalProperties":false})re");
  // `build_time` and `secret` are optional, since only service, key and value are required.
  EXPECT_EQ(json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_set_variable")),
            R"re({"type":"object","properties":{)re" + service +
                R"re(,"key":{"type":"string","description":"variable name"},)re"
                R"re("value":{"type":"string","description":"variable value"},)re"
                R"re("build_time":{"type":"boolean","description":"also inject this variable at build time"},)re"
                R"re("secret":{"type":"boolean","description":"store as a masked secret"}},)re"
                R"re("required":["service","key","value"],"additionalProperties":false})re");
  // Like removing env vars, removing a domain demands `confirm`. Every schema rejects unknown
  // properties.
  EXPECT_EQ(json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_remove_domain")),
            R"re({"type":"object","properties":{)re" + service +
                R"re(,"domain":{"type":"string","description":"the domain name or id"},)re"
                R"re("confirm":{"type":"boolean","description":"must be true to confirm removing this domain"}},)re"
                R"re("required":["service","domain","confirm"],"additionalProperties":false})re");
  // The env listing answers a plain object of names to values, never a record.
  EXPECT_EQ(json::dump(testsupport::ServerPeer::outputSchema(server, "zelmor_list_env_vars")),
            R"re({"type":"object","additionalProperties":{"type":"string"}})re");
}

}  // namespace
}  // namespace zelmor::mcp
