// Waiting for a deploy through a platform that fails now and then: a gateway's 502 on one
// poll is read again two seconds later, in `zelmor deploy` and in the agent's deploy alike,
// and a status that never reads runs the agent's wait out rather than reporting a failed
// deploy. Each run waits one real poll interval or two.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_session.hpp"
#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

namespace fsys = std::filesystem;

const Reply kBadGateway{502, "<html><body>502 Bad Gateway</body></html>", {}, {}, "text/html"};

fsys::path writeProject(const TestHome& home) {
  auto dir = home.makeDir("myapp");
  EXPECT_TRUE(writeWholeFile(dir / "package.json", R"({"scripts":{"start":"node server.js"}})"));
  EXPECT_TRUE(writeWholeFile(dir / "server.js", "require('http').createServer(() => {}).listen(process.env.PORT)\n"));
  return dir;
}

TEST(DeployWaitFaults, TheCommandReadsAgainAfterA502) {
  struct Case {
    std::string name;
    std::string operationID;  // "" when the upload names no operation: the service is polled
    std::string polled;
    Reply comesUp;
  };
  const std::vector<Case> cases = {
      {"operation poll", "op1", "/api/services/s1/operations/op1", {200, R"({"terminal":true,"succeeded":true})"}},
      {"status poll", "", "/api/services/s1", {200, R"({"status":"running","url":"https://web.example.app"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    auto dir = writeProject(home);
    FakePlatform fp;
    fp.on("POST", "/api/services/source",
          {201, R"({"id":"s1","slug":"web","status":"provisioning","operation_id":")" + c.operationID + "\"}"});
    fp.on("GET", "/api/services/s1/builds", {200, R"([{"id":"b1","status":"building"}])"});
    fp.on("GET", "/api/services/s1", {200, R"({"status":"running","url":"https://web.example.app"})"});
    fp.on("GET", c.polled, {kBadGateway, c.comesUp});
    auto r = runZelmor({.args = {"deploy", "--yes", dir.string()},
                        .api = fp.url(),
                        .env = {{"ZELMOR_TOKEN", "zlm_test"}},
                        .home = &home});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\xE2\x9C\x93 Live at https://web.example.app\n"), std::string::npos) << r.out;
    EXPECT_GE(fp.count("GET", c.polled), 2u);
    EXPECT_EQ(fp.count("POST", "/api/services/source"), 1u);
  }
}

// The agent's deploy of a new service, the platform answering its status reads in turn with
// `statuses`.
struct ToolDeploy {
  FakePlatform fp;
  FakePlatform app;  // the deployed service's URL
  std::unique_ptr<McpSession> session;

  Reply running() const { return {200, R"({"status":"running","url":")" + app.url() + "/\"}"}; }

  ToolOutcome run(std::vector<Reply> statuses, int64_t timeoutSeconds = 0) {
    fp.on("POST", "/api/services/source", {201, R"({"id":"s1","slug":"web-1"})"});
    fp.onReplies("GET", "/api/services/s1", std::move(statuses));
    app.on("GET", "/", {200, "<title>Up</title>", {}, {}, "text/html"});
    session = startMcpSession(fp);
    if (!session) return {};
    json::Value a = json::Value::object();
    a["path"] = writeProject(session->home).string();
    if (timeoutSeconds > 0) a["timeout_seconds"] = timeoutSeconds;
    return callToolText(*session->driver, "zelmor_deploy_service_source", json::dump(a));
  }
};

TEST(DeployWaitFaults, TheAgentsDeployReadsAgainAfterA502) {
  ToolDeploy t;
  auto o = t.run({kBadGateway, t.running()});
  ASSERT_TRUE(t.session);
  ASSERT_FALSE(o.isError) << o.text;
  const json::Value& r = o.structured;
  EXPECT_EQ(r["status"], "running");
  EXPECT_EQ(r["url"], t.app.url() + "/");
  EXPECT_EQ(r["verification"]["ok"], true) << o.text;
  EXPECT_FALSE(r.contains("note")) << o.text;
  EXPECT_FALSE(r.contains("diagnosis")) << o.text;
  EXPECT_EQ(t.fp.count("POST", "/api/services/source"), 1u);
  EXPECT_EQ(t.fp.count("GET", "/api/services/s1"), 2u);
}

// The wait's time runs from the upload's start: one read once the upload is answered, the
// next one poll interval later or, sooner, when the time is up. Two seconds, no more than that
// interval, make it two reads whenever the upload and the first read end within them; a second
// leaves too little room for a sanitized run on a loaded machine.
TEST(DeployWaitFaults, TheAgentsDeployRunsOutWhenTheStatusNeverReads) {
  ToolDeploy t;
  auto o = t.run({kBadGateway}, 2);
  ASSERT_TRUE(t.session);
  ASSERT_FALSE(o.isError) << o.text;
  EXPECT_EQ(json::dump(o.structured),
            R"({"service_id":"s1","slug":"web-1","status":"unknown","url":"",)"
            R"("note":"Still building after 2s. Poll zelmor_get_service until status is \"running\" or \"failed\"."})");
  EXPECT_EQ(t.fp.count("POST", "/api/services/source"), 1u);
  EXPECT_EQ(t.fp.count("GET", "/api/services/s1"), 2u);
  // No diagnosis was gathered for a deploy nobody saw fail.
  EXPECT_EQ(t.fp.count("GET", "/api/services/s1/builds"), 0u);
}

}  // namespace
}  // namespace zelmor::testsupport
