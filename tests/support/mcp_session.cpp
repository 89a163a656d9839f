/*
 * Starts the real `zelmor mcp` through McpDriver::spawn in a test home and wraps its calls in
 * gtest checks. Each layer builds on the last: spawn options, an initialized session, one call
 * reduced to a ToolOutcome, then tables of calls compared with the requests a FakePlatform
 * recorded. Failures are recorded, not thrown, and the helpers then return null or empty values.
 */
#include "support/mcp_session.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "base/json.hpp"

namespace zelmor::testsupport {

McpDriver::SpawnOptions mcpSpawnOptions(const TestHome& home, const std::string& api, const std::string& token) {
  McpDriver::SpawnOptions o;
  o.env = {{"HOME", home.home().string()},      {"XDG_CONFIG_HOME", home.configHome().string()},
           {"TMPDIR", home.tmp().string()},     {"no_proxy", "127.0.0.1,localhost"},
           {"NO_PROXY", "127.0.0.1,localhost"}, {"ZELMOR_API", api}};
  // With an empty token ZELMOR_TOKEN is only in the unset list, so one inherited from the test
  // runner cannot log the session in.
  if (!token.empty()) o.env["ZELMOR_TOKEN"] = token;
  o.unsetEnv = {"ZELMOR_TOKEN", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  o.cwd = home.home().string();
  return o;
}

std::unique_ptr<McpSession> startMcpSession(const std::string& api, const std::string& cwd) {
  auto s = std::make_unique<McpSession>();
  // McpSession declares home before driver, so the driver is destroyed first, while the home it
  // runs in still exists.
  McpDriver::SpawnOptions o = mcpSpawnOptions(s->home, api, kMcpSessionToken);
  if (!cwd.empty()) o.cwd = cwd;
  auto d = McpDriver::spawn(o);
  if (!d) {
    ADD_FAILURE() << d.error().message();
    return nullptr;
  }
  s->driver = std::move(*d);
  if (auto init = s->driver->initialize(); !init) {
    ADD_FAILURE() << init.error().message() << "\nstderr: " << s->driver->stderrText();
    return nullptr;
  }
  return s;
}

std::unique_ptr<McpSession> startMcpSession(const FakePlatform& fp, const std::string& cwd) {
  return startMcpSession(fp.url(), cwd);
}

ToolOutcome callToolText(McpDriver& d, const std::string& tool, const std::string& argsJSON) {
  ToolOutcome o;
  auto args = json::parse(argsJSON);
  if (!args) {
    ADD_FAILURE() << "bad arguments in the test: " << argsJSON;
    return o;
  }
  auto r = d.callTool(tool, *args);
  if (!r) {
    o.protocolError = r.error().message();
    return o;
  }
  o.isError = r->value("isError", false);
  const json::Value& content = (*r)["content"];
  EXPECT_TRUE(content.is_array() && content.size() == 1) << json::dump(*r);
  if (content.is_array() && !content.empty()) o.text = content[0].value("text", "");
  if (r->contains("structuredContent")) o.structured = (*r)["structuredContent"];
  if (o.isError) {
    EXPECT_FALSE(r->contains("structuredContent")) << json::dump(*r);
  } else {
    // The structured content is the text once more.
    auto parsed = json::parse(o.text);
    // For example, text {"n":1} passes only with structuredContent {"n":1}, and text that is not
    // JSON fails.
    EXPECT_TRUE(parsed && r->contains("structuredContent") && *parsed == (*r)["structuredContent"]) << json::dump(*r);
  }
  return o;
}

std::map<std::string, json::Value> listedTools(McpDriver& d) {
  std::map<std::string, json::Value> byName;
  auto r = d.request("tools/list");
  if (!r) {
    ADD_FAILURE() << "tools/list: " << r.error().message();
    return byName;
  }
  for (const auto& t : (*r)["result"]["tools"]) byName[t["name"].get<std::string>()] = t;
  return byName;
}

void runToolCases(const std::vector<ToolCase>& cases, const std::function<void(FakePlatform&)>& script) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    script(fp);
    // A fresh platform per case keeps request logs apart; setup runs after script, so it scripts
    // over the standard platform.
    if (c.setup) c.setup(fp);
    auto s = startMcpSession(fp);
    // ASSERT_TRUE returns from runToolCases, skipping the remaining cases.
    ASSERT_TRUE(s);
    auto o = callToolText(*s->driver, c.tool, c.args);
    EXPECT_EQ(o.protocolError, "");
    EXPECT_EQ(o.isError, c.isError);
    EXPECT_EQ(o.text, c.result);
    EXPECT_EQ(sentRequests(fp), c.requests);
    for (const auto& r : fp.requests()) {
      EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kMcpSessionToken);
      // A request without a body must report an empty Content-Type.
      EXPECT_EQ(r.header("Content-Type"), r.body.empty() ? "" : "application/json") << r.method << " " << r.target;
    }
  }
}

void expectRefusedWithoutRequests(const FakePlatform& fp, const std::vector<RefusedCall>& calls) {
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  for (const auto& c : calls) {
    SCOPED_TRACE(c.tool + " " + c.args);
    auto o = callToolText(*s->driver, c.tool, c.args);
    EXPECT_EQ(o.protocolError, "");
    EXPECT_TRUE(o.isError);
    EXPECT_EQ(o.text, c.error);
  }
  // Checked once after all calls on the shared platform, so a request from any one call fails the
  // whole list.
  EXPECT_EQ(sentRequests(fp), std::vector<std::string>{});
}

}  // namespace zelmor::testsupport
