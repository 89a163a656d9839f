#include "mcp/result_redaction.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "base/json.hpp"
#include "mcp/conventions.hpp"
#include "mcp/protocol.hpp"
#include "mcp/registration.hpp"
#include "support/mcp_driver.hpp"
#include "support/mcp_server_peer.hpp"

namespace zelmor::mcp {
namespace {

using json::Value;

// An output of this schema with `plant` in every string, one element in every list and one
// entry in every map.
Value planted(const Value& schema, const std::string& plant) {
  std::set<std::string> types;
  if (auto t = schema.find("type"); t != schema.end()) {
    if (t->is_string()) types.insert(t->get<std::string>());
    for (const auto& x : t->is_array() ? *t : Value::array()) types.insert(x.get<std::string>());
  }
  if (types.count("array")) return Value::array({planted(schema.at("items"), plant)});
  if (types.count("object")) {
    Value o = Value::object();
    if (auto p = schema.find("properties"); p != schema.end())
      for (const auto& [k, s] : p->items()) o[k] = planted(s, plant);
    if (auto ap = schema.find("additionalProperties"); ap != schema.end() && ap->is_object())
      o["NAME"] = planted(*ap, plant);
    return o;
  }
  if (types.count("integer")) return 1;
  if (types.count("number")) return 1.5;
  if (types.count("boolean")) return true;
  return plant;  // a string, or a value of any type
}

// Where `plant` still stands in `v`, as JSON pointers with "*" for list elements; every other
// string must be the redaction's.
void collect(const Value& v, const std::string& at, const std::string& plant, std::set<std::string>& shown) {
  if (v.is_object()) {
    for (const auto& [k, x] : v.items()) collect(x, at + "/" + k, plant, shown);
  } else if (v.is_array()) {
    for (const auto& x : v) collect(x, at + "/*", plant, shown);
  } else if (v.is_string()) {
    if (v == plant)
      shown.insert(at);
    else
      EXPECT_EQ(v, kRedacted) << at;
  }
}

std::set<std::string> keys(const Value& v, const std::string& plant) {
  std::set<std::string> shown;
  collect(v, "", plant, shown);
  return shown;
}

// Every string of every tool's output, at every depth, is judged; only these stay as they are.
const std::map<std::string, std::set<std::string>> kShown = {
    {"zelmor_get_logs", {"/logs"}},
    {"zelmor_exec", {"/output"}},
    {"zelmor_get_build_logs", {"/logs"}},
    {"zelmor_get_release_logs", {"/logs"}},
    {"zelmor_diagnose_service", {"/container_logs", "/build_logs", "/fix_hints/*/evidence"}},
    {"zelmor_list_domains", {"/domains/*/dns/*/type", "/domains/*/dns/*/name", "/domains/*/dns/*/value"}},
    {"zelmor_add_domain", {"/dns/*/type", "/dns/*/name", "/dns/*/value"}},
    {"zelmor_addon_console", {"/url"}},
};

TEST(ResultRedaction, EveryToolShowsACredentialOnlyWhereItsResultIsTextAsItStands) {
  const api::client client("http://127.0.0.1:9", "t");
  auto server = newServer(client);
  const auto names = testsupport::ServerPeer::toolNames(*server);
  ASSERT_EQ(names.size(), 52u);
  struct Plant {
    const char* what;
    std::string value;
    bool hidden;
  } plants[] = {
      {"user-info URL", "https://admin:hunter2@web.example.com", true},
      {"vendor token", "ghp_0123456789abcdefghijABCDEFGHIJ012345", true},
      {"token in a query", "https://web.example.com/healthz?token=0a1b2c3d", true},
      // What stays visible wherever it stands.
      {"plain URL", "https://web.example.com/healthz", false},
      {"e-mail address", "ops@example.com", false},
      {"slug", "web-api-2", false},
  };
  size_t withStrings = 0;
  for (const auto& p : plants) {
    SCOPED_TRACE(p.what);
    for (const auto& name : names) {
      SCOPED_TRACE(name);
      Value out = planted(testsupport::ServerPeer::outputSchema(*server, name), p.value);
      const std::string before = json::dump(out);
      redactToolResult(name, out);
      if (!p.hidden) {
        EXPECT_EQ(json::dump(out), before);
        continue;
      }
      auto want = kShown.find(name);
      EXPECT_EQ(keys(out, p.value), want == kShown.end() ? std::set<std::string>{} : want->second);
      if (before.find(p.value) != std::string::npos) ++withStrings;
    }
  }
  // Not a vacuous walk: most tools return strings.
  EXPECT_GT(withStrings, 60u);
}

// The door stands where results are encoded: what a handler returns, text content and
// structured content alike, and the text of its error.
TEST(ResultRedaction, TheServerAppliesItToOutputsAndErrors) {
  const std::string secret = "postgres://app:s3cret@db/app";
  Server server("zelmor", "dev");
  server.setResultFilter(redactToolResult);
  struct Out {
    std::string Logs, Status;
    static constexpr auto fields() {
      return std::tuple{json::field("logs", &Out::Logs), json::field("status", &Out::Status)};
    }
  };
  server.addTool<Empty, Out>(Tool{.name = "zelmor_get_logs"}, [&](Context&, const Empty&) -> Result<Out> {
    return Out{secret, secret};
  });
  server.addTool<Empty, Out>(Tool{.name = "zelmor_whoami"}, [&](Context&, const Empty&) -> Result<Out> {
    return Error("connect " + secret + ": refused");
  });
  auto d = testsupport::McpDriver::inProcess(server);
  ASSERT_TRUE(d->initialize());
  auto logs = d->callTool("zelmor_get_logs");
  ASSERT_TRUE(logs);
  EXPECT_EQ((*logs)["structuredContent"], (Value{{"logs", secret}, {"status", "[redacted]"}}));
  EXPECT_EQ((*logs)["content"][0]["text"], json::dump((*logs)["structuredContent"]));
  auto failed = d->callTool("zelmor_whoami");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["isError"], true);
  EXPECT_EQ((*failed)["content"][0]["text"], "[redacted]");
  d->closeInput();
  EXPECT_TRUE(d->waitExit());
}

}  // namespace
}  // namespace zelmor::mcp
