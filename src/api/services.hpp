#pragma once
// The platform's service operations, one function per request: the service list and one
// service's reads (detail, live usage, traffic metrics), create and update, the lifecycle
// actions and delete, the source uploads of a deploy, the marketplace templates and the
// managed add-ons a service binds to. Every id is already resolved (api/resolve turns a
// reference into one) and goes into the path as one escaped segment; an id that cannot be a
// segment ("", ".", "..") fails before any request, with seg's error. Request errors come back
// unchanged. Nothing here prints, waits or keeps state.
//
// The reply records below are at once how the platform's reply is read and, where an agent
// tool returns them, the tool's output: their keys, order and omit-when-empty flags are part
// of that output and its schema.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/client.hpp"
#include "api/operation.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"

namespace zelmor::api {

// A collection of a request that is sent whenever it is given, an empty one included (an
// empty list clears what the platform holds), and left out when it is not. A lone optional
// collection with the omit-when-empty flag would leave out an empty one as well.
template <class T>
using Given = std::optional<std::optional<T>>;

// ---- one service -------------------------------------------------------------------------

// GET /api/services: every service of the account, as the platform lists them. With `raw`,
// the reply's bytes are stored there and the list comes back empty.
Result<List<unifiedSvc>> listServices(const client& c, std::string* raw = nullptr);

// GET /api/services/{id} read into the record the caller names. Each caller reads only the
// keys it uses, so a key it does not read can never cost it the reply.
template <class Out>
Result<Out> getService(const client& c, std::string_view serviceID) {
  auto path = servicePath(serviceID);
  if (!path) return path.error();
  Out out{};
  if (Error err = c.get(*path, out)) return err;
  return out;
}

// The status view of a service, as the deploy wait and the diagnosis read it.
struct serviceDetail {
  std::string status;  // "running", "failed", "starting", anything else still in progress
  std::string url;     // the public address; empty when it has none
  std::string error;   // the platform's explanation of a failure
  static constexpr auto fields() {
    using S = serviceDetail;
    return std::tuple{json::field("status", &S::status), json::field("url", &S::url), json::field("error", &S::error)};
  }
};
// getService into a serviceDetail.
Result<serviceDetail> getServiceDetail(const client& c, std::string_view serviceID);

// The raw TCP address of a service exposed as tcp ("tcp_endpoint" of GET /api/services/{id}).
struct tcpEndpoint {
  std::string host;
  int64_t port = 0;
  static constexpr auto fields() {
    return std::tuple{json::field("host", &tcpEndpoint::host), json::field("port", &tcpEndpoint::port)};
  }
};

// GET /api/services/{id}/stats: the container's live usage.
struct serviceStats {
  bool running = false;
  std::string cpu_perc, mem_usage;
  static constexpr auto fields() {
    using S = serviceStats;
    return std::tuple{json::field("running", &S::running), json::field("cpu_perc", &S::cpu_perc),
                      json::field("mem_usage", &S::mem_usage)};
  }
};
Result<serviceStats> getServiceStats(const client& c, std::string_view serviceID);

struct metricsWindow {
  int64_t requests = 0, errors_5xx = 0;
  double avg_ms = 0;
  int64_t bytes_out = 0;
  static constexpr auto fields() {
    using S = metricsWindow;
    return std::tuple{json::field("requests", &S::requests), json::field("errors_5xx", &S::errors_5xx),
                      json::field("avg_ms", &S::avg_ms), json::field("bytes_out", &S::bytes_out)};
  }
};

struct metricsWindows {
  metricsWindow h24, d7, d30;
  static constexpr auto fields() {
    using S = metricsWindows;
    return std::tuple{json::field("h24", &S::h24), json::field("d7", &S::d7), json::field("d30", &S::d30)};
  }
};

// GET /api/services/{id}/metrics: request traffic over three windows and the volume size.
struct metricsOutput {
  metricsWindows windows;
  int64_t volume_gb = 0;
  static constexpr auto fields() {
    using S = metricsOutput;
    return std::tuple{json::field("windows", &S::windows), json::field("volume_gb", &S::volume_gb)};
  }
};
Result<metricsOutput> getServiceMetrics(const client& c, std::string_view serviceID);

// The credentials of a private image's registry, as create and update send them.
struct registryCredentials {
  std::string registry_password;
  std::optional<std::string> registry_username;  // sent whenever given, "" included
  static constexpr auto fields() {
    using S = registryCredentials;
    return std::tuple{json::field("registry_password", &S::registry_password, json::omitempty),
                      json::field("registry_username", &S::registry_username, json::omitempty)};
  }
};

// The body of POST /api/services: a container service from an image. The keys go out in
// byte order; the platform resolves a project reference itself.
struct createServiceRequest {
  std::optional<std::map<std::string, std::string>> env;  // null when not given
  std::string expose;                                     // "http", "tcp" or "private"; "" leaves it out
  std::string image;
  int64_t internal_port = 0;  // 0 leaves it out
  std::string name;
  bool private_ = false;
  std::string project_id;  // a project slug or id; "" leaves it out
  registryCredentials registry;
  static constexpr auto fields() {
    using S = createServiceRequest;
    return std::tuple{json::field("env", &S::env),
                      json::field("expose", &S::expose, json::omitempty),
                      json::field("image", &S::image),
                      json::field("internal_port", &S::internal_port, json::omitempty),
                      json::field("name", &S::name),
                      json::field("private", &S::private_),
                      json::field("project_id", &S::project_id, json::omitempty),
                      json::embed(&S::registry)};
  }
};
Result<serviceSummary> createService(const client& c, const createServiceRequest& body);

// The body of PATCH /api/services/{id}: only what is given is sent (an empty text or a zero
// included), so that everything else stays as it is. The keys go out in byte order.
struct updateServiceRequest {
  std::optional<bool> auto_deploy;
  std::optional<std::string> branch, build_command, build_context, dockerfile_path;
  Given<std::vector<std::string>> env_remove;
  Given<std::map<std::string, std::string>> env_updates;
  std::optional<std::string> framework, image;
  std::optional<int64_t> internal_port;
  registryCredentials registry;
  std::optional<std::string> root_dir, start_command, subdomain;
  Given<std::vector<std::string>> watch_paths;  // empty: rebuild on every push
  static constexpr auto fields() {
    using S = updateServiceRequest;
    return std::tuple{json::field("auto_deploy", &S::auto_deploy, json::omitempty),
                      json::field("branch", &S::branch, json::omitempty),
                      json::field("build_command", &S::build_command, json::omitempty),
                      json::field("build_context", &S::build_context, json::omitempty),
                      json::field("dockerfile_path", &S::dockerfile_path, json::omitempty),
                      json::field("env_remove", &S::env_remove, json::omitempty),
                      json::field("env_updates", &S::env_updates, json::omitempty),
                      json::field("framework", &S::framework, json::omitempty),
                      json::field("image", &S::image, json::omitempty),
                      json::field("internal_port", &S::internal_port, json::omitempty),
                      json::embed(&S::registry),
                      json::field("root_dir", &S::root_dir, json::omitempty),
                      json::field("start_command", &S::start_command, json::omitempty),
                      json::field("subdomain", &S::subdomain, json::omitempty),
                      json::field("watch_paths", &S::watch_paths, json::omitempty)};
  }
  // True when nothing is given: the body would be "{}".
  bool empty() const { return json::encode(*this).empty(); }
};
// The reply is not read.
Error updateService(const client& c, std::string_view serviceID, const updateServiceRequest& body);

// POST /api/services/{id}/<action>, without a body, for "start", "stop", "restart",
// "suspend" and "resume" (the action goes into the path as it is). With `op`, the reply (the
// operation that carries the action out) is read into it; without, the reply is not read.
Error runServiceAction(const client& c, std::string_view serviceID, std::string_view action,
                       operationResponse* op = nullptr);

// DELETE /api/services/{id}; the reply read into `op` as above.
Error deleteService(const client& c, std::string_view serviceID, operationResponse* op = nullptr);

// ---- the source uploads of a deploy ------------------------------------------------------

// The file part every source upload carries.
inline constexpr std::string_view kSourceField = "source";
inline constexpr std::string_view kSourceFileName = "source.tgz";

// The reply to a create: the new service plus the operation that builds and starts it.
struct createdService {
  serviceSummary service;
  std::string operation_id;
  static constexpr auto fields() {
    using S = createdService;
    return std::tuple{json::embed(&S::service), json::field("operation_id", &S::operation_id)};
  }
};

// The reply to a redeploy.
struct redeployReply {
  std::string status, operation_id;
  static constexpr auto fields() {
    using S = redeployReply;
    return std::tuple{json::field("status", &S::status), json::field("operation_id", &S::operation_id)};
  }
};

// POST /api/services/source: a new service from source, the form's text fields (in the map's
// order), then the archive.
Result<createdService> uploadCreate(const client& c, const std::map<std::string, std::string>& fields,
                                    http::BodyReader archive);

// POST /api/services/{id}/deploy/upload with the archive alone: nothing else of a deploy's
// settings reaches the platform on a redeploy.
Result<redeployReply> uploadRedeploy(const client& c, std::string_view serviceID, http::BodyReader archive);

// The id of the service's newest build (GET /api/services/{id}/builds, newest first), or ""
// when the request fails or there is none; a deploy compares it with the builds that follow.
// Never fails.
std::string newestBuildID(const client& c, std::string_view serviceID);

// ---- marketplace templates ---------------------------------------------------------------

struct planFit {
  bool ok = false;
  List<std::string> reasons;
  static constexpr auto fields() {
    return std::tuple{json::field("ok", &planFit::ok), json::field("reasons", &planFit::reasons)};
  }
};

struct templateSummary {
  std::string slug, name, description, category;
  bool multi = false;
  int64_t components = 0;  // how many components the template deploys
  double min_vcpu = 0;
  int64_t min_ram_mb = 0;
  std::optional<planFit> plan_fit;  // left out when the platform gives none
  static constexpr auto fields() {
    using S = templateSummary;
    return std::tuple{json::field("slug", &S::slug),
                      json::field("name", &S::name),
                      json::field("description", &S::description),
                      json::field("category", &S::category),
                      json::field("multi", &S::multi),
                      json::field("components", &S::components),
                      json::field("min_vcpu", &S::min_vcpu),
                      json::field("min_ram_mb", &S::min_ram_mb),
                      json::field("plan_fit", &S::plan_fit, json::omitempty)};
  }
};
// GET /api/services/templates.
Result<List<templateSummary>> listTemplates(const client& c);

struct templateComponentOutput {
  std::string key, label, image;
  int64_t internal_port = 0;
  bool public_ = false;
  int64_t min_ram_mb = 0;
  double min_vcpu = 0;
  std::map<std::string, std::string> env;  // {} when the platform gives none, never null
  static constexpr auto fields() {
    using S = templateComponentOutput;
    return std::tuple{json::field("key", &S::key),           json::field("label", &S::label),
                      json::field("image", &S::image),       json::field("internal_port", &S::internal_port),
                      json::field("public", &S::public_),    json::field("min_ram_mb", &S::min_ram_mb),
                      json::field("min_vcpu", &S::min_vcpu), json::field("env", &S::env)};
  }
};

struct templateDetailOutput {
  std::string slug, name, description, category;
  bool multi = false;
  std::string default_version;
  List<templateComponentOutput> components;
  static constexpr auto fields() {
    using S = templateDetailOutput;
    return std::tuple{json::field("slug", &S::slug),
                      json::field("name", &S::name),
                      json::field("description", &S::description),
                      json::field("category", &S::category),
                      json::field("multi", &S::multi),
                      json::field("default_version", &S::default_version, json::omitempty),
                      json::field("components", &S::components)};
  }
};
// GET /api/services/templates/{slug}.
Result<templateDetailOutput> getTemplate(const client& c, std::string_view slug);

// The body of POST /api/services/templates/{slug}/deploy.
struct deployTemplateRequest {
  std::string name;                       // base name of the created services; "" lets the platform choose
  std::optional<std::string> project_id;  // not given: the account's default project
  static constexpr auto fields() {
    using S = deployTemplateRequest;
    return std::tuple{json::field("name", &S::name), json::field("project_id", &S::project_id, json::omitempty)};
  }
};

struct deployedTemplateService {
  std::string id, name, slug, label;
  bool public_ = false;
  std::string url;
  static constexpr auto fields() {
    using S = deployedTemplateService;
    return std::tuple{json::field("id", &S::id),          json::field("name", &S::name),
                      json::field("slug", &S::slug),      json::field("label", &S::label),
                      json::field("public", &S::public_), json::field("url", &S::url)};
  }
};

// The reply of a template deploy. "secrets" holds the credentials the platform generated:
// whoever reads it decides what of them may be shown.
struct deployTemplateReply {
  std::string stack_id, template_;
  List<deployedTemplateService> services;
  std::map<std::string, json::Value> secrets;
  static constexpr auto fields() {
    using S = deployTemplateReply;
    return std::tuple{json::field("stack_id", &S::stack_id), json::field("template", &S::template_),
                      json::field("services", &S::services), json::field("secrets", &S::secrets)};
  }
};
Result<deployTemplateReply> deployTemplate(const client& c, std::string_view slug, const deployTemplateRequest& body);

// ---- managed add-ons ---------------------------------------------------------------------

struct addonSummary {
  std::string id, kind, name, slug, status, internal_host;
  int64_t internal_port = 0;
  std::string version;
  int64_t storage_gb = 0, bindings = 0;
  List<std::string> env_keys;                         // the variables the add-on injects into bound services
  std::optional<int64_t> used_bytes, capacity_bytes;  // left out when unknown; 0 is shown
  double month_cost = 0;
  static constexpr auto fields() {
    using S = addonSummary;
    return std::tuple{json::field("id", &S::id),
                      json::field("kind", &S::kind),
                      json::field("name", &S::name),
                      json::field("slug", &S::slug),
                      json::field("status", &S::status),
                      json::field("internal_host", &S::internal_host),
                      json::field("internal_port", &S::internal_port),
                      json::field("version", &S::version),
                      json::field("storage_gb", &S::storage_gb),
                      json::field("bindings", &S::bindings),
                      json::field("env_keys", &S::env_keys),
                      json::field("used_bytes", &S::used_bytes, json::omitempty),
                      json::field("capacity_bytes", &S::capacity_bytes, json::omitempty),
                      json::field("month_cost", &S::month_cost)};
  }
};
// GET /api/projects/{id}/addons.
Result<List<addonSummary>> listAddons(const client& c, std::string_view projectID);

// The body of POST /api/projects/{id}/addons.
struct createAddonRequest {
  std::string kind;           // "postgres", "redis", ...: which exist is the platform's to say
  std::string name, version;  // "" leaves them to the platform
  static constexpr auto fields() {
    using S = createAddonRequest;
    return std::tuple{json::field("kind", &S::kind), json::field("name", &S::name, json::omitempty),
                      json::field("version", &S::version, json::omitempty)};
  }
};

struct addonCreateOutput {
  std::string id, kind, name, slug, status;
  int64_t internal_port = 0;
  std::string version;
  static constexpr auto fields() {
    using S = addonCreateOutput;
    return std::tuple{json::field("id", &S::id),          json::field("kind", &S::kind),
                      json::field("name", &S::name),      json::field("slug", &S::slug),
                      json::field("status", &S::status),  json::field("internal_port", &S::internal_port),
                      json::field("version", &S::version)};
  }
};
Result<addonCreateOutput> createAddon(const client& c, std::string_view projectID, const createAddonRequest& body);

// The body of POST /api/services/{id}/quick-addon: an add-on of this kind, created in the
// service's project and bound to it in one request.
struct quickAddonRequest {
  std::string kind;
  static constexpr auto fields() { return std::tuple{json::field("kind", &quickAddonRequest::kind)}; }
};

struct quickAddonReply {
  std::string id, kind, status;
  bool applied = false, redeploy_required = false;
  static constexpr auto fields() {
    using S = quickAddonReply;
    return std::tuple{json::field("id", &S::id), json::field("kind", &S::kind), json::field("status", &S::status),
                      json::field("applied", &S::applied), json::field("redeploy_required", &S::redeploy_required)};
  }
};
Result<quickAddonReply> addQuickAddon(const client& c, std::string_view serviceID, const quickAddonRequest& body);

// The body of POST /api/addons/{id}/bindings: the service that gets the add-on's connection
// variables, under an optional prefix.
struct addonBindingRequest {
  std::string env_prefix, resource_id;
  std::string resource_type = "service";
  static constexpr auto fields() {
    using S = addonBindingRequest;
    return std::tuple{json::field("env_prefix", &S::env_prefix), json::field("resource_id", &S::resource_id),
                      json::field("resource_type", &S::resource_type)};
  }
};

struct addonBindOutput {
  bool bound = false, applied = false, redeploy_required = false;
  static constexpr auto fields() {
    using S = addonBindOutput;
    return std::tuple{json::field("bound", &S::bound), json::field("applied", &S::applied),
                      json::field("redeploy_required", &S::redeploy_required)};
  }
};
Result<addonBindOutput> bindAddon(const client& c, std::string_view addonID, const addonBindingRequest& body);

// DELETE /api/addons/{addon}/bindings/{service}; the reply is not read. The service id is
// checked before the add-on id.
Error unbindAddon(const client& c, std::string_view addonID, std::string_view serviceID);

// The add-on's own web console. "note" is never the platform's: the caller writes it.
struct addonConsoleOutput {
  std::string status, name, url, error, note;
  static constexpr auto fields() {
    using S = addonConsoleOutput;
    return std::tuple{json::field("status", &S::status), json::field("name", &S::name, json::omitempty),
                      json::field("url", &S::url, json::omitempty), json::field("error", &S::error, json::omitempty),
                      json::field("note", &S::note, json::omitempty)};
  }
};
// POST /api/addons/{id}/console without a body. The reply is read into `out` as it stands,
// so that asking again while the console starts keeps what an earlier reply gave for a key
// a later one lacks.
Error openAddonConsole(const client& c, std::string_view addonID, addonConsoleOutput& out);

}  // namespace zelmor::api
