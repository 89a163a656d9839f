// The add-on console tool's wait: how often it asks, how long it waits between requests, what
// a later reply keeps of an earlier one, and how a cancelled call ends the wait. The sleeper
// is injected, so none of these tests really waits.
#include "mcp/tools_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "mcp/protocol.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_driver.hpp"

namespace zelmor::mcp {
namespace {

using std::chrono::milliseconds;
using testsupport::FakePlatform;
using testsupport::Reply;

// Records every wait it is asked for; refuses (as a cancelled call would) from wait number
// `cancelAt` on (1-based; 0: never).
struct RecordingSleeper {
  std::vector<milliseconds> waits;
  size_t cancelAt = 0;
  ConsoleSleeper fn() {
    return [this](const Context&, milliseconds d) {
      waits.push_back(d);
      return cancelAt == 0 || waits.size() < cancelAt;
    };
  }
};

const std::string kConsole = "/api/addons/a1/console";

TEST(AddonConsole, PollsWhileProvisioning) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    size_t requests;  // POSTs made, and so waits = requests - 1 unless still provisioning
    size_t waits;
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    fp.onReplies("POST", kConsole, c.replies);
    api::client client(fp.url(), "zlm_test");
    RecordingSleeper sleeper;
    auto out = openAddonConsole(client, Context(), "a1", sleeper.fn());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(json::marshal(*out), c.result);
    EXPECT_EQ(fp.count("POST", kConsole), c.requests);
    EXPECT_EQ(sleeper.waits, std::vector<milliseconds>(c.waits, milliseconds(2000)));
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
    fp.on("POST", kConsole, {{200, R"({"status":"provisioning"})"}, {404, R"({"error":"add-on not found"})"}});
    api::client client(fp.url(), "zlm_test");
    RecordingSleeper sleeper;
    auto out = openAddonConsole(client, Context(), "a1", sleeper.fn());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "add-on not found (HTTP 404)");
    EXPECT_EQ(fp.count("POST", kConsole), 2u);
  }
  {
    SCOPED_TRACE("cancelled during the third wait: no fourth request");
    FakePlatform fp;
    fp.on("POST", kConsole, {200, R"({"status":"provisioning"})"});
    api::client client(fp.url(), "zlm_test");
    RecordingSleeper sleeper;
    sleeper.cancelAt = 3;
    auto out = openAddonConsole(client, Context(), "a1", sleeper.fn());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "context canceled");
    EXPECT_EQ(fp.count("POST", kConsole), 3u);
    EXPECT_EQ(sleeper.waits.size(), 3u);
  }
  {
    SCOPED_TRACE("the real sleeper returns at once for a call that is already cancelled");
    FakePlatform fp;
    fp.on("POST", kConsole, {200, R"({"status":"provisioning"})"});
    api::client client(fp.url(), "zlm_test");
    Context ctx;
    ctx.cancel();
    auto out = openAddonConsole(client, ctx, "a1", realConsoleSleeper());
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
    ctx.cancel();
    auto out = openAddonConsole(client, ctx, "a1", realConsoleSleeper());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->Status, "ready");
  }
}

TEST(AddonConsole, TheAddonIdIsOneTrimmedPathSegment) {
  FakePlatform fp;
  fp.on("POST", "/api/addons/team%2Fa%201/console", {200, R"({"status":"ready"})"});
  api::client client(fp.url(), "zlm_test");
  RecordingSleeper sleeper;
  auto out = openAddonConsole(client, Context(), " team/a 1\t", sleeper.fn());
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(fp.count("POST", "/api/addons/team%2Fa%201/console"), 1u);
  // An id that would name another path is refused before anything is sent.
  for (const char* id : {"", "  ", ".."}) {
    SCOPED_TRACE(id);
    auto bad = openAddonConsole(client, Context(), id, sleeper.fn());
    EXPECT_FALSE(bad);
  }
  EXPECT_EQ(fp.requests().size(), 1u);
}

// The registered tool waits through the sleeper it was given, with the context of its own
// call: cancelling the call over the protocol ends the wait.
TEST(AddonConsole, TheToolWaitsOnItsOwnCall) {
  FakePlatform fp;
  fp.on("POST", kConsole, {200, R"({"status":"provisioning"})"});
  api::client client(fp.url(), "zlm_test");
  std::promise<bool> waited;
  PlatformToolOptions opts;
  opts.consoleSleep = [&waited](const Context& ctx, milliseconds d) {
    EXPECT_EQ(d, milliseconds(2000));
    // Far longer than the test may take: only the cancellation can end it.
    bool slept = ctx.sleepFor(std::chrono::minutes(10));
    waited.set_value(slept);
    return slept;
  };
  Server server("zelmor", "test");
  registerPlatformTools(server, client, opts);
  auto d = testsupport::McpDriver::inProcess(server);
  ASSERT_TRUE(d->initialize());
  json::Value id = d->sendRequest("tools/call", {{"name", "zelmor_addon_console"}, {"arguments", {{"addon", "a1"}}}});
  d->notify("notifications/cancelled", {{"requestId", id}});
  auto result = waited.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  d->closeInput();
  ASSERT_TRUE(d->waitExit());
  EXPECT_EQ(fp.count("POST", kConsole), 1u);
}

}  // namespace
}  // namespace zelmor::mcp
