#pragma once
// The platform tools: marketplace templates (list, get, deploy), managed add-ons (list,
// create, create-and-bind, bind, unbind), an add-on's own web console, the one-call service
// diagnosis and a service's traffic metrics.
//
// Each handler is a thin adapter: its own checks, then the resolvers, then at most two
// requests of its own. Only the console tool waits: it asks again every 2 seconds while the
// console is starting, and stops waiting when the call is cancelled.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/addons.hpp"
#include "api/client.hpp"
#include "api/records.hpp"
#include "api/services.hpp"
#include "api/templates.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"
#include "mcp/inputs.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

inline constexpr const char* kTemplateSlugDescription = "template slug from zelmor_list_templates";
inline constexpr const char* kAddonKindDescription = "add-on type: postgres, redis, minio, rabbitmq, mariadb, mongodb";
inline constexpr const char* kAddonIDDescription = "add-on id from zelmor_list_addons";

// ---- inputs ------------------------------------------------------------------------------

struct templateRefInput {
  std::string Slug;
  static constexpr auto fields() {
    return std::tuple{json::field("slug", &templateRefInput::Slug, kTemplateSlugDescription)};
  }
};

struct deployTemplateInput {
  std::string Slug, Name, Project;
  static constexpr auto fields() {
    using S = deployTemplateInput;
    return std::tuple{json::field("slug", &S::Slug, kTemplateSlugDescription),
                      json::field("name", &S::Name, json::kOmitEmpty,
                                  "base name for the created service(s); defaults to the template slug"),
                      json::field("project", &S::Project, json::kOmitEmpty,
                                  "project slug or id to deploy into (default: the account's default project)")};
  }
};

struct addonConsoleInput {
  std::string Addon;
  static constexpr auto fields() {
    return std::tuple{json::field("addon", &addonConsoleInput::Addon, kAddonIDDescription)};
  }
};

struct createAddonInput {
  std::string Project, Kind, Name, Version;
  static constexpr auto fields() {
    using S = createAddonInput;
    return std::tuple{
        json::field("project", &S::Project, kProjectRefDescription),
        json::field("kind", &S::Kind, kAddonKindDescription),
        json::field("name", &S::Name, json::kOmitEmpty, "name for the add-on (default: the kind)"),
        json::field("version", &S::Version, json::kOmitEmpty, "engine version (default: the kind's current default)")};
  }
};

struct addDatabaseInput {
  std::string Service, Kind;
  static constexpr auto fields() {
    using S = addDatabaseInput;
    return std::tuple{json::field("service", &S::Service, "service slug or id that needs the database"),
                      json::field("kind", &S::Kind, kAddonKindDescription)};
  }
};

struct bindAddonInput {
  std::string Addon, Service, EnvPrefix;
  static constexpr auto fields() {
    using S = bindAddonInput;
    return std::tuple{
        json::field("addon", &S::Addon, kAddonIDDescription),
        json::field("service", &S::Service, "service slug or id to inject the connection env into"),
        json::field("env_prefix", &S::EnvPrefix, json::kOmitEmpty, "optional prefix for the injected env var names")};
  }
};

struct unbindAddonInput {
  std::string Addon, Service;
  bool Confirm = false;
  static constexpr auto fields() {
    using S = unbindAddonInput;
    return std::tuple{
        json::field("addon", &S::Addon, "add-on id"),
        json::field("service", &S::Service, "service slug or id to detach"),
        json::field("confirm", &S::Confirm, "must be true: the service loses the add-on's connection env")};
  }
};

struct metricsInput {
  std::string Service;
  static constexpr auto fields() {
    return std::tuple{json::field("service", &metricsInput::Service, kServiceRefDescription)};
  }
};

// ---- outputs -----------------------------------------------------------------------------
// A template, add-on or metrics record of api/services.hpp is at once how the platform's reply
// is read and what the tool returns: keys the reply lacks stay zero, keys the record lacks are
// dropped. These are the tools' own wrappers around them.

struct templateListOutput {
  api::List<api::templateSummary> Templates;
  static constexpr auto fields() { return std::tuple{json::field("templates", &templateListOutput::Templates)}; }
};

struct deployTemplateOutput {
  std::string StackID, Template;
  api::List<api::deployedTemplateService> Services;
  std::vector<std::string> GeneratedSecretKeys;  // names only; [] when none, never null
  std::string Note;
  static constexpr auto fields() {
    using S = deployTemplateOutput;
    return std::tuple{json::field("stack_id", &S::StackID), json::field("template", &S::Template),
                      json::field("services", &S::Services),
                      json::field("generated_secret_keys", &S::GeneratedSecretKeys), json::field("note", &S::Note)};
  }
};

// The fixed "note" of every deployed template.
inline constexpr const char* kDeployTemplateNote =
    "Services are provisioning. Poll zelmor_get_service until status is running.";

struct addonListOutput {
  api::List<api::addonSummary> Addons;
  static constexpr auto fields() { return std::tuple{json::field("addons", &addonListOutput::Addons)}; }
};

inline constexpr const char* kConsoleReadyNote =
    "Single-use link, valid for one minute: give it to the user to open in a browser.";
inline constexpr const char* kConsoleStartingNote = "The console is still starting; call again in a few seconds.";

struct addDatabaseOutput {
  std::string AddonID, Kind, Status;
  bool Applied = false, RedeployRequired = false;
  std::string Note;
  static constexpr auto fields() {
    using S = addDatabaseOutput;
    return std::tuple{json::field("addon_id", &S::AddonID),
                      json::field("kind", &S::Kind),
                      json::field("status", &S::Status),
                      json::field("applied", &S::Applied),
                      json::field("redeploy_required", &S::RedeployRequired),
                      json::field("note", &S::Note)};
  }
};

// The note of add_database when the service still has to be restarted, and when the
// platform has already redeployed it.
inline constexpr const char* kAddDatabaseRestartNote =
    "The add-on is provisioning, but the service was not redeployed automatically \u2014 call "
    "zelmor_service_lifecycle with action \"restart\" once the add-on is running.";
inline constexpr const char* kAddDatabaseRedeployedNote =
    "The add-on is provisioning; its connection env reaches the service on the redeploy already triggered.";

// ---- the add-on console wait -------------------------------------------------------------

// The clock and pauses of a console wait for the call `ctx`: the real clock, and pauses that
// end early when the call is cancelled. Tests pass a manual clock instead.
using ConsoleWaiter = std::function<Waiter(const Context& ctx)>;
Waiter callWaiter(const Context& ctx);

// The text of the error that ends a cancelled console wait.
inline constexpr const char* kCallCancelled = "context canceled";

// The console tool's work: api::waitForAddonConsole (the add-on id trimmed), its pauses spent
// through `waiter`; a call cancelled during a pause ends with kCallCancelled, a request in
// flight running to its own time-out. A "ready" record gets the ready note, one still
// "provisioning" the starting note.
Result<api::addonConsoleOutput> openAddonConsole(const api::client& c, const Context& ctx, std::string_view addon,
                                                 const Waiter& waiter);

struct PlatformToolOptions {
  ConsoleWaiter consoleWaiter = callWaiter;
};

// Registers the eleven tools on `server`; every handler keeps a reference to `client`, which
// must outlive the server.
void registerPlatformTools(Server& server, const api::client& client);
void registerPlatformTools(Server& server, const api::client& client, PlatformToolOptions opts);

}  // namespace zelmor::mcp
