/*
 * Each function builds one request's path, passes the body and the reply record to the client, and
 * returns the client's error or the record as read. The check helpers (setExpose,
 * checkNameAndImage, setRegistryLogin, checkSomethingToUpdate) only fill or judge a body and send
 * nothing, so a caller runs them before createService or updateService. Where a function checks
 * servicePath's result itself, a bad id returns that error before any request is made.
 */
#include "api/services.hpp"

#include <utility>

#include "api/client_json.hpp"
#include "base/text.hpp"

namespace zelmor::api {

Result<List<unifiedSvc>> listServices(const client& c, std::string* raw) {
  List<unifiedSvc> out;
  // An error from fetch returns before `out` is used; otherwise `out` is returned whatever `raw`
  // received.
  if (Error err = c.fetch("/api/services", out, raw)) return err;
  return out;
}

Result<serviceDetail> getServiceDetail(const client& c, std::string_view serviceID) {
  return getService<serviceDetail>(c, serviceID);
}

Result<serviceStats> getServiceStats(const client& c, std::string_view serviceID) {
  return getFor<serviceStats>(c, servicePath(serviceID, "/stats"));
}

Result<metricsOutput> getServiceMetrics(const client& c, std::string_view serviceID) {
  return getFor<metricsOutput>(c, servicePath(serviceID, "/metrics"));
}

Result<serviceSummary> createService(const client& c, const createServiceRequest& body) {
  return postFor<serviceSummary>(c, std::string("/api/services"), body);
}

Error setExpose(createServiceRequest& body, std::string_view raw, std::string_view input) {
  // Trimming and lower-casing come first, so " HTTP " becomes "http" and passes, while an empty or
  // all-space value returns no error and leaves Expose untouched.
  std::string mode = text::toLower(text::trimSpace(raw));
  if (mode.empty()) return {};
  // The message names the input as the caller gave it: input "--expose" with raw "udp" gives
  // "--expose must be one of: http, tcp, private".
  if (mode != "http" && mode != "tcp" && mode != "private")
    return Error(std::string(input) + " must be one of: http, tcp, private");
  body.Expose = std::move(mode);
  return {};
}

Error checkNameAndImage(std::string_view name, std::string_view image, Blankness judged, std::string_view message) {
  // kTrimmed counts a name of only spaces as missing, while kAsTyped counts only an empty view, so
  // name " " passes there; either missing value fails with the same message.
  const bool missing =
      judged == Blankness::kTrimmed ? text::isBlank(name) || text::isBlank(image) : name.empty() || image.empty();
  if (missing) return Error(std::string(message));
  return {};
}

Error setRegistryLogin(registryCredentials& out, std::string_view user, std::string_view token,
                       std::string_view missingToken) {
  // Only the user is trimmed; the token is checked and stored exactly as given, so a token of
  // spaces is not empty and passes.
  std::string trimmed = text::trimSpace(user);
  // A blank user leaves `out` unchanged and ignores the token, even a given one.
  if (trimmed.empty()) return {};
  if (token.empty()) return Error(std::string(missingToken));
  // Both are set only after the token check, so a failure leaves `out` as it was.
  out.RegistryUsername = std::move(trimmed);
  out.RegistryPassword = std::string(token);
  return {};
}

// This is judged on json::encode's result rather than field by field, so whatever fields() sends
// decides it, Given collections and source settings included.
bool updateServiceRequest::empty() const { return json::encode(*this).empty(); }

Error checkSomethingToUpdate(const updateServiceRequest& body, std::string_view message) {
  if (body.empty()) return Error(std::string(message));
  return {};
}

Error updateService(const client& c, std::string_view serviceID, const updateServiceRequest& body) {
  auto path = servicePath(serviceID);
  if (!path) return path.error();
  return c.patch(*path, body);
}

namespace {

// "/<action>", appended rather than written `"/" + std::string(action)`, on which g++ 12 warns
// falsely (-Wrestrict) at -O3.
std::string actionSuffix(std::string_view action) {
  std::string suffix(1, '/');
  suffix += action;
  return suffix;
}

}  // namespace

Error runServiceAction(const client& c, std::string_view serviceID, std::string_view action) {
  // Action "stop" appends "/stop" after the service's path.
  auto path = servicePath(serviceID, actionSuffix(action));
  if (!path) return path.error();
  return c.post(*path, kNoBody);
}

Result<operationResponse> startServiceAction(const client& c, std::string_view serviceID, std::string_view action) {
  auto path = servicePath(serviceID, actionSuffix(action));
  if (!path) return path.error();
  operationResponse out;
  // This is the same POST as runServiceAction, but the reply is read into `out`.
  if (Error err = c.post(*path, kNoBody, out)) return err;
  return out;
}

Error deleteService(const client& c, std::string_view serviceID) {
  auto path = servicePath(serviceID);
  if (!path) return path.error();
  return c.del(*path);
}

Result<operationResponse> startServiceDeletion(const client& c, std::string_view serviceID) {
  auto path = servicePath(serviceID);
  if (!path) return path.error();
  operationResponse out;
  // deleteJSON is used here because the reply is read into `out`.
  if (Error err = c.deleteJSON(*path, out)) return err;
  return out;
}

std::map<std::string, std::string> formFieldsOf(const CreateSourceServiceForm& form) {
  std::map<std::string, std::string> f;
  f["name"] = form.Name;
  // An absent framework becomes "auto", but a given empty string is sent as "" and is not
  // replaced.
  f["framework"] = form.Framework.value_or("auto");
  f["private"] = form.Private ? "true" : "false";
  if (form.Env) {
    json::Value env = json::Value::object();
    for (const auto& [k, v] : *form.Env) env[k] = v;  // the map is already in byte order
    // An absent env becomes the text "null" while an empty map dumps as "{}", so the two stay
    // distinguishable.
    f["env"] = json::dump(env);
  } else {
    f["env"] = "null";
  }
  // A setting given as blank, spaces only included, is left out; any other is sent exactly as
  // given, untrimmed.
  auto optional = [&f](const char* key, const std::optional<std::string>& value) {
    if (value && !text::isBlank(*value)) f[key] = *value;
  };
  // Each row supplies its platform key, so Dockerfile goes under "dockerfile_path" rather than its
  // flag name.
  for (const auto& row : kSourceSettings<std::optional<std::string>>) optional(row.platformKey, form.*row.member);
  // value_or(0) lets one test leave out an absent, zero or negative port.
  if (form.InternalPort.value_or(0) > 0) f["internal_port"] = std::to_string(*form.InternalPort);
  optional("project_id", form.ProjectID);
  return f;
}

Result<createdService> uploadCreate(const client& c, const CreateSourceServiceForm& form, http::BodyReader archive) {
  createdService out;
  // `archive` is moved in, so this call consumes it.
  if (Error err = c.uploadForm("/api/services/source", formFieldsOf(form), kSourceField, kSourceFileName,
                               std::move(archive), &out))
    return err;
  return out;
}

Result<redeployReply> uploadRedeploy(const client& c, std::string_view serviceID, http::BodyReader archive) {
  auto path = servicePath(serviceID, "/deploy/upload");
  if (!path) return path.error();
  redeployReply out;
  if (Error err = c.upload(*path, kSourceField, kSourceFileName, std::move(archive), &out)) return err;
  return out;
}

std::string newestBuildID(const client& c, std::string_view serviceID) {
  // Any failure, a bad id included, is folded into "" rather than returned.
  auto builds = getFor<std::vector<buildRow>>(c, servicePath(serviceID, "/builds"));
  if (!builds || builds->empty()) return "";
  // The first row is taken as the newest, which relies on the platform's newest-first order.
  return builds->front().ID;
}

}  // namespace zelmor::api
