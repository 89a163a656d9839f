// JSON the program reads from files and from its agent host is read to the end: bytes after
// the value, a NUL byte included, make the text invalid, and a file refused so is left as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

using namespace std::string_literals;

TEST(JsonInput, AgentConfigIsReadToItsEnd) {
  struct Case {
    std::string name, content;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"nul then more servers", "{\"mcpServers\":{\"mine\":{\"command\":\"x\"}}}\0{\"kept\":true}\n"s, false},
      {"nul at the end", "{\"mcpServers\":{}}\0"s, false},
      {"stray text", "{\"mcpServers\":{}}\n#\n", false},
      {"white space only", "{\"mcpServers\":{}} \r\n\t\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    auto proj = home.makeDir("proj");
    ASSERT_TRUE(writeWholeFile(proj / ".cursor/mcp.json", c.content));
    auto r = runZelmor({.args = {"setup", "agent", "--agent", "cursor", "--no-skill"}, .cwd = proj, .home = &home});
    if (c.valid) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(readWholeFile(proj / ".cursor/mcp.json"), c.content);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    const std::string prefix = "Error: .cursor/mcp.json already exists and isn't valid JSON: ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readWholeFile(proj / ".cursor/mcp.json"), c.content);
  }
}

// A message line holding more than its value is a parse error; the next line is served.
TEST(JsonInput, AgentServerMessageIsReadToTheEndOfItsLine) {
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\0{\"x\":1}\n"s
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n";
  // The server starts only for a login; nothing here reaches the platform.
  auto r = runZelmor(
      {.args = {"mcp"}, .api = "http://127.0.0.1:9", .env = {{"ZELMOR_TOKEN", "zlm_test"}}, .stdinData = input});
  std::istringstream lines(r.out);
  std::vector<nlohmann::json> replies;
  for (std::string line; std::getline(lines, line);) replies.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(replies.size(), 2u) << r.out;
  EXPECT_EQ(replies[0]["id"], nullptr);
  EXPECT_EQ(replies[0]["error"]["code"], -32700);
  EXPECT_EQ(replies[0]["error"]["message"], "Parse error: invalid character '\\x00' at offset 40");
  EXPECT_EQ(replies[1]["id"], 2);
  EXPECT_TRUE(replies[1].contains("result")) << r.out;
}

}  // namespace
}  // namespace zelmor::testsupport
