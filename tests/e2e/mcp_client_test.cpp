// `zelmor mcp` checked by an independent client: the protocol maintainers' TypeScript SDK
// (tests/mcp-client) connects over stdio, lists the tools and calls them against the fake
// platform; the SDK itself validates every structured result against the advertised output
// schema. Needs `npm ci` in tests/mcp-client; skipped when its node_modules is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "mcp/conventions.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

namespace fs = std::filesystem;
using json::Value;

// The client project is the "mcp-client" directory beside the fixtures directory, found by going
// up one level from ZELMOR_FIXTURES.
fs::path clientDir() { return fs::path(ZELMOR_FIXTURES).parent_path() / "mcp-client"; }

// The first executable `name` on PATH, or empty.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH is read as empty, so nothing is found and "" comes back. Empty entries are
  // skipped rather than taken as the current directory.
  for (const auto& dir : text::split(path ? path : "", ":")) {
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / name;
    // X_OK asks whether the file may be executed, and the first hit in PATH order wins: with
    // "/usr/local/bin:/usr/bin" and node in both, the result is /usr/local/bin/node.
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

Value parsed(const std::string& s) {
  // A parse failure is only a non-fatal failure that shows the bad text. The null Value lets the
  // plan still be built, so every bad literal is reported in one run.
  auto v = json::parse(s);
  EXPECT_TRUE(v) << s;
  return v ? *v : Value();
}

Value call(const std::string& tool, const std::string& args, const std::string& structured) {
  // An expected successful call: the tool, its arguments, isError false and the structured result
  // the client must receive.
  return {{"tool", tool}, {"arguments", parsed(args)}, {"isError", false}, {"structured", parsed(structured)}};
}

Value callFails(const std::string& tool, const std::string& args, const std::string& text) {
  // An expected failing call, which is matched on its reply text rather than on a structured
  // result.
  return {{"tool", tool}, {"arguments", parsed(args)}, {"isError", true}, {"text", text}};
}

// The test is skipped before anything runs when the SDK package is not installed.
TEST(McpClient, TypeScriptSDKAcceptsTheServer) {
  if (!fs::exists(clientDir() / "node_modules" / "@modelcontextprotocol" / "sdk"))
    GTEST_SKIP() << "tests/mcp-client/node_modules is missing: run `npm ci --prefix tests/mcp-client` to enable "
                    "the independent client check";
  const std::string node = onPath("node");
  // This check is fatal because without node the client cannot run at all.
  ASSERT_FALSE(node.empty()) << "node is not on PATH";

  FakePlatform fp;
  // Each endpoint the calls touch is scripted here, and the expected results below follow from
  // these bodies.
  fp.on("GET", "/api/auth/me", {200, R"({"user":{"email":"ana@example.com"}})"});
  fp.on(
      "GET", "/api/services",
      {200,
       R"([{"id":"s1","name":"Web","slug":"web","image":"nginx:1","status":"running","private":false,)"
       R"("url":"https://web.zelmor.example","kind":"app","source_type":"image","project_id":"p1","private_name":"web-int"},)"
       R"({"id":"s2","slug":"db","status":"","kind":"postgres","project_id":"p2"}])"});
  fp.on(
      "GET", "/api/projects",
      {200,
       R"([{"id":"p1","name":"Shop","slug":"shop","description":"","role":"owner","resource_counts":{"apps":1,"services":0}},)"
       R"({"id":"p3","name":"Empty","slug":"empty","description":"","role":"owner","resource_counts":{"apps":0,"services":0}}])"});
  fp.on(
      "GET", "/api/projects/p1",
      {200,
       R"({"id":"p1","name":"Shop","slug":"shop","services":null,"domains":[{"domain":"shop.example","verified":true}]})"});
  // An empty body for the environment list is expected to come back as "environments": null.
  fp.on("GET", "/api/projects/p1/environments", {200, ""});
  fp.on("POST", "/api/projects/p1/environments",
        {201, R"({"id":"e2","project_id":"p1","name":"staging","type":"staging"})"});
  fp.on(
      "GET", "/api/services/s1",
      {200,
       R"({"status":"running","url":"https://web.zelmor.example","image":"nginx:1","env":{"DB_PASSWORD":"x","PORT":"80"},)"
       R"("tcp_endpoint":null,"private_name":"web-int","internal_port":3000,"peers":null})"});
  fp.on("GET", "/api/services/s1/stats", {200, R"({"running":true,"cpu_perc":"2%","mem_usage":"10MiB"})"});
  fp.on("POST", "/api/services", {201, R"({"id":"s9","slug":"api","status":"provisioning"})"});
  // The empty PATCH body and the restart reply both lead to an empty structured result "{}".
  fp.on("PATCH", "/api/services/s1", {200, ""});
  fp.on("POST", "/api/services/s1/restart", {202, R"({"operation_id":"op1"})"});

  // The note is dumped as a JSON string literal, with its quotes and escapes, so that it can be
  // spliced directly into the expected JSON text.
  const std::string note = json::dump(Value(mcp::kInternalAddressNote));
  // The calls go in this order, with the failures last: a delete without confirm, an unknown slug,
  // and a call missing its required "service" argument, which is refused by argument validation.
  Value calls = Value::array({
      call("zelmor_whoami", "{}",
           R"({"email":"ana@example.com","services":{"total":2,"by_status":{"running":1,"unknown":1},"running":1,)"
           R"("items":[{"slug":"web","status":"running","kind":"app","url":"https://web.zelmor.example"},)"
           R"({"slug":"db","status":"unknown","kind":"postgres"}]}})"),
      call(
          "zelmor_list_projects", "{}",
          R"({"projects":[{"id":"p1","name":"Shop","slug":"shop","description":"","role":"owner","resource_counts":{"apps":1,"services":0}},)"
          R"({"id":"p3","name":"Empty","slug":"empty","description":"","role":"owner","resource_counts":{"apps":0,"services":0}}]})"),
      call("zelmor_get_project", R"({"project":"shop"})",
           R"({"id":"p1","name":"Shop","slug":"shop","description":"","role":"","services":null,)"
           R"("domains":[{"domain":"shop.example","verified":true}]})"),
      call("zelmor_list_environments", R"({"project":"shop"})", R"({"environments":null})"),
      call(
          "zelmor_create_environment", R"({"project":"shop","type":"staging"})",
          R"({"id":"e2","project_id":"p1","name":"staging","type":"staging","source_branch":"","auto_deploy":false,"status":""})"),
      call("zelmor_list_services", R"({"project":"empty"})", R"({"services":[]})"),
      call(
          "zelmor_get_service", R"({"service":"web"})",
          R"({"slug":"web","env":{"DB_PASSWORD":"[redacted]","PORT":"80"},"status":"running","url":"https://web.zelmor.example",)"
          R"("image":"nginx:1","running":true,"cpu_perc":"2%","mem_usage":"10MiB","internal_address":{"host":"web-int",)"
          R"("port":3000,"url":"http://web-int:3000","peers":[],"note":)" +
              note + "}}"),
      call("zelmor_create_service", R"({"name":"api","image":"img","env":{"A":"1"}})",
           R"({"id":"s9","name":"","slug":"api","image":"","status":"provisioning","private":false,"url":""})"),
      call("zelmor_update_service", R"({"service":"web","auto_deploy":false})", "{}"),
      call("zelmor_service_lifecycle", R"({"service":"web","action":"restart"})", "{}"),
      callFails("zelmor_delete_service", R"({"service":"web","confirm":false})",
                "confirm must be true to delete a service"),
      callFails("zelmor_get_service", R"({"service":"nope"})", R"(service "nope" not found)"),
      callFails("zelmor_get_service", "{}", R"(validating "arguments": missing required property "service")"),
  });
  // This is the full tool list handed to the check, and it names tools that no call below
  // exercises.
  Value plan = {{"tools", Value::array({"zelmor_whoami", "zelmor_list_projects", "zelmor_get_project",
                                        "zelmor_create_project", "zelmor_delete_project", "zelmor_list_environments",
                                        "zelmor_create_environment", "zelmor_list_services", "zelmor_get_service",
                                        "zelmor_create_service", "zelmor_update_service", "zelmor_service_lifecycle",
                                        "zelmor_suspend_service", "zelmor_resume_service", "zelmor_delete_service"})},
                {"calls", calls}};

  RunOptions o;
  o.binary = node;
  o.args = {(clientDir() / "check.mjs").string()};
  o.api = fp.url();
  // The client receives the server binary, a token and the plan through its environment, with the
  // plan passed as one JSON string.
  o.env = {{"ZELMOR_BIN", ZELMOR_BIN}, {"ZELMOR_TOKEN", "zlm_sdk"}, {"ZELMOR_CHECK_PLAN", json::dump(plan)}};
  o.cwd = clientDir();
  auto r = runZelmor(o);
  EXPECT_FALSE(r.timedOut);
  // Both output streams are printed on a failure, since the client reports its mismatches there.
  EXPECT_EQ(r.status, 0) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  EXPECT_EQ(r.out, "mcp client check: ok\n");
  // The calls reached the platform: the check did not pass by talking to nothing.
  EXPECT_EQ(fp.count("PATCH", "/api/services/s1"), 1u);
  EXPECT_EQ(fp.count("POST", "/api/services/s1/restart"), 1u);
  EXPECT_EQ(fp.count("DELETE", "/api/services/s1"), 0u);
}

}  // namespace
}  // namespace zelmor::testsupport
