#include "mcp/tools_logs.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/builds.hpp"
#include "api/resolve.hpp"
#include "base/text.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

// A read of the service that `ref` names: the resolved id handed to `read` with a record to
// fill.
template <class Out, class Read>
Result<Out> readService(const api::client& c, std::string_view ref, Read read) {
  auto svc = api::resolveService(c, ref);
  if (!svc) return svc.error();
  Out out;
  if (Error e = read(svc->ID, out)) return e;
  return out;
}

}  // namespace

api::logsFilter logsFilterOf(const logsInput& in) {
  return {.tail = in.Tail > 0 ? in.Tail : kDefaultLogTail,
          .since = in.Since,
          .grep = in.Grep,
          .level = in.Level,
          .invert = in.Invert};
}

Result<api::execRequest> execBody(const execInput& in) {
  const std::string command = text::trimSpace(in.Command);
  if (command.empty()) return Error("command is required");
  api::execRequest body{.Command = command};
  if (in.TimeoutSeconds > 0) body.TimeoutSeconds = in.TimeoutSeconds;
  return body;
}

Result<std::string> pickRelease(const api::List<api::releaseRow>& rows, bool onlyFailed) {
  if (rows) {
    for (const auto& r : *rows) {
      if (onlyFailed && r.Status != "failed") continue;
      if (r.ID.empty()) break;
      return r.ID;
    }
  }
  return Error("no matching release found");
}

namespace {

Result<api::logsOutput> getLogs(const api::client& c, const logsInput& in) {
  return readService<api::logsOutput>(c, in.Service, [&](const std::string& id, api::logsOutput& out) {
    return api::getLogs(c, id, logsFilterOf(in), out);
  });
}

Result<api::execOutput> exec(const api::client& c, const execInput& in) {
  auto body = execBody(in);
  if (!body) return body.error();
  return readService<api::execOutput>(
      c, in.Service, [&](const std::string& id, api::execOutput& out) { return api::execCommand(c, id, *body, out); });
}

Result<buildListOutput> listBuilds(const api::client& c, const serviceRefInput& in) {
  return readService<buildListOutput>(
      c, in.Service, [&](const std::string& id, buildListOutput& out) { return api::listBuilds(c, id, out.Builds); });
}

Result<api::buildLogsOutput> getBuildLogs(const api::client& c, const buildRefInput& in) {
  return readService<api::buildLogsOutput>(c, in.Service, [&](const std::string& id, api::buildLogsOutput& out) {
    return api::getBuildLogs(c, id, in.BuildID, out);
  });
}

Result<releaseListOutput> listReleases(const api::client& c, const serviceRefInput& in) {
  return readService<releaseListOutput>(c, in.Service, [&](const std::string& id, releaseListOutput& out) {
    return api::listReleases(c, id, out.Releases);
  });
}

Result<api::buildLogsOutput> getReleaseLogs(const api::client& c, const releaseRefInput& in) {
  return readService<api::buildLogsOutput>(c, in.Service, [&](const std::string& id, api::buildLogsOutput& out) {
    std::string release = in.ReleaseID;
    if (release.empty()) {
      api::List<api::releaseRow> rows;
      if (Error e = api::listReleases(c, id, rows)) return e;
      auto picked = pickRelease(rows, in.OnlyFailed);
      if (!picked) return picked.error();
      release = std::move(*picked);
    }
    return api::getReleaseLogs(c, id, release, out);
  });
}

Result<Empty> rollbackService(const api::client& c, const rollbackInput& in) {
  if (!in.Confirm) return Error("confirm must be true to roll back a service");
  auto svc = api::resolveService(c, in.Service);
  if (!svc) return svc.error();
  // The platform judges the target; an empty id is its to refuse.
  if (Error e = api::rollback(c, svc->ID, {.BuildID = in.BuildID})) return e;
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
