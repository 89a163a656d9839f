#pragma once
// The tools an agent uses to find out why a service misbehaves and to act on it: container
// logs with filters, a one-shot command in the running container, builds and their logs,
// releases and their deploy-stage output, and a rollback to an earlier build.
//
// Filtering, execution and the rollback are the platform's; these handlers turn arguments
// into requests and hand the replies back unchanged. Only two choices are made here: the
// default log tail and which release to read when none is named.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "api/builds.hpp"
#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"
#include "mcp/inputs.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// The tail asked for when the agent gives none (or one of 0 or below).
inline constexpr int64_t kDefaultLogTail = 200;

// ---- inputs ------------------------------------------------------------------------------

struct logsInput {
  std::string Service;
  int64_t Tail = 0;
  std::string Since, Grep, Level;
  bool Invert = false;
  static constexpr auto fields() {
    using S = logsInput;
    return std::tuple{
        json::field("service", &S::Service, kServiceRefDescription),
        json::field("tail", &S::Tail, json::kOmitEmpty, "maximum log lines to scan (default: 200, max 2000)"),
        json::field("since", &S::Since, json::kOmitEmpty,
                    "only logs newer than this window, e.g. \"10m\", \"2h\", or an RFC3339 timestamp"),
        json::field("grep", &S::Grep, json::kOmitEmpty,
                    "keep only lines matching this case-insensitive pattern (regex, or literal text if it is not "
                    "valid regex)"),
        json::field("level", &S::Level, json::kOmitEmpty,
                    "keep only lines at this severity or above: error, warn, or info"),
        json::field("invert", &S::Invert, json::kOmitEmpty, "keep the lines that do NOT match instead")};
  }
};

struct execInput {
  std::string Service, Command;
  int64_t TimeoutSeconds = 0;
  static constexpr auto fields() {
    using S = execInput;
    return std::tuple{
        json::field("service", &S::Service, kServiceRefDescription),
        json::field("command", &S::Command,
                    "shell command to run inside the container, e.g. \"ls -la /app\" or \"printenv DATABASE_URL\""),
        json::field("timeout_seconds", &S::TimeoutSeconds, json::kOmitEmpty,
                    "how long to allow the command (default 30, max 60)")};
  }
};

struct buildRefInput {
  std::string Service, BuildID;
  static constexpr auto fields() {
    using S = buildRefInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("build_id", &S::BuildID, "the build id")};
  }
};

struct releaseRefInput {
  std::string Service, ReleaseID;
  bool OnlyFailed = false;
  static constexpr auto fields() {
    using S = releaseRefInput;
    return std::tuple{
        json::field("service", &S::Service, kServiceRefDescription),
        json::field("release_id", &S::ReleaseID, json::kOmitEmpty, "the release id; omit for the newest release"),
        json::field("only_failed", &S::OnlyFailed, json::kOmitEmpty,
                    "with no release_id, pick the newest FAILED release")};
  }
};

struct rollbackInput {
  std::string Service, BuildID;
  bool Confirm = false;
  static constexpr auto fields() {
    using S = rollbackInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("build_id", &S::BuildID, "the build id to roll back to"),
                      json::field("confirm", &S::Confirm, "must be true to confirm the rollback")};
  }
};

// ---- outputs -----------------------------------------------------------------------------

struct buildListOutput {
  api::List<api::buildRow> Builds;  // as read: null when the reply was null or empty
  static constexpr auto fields() { return std::tuple{json::field("builds", &buildListOutput::Builds)}; }
};

struct releaseListOutput {
  api::List<api::releaseRow> Releases;
  static constexpr auto fields() { return std::tuple{json::field("releases", &releaseListOutput::Releases)}; }
};

// ---- the parts of the handlers that need no platform --------------------------------------

// The filters of a logs read as the agent gave them, with the tail the given one when above
// 0, else kDefaultLogTail (api::logsQuery trims and encodes the rest).
api::LogsFilter logsFilterOf(const logsInput& in);

// The tool's check: "command is required" when the command is blank.
Error checkExec(const execInput& in);
// The body of an exec request whose input passed checkExec: the trimmed command and, when
// above 0, the time limit.
api::execRequest execBody(const execInput& in);

// Registers the seven tools on `server`; every handler keeps a reference to `client`, which
// must outlive the server.
void registerLogTools(Server& server, const api::client& client);

}  // namespace zelmor::mcp
