#pragma once
// The platform's service operations, one function per request: the service list and one
// service's reads (detail, live usage, traffic metrics), create and update, the lifecycle
// actions and delete, and the source uploads of a deploy (the marketplace templates and the
// managed add-ons have rooms of their own: api/templates, api/addons). Every id is already
// resolved (api/resolve turns a reference into one) and goes into the path as one escaped
// segment; an id that cannot be a segment ("", ".", "..") fails before any request, with
// pathSegment's error. Request errors come back unchanged. Nothing here prints, waits or keeps
// state.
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
#include "api/source_settings.hpp"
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
  std::string Status;  // kServiceRunning, kServiceFailed, kServiceStarting, or still in progress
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
// A new service needs a name and an image. The command line takes them as typed
// (kAsTyped), so only an empty one fails; an agent's are judged after trimming (kTrimmed).
// `message` is the refusal in the caller's own words.
enum class Blankness { kAsTyped, kTrimmed };
Error checkNameAndImage(std::string_view name, std::string_view image, Blankness judged, std::string_view message);
// Pairs a registry user name with its token: a user that is not blank after trimming needs a
// token, else the error `missingToken`; then both are set, the user trimmed and the token
// unchanged. A blank user sets nothing and is no error.
Error setRegistryLogin(registryCredentials& out, std::string_view user, std::string_view token,
                       std::string_view missingToken);

// The body of PATCH /api/services/{id}: only what is given is sent (an empty text or a zero
// included), so that everything else stays as it is. The keys go out in byte order, the
// source settings' among the others: each takes its key from its row (platformSourceField),
// and a new setting takes its place here too.
struct updateServiceRequest : SourceValues<std::optional<std::string>> {
  std::optional<bool> AutoDeploy;
  std::optional<std::string> Branch;
  Given<std::vector<std::string>> EnvRemove;
  Given<std::map<std::string, std::string>> EnvUpdates;
  std::optional<std::string> Framework, Image;
  std::optional<int64_t> InternalPort;
  registryCredentials Registry;
  std::optional<std::string> Subdomain;
  Given<std::vector<std::string>> WatchPaths;  // empty: rebuild on every push
  static constexpr auto fields() {
    using S = updateServiceRequest;
    return std::tuple{json::field("auto_deploy", &S::AutoDeploy, json::kOmitEmpty),
                      json::field("branch", &S::Branch, json::kOmitEmpty),
                      platformSourceField(&S::BuildCommand),
                      platformSourceField(&S::BuildContext),
                      platformSourceField(&S::Dockerfile),
                      json::field("env_remove", &S::EnvRemove, json::kOmitEmpty),
                      json::field("env_updates", &S::EnvUpdates, json::kOmitEmpty),
                      json::field("framework", &S::Framework, json::kOmitEmpty),
                      json::field("image", &S::Image, json::kOmitEmpty),
                      json::field("internal_port", &S::InternalPort, json::kOmitEmpty),
                      json::embed(&S::Registry),
                      platformSourceField(&S::RootDir),
                      platformSourceField(&S::StartCommand),
                      json::field("subdomain", &S::Subdomain, json::kOmitEmpty),
                      json::field("watch_paths", &S::WatchPaths, json::kOmitEmpty)};
  }
  // True when nothing is given: the body would be "{}".
  bool empty() const;
};
// An update that would send "{}" is refused with `message`, the caller's own words (the
// command line names its flags, an agent gets "nothing to update").
Error checkSomethingToUpdate(const updateServiceRequest& body, std::string_view message);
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

// The text fields of POST /api/services/source, sent beside the archive.
struct CreateSourceServiceForm : SourceValues<std::optional<std::string>> {
  std::string Name;
  std::optional<std::string> Framework;  // "auto" when not given
  bool Private = false;
  std::optional<std::map<std::string, std::string>> Env;  // absent differs from empty ("null", "{}")
  std::optional<int64_t> InternalPort;
  std::optional<std::string> ProjectID;
};
// The form by field name: "name", "framework" (sent even when empty), "private", "env" (one
// compact JSON object with sorted keys; "null" when absent), the source settings under their
// platform keys and "project_id" exactly as given when they are not blank (empty after
// trimming white space), and "internal_port" when above 0.
std::map<std::string, std::string> formFieldsOf(const CreateSourceServiceForm& form);

// POST /api/services/source: a new service from source, the form's text fields (in the
// order of formFieldsOf's map), then the archive.
Result<createdService> uploadCreate(const client& c, const CreateSourceServiceForm& form, http::BodyReader archive);

// POST /api/services/{id}/deploy/upload with the archive alone: nothing else of a deploy's
// settings reaches the platform on a redeploy.
Result<redeployReply> uploadRedeploy(const client& c, std::string_view serviceID, http::BodyReader archive);

// The id of the service's newest build (GET /api/services/{id}/builds, newest first), or ""
// when the request fails or there is none; a deploy compares it with the builds that follow.
// Never fails.
std::string newestBuildID(const client& c, std::string_view serviceID);

}  // namespace zelmor::api
