/*
 * Declares the records that the core tools read and write, along with the platform-free parts of
 * their handlers. Each record lists its members in a static constexpr fields() as a tuple of
 * json::field entries: a wire name, a member pointer, an optional json::kOmitEmpty flag and, for
 * inputs, a description. The subdomain description is assembled at compile time from a fixed head,
 * the build's web domain and a fixed tail, so that it can sit in a constexpr field tuple like the
 * literal texts. summarizeServices, createServiceBody and updateServiceBody turn records into
 * summaries or requests without contacting the platform, and registerCoreTools attaches the
 * handlers to a server.
 */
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
#include "api/source_settings.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"
#include "build_info.hpp"
#include "mcp/conventions.hpp"
#include "mcp/inputs.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

namespace detail {
// Description texts that name build-time hosts, assembled at compile time so that they can
// live in a record's field list.
constexpr size_t cstrLen(const char* s) {
  // Counts characters up to the terminating null and works in constant evaluation, so it can size
  // a FixedText; for example "new <subdomain>." gives 16.
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}
template <size_t N>
struct FixedText {
  // The buffer is zero-initialized, so it is a valid constant before concat3 fills it. N must
  // leave room for the final null.
  char text[N] = {};
  constexpr const char* c_str() const { return text; }
};
template <size_t N>
constexpr FixedText<N> concat3(const char* a, const char* b, const char* c) {
  // Copies a, b and c back to back into one buffer and ends it with a null. N must be at least the
  // three lengths plus one, because nothing here checks the index against N.
  FixedText<N> out;
  size_t i = 0;
  // The braced list walks the three pointers in order, and i carries on from where the previous
  // text ended, so the texts are joined with no gaps.
  for (const char* p : {a, b, c})
    for (; *p; ++p) out.text[i++] = *p;
  // With N equal to the three lengths plus one, this null lands in the last slot of the buffer.
  out.text[i] = '\0';
  return out;
}
}  // namespace detail

// Shared by createServiceInput and updateServiceInput, so both tools describe registry credentials
// with the same text.
inline constexpr const char* kRegistryUsernameDescription =
    "registry username for a private image (for ghcr.io, the GitHub username)";
inline constexpr const char* kRegistryTokenDescription =
    "registry token for a private image (for ghcr.io, a PAT with read:packages)";

namespace detail {
inline constexpr const char* kSubdomainHead = "new <subdomain>.";
inline constexpr const char* kSubdomainTail = " label (http services); redeploys, and the old address stops working";
// The size is the three lengths plus one for the null, so the buffer is filled exactly. As a
// namespace-scope constexpr object it has static storage, which keeps the pointer returned by
// c_str() valid for the whole program.
inline constexpr auto kSubdomainText =
    concat3<cstrLen(kSubdomainHead) + cstrLen(build::kWebDomain) + cstrLen(kSubdomainTail) + 1>(
        kSubdomainHead, build::kWebDomain, kSubdomainTail);
}  // namespace detail
// "new <subdomain>.<the platform's app domain> label (...)".
inline constexpr const char* kSubdomainDescription = detail::kSubdomainText.c_str();

// ---- inputs ------------------------------------------------------------------------------

struct createProjectInput {
  std::string Name, Description;
  // Only description carries json::kOmitEmpty here; name is listed without it.
  static constexpr auto fields() {
    using S = createProjectInput;
    return std::tuple{json::field("name", &S::Name, "project name"),
                      json::field("description", &S::Description, json::kOmitEmpty, "optional project description")};
  }
};

struct deleteProjectInput {
  std::string Project;
  // Starts false, so the field is true only when it is explicitly set to true.
  bool Confirm = false;
  static constexpr auto fields() {
    using S = deleteProjectInput;
    return std::tuple{json::field("project", &S::Project, kProjectRefDescription),
                      json::field("confirm", &S::Confirm,
                                  "must be true; deleting a project is irreversible and requires its "
                                  "services/resources to be removed first")};
  }
};

struct listEnvironmentsInput {
  std::string Project;
  static constexpr auto fields() {
    return std::tuple{json::field("project", &listEnvironmentsInput::Project, kProjectRefDescription)};
  }
};

struct createEnvironmentInput {
  std::string Project, Name, Type, Branch;
  // A plain bool, unlike updateServiceInput's optional AutoDeploy, so false and a missing value
  // cannot be told apart.
  bool AutoDeploy = false;
  static constexpr auto fields() {
    using S = createEnvironmentInput;
    return std::tuple{
        json::field("project", &S::Project, kProjectRefDescription),
        json::field("name", &S::Name, json::kOmitEmpty, "environment name (default: the type)"),
        json::field("type", &S::Type, json::kOmitEmpty, "production, staging, or preview (default: staging)"),
        json::field("branch", &S::Branch, json::kOmitEmpty, "source git branch"),
        json::field("auto_deploy", &S::AutoDeploy, json::kOmitEmpty, "redeploy automatically on push")};
  }
};

struct listServicesInput {
  std::string Project;
  static constexpr auto fields() {
    // The project is marked kOmitEmpty, and its description presents it as an optional filter,
    // unlike listEnvironmentsInput, where a project reference is listed without the flag.
    return std::tuple{json::field("project", &listServicesInput::Project, json::kOmitEmpty,
                                  "optional project slug or id to filter by")};
  }
};

struct createServiceInput {
  std::string Name, Image, Project, Expose;
  // Per its description, 0 stands for the image's default port.
  int64_t Port = 0;
  // Its description calls it an alias for expose=private, so two fields can ask for the same
  // thing.
  bool Private = false;
  std::optional<std::map<std::string, std::string>> Env;  // absent: sent as null
  std::string RegistryUsername, RegistryToken;
  static constexpr auto fields() {
    using S = createServiceInput;
    return std::tuple{
        json::field("name", &S::Name, "service name"),
        json::field("image", &S::Image, "docker image to run"),
        json::field("project", &S::Project, json::kOmitEmpty, "project slug or id (default: Default)"),
        json::field("expose", &S::Expose, json::kOmitEmpty,
                    "public access: http (HTTPS subdomain), tcp (raw TCP for databases), or private (default: http)"),
        json::field("port", &S::Port, json::kOmitEmpty, "in-container port to expose (0 = image default)"),
        json::field("private", &S::Private, json::kOmitEmpty,
                    "keep the service off the public internet (alias for expose=private)"),
        json::field("env", &S::Env, json::kOmitEmpty, "environment variables"),
        json::field("registry_username", &S::RegistryUsername, json::kOmitEmpty, kRegistryUsernameDescription),
        json::field("registry_token", &S::RegistryToken, json::kOmitEmpty, kRegistryTokenDescription)};
  }
};

// Derives from api::SourceValues<std::string>. The field list that api::sourceFields returns is
// spliced into fields() below, between framework and watch_paths.
struct updateServiceInput : api::SourceValues<std::string> {
  std::string Service, Image, Subdomain, Branch;
  std::optional<bool> AutoDeploy;  // absent: leave as it is
  std::string Framework;
  std::vector<std::string> WatchPaths;
  // Because a port of 0 counts as not given, this tool cannot set a port to 0.
  int64_t Port = 0;
  // Variables to set and keys to remove are separate fields. An empty map or an empty list adds
  // nothing to the update request.
  std::map<std::string, std::string> EnvSet;
  std::vector<std::string> EnvRemove;
  std::string RegistryUsername, RegistryToken;
  static constexpr auto fields() {
    using S = updateServiceInput;
    // tuple_cat flattens the three tuples into one field list, keeping their order: the leading
    // fields, then the source fields, then the rest.
    return std::tuple_cat(
        std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                   json::field("image", &S::Image, json::kOmitEmpty, "new docker image"),
                   json::field("subdomain", &S::Subdomain, json::kOmitEmpty, kSubdomainDescription),
                   json::field("branch", &S::Branch, json::kOmitEmpty, "git branch (git services)"),
                   json::field("auto_deploy", &S::AutoDeploy, json::kOmitEmpty, "redeploy automatically on push"),
                   json::field("framework", &S::Framework, json::kOmitEmpty, "stack to build with (auto = detect)")},
        api::sourceFields<std::string, api::SourceKeys::kPlatform>(),
        std::tuple{
            json::field("watch_paths", &S::WatchPaths, json::kOmitEmpty,
                        "only rebuild on push when these repo-root-relative glob paths change (git services); empty "
                        "means always rebuild"),
            json::field("port", &S::Port, json::kOmitEmpty, "in-container port the app listens on"),
            json::field("env_set", &S::EnvSet, json::kOmitEmpty, "environment variables to set/update"),
            json::field("env_remove", &S::EnvRemove, json::kOmitEmpty, "environment variable keys to remove"),
            json::field("registry_username", &S::RegistryUsername, json::kOmitEmpty, kRegistryUsernameDescription),
            json::field("registry_token", &S::RegistryToken, json::kOmitEmpty, kRegistryTokenDescription)});
  }
};

struct serviceLifecycleInput {
  // Action is free text; its description names start, stop and restart as the values.
  std::string Service, Action;
  static constexpr auto fields() {
    using S = serviceLifecycleInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("action", &S::Action, "one of: start, stop, restart")};
  }
};

struct suspendServiceInput {
  std::string Service;
  // Starts false, the same as in the delete inputs, so suspending needs an explicit true.
  bool Confirm = false;
  static constexpr auto fields() {
    using S = suspendServiceInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("confirm", &S::Confirm, "must be true to confirm suspending the service")};
  }
};

struct deleteServiceInput {
  std::string Service;
  bool Confirm = false;
  static constexpr auto fields() {
    using S = deleteServiceInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("confirm", &S::Confirm, "must be true; deleting a service is irreversible")};
  }
};

// ---- outputs -----------------------------------------------------------------------------

struct whoamiService {
  // Slug, status and kind are listed without a flag; only the URL is marked kOmitEmpty.
  std::string Slug, Status, Kind, URL;
  static constexpr auto fields() {
    using S = whoamiService;
    return std::tuple{json::field("slug", &S::Slug), json::field("status", &S::Status), json::field("kind", &S::Kind),
                      json::field("url", &S::URL, json::kOmitEmpty)};
  }
};

struct servicesSummary {
  // Total counts every service summarized, while Items holds at most kWhoamiItems of them.
  int64_t Total = 0;
  std::map<std::string, int64_t> ByStatus;  // {} when there are no services, never null
  int64_t Running = 0;
  api::List<whoamiService> Items;  // null when there are no services
  // Truncated is the only field here marked kOmitEmpty; total, by_status, running and items are
  // always listed.
  bool Truncated = false;
  static constexpr auto fields() {
    using S = servicesSummary;
    return std::tuple{json::field("total", &S::Total), json::field("by_status", &S::ByStatus),
                      json::field("running", &S::Running), json::field("items", &S::Items),
                      json::field("truncated", &S::Truncated, json::kOmitEmpty)};
  }
};

struct whoamiOutput {
  std::string Email;
  // Both the summary and the note are marked kOmitEmpty, so a reply can carry the email alone.
  std::optional<servicesSummary> Services;
  std::string ServicesNote;
  static constexpr auto fields() {
    using S = whoamiOutput;
    return std::tuple{json::field("email", &S::Email), json::field("services", &S::Services, json::kOmitEmpty),
                      json::field("services_note", &S::ServicesNote, json::kOmitEmpty)};
  }
};

struct projectListOutput {
  api::List<api::projectSummary> Projects;
  static constexpr auto fields() { return std::tuple{json::field("projects", &projectListOutput::Projects)}; }
};

struct environmentListOutput {
  api::List<api::envRow> Environments;
  static constexpr auto fields() {
    return std::tuple{json::field("environments", &environmentListOutput::Environments)};
  }
};

struct serviceListRow {
  // Slug, status and kind carry no flag; the source type, URL, project id and internal host are
  // each marked kOmitEmpty.
  std::string Slug, Status, Kind, SourceType, URL, ProjectID, InternalHost;
  static constexpr auto fields() {
    using S = serviceListRow;
    return std::tuple{json::field("slug", &S::Slug),
                      json::field("status", &S::Status),
                      json::field("kind", &S::Kind),
                      json::field("source_type", &S::SourceType, json::kOmitEmpty),
                      json::field("url", &S::URL, json::kOmitEmpty),
                      json::field("project_id", &S::ProjectID, json::kOmitEmpty),
                      json::field("internal_host", &S::InternalHost, json::kOmitEmpty)};
  }
};

struct serviceListOutput {
  std::vector<serviceListRow> Services;  // [] when nothing is left, never null
  static constexpr auto fields() { return std::tuple{json::field("services", &serviceListOutput::Services)}; }
};

// Slug, env, status, URL and image are listed without a flag. The endpoint, the running flag, CPU
// and memory usage and the internal address are all marked kOmitEmpty.
struct serviceDetailFull {
  std::string Slug;
  std::map<std::string, std::string> Env;  // secret values replaced; never null
  std::string Status, URL, Image;
  // Optional, so a service with no TCP endpoint has none here, and the field is marked kOmitEmpty.
  std::optional<api::tcpEndpoint> TCPEndpoint;
  bool Running = false;
  // CPU and memory usage are kept as text, in the form they are given.
  std::string CPUPerc, MemUsage;
  std::optional<internalAddress> InternalAddress;
  static constexpr auto fields() {
    using S = serviceDetailFull;
    return std::tuple{json::field("slug", &S::Slug),
                      json::field("env", &S::Env),
                      json::field("status", &S::Status),
                      json::field("url", &S::URL),
                      json::field("image", &S::Image),
                      json::field("tcp_endpoint", &S::TCPEndpoint, json::kOmitEmpty),
                      json::field("running", &S::Running, json::kOmitEmpty),
                      json::field("cpu_perc", &S::CPUPerc, json::kOmitEmpty),
                      json::field("mem_usage", &S::MemUsage, json::kOmitEmpty),
                      json::field("internal_address", &S::InternalAddress, json::kOmitEmpty)};
  }
};

// ---- the parts of the handlers that need no platform --------------------------------------

// The whoami summary of a service listing, in reply order: at most kWhoamiItems items, an
// empty status counted and listed as "unknown".
inline constexpr size_t kWhoamiItems = 25;
// Takes rows that were already read and makes no requests itself; the limit on items is the
// kWhoamiItems constant above.
servicesSummary summarizeServices(const std::vector<api::unifiedSvc>& rows);

// The tool's check of the name and image, made before the body is built.
Error checkCreateService(const createServiceInput& in);
// The create request after the body's own checks, or the first check's error.
Result<api::createServiceRequest> createServiceBody(const createServiceInput& in);
// The update request from the fields given with a value (an empty text, list or map and a
// port of 0 count as not given); empty when nothing was.
api::updateServiceRequest updateServiceBody(const updateServiceInput& in);

// Registers the fifteen tools on `server`; every handler keeps a reference to `client`,
// which must outlive the server.
void registerCoreTools(Server& server, const api::client& client);

}  // namespace zelmor::mcp
