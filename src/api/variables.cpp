/*
 * Builds request paths for a service's plain environment map, the typed variable stores of
 * services and environments, and a service's custom domains, then makes one kind of client request
 * per function. Every id goes through servicePath, objectPath or pathSegment first, so a bad id
 * returns that helper's error before anything is sent. Bulk removal goes keyPaths, then
 * removeEach: every key is validated before any DELETE, then keys are deleted in order.
 * checkDomain sends the verify POST through client::decodeWith, and readDomainCheck turns the
 * reply body into a DomainCheck.
 */
#include "api/variables.hpp"

#include "api/client_json.hpp"
#include "base/text.hpp"

namespace zelmor::api {

namespace {

// "<store>/<key>" for every key, all checked before the first is used.
Result<std::vector<std::string>> keyPaths(const Result<std::string>& store, const std::vector<std::string>& keys) {
  // A failed store path is reported before any key is looked at, so a bad service or environment
  // id wins over a bad key.
  if (!store) return store.error();
  std::vector<std::string> paths;
  paths.reserve(keys.size());
  for (const auto& key : keys) {
    // The first key that pathSegment rejects ends the loop and no path list is returned, so
    // removeEach sends no DELETE at all.
    auto k = pathSegment(key);
    if (!k) return k.error();
    paths.push_back(*store + "/" + *k);
  }
  return paths;
}

Error removeEach(const client& c, const Result<std::string>& store, const std::vector<std::string>& keys) {
  auto paths = keyPaths(store, keys);
  if (!paths) return paths.error();
  // Keys are deleted in the given order; on the first failure the loop stops, and keys deleted
  // before it stay deleted.
  for (const auto& p : *paths)
    if (Error e = c.del(p)) return e;
  return {};
}

// The domain id is encoded on its own and appended after the "/domains/" suffix, so verify and
// remove both address one encoded segment under the service.
Result<std::string> domainPath(std::string_view serviceID, std::string_view domainID) {
  auto base = servicePath(serviceID, "/domains/");
  if (!base) return base.error();
  auto did = pathSegment(domainID);
  if (!did) return did.error();
  return *base + *did;
}

// The keys of a verify reply that are read. The reasons are kept as they came, so that one
// that is not text is passed over rather than failing a reply whose verdict is clear.
struct domainVerdict {
  std::optional<bool> Verified;
  json::Value ErrorText, MessageText;
  static constexpr auto fields() {
    using S = domainVerdict;
    return std::tuple{json::field("verified", &S::Verified), json::field("error", &S::ErrorText),
                      json::field("message", &S::MessageText)};
  }
};

// A verify reply as the platform means it; see DomainCheck. A body is decoded as every reply's
// is: one that is there and cannot be read (cut short, not JSON) is no verdict either way.
Error readDomainCheck(std::string_view body, DomainCheck& out) {
  // Cleared first so that a DomainCheck reused from an earlier call keeps no stale notVerified or
  // reason, including when decoding fails.
  out = {};
  domainVerdict verdict;
  if (Error e = json::decode(body, verdict)) return e;
  // Only an explicit false marks the domain unverified; an unset Verified counts as the success
  // the status already gave.
  if (!verdict.Verified.value_or(true)) {
    out.notVerified = true;
    // "error" is tried before "message", and the first non-blank string wins. For example, error
    // "" and message "DNS pending" give reason "DNS pending". A non-string reason is skipped
    // rather than failing.
    for (const json::Value* reason : {&verdict.ErrorText, &verdict.MessageText}) {
      if (reason->is_string() && !text::isBlank(reason->get_ref<const std::string&>())) {
        out.reason = reason->get<std::string>();
        break;
      }
    }
  }
  return {};
}

}  // namespace

Result<serviceEnv> getServiceEnv(const client& c, std::string_view serviceID) {
  auto path = servicePath(serviceID);
  if (!path) return path.error();
  serviceEnv out;
  // Only the "env" key is decoded into serviceEnv; the rest of the service record is ignored.
  if (Error e = c.get(*path, out)) return e;
  return out;
}

Error updateServiceEnv(const client& c, std::string_view serviceID, const envUpdates& body) {
  auto path = servicePath(serviceID);
  if (!path) return path.error();
  return c.patch(*path, body);
}

Error removeServiceEnv(const client& c, std::string_view serviceID, const envRemoval& body) {
  auto path = servicePath(serviceID);
  if (!path) return path.error();
  // This is the same PATCH target as updateServiceEnv; only the body's key differs, so each edit
  // is a request of its own.
  return c.patch(*path, body);
}

Result<List<serviceVar>> listServiceVariables(const client& c, std::string_view serviceID, std::string* raw) {
  auto path = servicePath(serviceID, "/variables");
  if (!path) return path.error();
  List<serviceVar> out;
  if (Error e = c.fetch(*path, out, raw)) return e;
  return out;
}

Error setServiceVariable(const client& c, std::string_view serviceID, const variableRequest& body) {
  auto path = servicePath(serviceID, "/variables");
  if (!path) return path.error();
  return c.put(*path, body);
}

Error removeServiceVariables(const client& c, std::string_view serviceID, const std::vector<std::string>& keys) {
  // The store path is passed on unchecked; keyPaths returns its error before any key is used.
  return removeEach(c, servicePath(serviceID, "/variables"), keys);
}

Result<std::vector<envVarRow>> listEnvironmentVariables(const client& c, std::string_view environmentID,
                                                        std::string* raw) {
  auto path = objectPath("environments", environmentID, "/variables");
  if (!path) return path.error();
  std::vector<envVarRow> out;
  if (Error e = c.fetch(*path, out, raw)) return e;
  return out;
}

Error setEnvironmentVariable(const client& c, std::string_view environmentID, const variableRequest& body) {
  auto path = objectPath("environments", environmentID, "/variables");
  if (!path) return path.error();
  return c.put(*path, body);
}

Error removeEnvironmentVariables(const client& c, std::string_view environmentID,
                                 const std::vector<std::string>& keys) {
  return removeEach(c, objectPath("environments", environmentID, "/variables"), keys);
}

Result<List<domainRow>> listDomains(const client& c, std::string_view serviceID, std::string* raw) {
  auto path = servicePath(serviceID, "/domains");
  if (!path) return path.error();
  List<domainRow> out;
  if (Error e = c.fetch(*path, out, raw)) return e;
  return out;
}

Result<domainRow> addDomain(const client& c, std::string_view serviceID, const domainRequest& body) {
  auto path = servicePath(serviceID, "/domains");
  if (!path) return path.error();
  domainRow out;
  if (Error e = c.post(*path, body, out)) return e;
  return out;
}

Error verifyDomain(const client& c, std::string_view serviceID, std::string_view domainID) {
  auto path = domainPath(serviceID, domainID);
  if (!path) return path.error();
  // kNoBody sends the POST without a body, and the reply is never decoded here.
  return c.post(*path + "/verify", kNoBody);
}

Result<DomainCheck> checkDomain(const client& c, std::string_view serviceID, std::string_view domainID) {
  auto path = domainPath(serviceID, domainID);
  if (!path) return path.error();
  DomainCheck out;
  // Passing nullptr sends no body. The lambda fills out by reference from the reply body, and any
  // decode error from readDomainCheck becomes this call's error.
  if (Error e = c.decodeWith("POST", *path + "/verify", nullptr,
                             [&out](std::string_view body) { return readDomainCheck(body, out); }))
    return e;
  return out;
}

Error removeDomain(const client& c, std::string_view serviceID, std::string_view domainID) {
  auto path = domainPath(serviceID, domainID);
  if (!path) return path.error();
  return c.del(*path);
}

}  // namespace zelmor::api
