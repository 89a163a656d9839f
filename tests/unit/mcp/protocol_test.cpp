#include "mcp/protocol.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.hpp"
#include "support/mcp_driver.hpp"
#include "support/mcp_server_peer.hpp"

namespace zelmor::mcp {
namespace {

using json::Value;
using testsupport::McpDriver;

struct GreetInput {
  std::string name;
  int64_t times = 0;
  std::optional<std::vector<std::string>> tags;
  static constexpr auto fields() {
    using S = GreetInput;
    return std::tuple{json::field("name", &S::name, "who to greet"),
                      json::field("times", &S::times, json::kOmitEmpty, "how often"),
                      json::field("tags", &S::tags, json::kOmitEmpty, "labels")};
  }
};

struct GreetOutput {
  std::string greeting;
  std::optional<std::vector<std::string>> tags;
  static constexpr auto fields() {
    using S = GreetOutput;
    return std::tuple{json::field("greeting", &S::greeting), json::field("tags", &S::tags)};
  }
};

// An output whose map was never filled: null, which a map's schema refuses.
struct EnvOutput {
  std::optional<std::map<std::string, std::string>> env;
  static constexpr auto fields() { return std::tuple{json::field("env", &EnvOutput::env)}; }
};

struct NumberOutput {
  double x = 0;
  static constexpr auto fields() { return std::tuple{json::field("x", &NumberOutput::x)}; }
};

// A one-shot gate a test opens; handlers wait on it and announce that they arrived.
class Gate {
 public:
  void arrive() {
    std::lock_guard<std::mutex> l(mu_);
    ++arrived_;
    cv_.notify_all();
  }
  bool waitArrived(int n = 1) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return arrived_ >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void waitOpen() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

Value req(const Value& id, const std::string& method, const Value& params = Value::object()) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : server("zelmor", "1.2.3") {
    server.addTool<GreetInput, GreetOutput>(
        Tool{.name = "greet", .description = "Say hello.", .annotations = ToolAnnotations{.readOnlyHint = true}},
        [this](Context&, const GreetInput& in) -> Result<GreetOutput> {
          ++greetCalls;
          if (in.name == "fail") return Error("service \"fail\" not found");
          GreetOutput o;
          o.greeting = "hello <" + in.name + "> & " + std::to_string(in.times);
          o.tags = in.tags;
          return o;
        });
  }

  std::unique_ptr<McpDriver> start() {
    auto d = McpDriver::inProcess(server);
    EXPECT_TRUE(d);
    return d;
  }

  Server server;
  std::atomic<int> greetCalls{0};
};

TEST_F(ServerTest, InitializeNegotiatesTheRevision) {
  auto d = start();
  struct Case {
    Value asked;
    std::string answered;
  } cases[] = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2025-11-25"}, {"2026-01-01", "2025-11-25"},
      {"", "2025-11-25"},           {42, "2025-11-25"},           {nullptr, "2025-11-25"},
  };
  for (const auto& c : cases) {
    Value params = Value{{"capabilities", Value::object()}, {"clientInfo", {{"name", "t"}, {"version", "0"}}}};
    if (!c.asked.is_null()) params["protocolVersion"] = c.asked;
    auto r = d->request("initialize", params);
    ASSERT_TRUE(r) << r.error().message();
    const Value& res = (*r)["result"];
    EXPECT_EQ(res["protocolVersion"], c.answered) << json::dump(c.asked);
    EXPECT_EQ(res["serverInfo"], (Value{{"name", "zelmor"}, {"version", "1.2.3"}}));
    EXPECT_TRUE(res["capabilities"]["tools"].is_object());
    EXPECT_TRUE(res["capabilities"]["resources"].is_object());
    EXPECT_FALSE(res["capabilities"].contains("prompts"));
  }
  auto ping = d->request("ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ((*ping)["result"], Value::object());
}

TEST_F(ServerTest, ToolListingCarriesInferredSchemasAndAnnotations) {
  server.addTool<Empty, Empty>(Tool{.name = "noop", .description = "Do nothing."},
                               [](Context&, const Empty&) -> Result<Empty> { return Empty{}; });
  auto d = start();
  auto r = d->request("tools/list");
  ASSERT_TRUE(r);
  const Value& tools = (*r)["result"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_FALSE((*r)["result"].contains("nextCursor"));
  const Value& greet = tools[0];
  EXPECT_EQ(greet["name"], "greet");
  EXPECT_FALSE(greet.contains("title"));
  EXPECT_EQ(greet["description"], "Say hello.");
  EXPECT_EQ(greet["annotations"], (Value{{"readOnlyHint", true}}));
  EXPECT_EQ(json::dump(greet["inputSchema"]),
            R"({"type":"object","properties":{"name":{"type":"string","description":"who to greet"},)"
            R"("times":{"type":"integer","description":"how often"},)"
            R"("tags":{"type":["null","array"],"items":{"type":"string"},"description":"labels"}},)"
            R"("required":["name"],"additionalProperties":false})");
  EXPECT_EQ(greet["outputSchema"]["required"], (Value{"greeting", "tags"}));
  const Value& noop = tools[1];
  EXPECT_FALSE(noop.contains("annotations"));
  EXPECT_EQ(json::dump(noop["inputSchema"]), R"({"type":"object","properties":{},"additionalProperties":false})");
}

TEST(ServerListing, ToolsComeInByteOrderOnPagesOfAThousand) {
  Server server("zelmor", "dev");
  std::vector<std::string> names;
  for (int i = 0; i < 2500; ++i) names.push_back("tool_" + std::to_string(i));
  names.insert(names.end(), {"Zeta", "alpha", "_under", "Alpha", "\xc3\xa9t\xc3\xa9"});
  std::vector<std::string> registration = names;
  std::shuffle(registration.begin(), registration.end(), std::mt19937(7));
  for (const auto& n : registration)
    server.addTool<Empty, Empty>(Tool{.name = n}, [](Context&, const Empty&) -> Result<Empty> { return Empty{}; });
  std::sort(names.begin(), names.end());  // byte order

  auto d = McpDriver::inProcess(server);
  std::vector<std::string> listed;
  std::vector<size_t> pageSizes;
  Value params = Value::object();
  for (int guard = 0; guard < 10; ++guard) {
    auto r = d->request("tools/list", params);
    ASSERT_TRUE(r);
    const Value& res = (*r)["result"];
    pageSizes.push_back(res["tools"].size());
    for (const auto& t : res["tools"]) listed.push_back(t["name"].get<std::string>());
    if (!res.contains("nextCursor")) break;
    params = Value{{"cursor", res["nextCursor"]}};
  }
  EXPECT_EQ(pageSizes, (std::vector<size_t>{1000, 1000, 505}));
  EXPECT_EQ(listed, names);
  EXPECT_EQ(listed.front(), "Alpha");
  EXPECT_EQ(listed.back(), "\xc3\xa9t\xc3\xa9");

  for (const Value& bad : {Value("%%%"), Value(12)}) {
    auto r = d->request("tools/list", Value{{"cursor", bad}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["error"]["code"], -32602) << json::dump(*r);
  }
}

TEST_F(ServerTest, BadArgumentsGiveErrorFlaggedResultsWithoutRunningTheHandler) {
  auto d = start();
  struct Case {
    const char* what;
    Value params;
    std::string text;
  } cases[] = {
      {"missing key", Value{{"name", "greet"}, {"arguments", Value::object()}},
       "validating \"arguments\": missing required property \"name\""},
      {"no arguments at all", Value{{"name", "greet"}}, "validating \"arguments\": missing required property \"name\""},
      {"extra key", Value{{"name", "greet"}, {"arguments", {{"name", "a"}, {"Name", "b"}}}},
       "validating \"arguments\": unexpected property \"Name\""},
      {"wrong type", Value{{"name", "greet"}, {"arguments", {{"name", 7}}}},
       "validating \"arguments\": /name: got integer, want string"},
      {"wrong item type", Value{{"name", "greet"}, {"arguments", {{"name", "a"}, {"tags", {"x", 1}}}}},
       "validating \"arguments\": /tags/1: got integer, want string"},
      {"fraction for an integer", Value{{"name", "greet"}, {"arguments", {{"name", "a"}, {"times", 1.5}}}},
       "validating \"arguments\": /times: got number, want integer"},
  };
  for (const auto& c : cases) {
    auto r = d->request("tools/call", c.params);
    ASSERT_TRUE(r) << c.what;
    ASSERT_TRUE(r->contains("result")) << c.what << ": " << json::dump(*r);
    const Value& res = (*r)["result"];
    EXPECT_EQ(res["isError"], true) << c.what;
    EXPECT_FALSE(res.contains("structuredContent")) << c.what;
    ASSERT_EQ(res["content"].size(), 1u) << c.what;
    EXPECT_EQ(res["content"][0]["type"], "text");
    EXPECT_EQ(res["content"][0]["text"], c.text) << c.what;
  }
  EXPECT_EQ(greetCalls.load(), 0);
}

TEST_F(ServerTest, ResultIsStructuredContentAndItsCompactText) {
  auto d = start();
  auto r = d->callTool("greet", Value{{"name", "a<b"}, {"times", 2}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->contains("isError") && (*r)["isError"] == true);
  // Never-filled lists are null, and "<", ">", "&" are escaped in both places.
  EXPECT_EQ((*r)["structuredContent"], (Value{{"greeting", "hello <a<b> & 2"}, {"tags", nullptr}}));
  ASSERT_EQ((*r)["content"].size(), 1u);
  EXPECT_EQ((*r)["content"][0]["text"], R"({"greeting":"hello \u003ca\u003cb\u003e \u0026 2","tags":null})");
  const auto lines = d->lines();
  EXPECT_NE(lines.back().find(R"(\\u003ca\\u003cb)"), std::string::npos) << lines.back();

  auto failed = d->callTool("greet", Value{{"name", "fail"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed,
            (Value{{"content", {{{"type", "text"}, {"text", "service \"fail\" not found"}}}}, {"isError", true}}));
  EXPECT_EQ(greetCalls.load(), 2);
}

TEST(ServerOutput, OutputThatFailsItsSchemaOrCannotBeEncodedIsAProtocolError) {
  Server server("zelmor", "dev");
  std::atomic<int> calls{0};
  server.addTool<Empty, EnvOutput>(Tool{.name = "null_map"}, [&](Context&, const Empty&) -> Result<EnvOutput> {
    ++calls;
    return EnvOutput{};
  });
  server.addTool<Empty, EnvOutput>(Tool{.name = "empty_map"}, [&](Context&, const Empty&) -> Result<EnvOutput> {
    return EnvOutput{.env = std::map<std::string, std::string>{}};
  });
  server.addTool<Empty, NumberOutput>(Tool{.name = "nan"}, [&](Context&, const Empty&) -> Result<NumberOutput> {
    return NumberOutput{.x = std::nan("")};
  });
  auto d = McpDriver::inProcess(server);

  auto r = d->request("tools/call", Value{{"name", "null_map"}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->contains("error")) << json::dump(*r);
  EXPECT_EQ((*r)["error"]["code"], -32603);
  EXPECT_EQ((*r)["error"]["message"], "validating tool output: /env: got null, want object");
  EXPECT_EQ(calls.load(), 1);

  r = d->request("tools/call", Value{{"name", "nan"}});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->contains("error")) << json::dump(*r);
  EXPECT_EQ((*r)["error"]["message"].get<std::string>().rfind("marshaling output: ", 0), 0u) << json::dump(*r);

  auto ok = d->callTool("empty_map");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ((*ok)["content"][0]["text"], R"({"env":{}})");
}

TEST(ServerOutput, PlainMapOutput) {
  Server server("zelmor", "dev");
  server.addTool<Empty, std::map<std::string, std::string>>(
      Tool{.name = "vars"}, [](Context&, const Empty&) -> Result<std::map<std::string, std::string>> {
        return std::map<std::string, std::string>{{"PORT", "8080"}, {"API_TOKEN", "[redacted]"}};
      });
  EXPECT_EQ(testsupport::ServerPeer::outputSchema(server, "vars"),
            (Value{{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}));
  auto d = McpDriver::inProcess(server);
  auto r = d->callTool("vars");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["content"][0]["text"], R"({"API_TOKEN":"[redacted]","PORT":"8080"})");
}

TEST_F(ServerTest, MalformedAndUnknownMessagesAreAnsweredAndServingGoesOn) {
  server.addTool<Empty, Empty>(Tool{.name = "boom"},
                               [](Context&, const Empty&) -> Result<Empty> { throw std::runtime_error("bug"); });
  auto d = start();
  struct Case {
    std::string line;
    Value id;
    int code;
  } cases[] = {
      {"{not json", nullptr, -32700},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", nullptr, -32700},  // cut short
      {"[1,2]", nullptr, -32600},
      {R"("ping")", nullptr, -32600},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", "a", -32600},
      {R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})", nullptr, -32600},
      {R"({"jsonrpc":"2.0","id":"b","method":7})", "b", -32600},
      {R"({"jsonrpc":"2.0","id":"c","method":"prompts/list"})", "c", -32601},
      {R"({"jsonrpc":"2.0","id":"d","method":"tools/call","params":[1]})", "d", -32602},
      {R"({"jsonrpc":"2.0","id":"e","method":"tools/call","params":{"name":"nope"}})", "e", -32602},
      {R"({"jsonrpc":"2.0","id":"f","method":"tools/call","params":{"arguments":{}}})", "f", -32602},
      {R"({"jsonrpc":"2.0","id":"g","method":"tools/call","params":{"name":"greet","arguments":[]}})", "g", -32602},
      {R"({"jsonrpc":"2.0","id":"h","method":"tools/call","params":{"name":"boom"}})", "h", -32603},
  };
  for (const auto& c : cases) {
    size_t before = d->lines().size();
    ASSERT_TRUE(d->sendLine(c.line));
    ASSERT_TRUE(d->waitLines(before + 1)) << c.line;
    auto got = json::parse(d->lines()[before]);
    ASSERT_TRUE(got) << d->lines()[before];
    EXPECT_EQ((*got)["jsonrpc"], "2.0");
    EXPECT_EQ((*got)["id"], c.id) << c.line;
    EXPECT_EQ((*got)["error"]["code"], c.code) << c.line;
    EXPECT_TRUE((*got)["error"]["message"].is_string());
    EXPECT_FALSE(got->contains("result"));
  }
  // Notifications and blank lines get no answer; a response to nothing is dropped.
  size_t before = d->lines().size();
  d->notify("notifications/initialized");
  d->notify("notifications/unknown", Value{{"x", 1}});
  d->sendLine("");
  d->sendLine("   \r");
  d->sendLine(R"({"jsonrpc":"2.0","id":99,"result":{}})");
  auto ping = d->request("ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ((*ping)["result"], Value::object());
  EXPECT_EQ(d->lines().size(), before + 1);
  auto unknownTool = d->request("tools/call", Value{{"name", "nope"}});
  ASSERT_TRUE(unknownTool);
  EXPECT_EQ((*unknownTool)["error"]["message"], "Unknown tool: nope");
}

TEST(ServerConcurrency, ASlowCallDoesNotHoldUpOtherRequests) {
  Server server("zelmor", "dev");
  Gate gate;
  server.addTool<Empty, Empty>(Tool{.name = "slow"}, [&](Context&, const Empty&) -> Result<Empty> {
    gate.arrive();
    gate.waitOpen();
    return Empty{};
  });
  auto d = McpDriver::inProcess(server);
  Value slowId = d->sendRequest("tools/call", Value{{"name", "slow"}});
  ASSERT_TRUE(gate.waitArrived());
  auto ping = d->request("ping");
  ASSERT_TRUE(ping) << ping.error().message();
  auto second = d->sendRequest("tools/call", Value{{"name", "slow"}});
  ASSERT_TRUE(gate.waitArrived(2));  // two calls in their handlers at once
  for (const auto& l : d->lines()) {
    auto v = json::parse(l);
    ASSERT_TRUE(v);
    EXPECT_NE((*v)["id"], slowId) << "answered before its handler returned";
  }
  gate.open();
  auto slow = d->waitResponse(slowId);
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ((*slow)["result"]["structuredContent"], Value::object());
  ASSERT_TRUE(d->waitResponse(second));
  // Every line is one whole message.
  for (const auto& l : d->lines()) EXPECT_TRUE(json::parse(l)) << l;
}

TEST(ServerConcurrency, EndOfInputWaitsForCallsInFlight) {
  Server server("zelmor", "dev");
  Gate gate;
  server.addTool<Empty, GreetOutput>(Tool{.name = "slow"}, [&](Context&, const Empty&) -> Result<GreetOutput> {
    gate.arrive();
    gate.waitOpen();
    return GreetOutput{.greeting = "done"};
  });

  // Over streams: the input has already ended when the call starts.
  std::istringstream in(req(1, "tools/call", Value{{"name", "slow"}}).dump() + "\n" +
                        req(2, "tools/call", Value{{"name", "slow"}}).dump());
  std::ostringstream out;
  Error err;
  std::thread serving([&] { err = server.serve(in, out); });
  ASSERT_TRUE(gate.waitArrived(2));
  gate.open();
  serving.join();
  EXPECT_FALSE(err) << err.message();
  std::istringstream written(out.str());
  std::vector<Value> answers;
  for (std::string l; std::getline(written, l);) answers.push_back(*json::parse(l));
  ASSERT_EQ(answers.size(), 2u) << out.str();
  for (const auto& a : answers) EXPECT_EQ(a["result"]["structuredContent"]["greeting"], "done");

  // Over descriptors, with the input closed while the call runs.
  Gate gate2;
  Server server2("zelmor", "dev");
  server2.addTool<Empty, Empty>(Tool{.name = "slow"}, [&](Context&, const Empty&) -> Result<Empty> {
    gate2.arrive();
    gate2.waitOpen();
    return Empty{};
  });
  auto d = McpDriver::inProcess(server2);
  Value id = d->sendRequest("tools/call", Value{{"name", "slow"}});
  ASSERT_TRUE(gate2.waitArrived());
  d->closeInput();
  gate2.open();
  auto status = d->waitExit();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->success());
  auto answer = d->waitResponse(id, std::chrono::milliseconds(0));
  EXPECT_TRUE(answer) << "the call in flight was not answered before serve returned";
}

struct NumberInput {
  int64_t n = 0;
  static constexpr auto fields() { return std::tuple{json::field("n", &NumberInput::n)}; }
};

// The threads of this process, as the kernel lists them.
size_t threadCount() {
  size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// Calls past the pool's size wait and start in the order they arrived, one as each running
// call ends; requests answered from memory never wait behind them.
TEST(ServerConcurrency, CallsBeyondThePoolWaitTheirTurnInArrivalOrder) {
  Server server("zelmor", "dev");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> started;
  std::set<int64_t> released;
  server.addTool<NumberInput, Empty>(Tool{.name = "hold"}, [&](Context&, const NumberInput& in) -> Result<Empty> {
    std::unique_lock<std::mutex> l(mu);
    started.push_back(in.n);
    cv.notify_all();
    cv.wait(l, [&] { return released.count(in.n) > 0; });
    return Empty{};
  });
  auto d = McpDriver::inProcess(server);
  ASSERT_TRUE(d->request("ping"));  // serving: every thread but the workers is there
  const size_t threadsBefore = threadCount();
  const auto pool = static_cast<int64_t>(kMaxConcurrentCalls);
  const int64_t total = pool + 5;
  std::vector<Value> ids;
  for (int64_t n = 0; n < total; ++n)
    ids.push_back(d->sendRequest("tools/call", Value{{"name", "hold"}, {"arguments", {{"n", n}}}}));
  auto waitStarted = [&](size_t k) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return started.size() >= k; });
  };
  ASSERT_TRUE(waitStarted(static_cast<size_t>(pool)));
  for (const char* method : {"ping", "tools/list", "resources/list"}) {
    auto r = d->request(method);
    ASSERT_TRUE(r) << method << ": " << r.error().message();
    EXPECT_TRUE(r->contains("result")) << json::dump(*r);
  }
  // Every call was read and queued before the answers above, and a call that is let run gets a
  // worker thread as it is queued: a pool that let one more run would have that thread by now.
  EXPECT_LE(threadCount(), threadsBefore + static_cast<size_t>(pool)) << "more workers than the pool holds";
  {
    std::lock_guard<std::mutex> l(mu);
    ASSERT_EQ(started.size(), static_cast<size_t>(pool));
    std::vector<int64_t> first = started;
    std::sort(first.begin(), first.end());
    for (int64_t n = 0; n < pool; ++n) EXPECT_EQ(first[static_cast<size_t>(n)], n);
  }
  for (int64_t k = 0; k < total - pool; ++k) {
    {
      std::lock_guard<std::mutex> l(mu);
      released.insert(k);
    }
    cv.notify_all();
    ASSERT_TRUE(d->waitResponse(ids[static_cast<size_t>(k)]));
    ASSERT_TRUE(waitStarted(static_cast<size_t>(pool + k + 1)));
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(started.size(), static_cast<size_t>(pool + k + 1));
    EXPECT_EQ(started.back(), pool + k) << "the next call in line did not start";
  }
  {
    std::lock_guard<std::mutex> l(mu);
    for (int64_t n = 0; n < total; ++n) released.insert(n);
  }
  cv.notify_all();
  for (const auto& id : ids) {
    auto r = d->waitResponse(id);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["result"]["structuredContent"], Value::object());
  }
}

// A call that runs out of memory is answered for itself, as its own error; the server and the
// calls beside it go on.
TEST(ServerMemory, AnAllocationFailureIsThatCallsOwnError) {
  Server server("zelmor", "dev");
  server.addTool<Empty, Empty>(Tool{.name = "greedy"},
                               [](Context&, const Empty&) -> Result<Empty> { throw std::bad_alloc(); });
  server.addTool<Empty, GreetOutput>(Tool{.name = "fine"}, [](Context&, const Empty&) -> Result<GreetOutput> {
    return GreetOutput{.greeting = "still here"};
  });
  server.addResource(Resource{.uri = "zelmor://big", .name = "big"},
                     [](Context&) -> Result<std::string> { throw std::bad_alloc(); });
  auto d = McpDriver::inProcess(server);
  const std::string oom =
      "out of memory: this call did not fit beside the calls running at the same time; try it again";
  struct Case {
    const char* method;
    Value params;
    std::string answer;  // the compact "result", or of "error"
  } cases[] = {
      {"tools/call", Value{{"name", "greedy"}},
       R"({"content":[{"type":"text","text":")" + oom + R"("}],"isError":true})"},
      {"resources/read", Value{{"uri", "zelmor://big"}}, R"({"code":-32603,"message":")" + oom + R"("})"},
      {"tools/call", Value{{"name", "fine"}},
       R"({"content":[{"type":"text","text":"{\"greeting\":\"still here\",\"tags\":null}"}],)"
       R"("structuredContent":{"greeting":"still here","tags":null}})"},
  };
  for (const auto& c : cases) {
    auto r = d->request(c.method, c.params);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(json::dump(r->contains("error") ? (*r)["error"] : (*r)["result"]), c.answer) << json::dump(c.params);
  }
  d->closeInput();
  auto st = d->waitExit();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(st->success());
}

TEST(ServerCancellation, CancelReachesTheHandlerAndTheCallIsNotAnswered) {
  Server server("zelmor", "dev");
  Gate entered, finished;
  std::atomic<bool> sawCancel{false};
  server.addTool<Empty, Empty>(Tool{.name = "wait"}, [&](Context& ctx, const Empty&) -> Result<Empty> {
    entered.arrive();
    bool slept = ctx.sleepFor(std::chrono::hours(1));
    sawCancel = !slept && ctx.cancelled();
    finished.arrive();
    return Error("cancelled");
  });
  auto d = McpDriver::inProcess(server);
  Value id = d->sendRequest("tools/call", Value{{"name", "wait"}});
  ASSERT_TRUE(entered.waitArrived());
  d->notify("notifications/cancelled", Value{{"requestId", id}, {"reason", "user"}});
  ASSERT_TRUE(finished.waitArrived());
  EXPECT_TRUE(sawCancel.load());
  d->closeInput();
  ASSERT_TRUE(d->waitExit());
  EXPECT_FALSE(d->waitResponse(id, std::chrono::milliseconds(0)));
}

TEST(ServerResources, ListedByUriAndReadByExactUri) {
  Server server("zelmor", "dev");
  std::atomic<int> reads{0};
  server.addResource(Resource{.uri = "zelmor://reference/b",
                              .name = "b",
                              .title = "B",
                              .description = "the b",
                              .mimeType = "application/json"},
                     [&](Context&) -> Result<std::string> {
                       ++reads;
                       return std::string("{\n  \"k\": \"<v>\"\n}");
                     });
  server.addResource(Resource{.uri = "zelmor://catalog/a", .name = "a", .mimeType = "application/json"},
                     [](Context&) -> Result<std::string> { return Error("read zelmor://catalog/a: boom"); });
  auto d = McpDriver::inProcess(server);

  auto list = d->request("resources/list");
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["result"]["resources"],
            (Value{{{"uri", "zelmor://catalog/a"}, {"name", "a"}, {"mimeType", "application/json"}},
                   {{"uri", "zelmor://reference/b"},
                    {"name", "b"},
                    {"title", "B"},
                    {"description", "the b"},
                    {"mimeType", "application/json"}}}));

  auto read = d->request("resources/read", Value{{"uri", "zelmor://reference/b"}});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["result"], (Value{{"contents",
                                       {{{"uri", "zelmor://reference/b"},
                                         {"mimeType", "application/json"},
                                         {"text", "{\n  \"k\": \"<v>\"\n}"}}}}}));
  EXPECT_EQ(reads.load(), 1);

  auto failed = d->request("resources/read", Value{{"uri", "zelmor://catalog/a"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["error"]["message"], "read zelmor://catalog/a: boom");

  for (const char* uri : {"zelmor://catalog/A", "zelmor://reference/b/"}) {
    auto missing = d->request("resources/read", Value{{"uri", uri}});
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["error"]["code"], -32002) << uri;
    EXPECT_EQ((*missing)["error"]["data"]["uri"], uri);
  }
  auto templates = d->request("resources/templates/list");
  ASSERT_TRUE(templates);
  EXPECT_EQ((*templates)["result"]["resourceTemplates"], Value::array());
}

}  // namespace
}  // namespace zelmor::mcp

namespace zelmor::mcp {
namespace {

// One line past 64 MiB is never held whole: it is answered with an Invalid Request error and
// the next line is served as usual.
TEST(ServerInput, OversizedLineIsAnsweredAndServingGoesOn) {
  Server server("zelmor", "dev");
  auto d = testsupport::McpDriver::inProcess(server);
  std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  huge.append(64 * 1024 * 1024 + 10, 'x');
  huge += "\"}}";
  ASSERT_TRUE(d->sendLine(huge));
  huge.clear();
  huge.shrink_to_fit();
  ASSERT_TRUE(d->waitLines(1));
  EXPECT_EQ(
      d->lines()[0],
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: message longer than 64 MiB"}})");
  auto ping = d->request("ping");
  ASSERT_TRUE(ping);
  EXPECT_TRUE((*ping).contains("result")) << json::dump(*ping);
}

}  // namespace
}  // namespace zelmor::mcp

namespace zelmor::mcp {
namespace {

// serveFd over two pipes of this test, whose ends the test closes as a host would.
class PipeServing {
 public:
  explicit PipeServing(Server& server) {
    ::signal(SIGPIPE, SIG_IGN);
    ok_ = ::pipe2(in_, O_CLOEXEC) == 0 && ::pipe2(out_, O_CLOEXEC) == 0;
    if (!ok_) return;
    auto done = std::make_shared<std::promise<Error>>();
    finished_ = done->get_future();
    thread_ = std::thread([this, &server, done] { done->set_value(server.serveFd(in_[0], out_[1])); });
  }
  ~PipeServing() {
    closeInput();
    closeOutput();
    if (thread_.joinable()) thread_.join();
    for (int fd : {in_[0], out_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool started() const { return ok_; }
  bool send(const Value& msg) {
    std::string line = json::dump(msg) + "\n";
    return ::write(in_[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // The host stops reading answers.
  void closeOutput() {
    if (out_[0] >= 0) ::close(out_[0]);
    out_[0] = -1;
  }
  void closeInput() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  // What serveFd returned, if it returned within 10 s.
  std::optional<Error> result() {
    if (finished_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return finished_.get();
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  bool ok_ = false;
  std::thread thread_;
  std::future<Error> finished_;
};

// Once nobody reads the answers, nothing starts any more and serving ends with an error, even
// while the input stays open; a call in flight is cancelled and ends first. A host that closes
// both ends after its input ended has simply finished.
TEST(ServerClosedOutput, NothingStartsAndServingEnds) {
  struct Case {
    const char* name;
    bool callInFlight;  // a call is waiting when the output closes
    bool inputFirst;    // the input ends before the output closes
    bool callAfter;     // a call is sent once the output is closed
    bool wantError;
  } cases[] = {
      {"a call sent after the output closed", false, false, true, true},
      {"a call waiting when the output closed, another sent after", true, false, true, true},
      {"the output closed while idle", false, false, false, true},
      {"the input ended, then the output closed", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server server("zelmor", "dev");
    Gate entered;
    std::atomic<int> destructiveRuns{0};
    std::atomic<bool> waitEnded{false}, sawCancel{false};
    server.addTool<Empty, Empty>(Tool{.name = "wait"}, [&](Context& ctx, const Empty&) -> Result<Empty> {
      entered.arrive();
      sawCancel = !ctx.sleepFor(std::chrono::seconds(30));
      waitEnded = true;
      return Empty{};
    });
    server.addTool<Empty, Empty>(Tool{.name = "delete"}, [&](Context&, const Empty&) -> Result<Empty> {
      ++destructiveRuns;
      return Empty{};
    });
    PipeServing p(server);
    ASSERT_TRUE(p.started());
    if (c.callInFlight) {
      ASSERT_TRUE(p.send(req(1, "tools/call", Value{{"name", "wait"}})));
      ASSERT_TRUE(entered.waitArrived());
    }
    if (c.inputFirst) p.closeInput();
    p.closeOutput();
    if (c.callAfter) {
      ASSERT_TRUE(p.send(req(2, "tools/call", Value{{"name", "delete"}})));
    }
    auto err = p.result();
    ASSERT_TRUE(err) << "serving did not end";
    if (c.wantError) {
      EXPECT_EQ(err->message(), kOutputClosedError);
    } else {
      EXPECT_FALSE(*err) << err->message();
    }
    EXPECT_EQ(destructiveRuns.load(), 0);
    if (c.callInFlight) {
      EXPECT_TRUE(waitEnded.load()) << "serving ended before the call in flight";
      EXPECT_TRUE(sawCancel.load());
    }
  }
}

// Over streams only a failed write shows that nobody reads: the next request does not start.
TEST(ServerClosedOutput, AFailedWriteStopsAStreamSession) {
  Server server("zelmor", "dev");
  std::atomic<int> runs{0};
  server.addTool<Empty, Empty>(Tool{.name = "delete"}, [&](Context&, const Empty&) -> Result<Empty> {
    ++runs;
    return Empty{};
  });
  std::istringstream in(req(1, "ping").dump() + "\n" + req(2, "tools/call", Value{{"name", "delete"}}).dump() + "\n");
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  Error err = server.serve(in, out);
  EXPECT_EQ(err.message(), kOutputClosedError);
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace zelmor::mcp
