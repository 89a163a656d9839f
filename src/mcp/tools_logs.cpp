#include "mcp/tools_logs.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/resolve.hpp"
#include "base/text.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

// "<base>/<id><suffix>", the agent's id encoded as one segment so that it names exactly one
// object below `base`.
Result<std::string> below(const std::string& base, std::string_view id, std::string_view suffix) {
  auto s = api::seg(id);
  if (!s) return s.error();
  return base + "/" + *s + std::string(suffix);
}

// GET `path` decoded as Out.
template <class Out>
Result<Out> fetch(const api::client& c, const Result<std::string>& path) {
  if (!path) return path.error();
  Out out;
  if (Error e = c.get(*path, out)) return e;
  return out;
}

}  // namespace

std::string logsQuery(const logsInput& in) {
  std::vector<std::pair<std::string, std::string>> q;
  q.emplace_back("tail", std::to_string(in.tail > 0 ? in.tail : kDefaultLogTail));
  const std::string since = text::trimSpace(in.since);
  if (!since.empty()) q.emplace_back("since", since);
  const std::string grep = text::trimSpace(in.grep);
  if (!grep.empty()) q.emplace_back("grep", grep);
  const std::string level = text::toLower(text::trimSpace(in.level));
  if (!level.empty()) q.emplace_back("level", level);
  if (in.invert) q.emplace_back("invert", "true");
  return text::encodeQuery(q);
}

Result<json::Value> execBody(const execInput& in) {
  const std::string command = text::trimSpace(in.command);
  if (command.empty()) return Error("command is required");
  json::Value body = json::Value::object();
  body["command"] = command;
  if (in.timeout_seconds > 0) body["timeout_seconds"] = in.timeout_seconds;
  return body;
}

Result<std::string> pickRelease(const api::List<api::releaseRow>& rows, bool onlyFailed) {
  if (rows) {
    for (const auto& r : *rows) {
      if (onlyFailed && r.status != "failed") continue;
      if (r.id.empty()) break;
      return r.id;
    }
  }
  return Error("no matching release found");
}

namespace {

Result<api::logsOutput> getLogs(const api::client& c, const logsInput& in) {
  return fetch<api::logsOutput>(c, api::servicePath(c, in.service, "/logs?" + logsQuery(in)));
}

Result<api::execOutput> exec(const api::client& c, const execInput& in) {
  auto body = execBody(in);
  if (!body) return body.error();
  auto path = api::servicePath(c, in.service, "/exec");
  if (!path) return path.error();
  // A command that fails inside the container is data ("success": false), not an error.
  api::execOutput out;
  if (Error e = c.post(*path, *body, out)) return e;
  return out;
}

Result<buildListOutput> listBuilds(const api::client& c, const serviceRefInput& in) {
  auto rows = fetch<api::List<api::buildRow>>(c, api::servicePath(c, in.service, "/builds"));
  if (!rows) return rows.error();
  return buildListOutput{.builds = std::move(*rows)};
}

Result<api::buildLogsOutput> getBuildLogs(const api::client& c, const buildRefInput& in) {
  auto base = api::servicePath(c, in.service, "/builds");
  if (!base) return base.error();
  return fetch<api::buildLogsOutput>(c, below(*base, in.build_id, "/logs"));
}

Result<releaseListOutput> listReleases(const api::client& c, const serviceRefInput& in) {
  auto rows = fetch<api::List<api::releaseRow>>(c, api::servicePath(c, in.service, "/releases"));
  if (!rows) return rows.error();
  return releaseListOutput{.releases = std::move(*rows)};
}

Result<api::buildLogsOutput> getReleaseLogs(const api::client& c, const releaseRefInput& in) {
  auto base = api::servicePath(c, in.service, "/releases");
  if (!base) return base.error();
  std::string release = in.release_id;
  if (release.empty()) {
    auto rows = fetch<api::List<api::releaseRow>>(c, *base);
    if (!rows) return rows.error();
    auto picked = pickRelease(*rows, in.only_failed);
    if (!picked) return picked.error();
    release = std::move(*picked);
  }
  return fetch<api::buildLogsOutput>(c, below(*base, release, "/logs"));
}

Result<Empty> rollbackService(const api::client& c, const rollbackInput& in) {
  if (!in.confirm) return Error("confirm must be true to roll back a service");
  auto path = api::servicePath(c, in.service, "/rollback");
  if (!path) return path.error();
  // The platform judges the target; an empty id is its to refuse.
  json::Value body = json::Value::object();
  body["build_id"] = in.build_id;
  if (Error e = c.post(*path, body)) return e;
  return Empty{};
}

}  // namespace

void registerLogTools(Server& server, const api::client& client) {
  const ToolAnnotations readOnly = readOnlyAnnotations();
  const ToolAnnotations nonDestructive = nonDestructiveAnnotations();
  const ToolAnnotations destructive = destructiveAnnotations();

  addTools(
      server, client,
      {
          tool(
              "zelmor_get_logs",
              "Get a service's container logs, optionally filtered. Use since/grep/level to narrow to what you are "
              "actually looking for rather than reading a large tail: `level: \"error\"` for failures, `since: "
              "\"10m\"` "
              "for what happened after a deploy, `grep` for a specific string. The result reports how many lines "
              "matched "
              "out of how many were scanned, so an empty result is distinguishable from a filter that matched nothing.",
              readOnly, getLogs),
          tool("zelmor_exec",
               "Run a one-shot command inside a running service's container and get its output \xE2\x80\x94 the way to "
               "ask the app questions logs cannot answer: what an env var actually resolves to, whether a file was "
               "built, "
               "what a migration reports. The command runs inside that container only, is time-bounded, and its output "
               "is "
               "truncated if large. The service must be running. Prefer a read-only command; anything that changes "
               "state "
               "should go through the proper tool instead.",
               nonDestructive, exec),
          tool("zelmor_list_builds", "List a service's recent builds.", readOnly, listBuilds),
          tool("zelmor_get_build_logs", "Get the logs for one build.", readOnly, getBuildLogs),
          tool("zelmor_list_releases",
               "List a service's recent releases (deploys), including ones that failed to go live. A release can fail "
               "after its build succeeded; use zelmor_get_release_logs for why.",
               readOnly, listReleases),
          tool("zelmor_get_release_logs",
               "Get the deploy-stage output of one release: why the new version did not go live (crash loop, failed "
               "start "
               "command, probe failure) plus the container log captured then. Complements zelmor_get_build_logs, which "
               "only covers the build.",
               readOnly, getReleaseLogs),
          tool("zelmor_rollback_service",
               "Roll back a service to a prior ready build. Ask the user for confirmation before calling this.",
               destructive, rollbackService),
      });
}

}  // namespace zelmor::mcp
