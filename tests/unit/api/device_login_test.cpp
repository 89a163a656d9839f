// The device-flow wait on a manual clock: intervals, back-off, the deadline and how each
// kind of poll reply ends or continues the wait, without sleeping for real.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/account.hpp"
#include "base/clock.hpp"
#include "base/http.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/raw_servers.hpp"

namespace zelmor::api {
namespace {

using testsupport::ManualClock;

using testsupport::FakePlatform;
using testsupport::Reply;

const char* kPoll = "/api/auth/cli/device/token";

struct WaitCase {
  std::string name;
  int64_t interval, expiresIn;
  std::vector<Reply> replies;     // the last one repeats
  std::vector<int> sleepSeconds;  // expected sleeps, in order
  std::string result;             // the token, or the error text
  bool ok;
};

TEST(DeviceApprovalWait, IntervalsDeadlineAndReplies) {
  const Reply pending{200, R"({"status":"pending"})"};
  const Reply approved{200, R"({"status":"approved","token":"zlm_new"})"};
  const Reply limited{429, R"({"error":"slow down"})"};
  const std::string timedOut = "login timed out — run `zelmor login` again";

  std::vector<int> sixHundredSeconds(600, 1);
  // Back-off doubles up to the cap and the last sleep is cut to the time left.
  std::vector<int> backoff = {1, 2, 4, 8, 16, 32, 60, 60, 60, 57};

  const std::vector<WaitCase> cases = {
      {"no interval or expiry: every second for 600 seconds", 0, 0, {pending}, sixHundredSeconds, timedOut, false},
      {"two 429s double the wait, a reply's interval resets it",
       2,
       600,
       {limited, limited, {200, R"({"status":"pending","interval":3})"}, approved},
       {2, 4, 8, 3},
       "zlm_new",
       true},
      {"429 forever: capped back-off, ends at the deadline", 1, 300, {limited}, backoff, timedOut, false},
      {"the last sleep never passes the deadline", 4, 5, {pending}, {4, 1}, timedOut, false},
      {"503 and approval without token keep polling",
       1,
       600,
       {{503, "down"}, {200, R"({"status":"approved"})"}, approved},
       {1, 1, 1},
       "zlm_new",
       true},
      // A reply that cannot be read would be met again at every poll, as in every other wait.
      {"a reply that is no JSON ends the wait",
       1,
       600,
       {{200, "<html>", {}, {}, "text/html"}, approved},
       {1},
       "invalid character '<' at offset 0",
       false},
      {"403 ends the wait with that error",
       1,
       600,
       {{403, R"({"error":"access denied"})"}},
       {1},
       "access denied (HTTP 403)",
       false},
      {"404 (expired code) ends the wait", 5, 600, {{404, R"({"error":"expired"})"}}, {5}, "expired (HTTP 404)", false},
      {"a negative expiry counts as none", 0, -5, {pending}, sixHundredSeconds, timedOut, false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    fp.onReplies("POST", kPoll, c.replies);
    ManualClock clock;
    const auto t0 = clock.now();

    deviceAuthStart start;
    start.DeviceCode = "dc-1";
    start.Interval = c.interval;
    start.ExpiresIn = c.expiresIn;
    WaitObserver quiet;
    auto got = waitForDeviceApproval(client(fp.url(), ""), start, clock.waiter(), quiet);

    ASSERT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(got ? *got : got.error().message(), c.result);
    if (!c.ok && c.result.ends_with(")")) {
      const auto* ae = got.error().find<apiError>();
      ASSERT_NE(ae, nullptr);
    }
    std::vector<int> sleeps;
    for (auto d : clock.sleeps) sleeps.push_back(static_cast<int>(d.count() / 1000));
    EXPECT_EQ(sleeps, c.sleepSeconds);
    for (auto d : clock.sleeps) EXPECT_EQ(d.count() % 1000, 0);
    // One poll after each sleep, none before the first.
    auto polls = fp.requestsTo("POST", kPoll);
    EXPECT_EQ(polls.size(), c.sleepSeconds.size());
    if (!c.ok && c.result == timedOut) {
      const int64_t expiry = c.expiresIn > 0 ? c.expiresIn : 600;
      EXPECT_EQ(clock.now() - t0, std::chrono::seconds(expiry));
    }
    if (!polls.empty()) {
      EXPECT_EQ(polls[0].body, R"({"device_code":"dc-1"})");
      EXPECT_FALSE(polls[0].hasHeader("Authorization"));
    }
  }
}

// A poll answered with a header block too large to take would meet it again: the wait ends
// with it at the first poll instead of polling on to the code's expiry.
TEST(DeviceApprovalWait, AReplyHeaderTooLargeEndsTheWait) {
  using testsupport::RawServer;
  for (RawServer::Kind kind : {RawServer::Kind::kLongHeader, RawServer::Kind::kManyHeaders}) {
    RawServer srv(kind, 310'000);
    ManualClock clock;
    deviceAuthStart start;
    start.DeviceCode = "dc";
    start.Interval = 1;
    start.ExpiresIn = 600;
    WaitObserver quiet;
    auto got = waitForDeviceApproval(client(srv.url(), ""), start, clock.waiter(), quiet);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(),
              http::transportErrorPrefix("POST", srv.url() + kPoll) + ": reply header too large");
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
  }
}

TEST(DeviceApprovalWait, TransportFailureKeepsPollingUntilTheDeadline) {
  // Nothing listens on this address once the fake is gone.
  std::string url;
  {
    FakePlatform fp;
    url = fp.url();
  }
  ManualClock clock;
  deviceAuthStart start;
  start.DeviceCode = "dc";
  start.Interval = 2;
  start.ExpiresIn = 7;
  WaitObserver quiet;
  auto got = waitForDeviceApproval(client(url, ""), start, clock.waiter(), quiet);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "login timed out — run `zelmor login` again");
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(2),
                                                                  std::chrono::seconds(2), std::chrono::seconds(1)}));
}

}  // namespace
}  // namespace zelmor::api
