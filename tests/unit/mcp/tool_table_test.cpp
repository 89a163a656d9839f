// What a tool row checks before its handler runs, and in which order: the confirmation, the
// input's own checks, then the service the input names. A call stopped by one of them never
// reaches the platform further than that step needs.
#include "mcp/tool_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <tuple>

#include "mcp/protocol.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_driver.hpp"

namespace zelmor::mcp {
namespace {

struct guardedInput {
  std::string Service;
  std::string Word;
  bool Confirm = false;
  static constexpr auto fields() {
    using S = guardedInput;
    return std::tuple{json::field("service", &S::Service), json::field("word", &S::Word),
                      json::field("confirm", &S::Confirm)};
  }
};

struct guardedOutput {
  std::string ID, Slug, Word;
  static constexpr auto fields() {
    using S = guardedOutput;
    return std::tuple{json::field("id", &S::ID), json::field("slug", &S::Slug), json::field("word", &S::Word)};
  }
};

std::atomic<int> handlerCalls{0};

Error checkWord(const guardedInput& in) {
  if (in.Word != "ok") return Error("word must be ok");
  return {};
}

Result<guardedOutput> guarded(const api::client&, const api::serviceSummary& svc, const guardedInput& in) {
  ++handlerCalls;
  return guardedOutput{.ID = svc.ID, .Slug = svc.Slug, .Word = in.Word};
}

TEST(ToolTable, GuardsRunInOrderBeforeTheHandler) {
  testsupport::FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
  const api::client client(fp.url(), "tok");
  Server server("zelmor", "dev");
  addTools(server, client,
           {tool("guarded", "", std::nullopt, guarded, {.confirm = "confirm must be true", .check = checkWord})});
  auto d = testsupport::McpDriver::inProcess(server);

  struct Case {
    const char* name;
    const char* args;
    std::string want;  // the error text, or "" for the handler's output
    size_t requests;   // GET /api/services made by then
  } cases[] = {
      {"confirm comes first", R"({"service":"nope","word":"bad","confirm":false})", "confirm must be true", 0},
      {"then the input's checks", R"({"service":"nope","word":"bad","confirm":true})", "word must be ok", 0},
      {"then the service", R"({"service":"nope","word":"ok","confirm":true})", "service \"nope\" not found", 1},
      {"then the handler, with the resolved service", R"({"service":"web","word":"ok","confirm":true})", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp.clearRequests();
    handlerCalls = 0;
    auto args = json::parse(c.args);
    ASSERT_TRUE(args);
    auto r = d->callTool("guarded", *args);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fp.requestsTo("GET", "/api/services").size(), c.requests);
    if (c.want.empty()) {
      EXPECT_FALSE(r->contains("isError") && (*r)["isError"].get<bool>());
      EXPECT_EQ(json::dump((*r)["structuredContent"]), R"({"id":"s1","slug":"web","word":"ok"})");
      EXPECT_EQ(handlerCalls, 1);
    } else {
      EXPECT_TRUE((*r)["isError"].get<bool>());
      EXPECT_EQ((*r)["content"][0]["text"], c.want);
      EXPECT_EQ(handlerCalls, 0);
    }
  }
}

}  // namespace
}  // namespace zelmor::mcp
