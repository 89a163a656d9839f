#pragma once
// The platform's service operations, one function per request: the service list and one
// service's reads (detail, live usage, traffic metrics), create and update, the lifecycle
// actions and delete, the source uploads of a deploy, the marketplace templates and the
// managed add-ons a service binds to. Every id is already resolved (api/resolve turns a
// reference into one) and goes into the path as one escaped segment; an id that cannot be a
// segment ("", ".", "..") fails before any request, with pathSegment's error. Request errors come back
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
#include "base/json_fields.hpp"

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
  std::string Status;  // "running", "failed", "starting", anything else still in progress
  std::string URL;     // the public address; empty when it has none
  std::string Error;   // the platform's explanation of a failure
  static constexpr auto fields() {
    using S = serviceDetail;
    return std::tuple{json::field("status", &S::Status), json::field("url", &S::URL), json::field("error", &S::Error)};
  }
};
// getService into a serviceDetail.
Result<serviceDetail> getServiceDetail(const client& c, std::string_view serviceID);

// The raw TCP address of a service exposed as tcp ("tcp_endpoint" of GET /api/services/{id}).
struct tcpEndpoint {
  std::string Host;
  int64_t Port = 0;
  static constexpr auto fields() {
    return std::tuple{json::field("host", &tcpEndpoint::Host), json::field("port", &tcpEndpoint::Port)};
  }
};

// GET /api/services/{id}/stats: the container's live usage.
struct serviceStats {
  bool Running = false;
  std::string CPUPerc, MemUsage;
  static constexpr auto fields() {
    using S = serviceStats;
    return std::tuple{json::field("running", &S::Running), json::field("cpu_perc", &S::CPUPerc),
                      json::field("mem_usage", &S::MemUsage)};
  }
};
Result<serviceStats> getServiceStats(const client& c, std::string_view serviceID);

struct metricsWindow {
  int64_t Requests = 0, Errors5xx = 0;
  double AvgMS = 0;
  int64_t BytesOut = 0;
  static constexpr auto fields() {
    using S = metricsWindow;
    return std::tuple{json::field("requests", &S::Requests), json::field("errors_5xx", &S::Errors5xx),
                      json::field("avg_ms", &S::AvgMS), json::field("bytes_out", &S::BytesOut)};
  }
};

struct metricsWindows {
  metricsWindow H24, D7, D30;
  static constexpr auto fields() {
    using S = metricsWindows;
    return std::tuple{json::field("h24", &S::H24), json::field("d7", &S::D7), json::field("d30", &S::D30)};
  }
};

// GET /api/services/{id}/metrics: request traffic over three windows and the volume size.
struct metricsOutput {
  metricsWindows Windows;
  int64_t VolumeGB = 0;
  static constexpr auto fields() {
    using S = metricsOutput;
    return std::tuple{json::field("windows", &S::Windows), json::field("volume_gb", &S::VolumeGB)};
  }
};
Result<metricsOutput> getServiceMetrics(const client& c, std::string_view serviceID);

// The credentials of a private image's registry, as create and update send them.
struct registryCredentials {
  std::string RegistryPassword;
  std::optional<std::string> RegistryUsername;  // sent whenever given, "" included
  static constexpr auto fields() {
    using S = registryCredentials;
    return std::tuple{json::field("registry_password", &S::RegistryPassword, json::kOmitEmpty),
                      json::field("registry_username", &S::RegistryUsername, json::kOmitEmpty)};
  }
};

// The body of POST /api/services: a container service from an image. The keys go out in
// byte order; the platform resolves a project reference itself.
struct createServiceRequest {
  std::optional<std::map<std::string, std::string>> Env;  // null when not given
  std::string Expose;                                     // "http", "tcp" or "private"; "" leaves it out
  std::string Image;
  int64_t InternalPort = 0;  // 0 leaves it out
  std::string Name;
  bool Private = false;
  std::string ProjectID;  // a project slug or id; "" leaves it out
  registryCredentials Registry;
  static constexpr auto fields() {
    using S = createServiceRequest;
    return std::tuple{json::field("env", &S::Env),
                      json::field("expose", &S::Expose, json::kOmitEmpty),
                      json::field("image", &S::Image),
                      json::field("internal_port", &S::InternalPort, json::kOmitEmpty),
                      json::field("name", &S::Name),
                      json::field("private", &S::Private),
                      json::field("project_id", &S::ProjectID, json::kOmitEmpty),
                      json::embed(&S::Registry)};
  }
};
Result<serviceSummary> createService(const client& c, const createServiceRequest& body);

// The checks of a create or update body that both front ends make. Their messages name the
// input as the caller's user typed it (`input`: "--expose" on the command line, "expose" for
// an agent).
//
// Sets "expose" from `raw`, trimmed and lower-cased; blank leaves it out. Anything but
// "http", "tcp" or "private" fails with "<input> must be one of: http, tcp, private".
Error setExpose(createServiceRequest& body, std::string_view raw, std::string_view input);
// Pairs a registry user name with its token: a user that is not blank after trimming needs a
// token, else the error `missingToken`; then both are set, the user trimmed and the token
// unchanged. A blank user sets nothing and is no error.
Error setRegistryLogin(registryCredentials& out, std::string_view user, std::string_view token,
                       std::string_view missingToken);

// The body of PATCH /api/services/{id}: only what is given is sent (an empty text or a zero
// included), so that everything else stays as it is. The keys go out in byte order.
struct updateServiceRequest {
  std::optional<bool> AutoDeploy;
  std::optional<std::string> Branch, BuildCommand, BuildContext, DockerfilePath;
  Given<std::vector<std::string>> EnvRemove;
  Given<std::map<std::string, std::string>> EnvUpdates;
  std::optional<std::string> Framework, Image;
  std::optional<int64_t> InternalPort;
  registryCredentials Registry;
  std::optional<std::string> RootDir, StartCommand, Subdomain;
  Given<std::vector<std::string>> WatchPaths;  // empty: rebuild on every push
  static constexpr auto fields() {
    using S = updateServiceRequest;
    return std::tuple{json::field("auto_deploy", &S::AutoDeploy, json::kOmitEmpty),
                      json::field("branch", &S::Branch, json::kOmitEmpty),
                      json::field("build_command", &S::BuildCommand, json::kOmitEmpty),
                      json::field("build_context", &S::BuildContext, json::kOmitEmpty),
                      json::field("dockerfile_path", &S::DockerfilePath, json::kOmitEmpty),
                      json::field("env_remove", &S::EnvRemove, json::kOmitEmpty),
                      json::field("env_updates", &S::EnvUpdates, json::kOmitEmpty),
                      json::field("framework", &S::Framework, json::kOmitEmpty),
                      json::field("image", &S::Image, json::kOmitEmpty),
                      json::field("internal_port", &S::InternalPort, json::kOmitEmpty),
                      json::embed(&S::Registry),
                      json::field("root_dir", &S::RootDir, json::kOmitEmpty),
                      json::field("start_command", &S::StartCommand, json::kOmitEmpty),
                      json::field("subdomain", &S::Subdomain, json::kOmitEmpty),
                      json::field("watch_paths", &S::WatchPaths, json::kOmitEmpty)};
  }
  // True when nothing is given: the body would be "{}".
  bool empty() const;
};
// The reply is not read.
Error updateService(const client& c, std::string_view serviceID, const updateServiceRequest& body);

// POST /api/services/{id}/<action>, without a body, for "start", "stop", "restart",
// "suspend" and "resume" (the action goes into the path as it is). The reply is not read.
Error runServiceAction(const client& c, std::string_view serviceID, std::string_view action);
// The same request, with the reply read as the operation that carries the action out, for a
// caller that follows it.
Result<operationResponse> startServiceAction(const client& c, std::string_view serviceID, std::string_view action);

// DELETE /api/services/{id}; the reply is not read.
Error deleteService(const client& c, std::string_view serviceID);
// The same request, with the reply read as the operation that carries the deletion out.
Result<operationResponse> startServiceDeletion(const client& c, std::string_view serviceID);

// ---- the source uploads of a deploy ------------------------------------------------------

// The file part every source upload carries.
inline constexpr std::string_view kSourceField = "source";
inline constexpr std::string_view kSourceFileName = "source.tgz";

// The reply to a create: the new service plus the operation that builds and starts it.
struct createdService {
  serviceSummary Service;
  std::string OperationID;
  static constexpr auto fields() {
    using S = createdService;
    return std::tuple{json::embed(&S::Service), json::field("operation_id", &S::OperationID)};
  }
};

// The reply to a redeploy.
struct redeployReply {
  std::string Status, OperationID;
  static constexpr auto fields() {
    using S = redeployReply;
    return std::tuple{json::field("status", &S::Status), json::field("operation_id", &S::OperationID)};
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
  bool OK = false;
  List<std::string> Reasons;
  static constexpr auto fields() {
    return std::tuple{json::field("ok", &planFit::OK), json::field("reasons", &planFit::Reasons)};
  }
};

struct templateSummary {
  std::string Slug, Name, Description, Category;
  bool Multi = false;
  int64_t Components = 0;  // how many components the template deploys
  double MinVCPU = 0;
  int64_t MinRAMMB = 0;
  std::optional<planFit> PlanFit;  // left out when the platform gives none
  static constexpr auto fields() {
    using S = templateSummary;
    return std::tuple{json::field("slug", &S::Slug),
                      json::field("name", &S::Name),
                      json::field("description", &S::Description),
                      json::field("category", &S::Category),
                      json::field("multi", &S::Multi),
                      json::field("components", &S::Components),
                      json::field("min_vcpu", &S::MinVCPU),
                      json::field("min_ram_mb", &S::MinRAMMB),
                      json::field("plan_fit", &S::PlanFit, json::kOmitEmpty)};
  }
};
// GET /api/services/templates.
Result<List<templateSummary>> listTemplates(const client& c);

struct templateComponentOutput {
  std::string Key, Label, Image;
  int64_t InternalPort = 0;
  bool Public = false;
  int64_t MinRAMMB = 0;
  double MinVCPU = 0;
  std::map<std::string, std::string> Env;  // {} when the platform gives none, never null
  static constexpr auto fields() {
    using S = templateComponentOutput;
    return std::tuple{json::field("key", &S::Key),          json::field("label", &S::Label),
                      json::field("image", &S::Image),      json::field("internal_port", &S::InternalPort),
                      json::field("public", &S::Public),    json::field("min_ram_mb", &S::MinRAMMB),
                      json::field("min_vcpu", &S::MinVCPU), json::field("env", &S::Env)};
  }
};

struct templateDetailOutput {
  std::string Slug, Name, Description, Category;
  bool Multi = false;
  std::string DefaultVersion;
  List<templateComponentOutput> Components;
  static constexpr auto fields() {
    using S = templateDetailOutput;
    return std::tuple{json::field("slug", &S::Slug),
                      json::field("name", &S::Name),
                      json::field("description", &S::Description),
                      json::field("category", &S::Category),
                      json::field("multi", &S::Multi),
                      json::field("default_version", &S::DefaultVersion, json::kOmitEmpty),
                      json::field("components", &S::Components)};
  }
};
// GET /api/services/templates/{slug}.
Result<templateDetailOutput> getTemplate(const client& c, std::string_view slug);

// The body of POST /api/services/templates/{slug}/deploy.
struct deployTemplateRequest {
  std::string Name;                      // base name of the created services; "" lets the platform choose
  std::optional<std::string> ProjectID;  // not given: the account's default project
  static constexpr auto fields() {
    using S = deployTemplateRequest;
    return std::tuple{json::field("name", &S::Name), json::field("project_id", &S::ProjectID, json::kOmitEmpty)};
  }
};

struct deployedTemplateService {
  std::string ID, Name, Slug, Label;
  bool Public = false;
  std::string URL;
  static constexpr auto fields() {
    using S = deployedTemplateService;
    return std::tuple{json::field("id", &S::ID),       json::field("name", &S::Name),     json::field("slug", &S::Slug),
                      json::field("label", &S::Label), json::field("public", &S::Public), json::field("url", &S::URL)};
  }
};

// The reply of a template deploy. "secrets" holds the credentials the platform generated:
// whoever reads it decides what of them may be shown.
struct deployTemplateReply {
  std::string StackID, Template;
  List<deployedTemplateService> Services;
  std::map<std::string, json::Value> Secrets;
  static constexpr auto fields() {
    using S = deployTemplateReply;
    return std::tuple{json::field("stack_id", &S::StackID), json::field("template", &S::Template),
                      json::field("services", &S::Services), json::field("secrets", &S::Secrets)};
  }
};
Result<deployTemplateReply> deployTemplate(const client& c, std::string_view slug, const deployTemplateRequest& body);

// ---- managed add-ons ---------------------------------------------------------------------

struct addonSummary {
  std::string ID, Kind, Name, Slug, Status, InternalHost;
  int64_t InternalPort = 0;
  std::string Version;
  int64_t StorageGB = 0, Bindings = 0;
  List<std::string> EnvKeys;                        // the variables the add-on injects into bound services
  std::optional<int64_t> UsedBytes, CapacityBytes;  // left out when unknown; 0 is shown
  double MonthCost = 0;
  static constexpr auto fields() {
    using S = addonSummary;
    return std::tuple{json::field("id", &S::ID),
                      json::field("kind", &S::Kind),
                      json::field("name", &S::Name),
                      json::field("slug", &S::Slug),
                      json::field("status", &S::Status),
                      json::field("internal_host", &S::InternalHost),
                      json::field("internal_port", &S::InternalPort),
                      json::field("version", &S::Version),
                      json::field("storage_gb", &S::StorageGB),
                      json::field("bindings", &S::Bindings),
                      json::field("env_keys", &S::EnvKeys),
                      json::field("used_bytes", &S::UsedBytes, json::kOmitEmpty),
                      json::field("capacity_bytes", &S::CapacityBytes, json::kOmitEmpty),
                      json::field("month_cost", &S::MonthCost)};
  }
};
// GET /api/projects/{id}/addons.
Result<List<addonSummary>> listAddons(const client& c, std::string_view projectID);

// The body of POST /api/projects/{id}/addons.
struct createAddonRequest {
  std::string Kind;           // "postgres", "redis", ...: which exist is the platform's to say
  std::string Name, Version;  // "" leaves them to the platform
  static constexpr auto fields() {
    using S = createAddonRequest;
    return std::tuple{json::field("kind", &S::Kind), json::field("name", &S::Name, json::kOmitEmpty),
                      json::field("version", &S::Version, json::kOmitEmpty)};
  }
};

struct addonCreateOutput {
  std::string ID, Kind, Name, Slug, Status;
  int64_t InternalPort = 0;
  std::string Version;
  static constexpr auto fields() {
    using S = addonCreateOutput;
    return std::tuple{json::field("id", &S::ID),          json::field("kind", &S::Kind),
                      json::field("name", &S::Name),      json::field("slug", &S::Slug),
                      json::field("status", &S::Status),  json::field("internal_port", &S::InternalPort),
                      json::field("version", &S::Version)};
  }
};
Result<addonCreateOutput> createAddon(const client& c, std::string_view projectID, const createAddonRequest& body);

// The body of POST /api/services/{id}/quick-addon: an add-on of this kind, created in the
// service's project and bound to it in one request.
struct quickAddonRequest {
  std::string Kind;
  static constexpr auto fields() { return std::tuple{json::field("kind", &quickAddonRequest::Kind)}; }
};

struct quickAddonReply {
  std::string ID, Kind, Status;
  bool Applied = false, RedeployRequired = false;
  static constexpr auto fields() {
    using S = quickAddonReply;
    return std::tuple{json::field("id", &S::ID), json::field("kind", &S::Kind), json::field("status", &S::Status),
                      json::field("applied", &S::Applied), json::field("redeploy_required", &S::RedeployRequired)};
  }
};
Result<quickAddonReply> addQuickAddon(const client& c, std::string_view serviceID, const quickAddonRequest& body);

// The body of POST /api/addons/{id}/bindings: the service that gets the add-on's connection
// variables, under an optional prefix.
struct addonBindingRequest {
  std::string EnvPrefix, ResourceID;
  std::string ResourceType = "service";
  static constexpr auto fields() {
    using S = addonBindingRequest;
    return std::tuple{json::field("env_prefix", &S::EnvPrefix), json::field("resource_id", &S::ResourceID),
                      json::field("resource_type", &S::ResourceType)};
  }
};

struct addonBindOutput {
  bool Bound = false, Applied = false, RedeployRequired = false;
  static constexpr auto fields() {
    using S = addonBindOutput;
    return std::tuple{json::field("bound", &S::Bound), json::field("applied", &S::Applied),
                      json::field("redeploy_required", &S::RedeployRequired)};
  }
};
Result<addonBindOutput> bindAddon(const client& c, std::string_view addonID, const addonBindingRequest& body);

// DELETE /api/addons/{addon}/bindings/{service}; the reply is not read. The service id is
// checked before the add-on id.
Error unbindAddon(const client& c, std::string_view addonID, std::string_view serviceID);

// The add-on's own web console. "note" is never the platform's: the caller writes it.
struct addonConsoleOutput {
  std::string Status, Name, URL, Error, Note;
  static constexpr auto fields() {
    using S = addonConsoleOutput;
    return std::tuple{json::field("status", &S::Status), json::field("name", &S::Name, json::kOmitEmpty),
                      json::field("url", &S::URL, json::kOmitEmpty), json::field("error", &S::Error, json::kOmitEmpty),
                      json::field("note", &S::Note, json::kOmitEmpty)};
  }
};
// POST /api/addons/{id}/console without a body. The reply is read over `previous`, so that
// asking again while the console starts keeps what an earlier reply gave for a key a later
// one lacks.
Result<addonConsoleOutput> openAddonConsole(const client& c, std::string_view addonID,
                                            const addonConsoleOutput& previous = {});

// How many times waitForAddonConsole asks at most, one kWaitInterval apart: about a minute.
inline constexpr int kAddonConsolePolls = 30;

// Asks openAddonConsole at once and then after every kWaitInterval while the console's status
// is "provisioning", for kAddonConsolePolls pauses at most (the last one follows the last
// request), every reply read over the one before. Returns the last record: not
// "provisioning" at the first such reply, still "provisioning" when the time ran out. A failed
// request ends the wait with its error; so does `observer`'s interruption, asked after every
// pause, and its polling hears of each pause before the request that follows. Each request is
// limited to the time the wait has left (limitToWait).
Result<addonConsoleOutput> waitForAddonConsole(const client& c, std::string_view addonID, const Waiter& waiter,
                                               WaitObserver& observer);

}  // namespace zelmor::api
