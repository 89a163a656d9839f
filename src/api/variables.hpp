#pragma once
// What a service is configured with besides its code: the plain environment map kept on the
// service itself, the typed variable stores of a service and of an environment (build-time
// and secret flags), and the custom domains with their DNS verification.
//
// Every function takes resolved ids (references are resolved through api/resolve first),
// makes exactly one kind of request, prints nothing and keeps no state. An id that cannot be
// a path segment fails before any request, with api::pathSegment's error.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/records_project.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

// ---- the plain environment map (a part of the service record) ----------------------------

// The map in GET /api/services/{id}; the rest of the reply is not read. Null when the reply
// has none.
struct serviceEnv {
  std::optional<std::map<std::string, std::string>> Env;
  static constexpr auto fields() { return std::tuple{json::field("env", &serviceEnv::Env)}; }
};

// The two edits of the map, each a PATCH /api/services/{id} body of its own so that an edit
// with no entries still goes out as one ({"env_updates":{}}, {"env_remove":[]}).
struct envUpdates {
  std::map<std::string, std::string> EnvUpdates;  // set or replaced, name to value
  static constexpr auto fields() { return std::tuple{json::field("env_updates", &envUpdates::EnvUpdates)}; }
};
struct envRemoval {
  std::vector<std::string> EnvRemove;  // names taken out
  static constexpr auto fields() { return std::tuple{json::field("env_remove", &envRemoval::EnvRemove)}; }
};

Result<serviceEnv> getServiceEnv(const client& c, std::string_view serviceID);
Error updateServiceEnv(const client& c, std::string_view serviceID, const envUpdates& body);
Error removeServiceEnv(const client& c, std::string_view serviceID, const envRemoval& body);

// ---- the typed variable stores ----------------------------------------------------------

// One entry as PUT .../variables sets it, keys in sorted order like every request body. A
// service's store always gets "is_secret" (false included); an environment's store keeps no
// secrets and never gets the key, so there it stays unset.
struct variableRequest {
  bool BuildTime = false;
  std::optional<bool> IsSecret;
  std::string Key, Value;
  static constexpr auto fields() {
    using S = variableRequest;
    return std::tuple{json::field("build_time", &S::BuildTime),
                      json::field("is_secret", &S::IsSecret, json::kOmitEmpty), json::field("key", &S::Key),
                      json::field("value", &S::Value)};
  }
};

// GET /api/services/{id}/variables. With `raw` the reply's bytes are kept there instead (see
// client::fetch).
Result<List<serviceVar>> listServiceVariables(const client& c, std::string_view serviceID, std::string* raw = nullptr);
// PUT /api/services/{id}/variables.
Error setServiceVariable(const client& c, std::string_view serviceID, const variableRequest& body);
// DELETE /api/services/{id}/variables/{key} for each key in order, stopping at the first
// failure. Every key is checked before the first request, so a key that cannot name a variable
// ("", "." or "..", which would address the whole store or another object) never leaves some
// of the others deleted.
Error removeServiceVariables(const client& c, std::string_view serviceID, const std::vector<std::string>& keys);

// The same three on an environment's shared store, /api/environments/{id}/variables.
Result<std::vector<envVarRow>> listEnvironmentVariables(const client& c, std::string_view environmentID,
                                                        std::string* raw = nullptr);
Error setEnvironmentVariable(const client& c, std::string_view environmentID, const variableRequest& body);
Error removeEnvironmentVariables(const client& c, std::string_view environmentID, const std::vector<std::string>& keys);

// ---- custom domains ---------------------------------------------------------------------

// The body of POST /api/services/{id}/domains.
struct domainRequest {
  std::string Domain;
  static constexpr auto fields() { return std::tuple{json::field("domain", &domainRequest::Domain)}; }
};

// What a verify reply said. The platform answers a check it could not pass with
// "verified": false and a reason in "error", else in "message"; a reply of true, without the
// key, of null or without a body is the success its status says it is. The body is decoded as
// any record's, keys matched without regard to letter case: a body that is there but cannot be
// read (cut short, not JSON, not an object) and a "verified" that is not a boolean (or null)
// are the decoder's errors, never taken for either answer.
struct DomainCheck {
  bool notVerified = false;
  std::string reason;  // with notVerified: the reason as given, "" when neither is a non-blank text
};

// GET /api/services/{id}/domains; `raw` as for listServiceVariables.
Result<List<domainRow>> listDomains(const client& c, std::string_view serviceID, std::string* raw = nullptr);
// POST /api/services/{id}/domains: the new domain with the DNS records that verify it.
Result<domainRow> addDomain(const client& c, std::string_view serviceID, const domainRequest& body);
// POST /api/services/{id}/domains/{domainID}/verify, without a body; the reply is not read at
// all (the next listing shows the outcome).
Error verifyDomain(const client& c, std::string_view serviceID, std::string_view domainID);
// The same request with its reply read (a body cut short or that does not decode, or a
// "verified" that is not a boolean, fails the call).
Result<DomainCheck> checkDomain(const client& c, std::string_view serviceID, std::string_view domainID);
// DELETE /api/services/{id}/domains/{domainID}.
Error removeDomain(const client& c, std::string_view serviceID, std::string_view domainID);

}  // namespace zelmor::api
