// The add-on console tool's wait: how often it asks, how long it waits between requests, what
// a later reply keeps of an earlier one, and how a cancelled call ends the wait. The clock is
// injected, so none of these tests really waits.
#include "mcp/tools_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "mcp/protocol.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"
#include "support/mcp_driver.hpp"

namespace zelmor::mcp {
namespace {

using std::chrono::milliseconds;
using testsupport::FakePlatform;
using testsupport::ManualClock;
using testsupport::Reply;

// A manual clock whose pauses are recorded; the call `ctx` is cancelled during pause number
// `cancelAt` (1-based; 0: never).
struct RecordingClock {
  // Underlying clock. Its `sleeps` list gets one entry per pause the waiter asks for, and waits()
  // reports that list.
  ManualClock clock;
  // Compared with the number of pauses recorded so far. Each pause adds one entry first, so 0 can
  // never match and cancellation never happens.
  size_t cancelAt = 0;
  // The returned waiter holds `ctx` by reference, so the context must outlive the call that uses
  // the waiter.
  Waiter waiter(const Context& ctx) {
    Waiter w = clock.waiter();
    // The original sleep is copied into `inner`. Calling it through `w.sleep` would call this
    // lambda again once `w.sleep` is replaced.
    w.sleep = [this, &ctx, inner = w.sleep](milliseconds d) {
      inner(d);
      // The pause is recorded before the count is checked, so with `cancelAt` = 3 the call is
      // cancelled just as the third pause ends.
      if (clock.sleeps.size() == cancelAt) ctx.cancel();
    };
    return w;
  }
  const std::vector<milliseconds>& waits() const { return clock.sleeps; }
};

// Every case below opens add-on "a1", so each request must reach this path.
const std::string kConsole = "/api/addons/a1/console";

// Each case gives the replies in order, then checks the result, the number of POSTs and each
// recorded pause.
TEST(AddonConsole, PollsWhileProvisioning) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    size_t requests;  // POSTs made, and so waits = requests - 1 unless still provisioning
    // Every expected pause is 2000 ms. In "never ready", 30 requests are followed by 30 pauses, so
    // the last provisioning reply is still waited on.
    size_t waits;
    // A ready reply gets the tool's own note instead of the platform's. A failed reply, a wrongly
    // cased status and an empty reply come back with what the platform gave.
    const char* result;
  } cases[] = {
      {"ready at once",
       {{200, R"({"status":"ready","name":"files","url":"https://console.example/x?t=1","note":"from platform"})"}},
       1,
       0,
       R"({"status":"ready","name":"files","url":"https://console.example/x?t=1","note":"Single-use link, valid for one minute: give it to the user to open in a browser."})"},
      {"starting, then ready; later replies keep what earlier ones gave",
       {{200, R"({"status":"provisioning","name":"files","note":"warming up"})"},
        {200, R"({"status":"provisioning","error":null})"},
        {200, R"({"status":"ready","url":"https://console.example/y"})"}},
       3,
       2,
       R"({"status":"ready","name":"files","url":"https://console.example/y","note":"Single-use link, valid for one minute: give it to the user to open in a browser."})"},
      {"never ready",
       {{200, R"({"status":"provisioning","name":"files"})"}},
       30,
       30,
       R"({"status":"provisioning","name":"files","note":"The console is still starting; call again in a few seconds."})"},
      {"failed keeps the platform's own error and note",
       {{200, R"({"status":"provisioning"})"},
        {200, R"({"status":"failed","error":"bucket offline","note":"retry later"})"}},
       2,
       1,
       R"({"status":"failed","error":"bucket offline","note":"retry later"})"},
      {"status is compared exactly",
       {{200, R"({"status":"Provisioning","note":"n"})"}},
       1,
       0,
       R"({"status":"Provisioning","note":"n"})"},
      {"an empty reply ends the wait with no status", {{200, ""}}, 1, 0, R"({"status":""})"},
  };
  // A fresh platform, clock and context per case, so request counts and pauses do not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    // "never ready" lists one reply yet expects 30 requests, so the fake keeps answering with its
    // last reply.
    fp.onReplies("POST", kConsole, c.replies);
    api::client client(fp.url(), "zlm_test");
    RecordingClock rc;
    Context ctx;
    auto out = openAddonConsole(client, ctx, "a1", rc.waiter(ctx));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(json::marshal(*out), c.result);
    EXPECT_EQ(fp.count("POST", kConsole), c.requests);
    EXPECT_EQ(rc.waits(), std::vector<milliseconds>(c.waits, milliseconds(2000)));
    // Each request must be a bare POST to the console path, with no body and no Content-Type.
    for (const auto& r : fp.requests()) {
      EXPECT_EQ(r.target, kConsole);
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("Content-Type"), "");
    }
  }
}

TEST(AddonConsole, FailuresAndCancellation) {
  {
    SCOPED_TRACE("a refused request ends the call with its error, also after waiting");
    FakePlatform fp;
    // A provisioning reply, then a refusal. The call fails only on the second request, after one
    // pause.
    fp.on("POST", kConsole, {{200, R"({"status":"provisioning"})"}, {404, R"({"error":"add-on not found"})"}});
    api::client client(fp.url(), "zlm_test");
    RecordingClock rc;
    Context ctx;
    auto out = openAddonConsole(client, ctx, "a1", rc.waiter(ctx));
    ASSERT_FALSE(out);
    // The message joins the platform's `error` field with the HTTP status.
    EXPECT_EQ(out.error().message(), "add-on not found (HTTP 404)");
    EXPECT_EQ(fp.count("POST", kConsole), 2u);
  }
  {
    SCOPED_TRACE("cancelled during the third wait: no fourth request");
    FakePlatform fp;
    fp.on("POST", kConsole, {200, R"({"status":"provisioning"})"});
    api::client client(fp.url(), "zlm_test");
    RecordingClock rc;
    // Cancelled as the third pause ends: three requests were made, and no fourth.
    rc.cancelAt = 3;
    Context ctx;
    auto out = openAddonConsole(client, ctx, "a1", rc.waiter(ctx));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "context canceled");
    EXPECT_EQ(fp.count("POST", kConsole), 3u);
    EXPECT_EQ(rc.waits().size(), 3u);
  }
  {
    SCOPED_TRACE("cancelled during the pause after the thirtieth request");
    FakePlatform fp;
    fp.on("POST", kConsole, {200, R"({"status":"provisioning"})"});
    api::client client(fp.url(), "zlm_test");
    RecordingClock rc;
    // Cancels during the last pause of the "never ready" run, which would otherwise end with the
    // "still starting" result. The cancellation wins instead.
    rc.cancelAt = api::kAddonConsolePolls;
    Context ctx;
    auto out = openAddonConsole(client, ctx, "a1", rc.waiter(ctx));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "context canceled");
    EXPECT_EQ(fp.count("POST", kConsole), size_t{api::kAddonConsolePolls});
  }
  {
    SCOPED_TRACE("the call's own pauses end at once for a call that is already cancelled");
    FakePlatform fp;
    fp.on("POST", kConsole, {200, R"({"status":"provisioning"})"});
    api::client client(fp.url(), "zlm_test");
    Context ctx;
    // Already cancelled before the call: the first request is still sent. The real pause then
    // returns at once and the call ends cancelled.
    ctx.cancel();
    auto out = openAddonConsole(client, ctx, "a1", callWaiter(ctx));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "context canceled");
    EXPECT_EQ(fp.count("POST", kConsole), 1u);
  }
  {
    SCOPED_TRACE("cancelling after the console is ready changes nothing");
    FakePlatform fp;
    fp.on("POST", kConsole, {200, R"({"status":"ready","url":"u"})"});
    api::client client(fp.url(), "zlm_test");
    Context ctx;
    // The first reply is ready, so no pause happens and the cancellation is never seen.
    ctx.cancel();
    auto out = openAddonConsole(client, ctx, "a1", callWaiter(ctx));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->Status, "ready");
  }
}

// Each request is limited to the time the wait has left: one made with the minute nearly
// spent that never answers ends at the floor of a read's limit, with its error.
TEST(AddonConsole, ARequestThatNeverAnswersEndsWithTheWait) {
  FakePlatform fp;
  // This gate is never opened, so the second reply is never delivered.
  const auto never = fp.newGate();
  fp.on("POST", kConsole, {{200, R"({"status":"provisioning"})"}, Reply{.status = 200, .body = "{}", .gate = never}});
  api::client client(fp.url(), "zlm_test");
  ManualClock clock;
  // The first pause leaves 2500 ms of the wait's span (interval times the poll count) for the
  // second request.
  auto out = openAddonConsole(client, Context(), "a1",
                              clock.waiterThatJumps(api::kWaitInterval * api::kAddonConsolePolls - milliseconds(2500)));
  ASSERT_FALSE(out);
  // The stuck request ends as a transport failure somewhere in the error chain, not as a
  // cancellation.
  EXPECT_NE(out.error().find<http::TransportFailure>(), nullptr) << out.error().message();
  EXPECT_EQ(fp.count("POST", kConsole), 2u);
}

TEST(AddonConsole, TheAddonIdIsOneTrimmedPathSegment) {
  FakePlatform fp;
  // The slash and the inner space are percent-encoded, and the leading space and trailing tab are
  // trimmed.
  fp.on("POST", "/api/addons/team%2Fa%201/console", {200, R"({"status":"ready"})"});
  api::client client(fp.url(), "zlm_test");
  RecordingClock rc;
  Context ctx;
  auto out = openAddonConsole(client, ctx, " team/a 1\t", rc.waiter(ctx));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(fp.count("POST", "/api/addons/team%2Fa%201/console"), 1u);
  // An id that would name another path is refused before anything is sent.
  for (const char* id : {"", "  ", ".."}) {
    SCOPED_TRACE(id);
    auto bad = openAddonConsole(client, ctx, id, rc.waiter(ctx));
    EXPECT_FALSE(bad);
  }
  // Only the valid id's request ever reached the platform.
  EXPECT_EQ(fp.requests().size(), 1u);
}

// The registered tool waits through the clock it was given, with the context of its own
// call: cancelling the call over the protocol ends the wait.
TEST(AddonConsole, TheToolWaitsOnItsOwnCall) {
  FakePlatform fp;
  fp.on("POST", kConsole, {200, R"({"status":"provisioning"})"});
  api::client client(fp.url(), "zlm_test");
  // Receives what sleepFor returned, so the test can see how the pause ended.
  std::promise<bool> waited;
  PlatformToolOptions opts;
  // The tool calls this factory with the context of its own `tools/call` request.
  opts.consoleWaiter = [&waited](const Context& ctx) {
    Waiter w = Waiter::real();
    w.sleep = [&waited, &ctx](milliseconds d) {
      EXPECT_EQ(d, milliseconds(2000));
      // Far longer than the test may take: only the cancellation can end it.
      waited.set_value(ctx.sleepFor(std::chrono::minutes(10)));
    };
    return w;
  };
  Server server("zelmor", "test");
  registerPlatformTools(server, client, opts);
  auto d = testsupport::McpDriver::inProcess(server);
  ASSERT_TRUE(d->initialize());
  json::Value id = d->sendRequest("tools/call", {{"name", "zelmor_addon_console"}, {"arguments", {{"addon", "a1"}}}});
  // The notification names the id returned for the call, so only that call is cancelled.
  d->notify("notifications/cancelled", {{"requestId", id}});
  auto result = waited.get_future();
  // The 10-minute sleep can only end within this bound through the cancellation.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  d->closeInput();
  // Closing the input lets the in-process server finish.
  ASSERT_TRUE(d->waitExit());
  // The cancellation came during the first pause, so only one POST was sent.
  EXPECT_EQ(fp.count("POST", kConsole), 1u);
}

}  // namespace
}  // namespace zelmor::mcp
