#pragma once
// What a service ran and runs: its builds and their logs, its releases (the deploys that
// tried to put a build live) and their deploy-stage output, the rollback to an earlier build,
// the running container's logs and a one-shot command in that container.
//
// Every function takes resolved ids, makes one request, prints nothing and keeps no state.
// An id that cannot be a path segment fails before any request, with api::pathSegment's error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/operation.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

// ---- container logs and exec ------------------------------------------------------------

// The filters of GET /api/services/{id}/logs. Filtering is the platform's; see logsQuery.
struct LogsFilter {
  int64_t tail = 0;  // sent as it is: the callers pick their own default
  std::string since, grep, level;
  bool invert = false;
};

// The query of a logs read, encoded with keys sorted: "tail" always; "since" and "grep"
// trimmed, and "level" trimmed and lower-cased, each only when not blank; "invert=true" only
// when asked.
std::string logsQuery(const LogsFilter& f);

Result<logsOutput> getLogs(const client& c, std::string_view serviceID, const LogsFilter& f);

// The body of POST /api/services/{id}/exec. The time limit goes out only when set.
struct execRequest {
  std::string Command;
  std::optional<int64_t> TimeoutSeconds;
  static constexpr auto fields() {
    using S = execRequest;
    return std::tuple{json::field("command", &S::Command),
                      json::field("timeout_seconds", &S::TimeoutSeconds, json::kOmitEmpty)};
  }
};

// A command that fails inside the container is data ("success": false), not an error.
Result<execOutput> execCommand(const client& c, std::string_view serviceID, const execRequest& body);

// ---- builds -----------------------------------------------------------------------------

// GET /api/services/{id}/builds, newest first. With `raw` the reply's bytes are kept there
// instead (see client::fetch).
Result<List<buildRow>> listBuilds(const client& c, std::string_view serviceID, std::string* raw = nullptr);

// GET /api/services/{id}/builds/{buildID}/logs.
Result<buildLogsOutput> getBuildLogs(const client& c, std::string_view serviceID, std::string_view buildID);

// The platform's reading of a failed build, GET /api/services/{id}/builds/{buildID}/explain.
struct buildExplanation {
  bool Available = false;
  std::string ExplanationFa, SuggestedAction;
  static constexpr auto fields() {
    using S = buildExplanation;
    return std::tuple{json::field("available", &S::Available), json::field("explanation_fa", &S::ExplanationFa),
                      json::field("suggested_action", &S::SuggestedAction)};
  }
};
Result<buildExplanation> explainBuild(const client& c, std::string_view serviceID, std::string_view buildID);

// ---- releases and rollback --------------------------------------------------------------

// GET /api/services/{id}/releases, newest first; `raw` as for listBuilds.
Result<List<releaseRow>> listReleases(const client& c, std::string_view serviceID, std::string* raw = nullptr);

// Which release a log read takes when none is named.
enum class ReleasePick {
  // The newest failed release, else the newest one; "no releases yet" when there is none.
  kFailedElseNewest,
  // The newest release ("no matching release found" when there is none, or it has no id).
  kNewest,
  // The newest failed release ("no matching release found" when there is none, or it has no id).
  kNewestFailed,
};
// The id of the release `how` picks from `rows` (newest first, as listReleases reads them).
Result<std::string> pickRelease(const List<releaseRow>& rows, ReleasePick how);

// GET /api/services/{id}/releases/{releaseID}/logs.
Result<buildLogsOutput> getReleaseLogs(const client& c, std::string_view serviceID, std::string_view releaseID);

// The body of POST /api/services/{id}/rollback. The platform judges the target, an empty id
// included.
struct rollbackRequest {
  std::string BuildID;
  static constexpr auto fields() { return std::tuple{json::field("build_id", &rollbackRequest::BuildID)}; }
};

// Starts the rollback; the reply is not read, so a platform that answers with something other
// than an operation still counts as having taken the request.
Error rollback(const client& c, std::string_view serviceID, const rollbackRequest& body);
// The same request, with the reply read as the operation that carries the rollback out, for a
// caller that follows it.
Result<operationResponse> startRollback(const client& c, std::string_view serviceID, const rollbackRequest& body);

}  // namespace zelmor::api
