#pragma once
// The agent's deploy path: "zelmor_deploy_service_source" packs a local directory, creates or
// redeploys a service from it, waits for the service to come up and answers with the running
// service and a check of its public URL, or with a diagnosis of what went wrong;
// "zelmor_preflight" runs the preflight checks alone.
//
// It runs the command line's deploy (deploy::prepareDeploy and deploy::runDeploy) but shows
// nothing of its progress, asks nothing and has a wait of its own on the service's status. A failure the agent can act
// on (a failed build, a status request that failed during the wait, a URL that does not answer, a wait that ran out) is
// returned as data in the result, never as a tool error.
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/client.hpp"
#include "api/source_settings.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"
#include "deploy/config.hpp"
#include "deploy/preflight.hpp"
#include "deploy/run.hpp"
#include "diagnose/service_diagnosis.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// ---- inputs ------------------------------------------------------------------------------

// How long the tool waits when the agent names no length.
inline constexpr std::chrono::seconds kDeployWaitDefault{180};

// The help of "timeout_seconds", its default spelled from kDeployWaitDefault (a NUL-ended text).
inline constexpr auto kTimeoutSecondsHelp = [] {
  constexpr std::string_view kHead = "how long to wait before returning a poll-me result (default: ";
  std::array<char, kHead.size() + 24> out{};
  size_t n = 0;
  for (char c : kHead) out[n++] = c;
  std::array<char, 20> digits{};
  size_t d = 0;
  for (auto v = kDeployWaitDefault.count(); v > 0 || d == 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  while (d > 0) out[n++] = digits[--d];
  out[n] = ')';
  return out;
}();

struct deployServiceSourceInput : api::SourceValues<std::string> {
  std::string Path;
  std::string Service;
  std::string Name;
  std::string Project;
  std::string Framework;
  bool Private = false;
  int64_t Port = 0;
  std::optional<std::map<std::string, std::string>> Env;  // absent differs from empty
  std::optional<bool> Wait;                               // absent means true
  int64_t TimeoutSeconds = 0;

  static constexpr auto fields() {
    using S = deployServiceSourceInput;
    using json::field;
    using json::kOmitEmpty;
    return std::tuple_cat(
        std::tuple{
            field("path", &S::Path, "local directory to build and deploy; typically \".\" for the current project"),
            field("service", &S::Service, kOmitEmpty,
                  "redeploy this existing service (slug or id); if omitted, uses the directory's saved .zelmor link, "
                  "else creates a new service"),
            field("name", &S::Name, kOmitEmpty, "name for a new service (default: the directory name)"),
            field("project", &S::Project, kOmitEmpty, "project slug or id for a new service (default: Default)"),
            field(
                "framework", &S::Framework, kOmitEmpty,
                "stack to build with (default: auto-detect): node, nextjs, react, vue, svelte, astro, static, python, "
                "go, php, laravel, ruby, rust"),
            field("private", &S::Private, kOmitEmpty, "keep the new service off the public internet"),
            field("port", &S::Port, kOmitEmpty, "in-container port (default: the built app's $PORT)")},
        api::sourceFields<std::string, api::SourceKeys::kDeployTool>(),
        std::tuple{field("env", &S::Env, kOmitEmpty, "environment variables for a new service"),
                   field("wait", &S::Wait, kOmitEmpty, "wait for the build to finish before returning (default: true)"),
                   field("timeout_seconds", &S::TimeoutSeconds, kOmitEmpty, kTimeoutSecondsHelp.data())});
  }
};

struct preflightInput {
  std::string Path;
  static constexpr auto fields() {
    return std::tuple{
        json::field("path", &preflightInput::Path, json::kOmitEmpty, "directory to check (default \".\")")};
  }
};

// ---- outputs -----------------------------------------------------------------------------

struct deployResult {
  std::string ServiceID;
  std::string Slug;
  std::string Status;
  std::string URL;  // empty unless the service came up
  std::optional<diagnose::diagnosisOutput> Diagnosis;
  std::optional<diagnose::Verification> Verification;  // only when the service came up
  std::vector<deploy::preflightFinding> Preflight;
  std::string Note;

  static constexpr auto fields() {
    using S = deployResult;
    using json::field;
    using json::kOmitEmpty;
    return std::tuple{field("service_id", &S::ServiceID),
                      field("slug", &S::Slug),
                      field("status", &S::Status),
                      field("url", &S::URL),
                      field("diagnosis", &S::Diagnosis, kOmitEmpty),
                      field("verification", &S::Verification, kOmitEmpty),
                      field("preflight", &S::Preflight, kOmitEmpty),
                      field("note", &S::Note, kOmitEmpty)};
  }
};

struct preflightOutput {
  bool ConfigFound = false;
  std::optional<deploy::deployConfig> Config;                     // only when the file was found
  std::optional<std::vector<deploy::preflightFinding>> Findings;  // null when there are none

  static constexpr auto fields() {
    using S = preflightOutput;
    using json::field;
    return std::tuple{field("config_found", &S::ConfigFound, "whether a zelmor.json exists in the directory"),
                      field("config", &S::Config, json::kOmitEmpty), field("findings", &S::Findings)};
  }
};

// ---- the notes a deploy result can carry ---------------------------------------------------

extern const char* const kDeployQueuedNote;
extern const char* const kDeployFailedNote;
extern const char* const kDeployUnreachableNote;
// "Still building after <length>. Poll zelmor_get_service until ..."
std::string stillBuildingNote(std::chrono::seconds waited);

// ---- the deploy ----------------------------------------------------------------------------

// How many times the tool tries the public URL of a service that came up.
inline constexpr int kVerifyAttempts = 4;
// The container and build logs attached to a result are cut to their last this many bytes.
inline constexpr size_t kDeployLogBytes = 12000;

// What a deploy waits and probes with; tests replace the clock and the probe's pause.
struct DeployOptions {
  Waiter waiter = Waiter::real();  // the 2-second status poll and its deadline
  diagnose::ProbeOptions probe;    // the URL check (its 4-second pause) and the diagnosis' probe
};

// The agent's values as deploy settings: a blank text, a port of 0 and "private" false are
// not given (zelmor.json may fill them), "env" stays as given, absent included, and
// "service" is trimmed.
deploy::DeploySettings deploySettingsOf(const deployServiceSourceInput& in);

// What the agent learns after the upload: at once with "wait" false, else after waiting on
// the service's status until `until`, with the URL checked (at `healthPath`) when it came up and
// a diagnosis when it failed or does not answer. Every outcome is a result, none an error.
// Every read after the upload, the probe's included, keeps `until` (api::client::withDeadline,
// ProbeOptions::until).
deployResult waitForDeployResult(const api::client& client, const deploy::DeployUpload& up,
                                 const deployServiceSourceInput& in, const std::string& healthPath,
                                 const Deadline& until, const DeployOptions& opts = {});

// The handler of "zelmor_deploy_service_source": the directory ("path" trimmed, "." when
// blank), its zelmor.json under the agent's values and the preflight checks, the deploy,
// then waitForDeployResult, with the findings put under "preflight". Errors before and during the
// upload are the tool's errors. From the upload's start on, the call answers within
// "timeout_seconds" (or the default): the upload's whole reply, the status wait, the diagnosis'
// reads and the URL probe keep one Deadline, each read ending by it or kLeastRead after it
// started.
Result<deployResult> deployFromDirectory(const api::client& c, const deployServiceSourceInput& in,
                                         const DeployOptions& opts = {});

// The handler of "zelmor_preflight"; makes no request.
Result<preflightOutput> preflightDirectory(const preflightInput& in);

// Registers both tools; the deploy handler keeps a reference to `client`, which must outlive
// the server.
void registerDeployTools(Server& server, const api::client& client);

}  // namespace zelmor::mcp
