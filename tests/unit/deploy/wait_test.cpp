// The command line's deploy wait: which platform answers switch "Building image" to "Starting
// container", which end the wait and how, and the 20-minute limit on an injected clock.
#include "deploy/wait.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"

namespace zelmor::deploy {
namespace {

using testsupport::ManualClock;

using namespace std::chrono_literals;
using testsupport::FakePlatform;
using testsupport::Reply;

// Fake platform paths: builds are read until the container starts, the operation when an operation
// id is set, and the service itself otherwise.
const std::string kBuilds = "/api/services/s1/builds";
const std::string kOp = "/api/services/s1/operations/op1";
const std::string kSvc = "/api/services/s1";

// Collects what one wait produced: its error, the observer's events, and every sleep the manual
// clock was asked for instead of taking.
struct Waited {
  Error err;
  std::vector<std::string> events;  // "switch" and "pass" in the order they happened
  std::vector<std::chrono::milliseconds> sleeps;
};

// Runs one waitForDeploy against the fake platform with a deadline of api::kWaitLimit on a manual
// clock. An empty op means the upload has no operation, and noted is the build id known before the
// upload, which a redeploy must see replaced by a different build.
Waited waitOn(FakePlatform& fp, std::string_view op, std::string_view noted) {
  api::client c(fp.url(), "tok");
  ManualClock clock;
  Waited w;
  // Records "switch" for the container starting, any other phase by its name, and "pass".
  class Recorder final : public WaitObserver {
   public:
    explicit Recorder(std::vector<std::string>& events) : events_(events) {}
    void phase(std::string_view name) override {
      // The container-start phase is recorded as "switch" so the tables stay short; any other
      // phase keeps its own name.
      events_.push_back(name == kContainerStarting ? "switch" : std::string(name));
    }
    void polling() override { events_.push_back("pass"); }

   private:
    std::vector<std::string>& events_;
  } recorder(w.events);
  DeployUpload up;
  up.serviceID = "s1";
  up.operationID = op;
  up.notedBuildID = noted;
  w.err = waitForDeploy(c, up, Deadline::after(clock.waiter(), api::kWaitLimit), recorder);
  w.sleeps = clock.sleeps;
  return w;
}

using Events = std::vector<std::string>;

// The third builds read lists b1 ahead of the noted b0 and marks it ready, which gives the switch
// while the operation still says building; after that, two more operation reads end at done. Each
// "pass" lines up with one of the four 2 s sleeps between the five reads.
TEST(WaitForDeploy, RedeployWaitsForABuildOtherThanTheNotedOne) {
  FakePlatform fp;
  fp.on("GET", kBuilds,
        {{200, R"([{"id":"b0","status":"ready"}])"},
         {200, R"([{"id":"b0","status":"ready"}])"},
         {200, R"([{"id":"b1","status":"ready"},{"id":"b0","status":"ready"}])"}});
  fp.on("GET", kOp,
        {{200, R"({"phase":"building"})"},
         {200, R"({"phase":"building"})"},
         {200, R"({"phase":"building"})"},
         {200, R"({"phase":"activating"})"},
         {200, R"({"phase":"done","terminal":true,"succeeded":true})"}});
  auto w = waitOn(fp, "op1", "b0");
  EXPECT_FALSE(w.err) << w.err.message();
  EXPECT_EQ(w.events, (Events{"pass", "pass", "switch", "pass", "pass"}));
  EXPECT_EQ(w.sleeps, std::vector<std::chrono::milliseconds>(4, 2000ms));
  // The builds are read only until the switch; the service itself never with an operation.
  EXPECT_EQ(fp.count("GET", kBuilds), 3u);
  EXPECT_EQ(fp.count("GET", kOp), 5u);
  EXPECT_EQ(fp.count("GET", kSvc), 0u);
}

// Every case ends on its first read, so no sleeps happen. A successful end always shows the
// switch, even with no new build seen, and a failure never does. A failure reports last_error, or
// "deploy failed" without it. Neither a failed build nor a failing builds read decides while an
// operation exists, and "non_http_prepared" counts as the container starting.
TEST(WaitForDeploy, OutcomesWithAnOperation) {
  struct Case {
    const char* name;
    std::string builds, op;
    std::string wantErr;  // "" for success
    Events wantEvents;
  };
  const std::vector<Case> cases = {
      {"new build ready and operation done on the first pass",
       R"([{"id":"b1","status":"ready"}])",
       R"({"terminal":true,"succeeded":true})",
       "",
       {"switch"}},
      {"operation done while still building shows the switch",
       R"([])",
       R"({"terminal":true,"succeeded":true})",
       "",
       {"switch"}},
      {"starting phase without a new build",
       R"([{"id":"b0","status":"building"}])",
       R"({"phase":"non_http_prepared","terminal":true,"succeeded":true})",
       "",
       {"switch"}},
      {"failed with last_error", R"([])", R"({"terminal":true,"last_error":"npm ci exited 1"})", "npm ci exited 1", {}},
      {"failed without last_error", R"([])", R"({"terminal":true,"succeeded":false})", "deploy failed", {}},
      {"failed build does not decide while there is an operation",
       R"([{"id":"b1","status":"failed"}])",
       R"({"terminal":true,"succeeded":true})",
       "",
       {"switch"}},
      {"builds request failing is ignored", "!500", R"({"terminal":true,"succeeded":true})", "", {"switch"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakePlatform fp;
    // "!500" is a table marker that makes the builds read answer HTTP 500 instead of a list.
    if (tc.builds == "!500")
      fp.on("GET", kBuilds, {500, R"({"error":"db down"})"});
    else
      fp.on("GET", kBuilds, {200, tc.builds});
    fp.on("GET", kOp, {200, tc.op});
    auto w = waitOn(fp, "op1", "b0");
    EXPECT_EQ(w.err.message(), tc.wantErr);
    EXPECT_EQ(w.events, tc.wantEvents);
    EXPECT_TRUE(w.sleeps.empty());
    EXPECT_EQ(fp.count("GET", kSvc), 0u);
  }
}

TEST(WaitForDeploy, FailedBuildWithAnOperationKeepsPolling) {
  // With an operation a failed build changes nothing; the operation's end decides.
  FakePlatform fp;
  fp.on("GET", kBuilds, {200, R"([{"id":"b1","status":"failed"}])"});
  fp.on("GET", kOp, {{200, R"({"phase":"building"})"}, {200, R"({"terminal":true,"last_error":"image failed"})"}});
  // With no noted build, b1 is new, yet its failure ends nothing; the builds are read on both
  // passes because no switch happened.
  auto w = waitOn(fp, "op1", "");
  EXPECT_EQ(w.err.message(), "image failed");
  EXPECT_EQ(w.events, (Events{"pass"}));
  EXPECT_EQ(fp.count("GET", kBuilds), 2u);
}

TEST(WaitForDeploy, OperationRequestErrorEndsTheWait) {
  FakePlatform fp;
  fp.on("GET", kBuilds, {200, R"([])"});
  fp.on("GET", kOp, {404, R"({"error":"operation not found"})"});
  auto w = waitOn(fp, "op1", "");
  // A refused operation read ends the wait at once, as an api::apiError whose message adds the
  // HTTP status.
  EXPECT_EQ(w.err.message(), "operation not found (HTTP 404)");
  ASSERT_NE(w.err.find<api::apiError>(), nullptr);
  EXPECT_EQ(w.err.find<api::apiError>()->status, 404);
  EXPECT_TRUE(w.events.empty());
}

// Without an operation the service status decides: "starting" switches, "running" switches if
// needed and ends, and "failed" ends with the service's error or "deploy failed". A new failed
// build ends the wait with the service's error field even while it is provisioning, or "deploy
// failed" if the service cannot be read. A refused service read ends the wait with its API
// message.
TEST(WaitForDeploy, WithoutAnOperationTheServiceDecides) {
  struct Case {
    const char* name;
    std::string builds;
    std::vector<Reply> svc;
    std::string wantErr;
    Events wantEvents;
  };
  const std::vector<Case> cases = {
      {"running without any build seen", R"([])", {{200, R"({"status":"running"})"}}, "", {"switch"}},
      {"starting switches, running ends",
       R"([])",
       {{200, R"({"status":"provisioning"})"}, {200, R"({"status":"starting"})"}, {200, R"({"status":"running"})"}},
       "",
       {"pass", "switch", "pass"}},
      {"service failed with its error",
       R"([])",
       {{200, R"({"status":"failed","error":"OOM killed"})"}},
       "OOM killed",
       {}},
      {"service failed without error", R"([])", {{200, R"({"status":"failed"})"}}, "deploy failed", {}},
      {"new build failed gives the service's error",
       R"([{"id":"b1","status":"failed"}])",
       {{200, R"({"status":"provisioning","error":"build step 3 failed"})"}},
       "build step 3 failed",
       {}},
      {"new build failed and the service cannot be read",
       R"([{"id":"b1","status":"failed"}])",
       {{500, R"({"error":"x"})"}},
       "deploy failed",
       {}},
      {"service request refused",
       R"([])",
       {{404, R"({"error":"service not found"})"}},
       "service not found (HTTP 404)",
       {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakePlatform fp;
    fp.on("GET", kBuilds, {200, tc.builds});
    // onReplies hands out the replies in order, one per read.
    fp.onReplies("GET", kSvc, tc.svc);
    auto w = waitOn(fp, "", "");
    EXPECT_EQ(w.err.message(), tc.wantErr);
    EXPECT_EQ(w.events, tc.wantEvents);
    // The operation path is never read when the upload carries no operation id.
    EXPECT_EQ(fp.count("GET", "/api/services/s1/operations/op1"), 0u);
  }
}

// A read that fails on the way, or meets 429 or a 5xx, leaves the deploy to go on: the next
// pass reads again. Any other failure ends the wait as before.
TEST(WaitForDeploy, APassingFailureIsReadAgain) {
  Reply cut{200, R"({"terminal":true,"succ)"};
  cut.announcedLength = 200;  // the answer breaks off
  struct Case {
    const char* name;
    Reply failure;
    std::string wantErr;  // "" when the next pass is made and the deploy comes up
  };
  // "*" accepts any error without checking its text, since a body that is not a record has no
  // fixed message here.
  const std::vector<Case> cases = {
      {"502 from a gateway", {502, "<html>Bad Gateway</html>", {}, {}, "text/html"}, ""},
      {"503", {503, R"({"error":"maintenance"})"}, ""},
      {"500", {500, R"({"error":"db down"})"}, ""},
      {"429", {429, R"({"error":"slow down"})"}, ""},
      {"an answer cut short", cut, ""},
      {"401", {401, R"({"error":"token revoked"})"}, "token revoked (HTTP 401)"},
      {"404", {404, R"({"error":"gone"})"}, "gone (HTTP 404)"},
      {"an answer that is no record", {200, "<html></html>", {}, {}, "text/html"}, "*"},
  };
  for (const auto& tc : cases) {
    // Each failure is tried on both polled paths, since either one may be the read that decides.
    for (const bool withOperation : {true, false}) {
      SCOPED_TRACE(std::string(tc.name) + (withOperation ? " / operation" : " / service"));
      FakePlatform fp;
      fp.on("GET", kBuilds, {200, R"([])"});
      const std::string& polled = withOperation ? kOp : kSvc;
      fp.on("GET", polled,
            {tc.failure, withOperation ? Reply{200, R"({"terminal":true,"succeeded":true})"}
                                       : Reply{200, R"({"status":"running"})"}});
      auto w = waitOn(fp, withOperation ? "op1" : "", "");
      // A passing failure costs one 2 s sleep, and the second read then brings the deploy up.
      if (tc.wantErr.empty()) {
        EXPECT_FALSE(w.err) << w.err.message();
        EXPECT_EQ(w.events, (Events{"pass", "switch"}));
        EXPECT_EQ(w.sleeps, std::vector<std::chrono::milliseconds>{2000ms});
        EXPECT_EQ(fp.count("GET", polled), 2u);
      } else {
        EXPECT_TRUE(w.err);
        if (tc.wantErr != "*") {
          EXPECT_EQ(w.err.message(), tc.wantErr);
        }
        EXPECT_TRUE(w.events.empty());
        // Any other failure ends the wait after the single read, with no sleep and no switch.
        EXPECT_EQ(fp.count("GET", polled), 1u);
      }
    }
  }
}

// A 502 every time keeps the wait going until the deadline: 600 reads 2 s apart fill the 20
// minutes, and the error then reports the timeout, not the gateway's message.
TEST(WaitForDeploy, FailuresThatNeverPassEndAtTheDeadline) {
  FakePlatform fp;
  fp.on("GET", kBuilds, {200, R"([])"});
  fp.on("GET", kOp, {502, R"({"error":"bad gateway"})"});
  auto w = waitOn(fp, "op1", "");
  EXPECT_EQ(w.err.message(), "timed out waiting for the deploy");
  EXPECT_EQ(fp.count("GET", kOp), 600u);
  EXPECT_EQ(w.sleeps.size(), 600u);
}

TEST(WaitForDeploy, GivesUpAfterTwentyMinutes) {
  FakePlatform fp;
  fp.on("GET", kBuilds, {200, R"([])"});
  // "activating" counts as the container starting, so the switch comes on the first read and the
  // builds are read only once.
  fp.on("GET", kOp, {200, R"({"phase":"activating"})"});
  auto w = waitOn(fp, "op1", "");
  EXPECT_EQ(w.err.message(), "timed out waiting for the deploy");
  // Passes at 0 s, 2 s, ... 1198 s; at 1200 s the deadline has come before any request.
  EXPECT_EQ(fp.count("GET", kOp), 600u);
  EXPECT_EQ(w.sleeps.size(), 600u);
  // After the switch the builds are no longer read.
  EXPECT_EQ(fp.count("GET", kBuilds), 1u);
  ASSERT_FALSE(w.events.empty());
  EXPECT_EQ(w.events.front(), "switch");
}

// Reads made late in a wait that never answer end at the floor of a read's limit, and the wait
// with them: a hang would outlast the test's own limit.
TEST(WaitForDeploy, ReadsThatNeverAnswerEndWithTheWait) {
  // The reply would succeed if it ever arrived, but it is held back for an hour, so a timeout
  // result shows the reads were cut off rather than awaited.
  const Reply never{200, R"({"status":"running","terminal":true,"succeeded":true})", {}, 1h};
  for (const bool withOperation : {true, false}) {
    SCOPED_TRACE(withOperation ? "operation" : "service");
    FakePlatform fp;
    fp.on("GET", kBuilds, never);
    fp.on("GET", withOperation ? kOp : kSvc, never);
    ManualClock clock;
    DeployUpload up;
    up.serviceID = "s1";
    up.operationID = withOperation ? "op1" : "";
    WaitObserver quiet;
    Error err = waitForDeploy(api::client(fp.url(), "tok"), up,
                              Deadline::after(clock.waiterThatJumps(api::kWaitLimit - 1s), api::kWaitLimit), quiet);
    EXPECT_EQ(err.message(), "timed out waiting for the deploy");
    // The builds read that never answers is also cut off, and neither path is read a second time.
    EXPECT_EQ(fp.count("GET", kBuilds), 1u);
    EXPECT_EQ(fp.count("GET", withOperation ? kOp : kSvc), 1u);
  }
}

TEST(WaitForServiceTimeout, AStatusReadThatNeverAnswersEndsWithTheWait) {
  FakePlatform fp;
  fp.on("GET", kSvc, {200, R"({"status":"running"})", {}, 1h});
  ManualClock clock;
  // The first read comes when the wait's time is already spent.
  ServiceWait w =
      waitForServiceTimeout(api::client(fp.url(), "tok"), "s1", Deadline::after(clock.waiterThatJumps(181s), 180s));
  // A wait that runs out ends with errStillProvisioning, and read stays false because no status
  // answer arrived.
  EXPECT_TRUE(w.error.is(errStillProvisioning())) << w.error.message();
  EXPECT_FALSE(w.read);
  EXPECT_EQ(fp.count("GET", kSvc), 1u);
}

}  // namespace
}  // namespace zelmor::deploy
