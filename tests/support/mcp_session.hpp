#pragma once
// End-to-end sessions with the real `zelmor mcp`: the program started in a temporary home,
// logged in with a fixed token and pointed at a platform, already initialized; tool calls
// reduced to their one text content; tables of tool calls checked against the requests
// they send.
//
//   FakePlatform fp;
//   auto s = startMcpSession(fp);
//   ASSERT_TRUE(s);
//   auto o = callToolText(*s->driver, "zelmor_get_logs", R"({"service":"web"})");
//   EXPECT_EQ(sentRequests(fp), (std::vector<std::string>{"GET /api/services", ...}));
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_driver.hpp"
#include "support/runner.hpp"
#include "support/sent_requests.hpp"

namespace zelmor::testsupport {

// The token every session is logged in with.
inline constexpr const char* kMcpSessionToken = "zlm_test";

struct McpSession {
  TestHome home;
  std::unique_ptr<McpDriver> driver;
};

// How a session starts `zelmor mcp`: HOME, XDG_CONFIG_HOME and TMPDIR in `home`, no proxies
// (loopback exempt), ZELMOR_API at `api`, ZELMOR_TOKEN set to `token` or unset when it is
// empty, and `home`'s home directory as the working directory.
McpDriver::SpawnOptions mcpSpawnOptions(const TestHome& home, const std::string& api, const std::string& token);

// Starts `zelmor mcp` with those options and kMcpSessionToken in a fresh home (in `cwd` when
// given), and initializes it. nullptr (after a test failure is recorded) when either fails.
std::unique_ptr<McpSession> startMcpSession(const std::string& api, const std::string& cwd = "");
std::unique_ptr<McpSession> startMcpSession(const FakePlatform& fp, const std::string& cwd = "");

struct ToolOutcome {
  bool isError = false;
  std::string text;           // the one text content: the compact output, or the error
  json::Value structured;     // the structured content (null when there is none)
  std::string protocolError;  // set when the call got a JSON-RPC error instead of a result
};

// Calls `tool` with the arguments in `argsJSON`. Also checks that the result has exactly one
// content item and that a successful result repeats its text as structured content (an error
// has none).
ToolOutcome callToolText(McpDriver& d, const std::string& tool, const std::string& argsJSON);

// The tools a session lists (one tools/list page), by name; empty after a recorded failure
// when the listing cannot be had.
std::map<std::string, json::Value> listedTools(McpDriver& d);

// One tool call against a freshly scripted platform.
//
//   {.name = "unknown service", .tool = "zelmor_list_env_vars", .args = R"({"service":"nope"})",
//    .requests = {"GET /api/services"}, .result = R"(service "nope" not found)", .isError = true}
struct ToolCase {
  std::string name;
  std::string tool;
  std::string args;
  std::vector<std::string> requests;  // as sentRequests shows them, in order
  std::string result;                 // the text content: the compact output, or the error
  bool isError = false;
  std::function<void(FakePlatform&)> setup;  // scripts over the standard platform
};

// For each case: a new platform scripted by `script` and then the case's setup, a new
// session, the call. Checks the outcome, the requests in order, that every request carried
// the session's token, and that a request has a JSON content type exactly when it has a body.
void runToolCases(const std::vector<ToolCase>& cases, const std::function<void(FakePlatform&)>& script);

// A call refused by the tool's own checks or by argument validation.
struct RefusedCall {
  std::string tool, args, error;
};

// Makes every call in one session against `fp` and checks that each is refused with its
// error as a tool error, and that not a single request reached the platform.
void expectRefusedWithoutRequests(const FakePlatform& fp, const std::vector<RefusedCall>& calls);

}  // namespace zelmor::testsupport
