// The one-call service diagnosis against a scripted platform (and a scripted app server for
// the probe): what each reply fills in, each request failing on its own, when the probe and
// the loopback hint happen, and the log cut of the tool-side deploy.
#include "diagnose/service_diagnosis.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/fake_platform.hpp"

namespace zelmor::diagnose {
namespace {

using namespace std::chrono_literals;
using testsupport::FakePlatform;
using testsupport::Reply;
using Strings = std::vector<std::string>;

// The targets the fake platform records for service "s1". The logs target carries tail=200, so
// each test that matches on it also fixes the tail the diagnosis asks for.
const std::string kSvc = "/api/services/s1";
const std::string kLogs = "/api/services/s1/logs?tail=200";
const std::string kBuilds = "/api/services/s1/builds";
const std::string kBuildLogs = "/api/services/s1/builds/b1/logs";
const std::string kExplain = "/api/services/s1/builds/b1/explain";

// A failed deploy: every request answers.
void scriptFailedDeploy(FakePlatform& fp) {
  // The service is "failed" and has its own error, "container exited". That error is what
  // BuildError falls back to whenever the build logs give none. Because the url is empty and the
  // status is not running, no probe is made.
  fp.on("GET", kSvc, {200, R"({"id":"s1","slug":"web","status":"failed","error":"container exited","url":""})"});
  fp.on("GET", kLogs, {200, R"({"logs":"Error: Cannot find module 'express'","status":"failed"})"});
  // Only the first entry is used. It is b1, a failed build, so its logs and its explanation are
  // fetched. b0 is never asked for.
  fp.on("GET", kBuilds, {200, R"([{"id":"b1","status":"failed"},{"id":"b0","status":"ready"}])"});
  // The error and error_code from the build logs replace the service's error in the output (see
  // TheBuildLogsErrorWinsOverTheServiceError).
  fp.on(
      "GET", kBuildLogs,
      {200,
       R"({"logs":"npm ERR! missing script: start","status":"failed","error":"build failed","error_code":"E_BUILD"})"});
  // Because available is true, explanation_fa and suggested_action reach the output as Explanation
  // and SuggestedFix.
  fp.on("GET", kExplain,
        {200, R"({"available":true,"explanation_fa":"توضیح","suggested_action":"Add a start script."})"});
}

// Diagnoses with the token "tok" against the fake platform. The name "web" is what comes back as
// Service. The 2s attempt timeout bounds the probe in the tests that script a running service.
diagnosisOutput diagnose(const FakePlatform& fp, std::string_view id = "s1") {
  api::client c(fp.url(), "tok");
  ProbeOptions probe;
  probe.attemptTimeout = 2s;
  return diagnoseService(c, id, "web", probe);
}

// Lists the recorded requests as "METHOD target" in the order they arrived, so a test can check
// both which requests went out and their sequence.
Strings paths(const FakePlatform& fp) {
  Strings out;
  for (const auto& r : fp.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// The hint codes in output order, so a test can compare hint order as a plain list.
Strings codes(const std::vector<FixHint>& hs) {
  Strings out;
  for (const auto& h : hs) out.push_back(h.Code);
  return out;
}

// Returns a loopback port with no listener. addr is value-initialized, so the port is 0 and the
// kernel picks one. getsockname reads back the chosen port, and closing the socket frees it, so a
// later connect there is refused.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(DiagnoseService, AFailedBuildGathersEverything) {
  FakePlatform fp;
  scriptFailedDeploy(fp);
  auto out = diagnose(fp);

  // The build list must come before the build logs and the explanation, because their paths need
  // the build id it supplies.
  EXPECT_EQ(paths(fp),
            (Strings{"GET " + kSvc, "GET " + kLogs, "GET " + kBuilds, "GET " + kBuildLogs, "GET " + kExplain}));
  for (const auto& r : fp.requests()) {
    // Every request carries the token as a bearer header and has no body.
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.body, "");
  }

  // Hints come from all texts, in table order.
  EXPECT_EQ(codes(out.FixHints), (Strings{"missing_node_module", "missing_start_script"}));
  // Evidence is only the matched part of the log text; the "Error: " in front of it is not
  // included.
  EXPECT_EQ(out.FixHints[0].Evidence, "Cannot find module 'express'");
  // The hints are cleared so the rest of the output can be compared as JSON. Fields that are unset
  // or empty, such as verification and diagnostic_gaps, do not appear in it.
  out.FixHints.clear();
  EXPECT_EQ(json::marshal(out),
            R"({"service":"web","status":"failed","container_logs":"Error: Cannot find module 'express'",)"
            R"("build_id":"b1","build_status":"failed","build_logs":"npm ERR! missing script: start",)"
            R"("build_error":"build failed","build_error_code":"E_BUILD","explanation":"توضیح",)"
            R"("suggested_action":"Add a start script."})");
}

// Each case replaces one reply of the otherwise complete script. It then checks the gap text and
// what the other requests still filled in.
TEST(DiagnoseService, EachRequestFailingOnItsOwn) {
  struct Case {
    const char* name;
    std::string path;
    Reply reply;
    // The expected DiagnosticGaps, in the form "<what> unavailable: <error text> (HTTP <status>)".
    std::string gaps;
    std::function<void(const diagnosisOutput&, const FakePlatform&)> check;
  };
  const std::vector<Case> cases = {
      {"service",
       kSvc,
       {500, R"({"error":"boom"})"},
       "service status unavailable: boom (HTTP 500)",
       [](const diagnosisOutput& o, const FakePlatform& fp) {
         // Without a status the service is not running, so no probe is made and Verification stays
         // unset.
         EXPECT_EQ(o.Status, "");
         EXPECT_FALSE(o.Verification.has_value());
         // The rest is still read; without the service's error the build's stays.
         EXPECT_EQ(o.ContainerLogs, "Error: Cannot find module 'express'");
         EXPECT_EQ(o.BuildError, "build failed");
         EXPECT_EQ(o.Explanation, "توضیح");
         // All five requests are still sent even though the first one failed.
         EXPECT_EQ(fp.requests().size(), 5u);
       }},
      {"container logs",
       kLogs,
       {404, R"({"error":"no container"})"},
       "container logs unavailable: no container (HTTP 404)",
       [](const diagnosisOutput& o, const FakePlatform&) {
         EXPECT_EQ(o.Status, "failed");
         EXPECT_EQ(o.ContainerLogs, "");
         EXPECT_EQ(o.BuildLogs, "npm ERR! missing script: start");
         // Only the build-log text is left to match, so the container-log hint
         // (missing_node_module) disappears.
         EXPECT_EQ(codes(o.FixHints), Strings{"missing_start_script"});
       }},
      {"build list",
       kBuilds,
       {502, "<html>bad gateway</html>"},
       "builds unavailable: request failed (HTTP 502)",
       [](const diagnosisOutput& o, const FakePlatform& fp) {
         EXPECT_EQ(o.BuildID, "");
         EXPECT_EQ(o.BuildStatus, "");
         EXPECT_EQ(o.BuildLogs, "");
         EXPECT_EQ(o.Explanation, "");
         EXPECT_EQ(o.BuildError, "container exited");  // the service's
         // Without a build id, neither the build-logs request nor the explanation request is made.
         EXPECT_EQ(fp.count("GET", kBuildLogs) + fp.count("GET", kExplain), 0u);
       }},
      {"build logs",
       kBuildLogs,
       {500, R"({"error":"log store down"})"},
       "build logs unavailable: log store down (HTTP 500)",
       [](const diagnosisOutput& o, const FakePlatform& fp) {
         EXPECT_EQ(o.BuildID, "b1");
         EXPECT_EQ(o.BuildLogs, "");
         // The build logs gave no error, so the service's error is kept and no error code is set.
         EXPECT_EQ(o.BuildError, "container exited");
         EXPECT_EQ(o.BuildErrorCode, "");
         // A failed build's explanation is asked for all the same.
         EXPECT_EQ(fp.count("GET", kExplain), 1u);
         EXPECT_EQ(o.Explanation, "توضیح");
         EXPECT_EQ(o.SuggestedFix, "Add a start script.");
       }},
      {"explanation",
       kExplain,
       {500, R"({"error":"model offline"})"},
       "",
       [](const diagnosisOutput& o, const FakePlatform&) {
         // A failed explanation request leaves no gap text (the expected gaps are ""); it only
         // leaves Explanation and SuggestedFix empty.
         EXPECT_EQ(o.Explanation, "");
         EXPECT_EQ(o.SuggestedFix, "");
         EXPECT_EQ(o.BuildLogs, "npm ERR! missing script: start");
       }},
  };
  // Each case uses a fresh platform, so request counts never carry over. The later fp.on for the
  // same target overrides the reply set by scriptFailedDeploy.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    scriptFailedDeploy(fp);
    fp.on("GET", c.path, c.reply);
    const auto out = diagnose(fp);
    EXPECT_EQ(out.DiagnosticGaps, c.gaps);
    // Service is the name that was passed in, even when the service request itself failed.
    EXPECT_EQ(out.Service, "web");
    c.check(out, fp);
  }
}

// The gaps are joined with "; " in the order the requests failed.
TEST(DiagnoseService, GapsKeepTheOrderInWhichTheyArose) {
  FakePlatform fp;
  scriptFailedDeploy(fp);
  fp.on("GET", kSvc, {500, R"({"error":"svc down"})"});
  // An empty body gives "request failed" just as a non-JSON body does.
  fp.on("GET", kBuilds, {503, ""});
  const auto out = diagnose(fp);
  EXPECT_EQ(out.DiagnosticGaps,
            "service status unavailable: svc down (HTTP 500); builds unavailable: request failed (HTTP 503)");
  EXPECT_EQ(out.BuildID, "");
}

// Both an empty array and null mean there is no build. That is not a gap; it only means no build
// requests are made.
TEST(DiagnoseService, NoBuildsIsNoGap) {
  for (const char* list : {"[]", "null"}) {
    FakePlatform fp;
    scriptFailedDeploy(fp);
    fp.on("GET", kBuilds, {200, list});
    const auto out = diagnose(fp);
    EXPECT_EQ(out.DiagnosticGaps, "") << list;
    EXPECT_EQ(out.BuildID, "") << list;
    EXPECT_EQ(out.BuildError, "container exited") << list;
    // Only the service, container-log and build-list requests are made.
    EXPECT_EQ(fp.requests().size(), 3u) << list;
  }
}

// Explanation is requested only when the first build's status is exactly "failed". Its text is
// kept only when available is true.
TEST(DiagnoseService, OnlyAFailedBuildIsExplained) {
  struct Case {
    const char* builds;
    const char* explain;
    size_t explainRequests;
    std::string explanation;
  };
  const std::vector<Case> cases = {
      {R"([{"id":"b1","status":"ready"}])", nullptr, 0, ""},
      {R"([{"id":"b1","status":"Failed"}])", nullptr, 0, ""},
      {R"([{"id":"b1","status":"building"},{"id":"b0","status":"failed"}])", nullptr, 0, ""},
      {R"([{"id":"b1","status":"failed"}])", R"({"available":false,"explanation_fa":"x","suggested_action":"y"})", 1,
       ""},
      {R"([{"id":"b1","status":"failed"}])", R"({"available":true,"explanation_fa":"why","suggested_action":"fix"})", 1,
       "why"},
  };
  for (const auto& c : cases) {
    FakePlatform fp;
    scriptFailedDeploy(fp);
    fp.on("GET", kBuilds, {200, c.builds});
    // With nullptr the scripted explanation reply stays as it was; in those cases it is never
    // asked for anyway.
    if (c.explain) fp.on("GET", kExplain, {200, c.explain});
    const auto out = diagnose(fp);
    EXPECT_EQ(fp.count("GET", kExplain), c.explainRequests) << c.builds;
    EXPECT_EQ(out.Explanation, c.explanation) << c.builds;
    EXPECT_EQ(out.DiagnosticGaps, "") << c.builds;
  }
}

TEST(DiagnoseService, TheBuildLogsErrorWinsOverTheServiceError) {
  FakePlatform fp;
  scriptFailedDeploy(fp);
  EXPECT_EQ(diagnose(fp).BuildError, "build failed");
  // Without an error in the build logs the service's stays; the error code is taken as it is.
  fp.on("GET", kBuildLogs, {200, R"({"logs":"done","error":"","error_code":""})"});
  const auto out = diagnose(fp);
  EXPECT_EQ(out.BuildError, "container exited");
  EXPECT_EQ(out.BuildErrorCode, "");
}

// The service runs at an app server of the test's choosing.
void scriptRunning(FakePlatform& fp, const std::string& status, const std::string& url, const std::string& logs) {
  // Reply::json builds the body from key/value pairs; there is no id or slug.
  fp.on("GET", kSvc, Reply::json(200, {{"status", status}, {"url", url}}));
  fp.on("GET", kLogs, Reply::json(200, {{"logs", logs}}));
  // The build is ready, so its logs are read but no explanation is asked for.
  fp.on("GET", kBuilds, {200, R"([{"id":"b1","status":"ready"}])"});
  fp.on("GET", kBuildLogs, {200, R"({"logs":"build ok"})"});
}

// The logs say the server listens on localhost:3000. On their own they match no rule hint (see
// NoLoopbackHintWhenTheProbeSucceedsOrIsNotMade), so any hint they bring comes from the failed
// probe.
const std::string kLoopbackLogs = "> web@1.0.0 start\nServer listening on http://localhost:3000\n";

TEST(DiagnoseService, ARunningServiceThatDoesNotAnswerGetsTheLoopbackHintLast) {
  FakePlatform app;
  // A 5xx answer counts as a failed probe, just as a refused connection does.
  app.on("GET", "/", {502, "<title>Bad Gateway</title>"});
  // Five rule hints before it.
  const std::string logs = kLoopbackLogs +
                           "Cannot find module 'a'\nModuleNotFoundError: No module named 'b'\nmissing script: start\n"
                           "EADDRINUSE :3000\nKeyError: 'SECRET_KEY'\nunable to open database file\n";
  // Two ways a running service can fail to answer: an app that returns 502, and a port that
  // refuses connections.
  const std::vector<std::string> urls = {app.url() + "/", "http://127.0.0.1:" + std::to_string(closedPort()) + "/"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    FakePlatform fp;
    scriptRunning(fp, "running", url, logs);
    const auto out = diagnose(fp);
    // The status "running" is what makes the diagnosis probe the url.
    ASSERT_TRUE(out.Verification.has_value());
    EXPECT_TRUE(out.Verification->Checked);
    EXPECT_FALSE(out.Verification->OK);
    EXPECT_EQ(out.Verification->URL, url);
    // The loopback hint comes after all five rule hints.
    EXPECT_EQ(codes(out.FixHints), (Strings{"missing_node_module", "missing_python_module", "missing_start_script",
                                            "port_in_use", "missing_env_var", "bound_to_loopback"}));
    // The loopback hint has no evidence text.
    EXPECT_EQ(out.FixHints.back().Evidence, "");
  }
  // One attempt, no retry.
  EXPECT_EQ(app.count("GET", "/"), 1u);
}

TEST(DiagnoseService, NoLoopbackHintWhenTheProbeSucceedsOrIsNotMade) {
  FakePlatform app;
  app.on("GET", "/", {200, "<title>Home</title>"});
  struct Case {
    const char* name;
    std::string status, url;
    bool probed;
  };
  const std::vector<Case> cases = {
      {"probe answers", "running", app.url() + "/", true},
      {"not running", "crashed", app.url() + "/", false},
      {"letter case differs", "Running", app.url() + "/", false},
      {"surrounding blanks", " running ", app.url() + "/", false},
      {"running without a URL", "running", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The app is shared by all cases, so its request log is cleared before each one.
    app.clearRequests();
    FakePlatform fp;
    scriptRunning(fp, c.status, c.url, kLoopbackLogs);
    const auto out = diagnose(fp);
    EXPECT_TRUE(out.FixHints.empty()) << json::marshal(out.FixHints);
    EXPECT_EQ(out.Verification.has_value(), c.probed);
    // The app is reached only in a probed case that has a url.
    EXPECT_EQ(app.requests().size(), c.probed && !c.url.empty() ? 1u : 0u);
  }
}

TEST(DiagnoseService, ARunningServiceWithoutAURLShowsWhyNothingWasProbed) {
  FakePlatform fp;
  scriptRunning(fp, "running", "", "ok");
  const auto out = diagnose(fp);
  ASSERT_TRUE(out.Verification.has_value());
  // json::encode gives a value that can be indexed by key, so only the verification object is
  // compared.
  EXPECT_EQ(json::marshal(json::encode(out)["verification"]),
            R"j({"checked":false,"ok":false,"reason":"no public URL (private or TCP service)"})j");
}

TEST(DiagnoseService, IdsGoIntoThePathAsSingleSegments) {
  FakePlatform fp;
  // The fake platform is keyed on the percent-encoded target, in which "/" becomes %2F, so
  // "a/../b" stays a single path segment.
  fp.on("GET", "/api/services/a%2F..%2Fb", {200, R"({"status":"failed"})"});
  fp.on("GET", "/api/services/a%2F..%2Fb/builds", {200, R"([{"id":"../x","status":"failed"}])"});
  diagnose(fp, "a/../b");
  // The build id "../x" is encoded the same way inside the build-logs and explanation paths.
  EXPECT_EQ(paths(fp),
            (Strings{"GET /api/services/a%2F..%2Fb", "GET /api/services/a%2F..%2Fb/logs?tail=200",
                     "GET /api/services/a%2F..%2Fb/builds", "GET /api/services/a%2F..%2Fb/builds/..%2Fx/logs",
                     "GET /api/services/a%2F..%2Fb/builds/..%2Fx/explain"}));

  // An id that cannot be a path segment is a gap like a failed request, and nothing is sent.
  FakePlatform none;
  // ".." cannot be a segment even when encoded, so each request is refused before it is sent.
  // Without a build list, no build requests follow.
  const auto out = diagnose(none, "..");
  EXPECT_EQ(none.requests().size(), 0u);
  const std::string why = "\"..\" cannot be used as an identifier in a request path";
  // There is one gap for each of the three requests that need the service id; nothing is added for
  // the build requests that never happen.
  EXPECT_EQ(out.DiagnosticGaps, "service status unavailable: " + why + "; container logs unavailable: " + why +
                                    "; builds unavailable: " + why);
}

TEST(DiagnoseService, AnEmptyBuildIdIsABuildLogsGap) {
  FakePlatform fp;
  scriptFailedDeploy(fp);
  fp.on("GET", kBuilds, {200, R"([{"id":"","status":"failed"}])"});
  const auto out = diagnose(fp);
  // The empty build id stops both build requests, but only the build-logs gap is written.
  // BuildStatus still comes from the list.
  EXPECT_EQ(out.DiagnosticGaps, "build logs unavailable: an empty identifier cannot be used in a request path");
  EXPECT_EQ(out.BuildStatus, "failed");
  EXPECT_EQ(fp.requests().size(), 3u);
}

// truncateLogs keeps the last N bytes and puts a marker in front that counts the bytes dropped.
TEST(TruncateLogs, KeepsTheLastBytesBehindAMarker) {
  std::string text;
  // 12100 bytes against a limit of 12000, so the first 100 bytes are dropped.
  for (int i = 0; i < 12100; ++i) text += static_cast<char>('a' + i % 26);
  EXPECT_EQ(truncateLogs(text, 12000), "[… 100 earlier bytes omitted …]\n" + text.substr(100));
  // Text exactly at the limit is returned unchanged, with no marker.
  EXPECT_EQ(truncateLogs(text.substr(0, 12000), 12000), text.substr(0, 12000));
  EXPECT_EQ(truncateLogs("", 10), "");
  // The cut counts bytes, even inside a character.
  EXPECT_EQ(truncateLogs("ééé", 3), "[… 3 earlier bytes omitted …]\n\xa9\xc3\xa9");
}

}  // namespace
}  // namespace zelmor::diagnose
