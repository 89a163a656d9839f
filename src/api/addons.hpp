#pragma once
// The platform's managed add-ons (databases and caches a service binds to), one function per
// request: list, create, the quick add-on of a service, bind, unbind, and the console, opened
// once or waited for. Ids go into the path as one escaped segment; request errors come back
// unchanged. Nothing here prints or keeps state. The reply records are also the outputs of the
// agent tools that return them.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>
#include "api/operation.hpp"

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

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
// limited to the time the wait has left (client::withDeadline).
Result<addonConsoleOutput> waitForAddonConsole(const client& c, std::string_view addonID, const Waiter& waiter,
                                               WaitObserver& observer);

}  // namespace zelmor::api
