// Reads made inside a wait: limited to the time the wait has left (with a floor, and never past
// the client's own limit), so that one that hangs ends with the wait; and which failures of a
// read the wait outlasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/operation.hpp"
#include "base/http.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/raw_servers.hpp"

namespace zelmor::api {
namespace {

using namespace std::chrono_literals;
using testsupport::FakePlatform;
using testsupport::ManualClock;
using testsupport::Reply;

TEST(WaitRead, LimitedToTheTimeLeftWithAFloor) {
  struct Case {
    std::string name;
    std::chrono::milliseconds clientLimit, left, want;
  };
  const std::vector<Case> cases = {
      {"plenty left: the client's own limit", 10min, 20min, 10min},
      {"less left than the client allows", 10min, 90s, 90s},
      {"just above the floor", 10min, 5001ms, 5001ms},
      {"little left: the floor", 10min, 2s, kLeastRead},
      {"the deadline has passed: the floor", 10min, -3s, kLeastRead},
      {"a client stricter than the floor keeps its limit", 1s, 2s, 1s},
      {"a client without a limit gets one", 0ms, 30s, 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    const client plain("http://api.example", "tok", c.clientLimit);
    const client limited = plain.withDeadline(Deadline::after(clock.waiter(), c.left));
    EXPECT_EQ(limited.requestLimit(), c.want);
    EXPECT_EQ(plain.requestLimit(), c.clientLimit);
    // The limit is read when the request starts: the time that passed meanwhile counts.
    if (c.want > kLeastRead && c.want < c.clientLimit) {
      clock.advance(1s);
      EXPECT_EQ(limited.requestLimit(), std::max(c.want - 1s, kLeastRead));
    }
    EXPECT_EQ(limited.baseURL(), "http://api.example");
    EXPECT_EQ(limited.token(), "tok");
  }
}

TEST(WaitRead, PassingFailures) {
  struct Case {
    std::string name;
    Error err;
    bool passing;
  };
  const std::vector<Case> cases = {
      {"a failure on the way", Error("Get \"u\": timed out", std::make_shared<const http::TransportFailure>()), true},
      {"the same, wrapped", Error("x", std::make_shared<const http::TransportFailure>()).wrapf("read: x"), true},
      {"429", newAPIError(429, "slow down"), true},
      {"500", newAPIError(500, ""), true},
      {"599", newAPIError(599, ""), true},
      {"400", newAPIError(400, "bad"), false},
      {"404", newAPIError(404, "gone"), false},
      {"600", newAPIError(600, ""), false},
      {"a reply that is no record", Error("invalid character '<'"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPassingFailure(c.err), c.passing) << c.name;
}

// A read made late in the wait that never answers ends at the floor, and the wait with it: a
// hang would outlast the test's own limit.
TEST(WaitRead, AnOperationPollThatNeverAnswersEndsWithTheWait) {
  FakePlatform fp;
  fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"terminal":true,"succeeded":true})", {}, 1h});
  ManualClock clock;
  WaitObserver quiet;
  Error err = waitForOperation(client(fp.url(), "tok"), "s1", "op1", clock.waiterThatJumps(kWaitLimit - 1s), quiet);
  EXPECT_EQ(err.message(), "operation polling timed out");
  EXPECT_EQ(fp.count("GET", "/api/services/s1/operations/op1"), 1u);
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>{kWaitInterval});
}

// A poll answered with a header block too large to take would meet it again: the wait ends
// with it at once instead of polling until its limit.
TEST(WaitRead, AReplyHeaderTooLargeEndsTheWait) {
  using testsupport::RawServer;
  for (RawServer::Kind kind : {RawServer::Kind::kLongHeader, RawServer::Kind::kManyHeaders}) {
    RawServer srv(kind, 310'000);
    ManualClock clock;
    WaitObserver quiet;
    Error err = waitForOperation(client(srv.url(), "tok"), "s1", "op1", clock.waiter(), quiet);
    EXPECT_EQ(err.message(), http::transportErrorPrefix("GET", srv.url() + "/api/services/s1/operations/op1") +
                                 ": reply header too large");
    EXPECT_TRUE(clock.sleeps.empty());
  }
}

}  // namespace
}  // namespace zelmor::api
