// The lines the command line draws around the deploy wait: the two steps, how a failure
// ends the current one, and the line that says where the service is live.
#include <gtest/gtest.h>

#include <string>

#include "cli/cmd_deploy.hpp"
#include "deploy/wait.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::cli {
namespace {

using testsupport::capturedStdout;
using testsupport::FakePlatform;
using testsupport::ManualClock;
using testsupport::Reply;

const std::string kBuilds = "/api/services/s1/builds";
const std::string kOp = "/api/services/s1/operations/op1";
const std::string kSvc = "/api/services/s1";

struct Drawn {
  Error err;
  std::string out;
};

Drawn watchAndDraw(FakePlatform& fp, std::string_view op, std::string_view noted) {
  api::client c(fp.url(), "tok");
  ManualClock clock;
  Drawn d;
  deploy::DeployUpload up;
  up.serviceID = "s1";
  up.slug = "web";
  up.operationID = op;
  up.notedBuildID = noted;
  d.out = capturedStdout([&] { d.err = watchDeploy(c, up, clock.waiter()); });
  return d;
}

TEST(WatchDeploy, DrawsBothStepsThenTheLiveLine) {
  FakePlatform fp;
  fp.on("GET", kBuilds, {{200, R"([{"id":"b0"}])"}, {200, R"([{"id":"b1","status":"ready"}])"}});
  fp.on("GET", kOp,
        {{200, R"({"phase":"building"})"},
         {200, R"({"phase":"building"})"},
         {200, R"({"phase":"activating"})"},
         {200, R"({"terminal":true,"succeeded":true})"}});
  fp.on("GET", kSvc, {200, R"({"status":"running","url":"https://web.example.app"})"});
  auto d = watchAndDraw(fp, "op1", "b0");
  EXPECT_FALSE(d.err);
  EXPECT_EQ(d.out,
            "→ Building image …\n→ Building image · 2s\n"
            "→ Starting container …\n→ Starting container · 4s\n"
            "✓ Live at https://web.example.app\n");
}

TEST(WatchDeploy, FailureEndsTheCurrentStepAsFailed) {
  FakePlatform fp;
  fp.on("GET", kBuilds, {200, R"([{"id":"b1","status":"ready"}])"});
  fp.on("GET", kOp, {{200, R"({"phase":"building"})"}, {200, R"({"terminal":true,"last_error":"crash loop"})"}});
  auto d = watchAndDraw(fp, "op1", "");
  EXPECT_EQ(d.err.message(), "crash loop");
  EXPECT_EQ(d.out,
            "→ Building image …\n→ Building image · <1s\n"
            "→ Starting container …\n→ Starting container · failed\n");

  FakePlatform fp2;
  fp2.on("GET", kBuilds, {200, R"([])"});
  fp2.on("GET", kOp, {404, R"({"error":"gone"})"});
  d = watchAndDraw(fp2, "op1", "");
  EXPECT_EQ(d.err.message(), "gone (HTTP 404)");
  EXPECT_EQ(d.out, "→ Building image …\n→ Building image · failed\n");
}

TEST(WatchDeploy, LiveLineFallsBackToTheSlug) {
  for (const Reply& svc : {Reply{200, R"({"status":"running","url":""})"}, Reply{500, R"({"error":"x"})"}}) {
    FakePlatform fp;
    fp.on("GET", kBuilds, {200, R"([])"});
    fp.on("GET", kOp, {200, R"({"terminal":true,"succeeded":true})"});
    fp.on("GET", kSvc, svc);
    auto d = watchAndDraw(fp, "op1", "");
    EXPECT_FALSE(d.err);
    EXPECT_EQ(d.out,
              "→ Building image …\n→ Building image · <1s\n"
              "→ Starting container …\n→ Starting container · <1s\n"
              "✓ Service web is running\n");
  }
}

// The read of the live address belongs to the wait: made when the wait's time is nearly spent,
// a read that never answers ends at the floor of a read's limit, not at the client's ten
// minutes, and the line falls back to the slug.
TEST(WatchDeploy, TheLiveReadKeepsTheWaitsDeadline) {
  FakePlatform fp;
  const auto never = fp.newGate();
  fp.on("GET", kBuilds, {200, R"([])"});
  fp.on("GET", kOp, {200, R"({"terminal":true,"succeeded":true})"});
  fp.on("GET", kSvc,
        Reply{.status = 200, .body = R"({"status":"running","url":"https://web.example"})", .gate = never});
  api::client c(fp.url(), "tok");
  ManualClock clock;
  deploy::DeployUpload up;
  up.serviceID = "s1";
  up.slug = "web";
  up.operationID = "op1";
  Error err;
  const std::string out = capturedStdout(
      [&] { err = watchDeploy(c, up, clock.waiterThatJumps(api::kWaitLimit - std::chrono::seconds(1))); });
  EXPECT_FALSE(err) << err.message();
  const std::string last = "✓ Service web is running\n";
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
  EXPECT_EQ(fp.count("GET", kSvc), 1u);
}

}  // namespace
}  // namespace zelmor::cli
