// The agent's deploy end to end: `zelmor mcp` spoken to in raw JSON-RPC, deploying real
// directories to the fake platform, with a second fake standing in for the deployed app so
// that the URL check answers at once. Every scripted service is terminal on its first read,
// so no run waits for a poll.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_driver.hpp"
#include "support/mcp_session.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"
#include "support/wait.hpp"

namespace zelmor::testsupport {
namespace {

namespace fsys = std::filesystem;
using json::Value;

const char* const kQueuedNote =
    "The build was queued. Poll zelmor_get_service until status is \"running\", then call zelmor_diagnose_service "
    "if it reaches \"failed\".";
const char* const kFailedNote =
    "The deploy did not come up. The build/container logs and any platform explanation are in `diagnosis` "
    "\xE2\x80\x94 fix the cause and call zelmor_deploy_service_source again.";

// A small Node project with no preflight findings, a web/ subdirectory and what the archive
// leaves out.
fsys::path writeProject(const TestHome& home) {
  auto dir = home.makeDir("myapp");
  EXPECT_TRUE(writeWholeFile(dir / "package.json", R"({"scripts":{"start":"node server.js"}})"));
  EXPECT_TRUE(writeWholeFile(dir / "server.js", "require('http').createServer(() => {}).listen(process.env.PORT)\n"));
  EXPECT_TRUE(writeWholeFile(dir / "web" / "index.html", "<h1>hi</h1>\n"));
  EXPECT_TRUE(writeWholeFile(dir / "node_modules" / "x" / "index.js", "x\n"));
  return dir;
}

std::map<std::string, std::string> textFields(const RecordedRequest& req) {
  std::map<std::string, std::string> f;
  for (const auto& p : req.parts)
    if (p.name != "source") f[p.name] = p.data;
  return f;
}

// The archives in the run's temporary directory, with their permission bits.
std::vector<std::pair<std::string, mode_t>> archivesIn(const TestHome& home) {
  std::vector<std::pair<std::string, mode_t>> out;
  std::error_code ec;
  for (const auto& e : fsys::directory_iterator(home.tmp(), ec)) {
    const std::string name = e.path().filename().string();
    struct stat st {};
    if (name.rfind("zelmor-src-", 0) == 0 && ::stat(e.path().c_str(), &st) == 0)
      out.emplace_back(name, st.st_mode & 07777);
  }
  return out;
}

// ---- a session -----------------------------------------------------------------------------

struct Outcome {
  bool isError = false;
  std::string text;
  Value structured;
};

Outcome deployCall(McpDriver& d, const Value& args, const std::string& tool = "zelmor_deploy_service_source",
                   std::chrono::seconds within = std::chrono::seconds(30)) {
  Outcome o;
  auto r = d.callTool(tool, args, within);
  if (!r) {
    ADD_FAILURE() << "protocol error: " << r.error().message();
    return o;
  }
  o.isError = r->value("isError", false);
  const Value& content = (*r)["content"];
  EXPECT_TRUE(content.is_array() && content.size() == 1) << json::dump(*r);
  if (content.is_array() && !content.empty()) o.text = content[0].value("text", "");
  if (r->contains("structuredContent")) o.structured = (*r)["structuredContent"];
  return o;
}

// Ends the session and checks that it wrote protocol lines only.
void endQuietly(McpSession& s) {
  s.driver->closeInput();
  auto st = s.driver->waitExit();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->code, 0);
  EXPECT_EQ(s.driver->stderrText(), "");
  for (const auto& line : s.driver->lines()) {
    auto msg = json::parse(line);
    EXPECT_TRUE(msg && msg->is_object() && (*msg)["jsonrpc"] == "2.0") << "not a protocol message: " << line;
  }
}

Value args(const std::string& argsJSON) {
  auto v = json::parse(argsJSON);
  EXPECT_TRUE(v) << argsJSON;
  return v ? *v : Value::object();
}

// ---- the deploys ---------------------------------------------------------------------------

TEST(McpDeploy, NewServiceIsCreatedLinkedAndItsHealthPageChecked) {
  FakePlatform fp;
  FakePlatform app;
  std::unique_ptr<McpSession> s;
  std::mutex mu;
  std::vector<std::pair<std::string, mode_t>> seenDuringUpload;
  fp.onCall("POST", "/api/services/source", [&](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(mu);
    seenDuringUpload = archivesIn(s->home);
    return Reply{201, R"({"id":"s1","name":"web","slug":"web-1a2b","status":"provisioning","operation_id":"op1"})"};
  });
  fp.on("GET", "/api/services/s1", {200, R"({"status":"running","url":")" + app.url() + R"(/","error":""})"});
  app.on("GET", "/healthz", {200, "<title>Hello</title><p>up</p>", {}, {}, "text/html"});

  {
    // Under the lock the upload handler takes: the session is set up before the handler can
    // read it, an order ThreadSanitizer cannot see through the server process.
    auto started = startMcpSession(fp);
    std::lock_guard<std::mutex> lock(mu);
    s = std::move(started);
  }
  ASSERT_TRUE(s);
  auto dir = writeProject(s->home);
  ASSERT_TRUE(writeWholeFile(dir / "zelmor.json",
                             R"({"health_path":"/healthz","root_dir":"web","env":{"B":"2"},"port":8080})"));

  Value a = args(R"({"path":"","env":{"A":"1"},"private":false})");
  a["path"] = "  " + dir.string() + " ";
  auto o = deployCall(*s->driver, a);
  ASSERT_FALSE(o.isError) << o.text;
  const Value& r = o.structured;
  EXPECT_EQ(r["service_id"], "s1");
  EXPECT_EQ(r["slug"], "web-1a2b");
  EXPECT_EQ(r["status"], "running");
  EXPECT_EQ(r["url"], app.url() + "/");
  EXPECT_EQ(r["verification"]["url"], app.url() + "/healthz");
  EXPECT_EQ(r["verification"]["ok"], true);
  EXPECT_EQ(r["verification"]["title"], "Hello");
  EXPECT_FALSE(r.contains("diagnosis"));
  EXPECT_FALSE(r.contains("note"));
  EXPECT_FALSE(r.contains("preflight")) << o.text;
  auto parsed = json::parse(o.text);
  EXPECT_TRUE(parsed && *parsed == r) << o.text;

  auto posts = fp.requestsTo("POST", "/api/services/source");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(textFields(posts[0]), (std::map<std::string, std::string>{{"name", "myapp"},
                                                                      {"framework", "auto"},
                                                                      {"private", "false"},
                                                                      {"env", R"({"A":"1","B":"2"})"},
                                                                      {"root_dir", "web"},
                                                                      {"internal_port", "8080"}}));
  ASSERT_NE(posts[0].part("source"), nullptr);
  EXPECT_EQ(posts[0].part("source")->filename, "source.tgz");
  // root_dir tells the platform where to build; the archive is still the whole directory.
  EXPECT_EQ(tarList(posts[0].part("source")->data),
            (std::vector<std::string>{"package.json", "server.js", "web/", "web/index.html", "zelmor.json"}));
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(seenDuringUpload.size(), 1u);
    EXPECT_EQ(seenDuringUpload[0].second, 0600u);
  }
  EXPECT_TRUE(archivesIn(s->home).empty());

  auto link = readWholeFile(dir / ".zelmor" / "service.json");
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, "{\n  \"service_id\": \"s1\",\n  \"slug\": \"web-1a2b\"\n}");
  // Only the probe reached the app, and with nothing of the login.
  auto probes = app.requests();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_FALSE(probes[0].hasHeader("Authorization"));
  endQuietly(*s);
}

TEST(McpDeploy, LinkedServiceGetsTheArchiveAloneFromABlankPath) {
  FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s0","slug":"other"},{"id":"s7","slug":"api-renamed"}])"});
  fp.on("POST", "/api/services/s7/deploy/upload", {202, R"({"status":"queued","operation_id":"op9"})"});
  fp.on("GET", "/api/services/s7", {200, R"({"status":"running","url":""})"});

  TestHome projectHome;
  auto dir = writeProject(projectHome);
  ASSERT_TRUE(writeWholeFile(dir / ".zelmor" / "service.json", R"({"service_id":"s7","slug":"api"})"));
  auto s = startMcpSession(fp, dir.string());
  ASSERT_TRUE(s);

  // Creation settings do not reach a redeploy.
  auto o = deployCall(*s->driver, args(R"({"path":" ","name":"x","port":9000,"env":{"A":"1"}})"));
  ASSERT_FALSE(o.isError) << o.text;
  EXPECT_EQ(json::dump(o.structured),
            R"({"service_id":"s7","slug":"api-renamed","status":"running","url":"",)"
            R"js("verification":{"checked":false,"ok":false,"reason":"no public URL (private or TCP service)"}})js");
  auto ups = fp.requestsTo("POST", "/api/services/s7/deploy/upload");
  ASSERT_EQ(ups.size(), 1u);
  ASSERT_EQ(ups[0].parts.size(), 1u);
  EXPECT_EQ(ups[0].parts[0].name, "source");
  EXPECT_EQ(ups[0].parts[0].filename, "source.tgz");
  EXPECT_EQ(fp.count("POST", "/api/services/source"), 0u);
  EXPECT_EQ(*readWholeFile(dir / ".zelmor" / "service.json"),
            "{\n  \"service_id\": \"s7\",\n  \"slug\": \"api-renamed\"\n}");
  endQuietly(*s);
}

TEST(McpDeploy, FailedBuildIsADiagnosisInTheResult) {
  FakePlatform fp;
  fp.on("POST", "/api/services/source", {201, R"({"id":"s1","slug":"web-1"})"});
  fp.on("GET", "/api/services/s1", {200, R"({"status":"failed","error":"build failed","url":""})"});
  fp.on("GET", "/api/services/s1/logs?tail=200", {200, R"({"logs":"","status":"failed"})"});
  fp.on("GET", "/api/services/s1/builds", {200, R"([{"id":"b1","status":"failed"}])"});
  fp.on("GET", "/api/services/s1/builds/b1/logs",
        {200, R"({"logs":"npm ERR! missing script: start","status":"failed","error":"build failed"})"});
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  auto dir = writeProject(s->home);

  Value a = Value::object();
  a["path"] = dir.string();
  auto o = deployCall(*s->driver, a);
  ASSERT_FALSE(o.isError) << o.text;
  const Value& r = o.structured;
  EXPECT_EQ(r["status"], "failed");
  EXPECT_EQ(r["url"], "");
  EXPECT_EQ(r["note"], kFailedNote);
  EXPECT_FALSE(r.contains("verification"));
  EXPECT_EQ(r["diagnosis"]["service"], "web-1");
  EXPECT_EQ(r["diagnosis"]["build_id"], "b1");
  EXPECT_EQ(r["diagnosis"]["build_logs"], "npm ERR! missing script: start");
  EXPECT_EQ(r["diagnosis"]["build_error"], "build failed");
  // The link is written before the wait, whatever the build then does.
  EXPECT_TRUE(fsys::exists(dir / ".zelmor" / "service.json"));
  endQuietly(*s);
}

// A status read that never answers does not hold the wait past its length: each read is cut
// at the time the wait has left (a few seconds at the least), not at the client's ten minutes,
// and the agent is told to poll. The call's own limit is the hang check.
TEST(McpDeploy, AStatusReadThatNeverAnswersEndsWithTheWait) {
  FakePlatform fp;
  fp.on("POST", "/api/services/source", {201, R"({"id":"s1","slug":"web-1"})"});
  fp.on("GET", "/api/services/s1", {200, R"({"status":"running","url":""})", {}, std::chrono::hours(1)});
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  auto dir = writeProject(s->home);

  Value a = args(R"({"timeout_seconds":5})");
  a["path"] = dir.string();
  auto o = deployCall(*s->driver, a, "zelmor_deploy_service_source", std::chrono::seconds(20));
  ASSERT_FALSE(o.isError) << o.text;
  EXPECT_EQ(json::dump(o.structured),
            R"({"service_id":"s1","slug":"web-1","status":"unknown","url":"","note":"Still building after 5s. )"
            R"(Poll zelmor_get_service until status is \"running\" or \"failed\"."})");
  // The read that hung, and at most one more had the first one ended a hair early.
  EXPECT_GE(fp.count("GET", "/api/services/s1"), 1u);
  EXPECT_LE(fp.count("GET", "/api/services/s1"), 2u);
  EXPECT_TRUE(fsys::exists(dir / ".zelmor" / "service.json"));
  endQuietly(*s);
}

// "timeout_seconds" bounds the whole call from the upload on, not the status wait alone: the
// diagnosis' reads after a failed wait and the wait for the upload's own reply end with it (or
// a few seconds after they began), never at the client's ten minutes. Replies held at a gate
// that never opens stand for a platform that never answers, a reply whose body comes a byte a
// second for one that answers at once and then drips. The call's limit is the hang check: the
// time given plus the least a read gets, with room for a loaded machine, far below the drip's
// two minutes.
TEST(McpDeploy, ReadsThatNeverAnswerEndWithTheCallsTime) {
  enum class Upload { kAnswered, kNever, kDrips };
  struct Case {
    const char* name;
    Upload upload;
    std::string wantError;  // a tool error beginning so, then naming `wantWhy`; "" for a result
    std::string wantWhy;
    std::string wantStatus;  // of the result
  } cases[] = {
      {"the service failed, then its diagnosis' reads hang", Upload::kAnswered, "", "", "failed"},
      {"the upload's reply never comes", Upload::kNever, "Post \"", "no reply within", ""},
      {"the upload's reply drips", Upload::kDrips, "Post \"", "reply not complete within", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    const ReplyGate never = fp.newGate();
    Reply created{201, R"({"id":"s1","slug":"web-1"})"};
    if (c.upload == Upload::kNever) created.gate = never;
    if (c.upload == Upload::kDrips) {
      created.body += std::string(120, ' ');
      created.bytePause = std::chrono::seconds(1);
    }
    fp.on("POST", "/api/services/source", created);
    fp.on("GET", "/api/services/s1", {200, R"({"status":"failed","error":"crashed","url":""})"});
    fp.on("GET", "/api/services/s1/logs?tail=200", Reply{.status = 200, .body = R"({"logs":"x"})", .gate = never});
    fp.on("GET", "/api/services/s1/builds", Reply{.status = 200, .body = "[]", .gate = never});
    auto s = startMcpSession(fp);
    ASSERT_TRUE(s);
    auto dir = writeProject(s->home);

    Value a = args(R"({"timeout_seconds":5})");
    a["path"] = dir.string();
    auto o = deployCall(*s->driver, a, "zelmor_deploy_service_source", std::chrono::seconds(20));
    if (!c.wantError.empty()) {
      EXPECT_TRUE(o.isError);
      EXPECT_EQ(o.text.rfind(c.wantError, 0), 0u) << o.text;
      EXPECT_NE(o.text.find(c.wantWhy), std::string::npos) << o.text;
      // Nothing is read after the call's time.
      EXPECT_EQ(fp.count("GET", "/api/services/s1"), 0u);
      EXPECT_FALSE(fsys::exists(dir / ".zelmor" / "service.json"));
    } else {
      ASSERT_FALSE(o.isError) << o.text;
      EXPECT_EQ(o.structured["status"], c.wantStatus);
      EXPECT_EQ(o.structured["note"], kFailedNote);
      // The reads that hung are named as gaps of the diagnosis, not waited out.
      const std::string gaps = o.structured["diagnosis"].value("diagnostic_gaps", "");
      EXPECT_NE(gaps.find("container logs unavailable: "), std::string::npos) << gaps;
      EXPECT_NE(gaps.find("builds unavailable: "), std::string::npos) << gaps;
      EXPECT_EQ(fp.count("GET", "/api/services/s1/logs?tail=200"), 1u);
      EXPECT_EQ(fp.count("GET", "/api/services/s1/builds"), 1u);
    }
    endQuietly(*s);
  }
}

TEST(McpDeploy, NoWaitReturnsAtOnceAndErrorsBeforeTheUploadAreFlagged) {
  FakePlatform fp;
  fp.on("POST", "/api/services/source", {201, R"({"id":"s1","slug":"web-1"})"});
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web-1"}])"});
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  auto dir = writeProject(s->home);

  Value a = args(R"({"wait":false,"timeout_seconds":5})");
  a["path"] = dir.string();
  auto o = deployCall(*s->driver, a);
  ASSERT_FALSE(o.isError) << o.text;
  EXPECT_EQ(json::dump(o.structured), R"({"service_id":"s1","slug":"web-1","status":"provisioning","url":"","note":")" +
                                          json::dump(Value(kQueuedNote)).substr(1) + "}");
  EXPECT_EQ(fp.count("GET", "/api/services/s1"), 0u);
  EXPECT_TRUE(fsys::exists(dir / ".zelmor" / "service.json"));

  // The service the link names was deleted meanwhile.
  ASSERT_TRUE(writeWholeFile(dir / ".zelmor" / "service.json", R"({"service_id":"s-gone"})"));
  o = deployCall(*s->driver, a);
  EXPECT_TRUE(o.isError);
  EXPECT_EQ(o.text, "service \"s-gone\" not found");
  EXPECT_TRUE(archivesIn(s->home).empty());

  a["path"] = (dir / "package.json").string();
  o = deployCall(*s->driver, a);
  EXPECT_TRUE(o.isError);
  EXPECT_EQ(o.text, "\"" + (dir / "package.json").string() + "\" is not a directory");
  EXPECT_EQ(fp.count("POST", "/api/services/source"), 1u);

  // The preflight tool reads the same directory without a request.
  fp.clearRequests();
  Value p = Value::object();
  p["path"] = dir.string();
  o = deployCall(*s->driver, p, "zelmor_preflight");
  ASSERT_FALSE(o.isError) << o.text;
  EXPECT_EQ(json::dump(o.structured), R"({"config_found":false,"findings":null})");
  EXPECT_TRUE(fp.requests().empty());
  endQuietly(*s);
}

TEST(McpDeploy, ALinkedPathPacksItsTreeAndHomeOrRootIsRefusedBeforeAnything) {
  FakePlatform fp;
  fp.on("POST", "/api/services/source", {201, R"({"id":"s1","slug":"web-1"})"});
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  auto dir = writeProject(s->home);
  const auto current = s->home.root() / "current";
  ASSERT_EQ(::symlink("myapp", current.c_str()), 0);

  Value a = args(R"({"wait":false})");
  a["path"] = current.string();
  auto o = deployCall(*s->driver, a);
  ASSERT_FALSE(o.isError) << o.text;
  auto posts = fp.requestsTo("POST", "/api/services/source");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(textFields(posts[0])["name"], "current");
  EXPECT_EQ(tarList(posts[0].part("source")->data),
            (std::vector<std::string>{"package.json", "server.js", "web/", "web/index.html"}));

  // The session runs in the home directory: "." is home too, and so is a link to it.
  const auto toHome = s->home.root() / "to-home";
  ASSERT_EQ(::symlink(s->home.home().c_str(), toHome.c_str()), 0);
  ASSERT_TRUE(writeWholeFile(s->home.home() / ".ssh" / "id_ed25519", "key"));
  fp.clearRequests();
  const std::string home = "it is your home directory; pass the project's directory";
  const std::string root = "it is the filesystem root; pass the project's directory";
  for (const auto& [path, why] : std::vector<std::pair<std::string, std::string>>{
           {".", home}, {" " + s->home.home().string() + "/ ", home}, {toHome.string(), home}, {"/", root}}) {
    a["path"] = path;
    o = deployCall(*s->driver, a);
    EXPECT_TRUE(o.isError) << path;
    EXPECT_EQ(o.text, "refusing to deploy " + text::quote(text::trimSpace(path)) + ": " + why);
  }
  EXPECT_TRUE(fp.requests().empty());
  EXPECT_FALSE(fsys::exists(s->home.home() / ".zelmor"));
  EXPECT_TRUE(archivesIn(s->home).empty());
  endQuietly(*s);
}

// The processes this test process started that are still running (or not yet reaped).
std::vector<pid_t> childProcesses() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : fsys::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t p; in >> p;) out.push_back(p);
  }
  return out;
}

// Agent hosts stop their servers with a signal or by closing the input; a deploy in flight
// must not leave its copy of the user's source behind in either case.
TEST(McpDeploy, StoppedServerLeavesNoArchive) {
  struct Case {
    const char* name;
    int sig;  // 0: the input is closed instead
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}, Case{"SIGINT", SIGINT},
                        Case{"SIGQUIT", SIGQUIT}, Case{"end of input", 0}}) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    // The upload is answered only when the test says: the archive exists while the server is
    // stopped. A signal ends the server with the reply still held; a closed input lets the
    // upload finish first.
    const ReplyGate upload = fp.newGate();
    fp.on("POST", "/api/services/source",
          Reply{.status = 201, .body = R"({"id":"s1","slug":"web","operation_id":"op1"})", .gate = upload});
    fp.on("GET", "/api/services/s1", {200, R"({"status":"failed","error":"x"})"});
    auto s = startMcpSession(fp);
    ASSERT_TRUE(s);
    auto dir = writeProject(s->home);
    Value a = args(R"({"path":"","wait":false})");
    a["path"] = dir.string();
    Value params = Value::object();
    params["name"] = "zelmor_deploy_service_source";
    params["arguments"] = a;
    s->driver->sendRequest("tools/call", params);
    testsupport::waitFor([&] { return fp.count("POST", "/api/services/source") != 0; });
    ASSERT_EQ(fp.count("POST", "/api/services/source"), 1u);
    ASSERT_EQ(archivesIn(s->home).size(), 1u) << "the archive exists while it is uploaded";
    if (c.sig) {
      const auto children = childProcesses();
      ASSERT_EQ(children.size(), 1u) << "the server is the only child";
      ASSERT_EQ(::kill(children.front(), c.sig), 0);
    } else {
      s->driver->closeInput();
      fp.openGate(upload);
    }
    auto st = s->driver->waitExit(std::chrono::seconds(10));
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->signal, c.sig);
    EXPECT_TRUE(archivesIn(s->home).empty());
  }
}

}  // namespace
}  // namespace zelmor::testsupport
