#include "mcp/protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "support/mcp_driver.hpp"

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
                      json::field("times", &S::times, json::omitempty, "how often"),
                      json::field("tags", &S::tags, json::omitempty, "labels")};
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
  EXPECT_EQ(server.outputSchema("vars"), (Value{{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}));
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
