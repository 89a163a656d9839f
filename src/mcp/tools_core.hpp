#pragma once
// The account, project, environment and service tools: who is logged in and what runs,
// projects (list, get, create, delete), environments (list, create) and services (list, get,
// create from an image, update, start/stop/restart, suspend, resume, delete).
//
// Each handler resolves its references through the api resolvers, sends its requests through
// the one shared client and returns platform errors unchanged; none waits for an operation.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/services.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "build_info.hpp"
#include "mcp/conventions.hpp"
#include "mcp/inputs.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

namespace detail {
// Description texts that name build-time hosts, assembled at compile time so that they can
// live in a record's field list.
constexpr size_t cstrLen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
template <size_t N>
struct FixedText {
  char text[N] = {};
  constexpr const char* c_str() const { return text; }
};
template <size_t N>
constexpr FixedText<N> concat3(const char* a, const char* b, const char* c) {
  FixedText<N> out;
  size_t i = 0;
  for (const char* p : {a, b, c})
    for (; *p; ++p) out.text[i++] = *p;
  out.text[i] = '\0';
  return out;
}
}  // namespace detail

inline constexpr const char* kRegistryUsernameDescription =
    "registry username for a private image (for ghcr.io, the GitHub username)";
inline constexpr const char* kRegistryTokenDescription =
    "registry token for a private image (for ghcr.io, a PAT with read:packages)";

namespace detail {
inline constexpr const char* kSubdomainHead = "new <subdomain>.";
inline constexpr const char* kSubdomainTail = " label (http services); redeploys, and the old address stops working";
inline constexpr auto kSubdomainText =
    concat3<cstrLen(kSubdomainHead) + cstrLen(build::kWebDomain) + cstrLen(kSubdomainTail) + 1>(
        kSubdomainHead, build::kWebDomain, kSubdomainTail);
}  // namespace detail
// "new <subdomain>.<the platform's app domain> label (...)".
inline constexpr const char* kSubdomainDescription = detail::kSubdomainText.c_str();

// ---- inputs ------------------------------------------------------------------------------

struct createProjectInput {
  std::string name, description;
  static constexpr auto fields() {
    using S = createProjectInput;
    return std::tuple{json::field("name", &S::name, "project name"),
                      json::field("description", &S::description, json::omitempty, "optional project description")};
  }
};

struct deleteProjectInput {
  std::string project;
  bool confirm = false;
  static constexpr auto fields() {
    using S = deleteProjectInput;
    return std::tuple{json::field("project", &S::project, kProjectRefDescription),
                      json::field("confirm", &S::confirm,
                                  "must be true; deleting a project is irreversible and requires its "
                                  "services/resources to be removed first")};
  }
};

struct listEnvironmentsInput {
  std::string project;
  static constexpr auto fields() {
    return std::tuple{json::field("project", &listEnvironmentsInput::project, kProjectRefDescription)};
  }
};

struct createEnvironmentInput {
  std::string project, name, type, branch;
  bool auto_deploy = false;
  static constexpr auto fields() {
    using S = createEnvironmentInput;
    return std::tuple{
        json::field("project", &S::project, kProjectRefDescription),
        json::field("name", &S::name, json::omitempty, "environment name (default: the type)"),
        json::field("type", &S::type, json::omitempty, "production, staging, or preview (default: staging)"),
        json::field("branch", &S::branch, json::omitempty, "source git branch"),
        json::field("auto_deploy", &S::auto_deploy, json::omitempty, "redeploy automatically on push")};
  }
};

struct listServicesInput {
  std::string project;
  static constexpr auto fields() {
    return std::tuple{json::field("project", &listServicesInput::project, json::omitempty,
                                  "optional project slug or id to filter by")};
  }
};

struct createServiceInput {
  std::string name, image, project, expose;
  int64_t port = 0;
  bool private_ = false;
  std::optional<std::map<std::string, std::string>> env;  // absent: sent as null
  std::string registry_username, registry_token;
  static constexpr auto fields() {
    using S = createServiceInput;
    return std::tuple{
        json::field("name", &S::name, "service name"),
        json::field("image", &S::image, "docker image to run"),
        json::field("project", &S::project, json::omitempty, "project slug or id (default: Default)"),
        json::field("expose", &S::expose, json::omitempty,
                    "public access: http (HTTPS subdomain), tcp (raw TCP for databases), or private (default: http)"),
        json::field("port", &S::port, json::omitempty, "in-container port to expose (0 = image default)"),
        json::field("private", &S::private_, json::omitempty,
                    "keep the service off the public internet (alias for expose=private)"),
        json::field("env", &S::env, json::omitempty, "environment variables"),
        json::field("registry_username", &S::registry_username, json::omitempty, kRegistryUsernameDescription),
        json::field("registry_token", &S::registry_token, json::omitempty, kRegistryTokenDescription)};
  }
};

struct updateServiceInput {
  std::string service, image, subdomain, branch;
  std::optional<bool> auto_deploy;  // absent: leave as it is
  std::string framework, build_command, start_command, root_dir, dockerfile_path, build_context;
  std::vector<std::string> watch_paths;
  int64_t port = 0;
  std::map<std::string, std::string> env_set;
  std::vector<std::string> env_remove;
  std::string registry_username, registry_token;
  static constexpr auto fields() {
    using S = updateServiceInput;
    return std::tuple{
        json::field("service", &S::service, kServiceRefDescription),
        json::field("image", &S::image, json::omitempty, "new docker image"),
        json::field("subdomain", &S::subdomain, json::omitempty, kSubdomainDescription),
        json::field("branch", &S::branch, json::omitempty, "git branch (git services)"),
        json::field("auto_deploy", &S::auto_deploy, json::omitempty, "redeploy automatically on push"),
        json::field("framework", &S::framework, json::omitempty, "stack to build with (auto = detect)"),
        json::field("build_command", &S::build_command, json::omitempty, "custom build command"),
        json::field("start_command", &S::start_command, json::omitempty, "custom start/run command"),
        json::field("root_dir", &S::root_dir, json::omitempty, "subdirectory to build from (monorepo root)"),
        json::field("dockerfile_path", &S::dockerfile_path, json::omitempty,
                    "path to the Dockerfile, relative to the repo root (monorepo)"),
        json::field("build_context", &S::build_context, json::omitempty,
                    "directory used as the Docker build context, relative to the repo root (default: the root dir)"),
        json::field("watch_paths", &S::watch_paths, json::omitempty,
                    "only rebuild on push when these repo-root-relative glob paths change (git services); empty "
                    "means always rebuild"),
        json::field("port", &S::port, json::omitempty, "in-container port the app listens on"),
        json::field("env_set", &S::env_set, json::omitempty, "environment variables to set/update"),
        json::field("env_remove", &S::env_remove, json::omitempty, "environment variable keys to remove"),
        json::field("registry_username", &S::registry_username, json::omitempty, kRegistryUsernameDescription),
        json::field("registry_token", &S::registry_token, json::omitempty, kRegistryTokenDescription)};
  }
};

struct serviceLifecycleInput {
  std::string service, action;
  static constexpr auto fields() {
    using S = serviceLifecycleInput;
    return std::tuple{json::field("service", &S::service, kServiceRefDescription),
                      json::field("action", &S::action, "one of: start, stop, restart")};
  }
};

struct suspendServiceInput {
  std::string service;
  bool confirm = false;
  static constexpr auto fields() {
    using S = suspendServiceInput;
    return std::tuple{json::field("service", &S::service, kServiceRefDescription),
                      json::field("confirm", &S::confirm, "must be true to confirm suspending the service")};
  }
};

struct deleteServiceInput {
  std::string service;
  bool confirm = false;
  static constexpr auto fields() {
    using S = deleteServiceInput;
    return std::tuple{json::field("service", &S::service, kServiceRefDescription),
                      json::field("confirm", &S::confirm, "must be true; deleting a service is irreversible")};
  }
};

// ---- outputs -----------------------------------------------------------------------------

struct whoamiService {
  std::string slug, status, kind, url;
  static constexpr auto fields() {
    using S = whoamiService;
    return std::tuple{json::field("slug", &S::slug), json::field("status", &S::status), json::field("kind", &S::kind),
                      json::field("url", &S::url, json::omitempty)};
  }
};

struct servicesSummary {
  int64_t total = 0;
  std::map<std::string, int64_t> by_status;  // {} when there are no services, never null
  int64_t running = 0;
  api::List<whoamiService> items;  // null when there are no services
  bool truncated = false;
  static constexpr auto fields() {
    using S = servicesSummary;
    return std::tuple{json::field("total", &S::total), json::field("by_status", &S::by_status),
                      json::field("running", &S::running), json::field("items", &S::items),
                      json::field("truncated", &S::truncated, json::omitempty)};
  }
};

struct whoamiOutput {
  std::string email;
  std::optional<servicesSummary> services;
  std::string services_note;
  static constexpr auto fields() {
    using S = whoamiOutput;
    return std::tuple{json::field("email", &S::email), json::field("services", &S::services, json::omitempty),
                      json::field("services_note", &S::services_note, json::omitempty)};
  }
};

struct projectListOutput {
  api::List<api::projectSummary> projects;
  static constexpr auto fields() { return std::tuple{json::field("projects", &projectListOutput::projects)}; }
};

struct environmentListOutput {
  api::List<api::envRow> environments;
  static constexpr auto fields() {
    return std::tuple{json::field("environments", &environmentListOutput::environments)};
  }
};

struct serviceListRow {
  std::string slug, status, kind, source_type, url, project_id, internal_host;
  static constexpr auto fields() {
    using S = serviceListRow;
    return std::tuple{json::field("slug", &S::slug),
                      json::field("status", &S::status),
                      json::field("kind", &S::kind),
                      json::field("source_type", &S::source_type, json::omitempty),
                      json::field("url", &S::url, json::omitempty),
                      json::field("project_id", &S::project_id, json::omitempty),
                      json::field("internal_host", &S::internal_host, json::omitempty)};
  }
};

struct serviceListOutput {
  std::vector<serviceListRow> services;  // [] when nothing is left, never null
  static constexpr auto fields() { return std::tuple{json::field("services", &serviceListOutput::services)}; }
};

struct serviceDetailFull {
  std::string slug;
  std::map<std::string, std::string> env;  // secret values replaced; never null
  std::string status, url, image;
  std::optional<api::tcpEndpoint> tcp_endpoint;
  bool running = false;
  std::string cpu_perc, mem_usage;
  std::optional<internalAddress> internal_address;
  static constexpr auto fields() {
    using S = serviceDetailFull;
    return std::tuple{json::field("slug", &S::slug),
                      json::field("env", &S::env),
                      json::field("status", &S::status),
                      json::field("url", &S::url),
                      json::field("image", &S::image),
                      json::field("tcp_endpoint", &S::tcp_endpoint, json::omitempty),
                      json::field("running", &S::running, json::omitempty),
                      json::field("cpu_perc", &S::cpu_perc, json::omitempty),
                      json::field("mem_usage", &S::mem_usage, json::omitempty),
                      json::field("internal_address", &S::internal_address, json::omitempty)};
  }
};

// ---- the parts of the handlers that need no platform --------------------------------------

// The whoami summary of a service listing, in reply order: at most kWhoamiItems items, an
// empty status counted and listed as "unknown".
inline constexpr size_t kWhoamiItems = 25;
servicesSummary summarizeServices(const std::vector<api::unifiedSvc>& rows);

// The create request after the tool's own checks, or the first check's error.
Result<api::createServiceRequest> createServiceBody(const createServiceInput& in);
// The update request from the fields given with a value (an empty text, list or map and a
// port of 0 count as not given); empty when nothing was.
api::updateServiceRequest updateServiceBody(const updateServiceInput& in);

// Registers the fifteen tools on `server`; every handler keeps a reference to `client`,
// which must outlive the server.
void registerCoreTools(Server& server, const api::client& client);

}  // namespace zelmor::mcp
