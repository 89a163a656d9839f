// The log, exec, build, release and rollback tools without a platform: the log query, the exec
// body and the input schemas an agent is shown.
#include "mcp/tools_logs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "mcp/protocol.hpp"
#include "support/mcp_server_peer.hpp"

namespace zelmor::mcp {
namespace {

using json::Value;

// Shared strict decoder: exact keys mean a misspelled argument in a case fails the test instead of
// being silently dropped.
template <class T>
T decodeArgs(const std::string& argsJSON) {
  T in;
  Error e = json::decode(argsJSON, in, {.strict = true, .exactKeys = true});
  EXPECT_FALSE(e) << e.message();
  return in;
}

// Cases show that a missing, zero or negative tail means 200, while 5000 is passed on as given.
// level is trimmed and lowercased, and a blank level is dropped. grep is trimmed, with spaces sent
// as +. invert false is omitted.
TEST(LogTools, LogsQuery) {
  struct Case {
    const char* args;
    const char* query;
  } cases[] = {
      {R"({"service":"w"})", "tail=200"},
      {R"({"service":"w","tail":0})", "tail=200"},
      {R"({"service":"w","tail":-3})", "tail=200"},
      {R"({"service":"w","tail":5000})", "tail=5000"},
      {R"({"service":"w","level":" ERROR "})", "level=error&tail=200"},
      {R"({"service":"w","level":" \t"})", "tail=200"},
      {R"({"service":"w","grep":"  conn refused ","invert":false})", "grep=conn+refused&tail=200"},
      {R"({"service":"w","since":" 10m "})", "since=10m&tail=200"},
      // Every filter at once: keys sorted, the pattern's own characters escaped.
      {R"({"service":"w","tail":50,"since":"2024-05-01T10:00:00Z","grep":"a|b&c=d/é","level":"Warn","invert":true})",
       "grep=a%7Cb%26c%3Dd%2F%C3%A9&invert=true&level=warn&since=2024-05-01T10%3A00%3A00Z&tail=50"},
  };
  // The query is built in two steps, input to filter and filter to text, so both are covered
  // together.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(api::logsQuery(logsFilterOf(decodeArgs<logsInput>(c.args))), c.query);
  }
}

// Cases show the command trimmed, including a trailing newline. A zero or negative timeout is left
// out of the body, while 600 is kept. Whitespace-only input, ideographic space included, counts as
// empty.
TEST(LogTools, ExecBody) {
  struct Case {
    const char* args;
    const char* body;  // empty when the error is expected
  } cases[] = {
      {R"({"service":"w","command":"  ls -la /app \n"})", R"({"command":"ls -la /app"})"},
      {R"({"service":"w","command":"env","timeout_seconds":0})", R"({"command":"env"})"},
      {R"({"service":"w","command":"env","timeout_seconds":-1})", R"({"command":"env"})"},
      {R"({"service":"w","command":"env","timeout_seconds":600})", R"({"command":"env","timeout_seconds":600})"},
      {R"({"service":"w","command":" \t\u3000"})", ""},
      {R"({"service":"w","command":""})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto in = decodeArgs<execInput>(c.args);
    Error checked = checkExec(in);
    // An empty expected body marks the cases that must fail the check.
    if (!*c.body) {
      EXPECT_EQ(checked.message(), "command is required");
    } else {
      EXPECT_FALSE(checked) << checked.message();
      // The body is checked only after checkExec passes, as the tool itself would send it.
      EXPECT_EQ(json::marshal(execBody(in)), c.body);
    }
  }
}

TEST(LogTools, InputSchemasAsAnAgentSeesThem) {
  // The address is never contacted here: only registration and the schemas it produces are
  // examined.
  api::client c("http://127.0.0.1:9", "t");
  Server server("zelmor", "dev");
  registerLogTools(server, c);
  EXPECT_EQ(
      testsupport::ServerPeer::toolNames(server),
      (std::vector<std::string>{"zelmor_exec", "zelmor_get_build_logs", "zelmor_get_logs", "zelmor_get_release_logs",
                                "zelmor_list_builds", "zelmor_list_releases", "zelmor_rollback_service"}));
  // The service property is identical in every schema, so it is spliced into each expected string.
  const std::string service = R"re("service":{"type":"string","description":"service slug or id"})re";
  // The whole schema text is compared, which pins the property order, each description and
  // additionalProperties false.
  EXPECT_EQ(
      json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_get_logs")),
      R"re({"type":"object","properties":{)re" + service +
          R"re(,"tail":{"type":"integer","description":"maximum log lines to scan (default: 200, max 2000)"},)re"
          R"re("since":{"type":"string","description":"only logs newer than this window, e.g. \"10m\", \"2h\", or an RFC3339 timestamp"},)re"
          R"re("grep":{"type":"string","description":"keep only lines matching this case-insensitive pattern (regex, or literal text if it is not valid regex)"},)re"
          R"re("level":{"type":"string","description":"keep only lines at this severity or above: error, warn, or info"},)re"
          R"re("invert":{"type":"boolean","description":"keep the lines that do NOT match instead"}},)re"
          R"re("required":["service"],"additionalProperties":false})re");
  EXPECT_EQ(
      json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_exec")),
      R"re({"type":"object","properties":{)re" + service +
          R"re(,"command":{"type":"string","description":"shell command to run inside the container, e.g. \"ls -la /app\" or \"printenv DATABASE_URL\""},)re"
          R"re("timeout_seconds":{"type":"integer","description":"how long to allow the command (default 30, max 60)"}},)re"
          R"re("required":["service","command"],"additionalProperties":false})re");
  EXPECT_EQ(
      json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_get_release_logs")),
      R"re({"type":"object","properties":{)re" + service +
          R"re(,"release_id":{"type":"string","description":"the release id; omit for the newest release"},)re"
          R"re("only_failed":{"type":"boolean","description":"with no release_id, pick the newest FAILED release"}},)re"
          R"re("required":["service"],"additionalProperties":false})re");
  EXPECT_EQ(json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_rollback_service")),
            R"re({"type":"object","properties":{)re" + service +
                R"re(,"build_id":{"type":"string","description":"the build id to roll back to"},)re"
                R"re("confirm":{"type":"boolean","description":"must be true to confirm the rollback"}},)re"
                R"re("required":["service","build_id","confirm"],"additionalProperties":false})re");
  EXPECT_EQ(json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_get_build_logs")),
            R"re({"type":"object","properties":{)re" + service +
                R"re(,"build_id":{"type":"string","description":"the build id"}},)re"
                R"re("required":["service","build_id"],"additionalProperties":false})re");
  // A list output also admits null (the platform may answer without a body).
  EXPECT_EQ(
      json::dump(testsupport::ServerPeer::outputSchema(server, "zelmor_list_builds")["properties"]["builds"]["type"]),
      R"re(["null","array"])re");
}

}  // namespace
}  // namespace zelmor::mcp
