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

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/services.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "mcp/inputs.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

inline constexpr const char* kTemplateSlugDescription = "template slug from zelmor_list_templates";
inline constexpr const char* kAddonKindDescription = "add-on type: postgres, redis, minio, rabbitmq, mariadb, mongodb";
inline constexpr const char* kAddonIDDescription = "add-on id from zelmor_list_addons";

// ---- inputs ------------------------------------------------------------------------------

struct templateRefInput {
  std::string slug;
  static constexpr auto fields() {
    return std::tuple{json::field("slug", &templateRefInput::slug, kTemplateSlugDescription)};
  }
};

struct deployTemplateInput {
  std::string slug, name, project;
  static constexpr auto fields() {
    using S = deployTemplateInput;
    return std::tuple{json::field("slug", &S::slug, kTemplateSlugDescription),
                      json::field("name", &S::name, json::omitempty,
                                  "base name for the created service(s); defaults to the template slug"),
                      json::field("project", &S::project, json::omitempty,
                                  "project slug or id to deploy into (default: the account's default project)")};
  }
};

struct addonConsoleInput {
  std::string addon;
  static constexpr auto fields() {
    return std::tuple{json::field("addon", &addonConsoleInput::addon, kAddonIDDescription)};
  }
};

struct createAddonInput {
  std::string project, kind, name, version;
  static constexpr auto fields() {
    using S = createAddonInput;
    return std::tuple{
        json::field("project", &S::project, kProjectRefDescription),
        json::field("kind", &S::kind, kAddonKindDescription),
        json::field("name", &S::name, json::omitempty, "name for the add-on (default: the kind)"),
        json::field("version", &S::version, json::omitempty, "engine version (default: the kind's current default)")};
  }
};

struct addDatabaseInput {
  std::string service, kind;
  static constexpr auto fields() {
    using S = addDatabaseInput;
    return std::tuple{json::field("service", &S::service, "service slug or id that needs the database"),
                      json::field("kind", &S::kind, kAddonKindDescription)};
  }
};

struct bindAddonInput {
  std::string addon, service, env_prefix;
  static constexpr auto fields() {
    using S = bindAddonInput;
    return std::tuple{
        json::field("addon", &S::addon, kAddonIDDescription),
        json::field("service", &S::service, "service slug or id to inject the connection env into"),
        json::field("env_prefix", &S::env_prefix, json::omitempty, "optional prefix for the injected env var names")};
  }
};

struct unbindAddonInput {
  std::string addon, service;
  bool confirm = false;
  static constexpr auto fields() {
    using S = unbindAddonInput;
    return std::tuple{
        json::field("addon", &S::addon, "add-on id"),
        json::field("service", &S::service, "service slug or id to detach"),
        json::field("confirm", &S::confirm, "must be true: the service loses the add-on's connection env")};
  }
};

struct metricsInput {
  std::string service;
  static constexpr auto fields() {
    return std::tuple{json::field("service", &metricsInput::service, kServiceRefDescription)};
  }
};

// ---- outputs -----------------------------------------------------------------------------
// A template, add-on or metrics record of api/services.hpp is at once how the platform's reply
// is read and what the tool returns: keys the reply lacks stay zero, keys the record lacks are
// dropped. These are the tools' own wrappers around them.

struct templateListOutput {
  api::List<api::templateSummary> templates;
  static constexpr auto fields() { return std::tuple{json::field("templates", &templateListOutput::templates)}; }
};

struct deployTemplateOutput {
  std::string stack_id, template_;
  api::List<api::deployedTemplateService> services;
  std::vector<std::string> generated_secret_keys;  // names only; [] when none, never null
  std::string note;
  static constexpr auto fields() {
    using S = deployTemplateOutput;
    return std::tuple{json::field("stack_id", &S::stack_id), json::field("template", &S::template_),
                      json::field("services", &S::services),
                      json::field("generated_secret_keys", &S::generated_secret_keys), json::field("note", &S::note)};
  }
};

// The fixed "note" of every deployed template.
inline constexpr const char* kDeployTemplateNote =
    "Services are provisioning. Poll zelmor_get_service until status is running.";

struct addonListOutput {
  api::List<api::addonSummary> addons;
  static constexpr auto fields() { return std::tuple{json::field("addons", &addonListOutput::addons)}; }
};

inline constexpr const char* kConsoleReadyNote =
    "Single-use link, valid for one minute: give it to the user to open in a browser.";
inline constexpr const char* kConsoleStartingNote = "The console is still starting; call again in a few seconds.";

struct addDatabaseOutput {
  std::string addon_id, kind, status;
  bool applied = false, redeploy_required = false;
  std::string note;
  static constexpr auto fields() {
    using S = addDatabaseOutput;
    return std::tuple{json::field("addon_id", &S::addon_id),
                      json::field("kind", &S::kind),
                      json::field("status", &S::status),
                      json::field("applied", &S::applied),
                      json::field("redeploy_required", &S::redeploy_required),
                      json::field("note", &S::note)};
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

// How long the console tool waits between requests, and how many requests it makes at most.
inline constexpr std::chrono::milliseconds kConsolePollInterval{2000};
inline constexpr int kConsoleMaxPolls = 30;

// Waits `d` for the call `ctx`; false when the call was cancelled meanwhile. The real one is
// ctx.sleepFor; tests pass one that only records.
using ConsoleSleeper = std::function<bool(const Context& ctx, std::chrono::milliseconds d)>;
ConsoleSleeper realConsoleSleeper();

// The text of the error that ends a cancelled console wait.
inline constexpr const char* kCallCancelled = "context canceled";

// The console tool's work: api::openAddonConsole (the add-on id trimmed) until the status is
// not "provisioning", waiting kConsolePollInterval after each "provisioning" reply,
// kConsoleMaxPolls requests at most. Every reply is read into the same record, so a key a
// later reply lacks keeps its earlier value. A "ready" record gets the ready note, one still
// "provisioning" the starting note.
Result<api::addonConsoleOutput> openAddonConsole(const api::client& c, const Context& ctx, std::string_view addon,
                                                 const ConsoleSleeper& sleep);

struct PlatformToolOptions {
  ConsoleSleeper consoleSleep = realConsoleSleeper();
};

// Registers the eleven tools on `server`; every handler keeps a reference to `client`, which
// must outlive the server.
void registerPlatformTools(Server& server, const api::client& client);
void registerPlatformTools(Server& server, const api::client& client, PlatformToolOptions opts);

}  // namespace zelmor::mcp
