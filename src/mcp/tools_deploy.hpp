#pragma once
// The agent's deploy path: "zelmor_deploy_service_source" packs a local directory, creates or
// redeploys a service from it, waits for the service to come up and answers with the running
// service and a check of its public URL, or with a diagnosis of what went wrong;
// "zelmor_preflight" runs the preflight checks alone.
//
// It shares the command line's deploy machinery (zelmor.json, the preflight checks, the
// archive, the upload forms, the link file) but prints nothing, asks nothing and has a wait of
// its own on the service's status. A failure the agent can act on (a failed build, a status
// request that failed during the wait, a URL that does not answer, a wait that ran out) is
// returned as data in the result, never as a tool error.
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
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "deploy/deploy_config.hpp"
#include "deploy/deploy_form.hpp"
#include "deploy/preflight.hpp"
#include "diagnose/diagnose.hpp"
#include "diagnose/service_diagnosis.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// ---- inputs ------------------------------------------------------------------------------

struct deployServiceSourceInput {
  std::string path;
  std::string service;
  std::string name;
  std::string project;
  std::string framework;
  bool private_ = false;
  int64_t port = 0;
  std::string build_command;
  std::string start_command;
  std::string root_dir;
  std::string dockerfile;
  std::string build_context;
  std::optional<std::map<std::string, std::string>> env;  // absent differs from empty
  std::optional<bool> wait;                              // absent means true
  int64_t timeout_seconds = 0;

  static constexpr auto fields() {
    using S = deployServiceSourceInput;
    using json::field;
    using json::omitempty;
    return std::tuple{
        field("path", &S::path, "local directory to build and deploy; typically \".\" for the current project"),
        field("service", &S::service, omitempty,
              "redeploy this existing service (slug or id); if omitted, uses the directory's saved .zelmor link, "
              "else creates a new service"),
        field("name", &S::name, omitempty, "name for a new service (default: the directory name)"),
        field("project", &S::project, omitempty, "project slug or id for a new service (default: Default)"),
        field("framework", &S::framework, omitempty,
              "stack to build with (default: auto-detect): node, nextjs, react, vue, svelte, astro, static, python, "
              "go, php, laravel, ruby, rust"),
        field("private", &S::private_, omitempty, "keep the new service off the public internet"),
        field("port", &S::port, omitempty, "in-container port (default: the built app's $PORT)"),
        field("build_command", &S::build_command, omitempty,
              "custom build command for a new service (default: zelmor.json, else auto-detected)"),
        field("start_command", &S::start_command, omitempty,
              "custom start command for a new service (default: zelmor.json, else auto-detected)"),
        field("root_dir", &S::root_dir, omitempty, "subdirectory to build from (monorepo)"),
        field("dockerfile", &S::dockerfile, omitempty, "Dockerfile path relative to the directory (monorepo)"),
        field("build_context", &S::build_context, omitempty, "Docker build context directory (monorepo)"),
        field("env", &S::env, omitempty, "environment variables for a new service"),
        field("wait", &S::wait, omitempty, "wait for the build to finish before returning (default: true)"),
        field("timeout_seconds", &S::timeout_seconds, omitempty,
              "how long to wait before returning a poll-me result (default: 180)"),
    };
  }
};

struct preflightInput {
  std::string path;
  static constexpr auto fields() {
    return std::tuple{json::field("path", &preflightInput::path, json::omitempty, "directory to check (default \".\")")};
  }
};

// ---- outputs -----------------------------------------------------------------------------

struct deployResult {
  std::string service_id;
  std::string slug;
  std::string status;
  std::string url;  // empty unless the service came up
  std::optional<diagnose::diagnosisOutput> diagnosis;
  std::optional<diagnose::Verification> verification;  // only when the service came up
  std::vector<deploy::preflightFinding> preflight;
  std::string note;

  static constexpr auto fields() {
    using S = deployResult;
    using json::field;
    using json::omitempty;
    return std::tuple{field("service_id", &S::service_id),
                      field("slug", &S::slug),
                      field("status", &S::status),
                      field("url", &S::url),
                      field("diagnosis", &S::diagnosis, omitempty),
                      field("verification", &S::verification, omitempty),
                      field("preflight", &S::preflight, omitempty),
                      field("note", &S::note, omitempty)};
  }
};

struct preflightOutput {
  bool config_found = false;
  std::optional<deploy::deployConfig> config;                 // only when the file was found
  std::optional<std::vector<deploy::preflightFinding>> findings;  // null when there are none

  static constexpr auto fields() {
    using S = preflightOutput;
    using json::field;
    return std::tuple{field("config_found", &S::config_found, "whether a zelmor.json exists in the directory"),
                      field("config", &S::config, json::omitempty), field("findings", &S::findings)};
  }
};

// ---- the notes a deploy result can carry ---------------------------------------------------

extern const char* const kDeployQueuedNote;
extern const char* const kDeployFailedNote;
extern const char* const kDeployUnreachableNote;
// "Still building after <length>. Poll zelmor_get_service until ..."
std::string stillBuildingNote(std::chrono::seconds waited);

// A length of whole seconds as "45s", "3m0s" or "1h0m0s": hours, minutes and seconds, leading
// units left out while they are zero.
std::string formatWaitLength(std::chrono::seconds length);

// ---- the deploy ----------------------------------------------------------------------------

// How long the tool waits when the agent names no length, how often it reads the status, and
// how many times it tries the public URL of a service that came up.
inline constexpr std::chrono::seconds kDeployWaitDefault{180};
inline constexpr std::chrono::seconds kDeployPollInterval{2};
inline constexpr int kVerifyAttempts = 4;
// The container and build logs attached to a result are cut to their last this many bytes.
inline constexpr size_t kDeployLogBytes = 12000;

// What a deploy waits and probes with; tests replace the clock and the probe's pause.
struct deployOptions {
  Waiter waiter = Waiter::real();  // the 2-second status poll and its deadline
  diagnose::ProbeOptions probe;    // the URL check (its 4-second pause) and the diagnosis' probe
};

// The error the wait returns when its time runs out. Recognised with Error::is, never by its
// text, which does not reach the agent.
const Error& errStillProvisioning();

struct serviceWait {
  deploy::serviceDetail last;  // the last record read; empty when none was
  Error error;                 // none: the service is running
};

// Reads GET /api/services/{id} at once and then every 2 seconds until the service is
// "running" (no error), "failed" ("service failed: <its error>", or "service failed"), a read
// fails (that read's error, with the record read before it), or a read after the deadline
// (now plus `length`) still finds it in progress (errStillProvisioning).
serviceWait waitForServiceTimeout(const api::client& c, std::string_view serviceID, std::chrono::seconds length,
                                  const Waiter& waiter = Waiter::real());

// The first text that is not blank after trimming, as given; "" when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// Fills the agent's blanks from zelmor.json: a blank text takes the file's value, a port of 0
// the file's port, "private" is either's true, and a file "env" with entries becomes the base
// the agent's entries overlay.
void applyDeployConfig(deployServiceSourceInput& in, const deploy::deployConfig& file);

// The create form a new service is sent with, from the merged input.
deploy::sourceCreateForm deployCreateForm(const std::string& dir, const deployServiceSourceInput& in);

// Packs and uploads `dir` (to the named or linked service, or as a new one), writes the link,
// then waits and checks as the input asks. `file` is the directory's own zelmor.json (its
// health_path picks the page that is probed). Errors: the temporary file's, "pack source:
// ...", the resolver's and the upload's, unchanged.
Result<deployResult> deploySource(const api::client& c, const std::string& dir, const deployServiceSourceInput& in,
                                  const deploy::deployConfig& file, const deployOptions& opts = {});

// The handler of "zelmor_deploy_service_source": the directory ("path" trimmed, "." when
// blank), zelmor.json, the merge, the preflight checks and deploySource, with the findings
// put under "preflight".
Result<deployResult> deployFromDirectory(const api::client& c, deployServiceSourceInput in,
                                         const deployOptions& opts = {});

// The handler of "zelmor_preflight"; makes no request.
Result<preflightOutput> preflightDirectory(const preflightInput& in);

// Registers both tools; the deploy handler keeps a reference to `client`, which must outlive
// the server.
void registerDeployTools(Server& server, const api::client& client);

}  // namespace zelmor::mcp
