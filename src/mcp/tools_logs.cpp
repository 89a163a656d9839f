/*
 * Handlers of the seven log, build, release and rollback tools. Each takes the service already
 * resolved into an api::serviceSummary and sends a request with its id; only the release-logs
 * handler may make a second request, to pick a release first. The helpers logsFilterOf, checkExec
 * and execBody turn the agent's input into request values and have no platform calls, so they can
 * be tested alone. registerLogTools binds every handler to the server through addTools, under
 * read-only, non-destructive or destructive annotations. Errors from the api layer pass back
 * unchanged.
 */
#include "mcp/tools_logs.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/builds.hpp"
#include "base/text.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

// A tail of 0 or below falls back to the default, so Tail -5 or an omitted tail gives 200, while
// Tail 50 stays 50; the other filters are copied as given.
api::LogsFilter logsFilterOf(const logsInput& in) {
  return {.tail = in.Tail > 0 ? in.Tail : kDefaultLogTail,
          .since = in.Since,
          .grep = in.Grep,
          .level = in.Level,
          .invert = in.Invert};
}

// The blank test runs on the raw command, so a command of only spaces is refused here instead of
// being sent as an empty string after execBody trims it.
Error checkExec(const execInput& in) {
  if (text::isBlank(in.Command)) return Error("command is required");
  return {};
}

// A time limit of 0 or below leaves TimeoutSeconds as execRequest default-constructs it, so only a
// positive value from the agent is sent.
api::execRequest execBody(const execInput& in) {
  api::execRequest body{.Command = text::trimSpace(in.Command)};
  if (in.TimeoutSeconds > 0) body.TimeoutSeconds = in.TimeoutSeconds;
  return body;
}

namespace {

Result<api::logsOutput> getLogs(const api::client& c, const api::serviceSummary& svc, const logsInput& in) {
  return api::getLogs(c, svc.ID, logsFilterOf(in));
}

Result<api::execOutput> exec(const api::client& c, const api::serviceSummary& svc, const execInput& in) {
  return api::execCommand(c, svc.ID, execBody(in));
}

// The serviceRefInput carries nothing past the service, which is already resolved into svc; the
// rows are moved into the tool's wrapper.
Result<buildListOutput> listBuilds(const api::client& c, const api::serviceSummary& svc, const serviceRefInput&) {
  auto rows = api::listBuilds(c, svc.ID);
  if (!rows) return rows.error();
  return buildListOutput{.Builds = std::move(*rows)};
}

Result<api::buildLogsOutput> getBuildLogs(const api::client& c, const api::serviceSummary& svc,
                                          const buildRefInput& in) {
  return api::getBuildLogs(c, svc.ID, in.BuildID);
}

Result<releaseListOutput> listReleases(const api::client& c, const api::serviceSummary& svc, const serviceRefInput&) {
  auto rows = api::listReleases(c, svc.ID);
  if (!rows) return rows.error();
  return releaseListOutput{.Releases = std::move(*rows)};
}

Result<api::buildLogsOutput> getReleaseLogs(const api::client& c, const api::serviceSummary& svc,
                                            const releaseRefInput& in) {
  // With no release id, the releases are listed and api::pickRelease chooses the newest one or,
  // with OnlyFailed, the newest failed one; an error from either step ends the call before any
  // logs are read.
  std::string release = in.ReleaseID;
  if (release.empty()) {
    auto rows = api::listReleases(c, svc.ID);
    if (!rows) return rows.error();
    auto picked = api::pickRelease(*rows, in.OnlyFailed ? api::ReleasePick::kNewestFailed : api::ReleasePick::kNewest);
    if (!picked) return picked.error();
    release = std::move(*picked);
  }
  return api::getReleaseLogs(c, svc.ID, release);
}

Result<Empty> rollbackService(const api::client& c, const api::serviceSummary& svc, const rollbackInput& in) {
  // The platform judges the target; an empty id is its to refuse. The operation is not
  // followed here.
  if (Error e = api::rollback(c, svc.ID, {.BuildID = in.BuildID})) return e;
  // Success carries no data: the agent learns only that the rollback request was accepted.
  return Empty{};
}

}  // namespace

// Annotations are built once and shared by every row of the table.
void registerLogTools(Server& server, const api::client& client) {
  const ToolAnnotations readOnly = readOnlyAnnotations();
  const ToolAnnotations nonDestructive = nonDestructiveAnnotations();
  const ToolAnnotations destructive = destructiveAnnotations();

  // The exec row runs checkExec before its handler, and the rollback row refuses a call whose
  // confirm is not true, with the given message.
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
               nonDestructive, exec, {.check = checkExec}),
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
               destructive, rollbackService, {.confirm = "confirm must be true to roll back a service"}),
      });
}

}  // namespace zelmor::mcp
