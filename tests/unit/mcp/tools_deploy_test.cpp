// The agent's deploy against a scripted platform, with the clock injected: the status wait
// (running, failed, a failed read, the time-out), what each outcome puts in the result
// (diagnosis as data, the notes, the URL check), the merge of zelmor.json into the agent's
// values as it reaches the create form, and the preflight tool.
#include "mcp/tools_deploy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "deploy/form.hpp"
#include "deploy/service_link.hpp"
#include "deploy/wait.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/mcp_server_peer.hpp"
#include "support/runner.hpp"

namespace zelmor::mcp {
namespace {

using testsupport::ManualClock;

using namespace std::chrono_literals;
using json::Value;
using testsupport::FakePlatform;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::TestHome;
using testsupport::writeWholeFile;
namespace fsys = std::filesystem;

// Path of the service record that the wait polls; each case scripts its replies against it.
const std::string kSvc = "/api/services/s1";

// Builds a 200 reply carrying a service record with id s1 and slug web-1. The url and error
// default to empty strings, so a case sets only what it tests.
Reply status(const std::string& s, const std::string& url = "", const std::string& error = "") {
  Value v = Value::object();
  v["id"] = "s1";
  v["slug"] = "web-1";
  v["status"] = s;
  v["url"] = url;
  v["error"] = error;
  return Reply::json(200, v);
}

// A 200 logs reply whose status is always failed. The outcome cases use it for both container and
// build logs.
Reply logsReply(const std::string& logs) {
  Value v = Value::object();
  v["logs"] = logs;
  v["status"] = "failed";
  return Reply::json(200, v);
}

// ---- the wait ------------------------------------------------------------------------------

TEST(DeployWait, PollsEveryTwoSecondsUntilAnEnd) {
  // Marker in wantError for the time-out. Those cases are checked by identity against
  // errStillProvisioning, not by message text.
  const std::string kStill = "<still provisioning>";
  // Worked lengths at a 2s period. With 180s, reads fall at 0, 2, …, 180: that is 91 reads and 90
  // pauses. With 5s, reads fall at 0, 2 and 4, then a pause cut to 1s and a last read at 5: 4
  // reads, pauses of 2s, 2s and 1s.
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    int64_t seconds;
    std::string wantStatus;  // of the last record read
    std::string wantError;   // "" none, kStill the sentinel, else the text
    size_t wantReads;
    std::chrono::milliseconds lastPause = 2s;  // cut to what is left before the deadline
  } cases[] = {
      {"running at once", {status("running", "https://w.example")}, 180, "running", "", 1},
      {"comes up", {status("building"), status("starting"), status("running")}, 180, "running", "", 3},
      {"fails with a reason",
       {status("building"), status("failed", "", "exit 1")},
       180,
       "failed",
       "service failed: exit 1",
       2},
      {"fails without one", {status("failed")}, 180, "failed", "service failed", 1},
      // One second: read at once, again at the deadline, then give up.
      {"one second", {status("building")}, 1, "building", kStill, 2, 1s},
      // The last read is the one at the deadline: none starts after it.
      {"default length", {status("queued")}, 180, "queued", kStill, 91},
      {"a length between two polls", {status("queued")}, 5, "queued", kStill, 4, 1s},
      {"a read is refused",
       {status("building"), Reply{403, R"({"error":"forbidden"})"}},
       180,
       "building",
       "forbidden (HTTP 403)",
       2},
      {"the first read is refused", {Reply{404, "{}"}}, 180, "", "request failed (HTTP 404)", 1},
      // Failures that pass: the next read decides.
      {"a 502 before it runs", {Reply{502, "<html>Bad Gateway</html>"}, status("running")}, 180, "running", "", 2},
      {"a 429 and a 503",
       {status("building"), Reply{429, "{}"}, Reply{503, "{}"}, status("running")},
       180,
       "running",
       "",
       4},
      {"a 500 until the deadline keeps the last status read",
       {status("building"), Reply{500, R"({"error":"boom"})"}},
       1,
       "building",
       kStill,
       2,
       1s},
      {"never read", {Reply{502, "{}"}}, 1, "", kStill, 2, 1s},
  };
  // Each case gets a fresh platform and clock, so read counts and recorded pauses never leak from
  // one case to the next.
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakePlatform fp;
    // Replies are served in order. The expectations rely on the last one being served again once
    // the list runs out: "default length" scripts a single queued reply for 91 reads.
    fp.onReplies("GET", kSvc, tc.replies);
    api::client c(fp.url(), "tok");
    // The manual clock records each pause instead of sleeping. A 180-second wait therefore runs at
    // once, and clock.sleeps lists the pauses in order.
    ManualClock clock;
    deploy::ServiceWait w =
        deploy::waitForServiceTimeout(c, "s1", Deadline::after(clock.waiter(), std::chrono::seconds(tc.seconds)));
    // Status stays empty when no record was ever read, as in the refused first read or a 502 until
    // the deadline.
    EXPECT_EQ(w.last.Status, tc.wantStatus);
    // read is true exactly when some status record came back, which the cases mark by a non-empty
    // wantStatus.
    EXPECT_EQ(w.read, !tc.wantStatus.empty());
    if (tc.wantError.empty()) {
      EXPECT_FALSE(w.error) << w.error.message();
    } else if (tc.wantError == kStill) {
      EXPECT_TRUE(w.error.is(deploy::errStillProvisioning())) << w.error.message();
    } else {
      EXPECT_EQ(w.error.message(), tc.wantError);
      // An HTTP refusal or a failed service must produce its own error, never one that passes as a
      // time-out.
      EXPECT_FALSE(w.error.is(deploy::errStillProvisioning()));
    }
    EXPECT_EQ(fp.count("GET", kSvc), tc.wantReads);
    // Expected pauses: one fewer than the reads, all 2s except the last, which is cut to
    // lastPause. Every case has at least one read, so the size never wraps below zero.
    std::vector<std::chrono::milliseconds> pauses(tc.wantReads - 1, 2s);
    if (!pauses.empty()) pauses.back() = tc.lastPause;
    EXPECT_EQ(clock.sleeps, pauses);
  }
  // The sentinel is known by identity: the same words are not the sentinel.
  EXPECT_FALSE(Error("service is still provisioning").is(deploy::errStillProvisioning()));
}

// The fake answers only the percent-encoded path. The id "a/../b" must therefore go out as a
// single segment, with each slash sent as %2F.
TEST(DeployWait, IdsAreOnePathSegment) {
  FakePlatform fp;
  fp.on("GET", "/api/services/a%2F..%2Fb", status("running"));
  api::client c(fp.url(), "tok");
  ManualClock clock;
  deploy::ServiceWait w = deploy::waitForServiceTimeout(c, "a/../b", Deadline::after(clock.waiter(), 10s));
  EXPECT_FALSE(w.error) << w.error.message();
  EXPECT_EQ(w.last.Status, "running");
}

// 180 seconds is written as minutes and seconds, "3m0s", inside the poll instruction.
TEST(DeployWait, StillBuildingNote) {
  EXPECT_EQ(stillBuildingNote(180s),
            "Still building after 3m0s. Poll zelmor_get_service until status is \"running\" or \"failed\".");
}

// ---- the merge of zelmor.json, as the create form sends it ---------------------------------

deployServiceSourceInput inputOf(const std::string& argsJSON) {
  deployServiceSourceInput in;
  // The decode is strict, with exact keys, as the tool would apply it to agent input. A misspelled
  // key in a test case therefore fails here instead of being dropped.
  Error e = json::decode(argsJSON, in, {.strict = true, .exactKeys = true});
  EXPECT_FALSE(e) << e.message();
  return in;
}

// Decoded with default options, unlike inputOf; DeployFixture's invalid zelmor.json case shows an
// unknown key is still rejected there.
deploy::deployConfig configOf(const std::string& fileJSON) {
  deploy::deployConfig cfg;
  Error e = json::decode(fileJSON, cfg);
  EXPECT_FALSE(e) << e.message();
  return cfg;
}

// What the cases show: a blank means whitespace-only text, port 0 or private false. A blank takes
// the file's value; a non-blank agent value wins and is kept untrimmed. The keys port, dockerfile
// and project become internal_port, dockerfile_path and project_id, and unset fields are absent
// from the form.
TEST(DeployMerge, FileFillsTheAgentsBlanksOnTheCreateForm) {
  using Fields = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* args;
    const char* file;
    Fields want;  // every text field of the form
  } cases[] = {
      {"nothing given",
       R"({"path":"."})",
       "{}",
       {{"name", "myapp"}, {"framework", "auto"}, {"private", "false"}, {"env", "null"}}},
      {"an empty env object",
       R"({"path":".","env":{}})",
       "{}",
       {{"name", "myapp"}, {"framework", "auto"}, {"private", "false"}, {"env", "{}"}}},
      {"blanks take the file's values",
       R"({"path":".","name":"  ","framework":"","port":0,"private":false,"root_dir":" "})",
       R"({"name":"from-file","framework":"node","port":8080,"private":true,"root_dir":"web","dockerfile":"web/Dockerfile",
           "build_context":"web","build_command":"npm run build","start_command":"npm start","project":"shop"})",
       {{"name", "from-file"},
        {"framework", "node"},
        {"private", "true"},
        {"env", "null"},
        {"internal_port", "8080"},
        {"root_dir", "web"},
        {"dockerfile_path", "web/Dockerfile"},
        {"build_context", "web"},
        {"build_command", "npm run build"},
        {"start_command", "npm start"},
        {"project_id", "shop"}}},
      {"the agent's values win",
       R"({"path":".","name":" api ","framework":"go","port":9000,"project":" team "})",
       R"({"name":"from-file","framework":"node","port":8080})",
       {{"name", " api "},
        {"framework", "go"},
        {"private", "false"},
        {"env", "null"},
        {"internal_port", "9000"},
        {"project_id", " team "}}},
      {"the agent's build settings win over the file's, each under its own form key",
       R"({"path":".","build_command":"b","start_command":"s","root_dir":"r","dockerfile":"d","build_context":"c"})",
       R"({"build_command":"fb","start_command":"fs","root_dir":"fr","dockerfile":"fd","build_context":"fc"})",
       {{"name", "myapp"},
        {"framework", "auto"},
        {"private", "false"},
        {"env", "null"},
        {"build_command", "b"},
        {"start_command", "s"},
        {"root_dir", "r"},
        {"dockerfile_path", "d"},
        {"build_context", "c"}}},
      {"a blank name with a file name of blanks: the directory's name",
       R"({"path":".","name":" "})",
       R"({"name":"  "})",
       {{"name", "myapp"}, {"framework", "auto"}, {"private", "false"}, {"env", "null"}}},
      {"env overlays the file's",
       R"({"path":".","env":{"B":"agent","C":"3"}})",
       R"({"env":{"A":"1","B":"file"}})",
       {{"name", "myapp"}, {"framework", "auto"}, {"private", "false"}, {"env", R"({"A":"1","B":"agent","C":"3"})"}}},
      {"the file's env alone",
       R"({"path":"."})",
       R"({"env":{"A":"<&>"}})",
       {{"name", "myapp"}, {"framework", "auto"}, {"private", "false"}, {"env", R"({"A":"\u003c\u0026\u003e"})"}}},
  };
  // Agent settings come first, the file fills in after, and the form is compared as key-to-text
  // pairs. "myapp" is the name used when neither side gives a non-blank one.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    deploy::DeploySettings s = deploySettingsOf(inputOf(tc.args));
    deploy::applyDeployConfig(s, configOf(tc.file));
    EXPECT_EQ(api::formFieldsOf(deploy::createForm("myapp", s)), tc.want);
  }
}

// The agent's "\t" is a blank, so the file's " make " is taken with its spaces intact. A wait the
// agent never gave stays unset rather than defaulting here.
TEST(DeployMerge, AbsentEnvStaysAbsentAndFileTextsAreTakenAsTheyAre) {
  deployServiceSourceInput in = inputOf(R"({"path":".","build_command":"\t"})");
  deploy::DeploySettings s = deploySettingsOf(in);
  deploy::applyDeployConfig(s, configOf(R"({"build_command":" make "})"));
  EXPECT_FALSE(s.env.has_value());
  EXPECT_EQ(s.BuildCommand, " make ");
  EXPECT_FALSE(in.Wait.has_value());
}

// ---- a deploy against the platform ---------------------------------------------------------

// A project directory, the platform, an app server for the URL check and a still clock.
struct DeployFixture : ::testing::Test {
  // Temporary home whose root holds the project directory and the link state between runs.
  TestHome home;
  // Named myapp, which is the fallback service name seen in the merge cases.
  fsys::path dir = home.makeDir("myapp");
  FakePlatform fp;
  // A second fake server standing in for the deployed app, answering the URL check and the
  // diagnosis probe.
  FakePlatform app;
  api::client c{fp.url(), "tok"};
  ManualClock clock;
  DeployOptions opts;

  // Writes a minimal node project. Both the wait and the probe pause on the manual clock, so every
  // pause lands in clock.sleeps. Creating a service always answers with id s1 in status
  // provisioning.
  void SetUp() override {
    ASSERT_TRUE(writeWholeFile(dir / "package.json", R"({"scripts":{"start":"node server.js"}})"));
    ASSERT_TRUE(writeWholeFile(dir / "server.js", "require('http').createServer(() => {}).listen(process.env.PORT)\n"));
    opts.waiter = clock.waiter();
    opts.probe.waiter = clock.waiter();
    opts.probe.attemptTimeout = 5s;
    fp.on("POST", "/api/services/source",
          {201, R"({"id":"s1","name":"web","slug":"web-1","status":"provisioning","operation_id":"op1"})"});
  }

  // extraArgs is pasted just before the closing brace, so it must begin with a comma, as in
  // R"(,"private":true)".
  Result<deployResult> run(const std::string& extraArgs = "") {
    return deployFromDirectory(c, inputOf(R"({"path":")" + dir.string() + "\"" + extraArgs + "}"), opts);
  }

  // Reads the service link that the deploy writes into the project directory.
  deploy::serviceLink link() const { return deploy::readServiceLink(dir.string()).link; }
};

TEST_F(DeployFixture, NewServiceComesUpAndItsHealthPageIsProbed) {
  ASSERT_TRUE(writeWholeFile(dir / "zelmor.json", R"({"health_path":"/healthz"})"));
  // The record's URL ends in "//". The result keeps it as reported, while the health check URL
  // joins "/healthz" with no doubled slash.
  fp.on("GET", kSvc, {status("building"), status("running", app.url() + "//")});
  // The title " Up " is reported trimmed, and the body text becomes the snippet.
  app.on("GET", "/healthz", {200, "<html><title> Up </title><body>fine</body></html>", {}, {}, "text/html"});

  auto r = run();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->Verification);
  r->Verification->LatencyMS = 0;  // varies with the machine
  EXPECT_EQ(json::dump(json::encode(*r)), R"({"service_id":"s1","slug":"web-1","status":"running","url":")" +
                                              app.url() + R"(//",)" + R"("verification":{"url":")" + app.url() +
                                              R"(/healthz","checked":true,"ok":true,"status_code":200,)" +
                                              R"("title":"Up","body_snippet":"fine"}})");
  // One 2s pause: building is read first, then running.
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>{2s});
  EXPECT_EQ(link().ServiceID, "s1");
  EXPECT_EQ(link().Slug, "web-1");
  // The probe is its own client: nothing of the platform login goes to the app.
  auto probes = app.requestsTo("GET", "/healthz");
  // Exactly one probe, because the first attempt returned 200.
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_FALSE(probes[0].hasHeader("Authorization"));
  EXPECT_EQ(probes[0].header("User-Agent"), diagnose::kProbeUserAgent);
}

// A private service that runs without a URL gets a verification marked unchecked with a reason. No
// log fetch and no note follow.
TEST_F(DeployFixture, ServiceWithoutAURLIsNotProbedNorDiagnosed) {
  fp.on("GET", kSvc, status("running"));
  auto r = run(R"(,"private":true)");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->Verification);
  EXPECT_FALSE(r->Verification->Checked);
  EXPECT_EQ(r->Verification->Reason, diagnose::kNoPublicURL);
  EXPECT_FALSE(r->Diagnosis);
  EXPECT_EQ(r->Note, "");
  EXPECT_EQ(fp.count("GET", "/api/services/s1/logs"), 0u);
}

// The builds endpoints are scripted, so the empty BuildLogs shows that a running service's
// diagnosis leaves build logs out. The 503 from the app drives the retries.
TEST_F(DeployFixture, RunningButUnreachableAttachesADiagnosisWithoutBuildLogs) {
  fp.on("GET", kSvc, status("running", app.url()));
  fp.on("GET", "/api/services/s1/logs?tail=200", {200, R"({"logs":"listening on 127.0.0.1:3000","status":"running"})"});
  fp.on("GET", "/api/services/s1/builds", {200, R"([{"id":"b1","status":"ready"}])"});
  fp.on("GET", "/api/services/s1/builds/b1/logs", {200, R"({"logs":"build ok","status":"ready"})"});
  app.on("GET", "/", {503, "down"});

  auto r = run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Status, "running");
  EXPECT_EQ(r->URL, app.url());
  ASSERT_TRUE(r->Verification);
  EXPECT_TRUE(r->Verification->Checked);
  EXPECT_FALSE(r->Verification->OK);
  EXPECT_EQ(r->Verification->StatusCode, 503);
  // Four attempts 4 seconds apart, then the diagnosis' own single one.
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(3, 4s));
  // Four probe attempts plus the diagnosis' own request make five GETs of the app's root.
  EXPECT_EQ(app.count("GET", "/"), 5u);
  ASSERT_TRUE(r->Diagnosis);
  EXPECT_EQ(r->Diagnosis->Service, "web-1");
  EXPECT_EQ(r->Diagnosis->ContainerLogs, "listening on 127.0.0.1:3000");
  EXPECT_EQ(r->Diagnosis->BuildLogs, "");
  EXPECT_EQ(r->Note, kDeployUnreachableNote);
}

// A 502 HTML page while waiting is read again rather than failing the deploy. The service is
// created once and its record is read twice.
TEST_F(DeployFixture, AGatewayFaultDuringTheWaitIsReadAgain) {
  fp.on("GET", kSvc, {Reply{502, "<html>Bad Gateway</html>", {}, {}, "text/html"}, status("running", app.url())});
  app.on("GET", "/", {200, "<title>Up</title>", {}, {}, "text/html"});

  auto r = run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Status, "running");
  EXPECT_EQ(r->Note, "");
  EXPECT_FALSE(r->Diagnosis);
  ASSERT_TRUE(r->Verification);
  EXPECT_TRUE(r->Verification->OK);
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>{2s});
  EXPECT_EQ(fp.count("POST", "/api/services/source"), 1u);
  EXPECT_EQ(fp.count("GET", kSvc), 2u);
}

TEST_F(DeployFixture, WaitOutcomesThatAreResultsNotErrors) {
  // 13000 bytes of logs: 1000 x's followed by 12000 y's.
  const std::string longLogs = std::string(1000, 'x') + std::string(12000, 'y');
  // Expected trimmed logs: a marker naming the 1000 omitted bytes, followed by the last 12000
  // bytes.
  const std::string cut = "[\xE2\x80\xA6 1000 earlier bytes omitted \xE2\x80\xA6]\n" + std::string(12000, 'y');
  // Outcomes: a failed build and a refused read both report failed and attach a diagnosis. Reads
  // that fail until 3s report "unknown" with pauses of 2s and 1s. A negative time-out means the
  // 180s default, with 90 pauses. wait false returns the creation reply's provisioning status with
  // no status read.
  struct Case {
    const char* name;
    std::string args;
    std::vector<Reply> statuses;  // GET /api/services/s1, in order
    std::string wantStatus, wantNote;
    bool wantDiagnosis;
    size_t wantSleeps;
  } cases[] = {
      {"build failed",
       "",
       {status("building"), status("failed", "", "build failed")},
       "failed",
       kDeployFailedNote,
       true,
       1},
      {"status read refused",
       "",
       {Reply{404, R"({"error":"service not found"})"}},
       "failed",
       kDeployFailedNote,
       true,
       0},
      {"status never read",
       R"(,"timeout_seconds":3)",
       {Reply{502, R"({"error":"bad gateway"})"}},
       "unknown",
       "Still building after 3s. Poll zelmor_get_service until status is \"running\" or \"failed\".",
       false,
       2},
      {"status read, then the reads fail",
       R"(,"timeout_seconds":3)",
       {status("starting"), Reply{503, "{}"}},
       "starting",
       "Still building after 3s. Poll zelmor_get_service until status is \"running\" or \"failed\".",
       false,
       2},
      {"time-out of the default",
       R"(,"timeout_seconds":-5)",
       {status("starting")},
       "starting",
       stillBuildingNote(180s),
       false,
       90},
      {"time-out of one second",
       R"(,"timeout_seconds":1,"wait":true)",
       {status("building")},
       "building",
       "Still building after 1s. Poll zelmor_get_service until status is \"running\" or \"failed\".",
       false,
       1},
      {"no wait",
       R"(,"wait":false)",
       {status("running", "https://x.example")},
       "provisioning",
       kDeployQueuedNote,
       false,
       0},
  };
  // The fixture is shared by all cases, so requests, pauses and the link are reset each time.
  // Replies are scripted afresh for each case.
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fp.clearRequests();
    clock.sleeps.clear();
    // Without this, a link left by the previous case would make the deploy look up that service
    // instead of creating one.
    fsys::remove_all(dir / ".zelmor");
    fp.onReplies("GET", kSvc, tc.statuses);
    fp.on("GET", "/api/services/s1/logs?tail=200", logsReply(longLogs));
    fp.on("GET", "/api/services/s1/builds", {200, R"([{"id":"b1","status":"failed"}])"});
    fp.on("GET", "/api/services/s1/builds/b1/logs", logsReply(longLogs));

    auto r = run(tc.args);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Status, tc.wantStatus);
    EXPECT_EQ(r->Note, tc.wantNote);
    // None of these outcomes reaches a running service with a URL, so there is no URL and no
    // check.
    EXPECT_EQ(r->URL, "");
    EXPECT_FALSE(r->Verification);
    EXPECT_EQ(clock.sleeps.size(), tc.wantSleeps);
    EXPECT_EQ(link().ServiceID, "s1");  // written before the wait, whatever its outcome
    ASSERT_EQ(r->Diagnosis.has_value(), tc.wantDiagnosis);
    if (tc.wantDiagnosis) {
      EXPECT_EQ(r->Diagnosis->ContainerLogs, cut);
      EXPECT_EQ(r->Diagnosis->BuildLogs, cut);
    }
    // Only the no-wait case must leave the service record unread.
    if (!tc.args.empty() && tc.args.find("\"wait\":false") != std::string::npos) {
      EXPECT_EQ(fp.count("GET", kSvc), 0u);
    }
  }
}

// Shows the named service being found by its trimmed slug, with its id "s/9" escaped as one
// segment in the upload path. The upload carries a single archive part; the file's name and port,
// and the agent's env, are not sent with it.
TEST_F(DeployFixture, NamedServiceIsTrimmedResolvedAndGetsTheArchiveAlone) {
  ASSERT_TRUE(writeWholeFile(dir / "zelmor.json", R"({"name":"ignored","port":8080})"));
  // writeServiceLink returns an error value that is false on success. The old link must then be
  // replaced by the resolved service.
  ASSERT_FALSE(deploy::writeServiceLink(dir.string(), {"s-linked", "old"}));
  fp.on("GET", "/api/services", {200, R"([{"id":"s/9","slug":"api"}])"});
  fp.on("POST", "/api/services/s%2F9/deploy/upload", {202, R"({"status":"queued","operation_id":"op"})"});
  auto r = run(R"(,"service":" api ","wait":false,"env":{"A":"1"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ServiceID, "s/9");
  EXPECT_EQ(r->Slug, "api");
  auto ups = fp.requestsTo("POST", "/api/services/s%2F9/deploy/upload");
  ASSERT_EQ(ups.size(), 1u);
  ASSERT_EQ(ups[0].parts.size(), 1u);
  EXPECT_EQ(ups[0].parts[0].name, "source");
  EXPECT_EQ(ups[0].parts[0].filename, "source.tgz");
  EXPECT_EQ(link().ServiceID, "s/9");
  // A named service is uploaded to, never created.
  EXPECT_EQ(fp.count("POST", "/api/services/source"), 0u);
}

TEST_F(DeployFixture, FailuresBeforeTheWaitAreToolErrors) {
  struct Case {
    const char* name;
    // The setUp lambdas capture the fixture by reference. An ASSERT inside one returns only from
    // the lambda, but its failure is still recorded.
    std::function<void()> setUp;
    std::string args;
    std::string wantError;
  } cases[] = {
      {"a linked service that was deleted",
       [&] {
         ASSERT_FALSE(deploy::writeServiceLink(dir.string(), {"s-gone", "gone"}));
         fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
       },
       "", "service \"s-gone\" not found"},
      {"upload refused",
       [&] {
         fp.on("POST", "/api/services/source", {422, R"({"error":"name already taken"})"});
       },
       "", "name already taken (HTTP 422)"},
      {"invalid zelmor.json", [&] { ASSERT_TRUE(writeWholeFile(dir / "zelmor.json", R"({"nmae":"x"})")); }, "",
       "zelmor.json: "},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Clears the link and zelmor.json so that each case sees only what its own setUp writes.
    fsys::remove_all(dir / ".zelmor");
    fsys::remove(dir / "zelmor.json");
    tc.setUp();
    auto r = run(tc.args);
    ASSERT_FALSE(r);
    // A prefix compare, because the zelmor.json message continues with the decoder's detail about
    // the key "nmae".
    EXPECT_EQ(r.error().message().substr(0, tc.wantError.size()), tc.wantError) << r.error().message();
  }
  // A failed upload leaves no link behind.
  EXPECT_FALSE(deploy::readServiceLink(dir.string()).ok);
}

// Both paths are trimmed before the check, as the quoted messages show. A missing path and a
// regular file get the same message from deploy and from preflight.
TEST(DeployTool, DirectoryChecks) {
  TestHome home;
  ASSERT_TRUE(writeWholeFile(home.root() / "file.txt", "x"));
  FakePlatform fp;
  api::client c(fp.url(), "tok");
  const std::string file = (home.root() / "file.txt").string();
  const std::pair<std::string, std::string> cases[] = {
      {" /no/such/dir\t", R"("/no/such/dir" is not a directory)"},
      {file + " ", "\"" + file + "\" is not a directory"},
  };
  for (const auto& [p, want] : cases) {
    SCOPED_TRACE(p);
    deployServiceSourceInput in;
    in.Path = p;
    // Called without options, since the directory check ends it before any wait or probe.
    auto r = deployFromDirectory(c, in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), want);
    auto pr = preflightDirectory(preflightInput{p});
    ASSERT_FALSE(pr);
    EXPECT_EQ(pr.error().message(), want);
  }
  // A bad directory is rejected before any request reaches the platform.
  EXPECT_TRUE(fp.requests().empty());
}

// ---- the preflight tool --------------------------------------------------------------------

TEST(PreflightTool, ReportsTheFileAndTheFindings) {
  TestHome home;
  auto clean = home.makeDir("clean");
  ASSERT_TRUE(writeWholeFile(clean / "index.html", "<h1>hi</h1>\n"));
  auto r = preflightDirectory(preflightInput{clean.string()});
  ASSERT_TRUE(r) << r.error().message();
  // With no zelmor.json and no findings, findings encodes as null, not as an empty array.
  EXPECT_EQ(json::dump(json::encode(*r)), R"({"config_found":false,"findings":null})");

  auto withFile = home.makeDir("withfile");
  ASSERT_TRUE(writeWholeFile(withFile / "index.html", "<h1>hi</h1>\n"));
  ASSERT_TRUE(writeWholeFile(withFile / "zelmor.json", R"({"name":"site","env_required":["API_URL"]})"));
  r = preflightDirectory(preflightInput{withFile.string()});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->ConfigFound);
  ASSERT_TRUE(r->Config);
  EXPECT_EQ(r->Config->Name, "site");
  // Only the prefix is pinned: the echoed config holds just the keys that were set, and the
  // findings that follow are left free.
  EXPECT_EQ(json::dump(json::encode(*r))
                .rfind(R"({"config_found":true,"config":{"name":"site","env_required":["API_URL"]},"findings":)", 0),
            0u)
      << json::dump(json::encode(*r));

  // A port given as a string is a type error and is reported with the file's name as prefix.
  ASSERT_TRUE(writeWholeFile(withFile / "zelmor.json", R"({"port":"80"})"));
  r = preflightDirectory(preflightInput{withFile.string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("zelmor.json: ", 0), 0u) << r.error().message();
}

// Pins the tool names, required keys and descriptions that an agent reads from the registered
// deploy tools.
TEST(DeployTool, SchemasAgentsSee) {
  FakePlatform fp;
  api::client c(fp.url(), "tok");
  Server server("zelmor", "dev");
  registerDeployTools(server, c);
  EXPECT_EQ(testsupport::ServerPeer::toolNames(server),
            (std::vector<std::string>{"zelmor_deploy_service_source", "zelmor_preflight"}));
  const Value in = testsupport::ServerPeer::inputSchema(server, "zelmor_deploy_service_source");
  // Only path is required; extra keys are refused by additionalProperties false.
  EXPECT_EQ(json::dump(in["required"]), R"(["path"])");
  EXPECT_EQ(in["additionalProperties"], false);
  EXPECT_EQ(in["properties"]["wait"]["description"], "wait for the build to finish before returning (default: true)");
  // Spelled from the wait's default, which the result's note also names.
  EXPECT_EQ(in["properties"]["timeout_seconds"]["description"],
            "how long to wait before returning a poll-me result (default: 180)");
  EXPECT_EQ(in["properties"]["path"]["description"],
            "local directory to build and deploy; typically \".\" for the current project");
  const Value out = testsupport::ServerPeer::outputSchema(server, "zelmor_deploy_service_source");
  EXPECT_EQ(json::dump(out["required"]), R"(["service_id","slug","status","url"])");
  const Value pre = testsupport::ServerPeer::outputSchema(server, "zelmor_preflight");
  EXPECT_EQ(json::dump(pre["required"]), R"(["config_found","findings"])");
  // Every preflight input is optional, so that schema has no required key at all.
  EXPECT_FALSE(testsupport::ServerPeer::inputSchema(server, "zelmor_preflight").contains("required"));
}

}  // namespace
}  // namespace zelmor::mcp
