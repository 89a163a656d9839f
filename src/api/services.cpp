#include "api/services.hpp"

#include <utility>

#include "api/client_json.hpp"
#include "base/text.hpp"

namespace zelmor::api {

namespace {

constexpr std::string_view kTemplates = "services/templates";

// A POST or PUT whose reply is read into a fresh Out.
template <class Out, class Body>
Result<Out> postFor(const client& c, const Result<std::string>& path, const Body& body) {
  if (!path) return path.error();
  Out out{};
  if (Error err = c.post(*path, body, out)) return err;
  return out;
}

template <class Out>
Result<Out> getFor(const client& c, const Result<std::string>& path) {
  if (!path) return path.error();
  Out out{};
  if (Error err = c.get(*path, out)) return err;
  return out;
}

}  // namespace

Result<List<unifiedSvc>> listServices(const client& c, std::string* raw) {
  List<unifiedSvc> out;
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
  std::string mode = text::toLower(text::trimSpace(raw));
  if (mode.empty()) return {};
  if (mode != "http" && mode != "tcp" && mode != "private")
    return Error(std::string(input) + " must be one of: http, tcp, private");
  body.Expose = std::move(mode);
  return {};
}

Error setRegistryLogin(registryCredentials& out, std::string_view user, std::string_view token,
                       std::string_view missingToken) {
  std::string trimmed = text::trimSpace(user);
  if (trimmed.empty()) return {};
  if (token.empty()) return Error(std::string(missingToken));
  out.RegistryUsername = std::move(trimmed);
  out.RegistryPassword = std::string(token);
  return {};
}

bool updateServiceRequest::empty() const { return json::encode(*this).empty(); }

Error updateService(const client& c, std::string_view serviceID, const updateServiceRequest& body) {
  auto path = servicePath(serviceID);
  if (!path) return path.error();
  return c.patch(*path, body);
}

Error runServiceAction(const client& c, std::string_view serviceID, std::string_view action) {
  auto path = servicePath(serviceID, "/" + std::string(action));
  if (!path) return path.error();
  return c.post(*path, noBody);
}

Result<operationResponse> startServiceAction(const client& c, std::string_view serviceID, std::string_view action) {
  auto path = servicePath(serviceID, "/" + std::string(action));
  if (!path) return path.error();
  operationResponse out;
  if (Error err = c.post(*path, noBody, out)) return err;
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
  if (Error err = c.deleteJSON(*path, out)) return err;
  return out;
}

Result<createdService> uploadCreate(const client& c, const std::map<std::string, std::string>& fields,
                                    http::BodyReader archive) {
  createdService out;
  if (Error err = c.uploadForm("/api/services/source", fields, kSourceField, kSourceFileName, std::move(archive), &out))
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
  auto builds = getFor<std::vector<buildRow>>(c, servicePath(serviceID, "/builds"));
  if (!builds || builds->empty()) return "";
  return builds->front().ID;
}

Result<List<templateSummary>> listTemplates(const client& c) {
  return getFor<List<templateSummary>>(c, std::string("/api/services/templates"));
}

Result<templateDetailOutput> getTemplate(const client& c, std::string_view slug) {
  return getFor<templateDetailOutput>(c, objectPath(kTemplates, slug));
}

Result<deployTemplateReply> deployTemplate(const client& c, std::string_view slug, const deployTemplateRequest& body) {
  return postFor<deployTemplateReply>(c, objectPath(kTemplates, slug, "/deploy"), body);
}

Result<List<addonSummary>> listAddons(const client& c, std::string_view projectID) {
  return getFor<List<addonSummary>>(c, objectPath("projects", projectID, "/addons"));
}

Result<addonCreateOutput> createAddon(const client& c, std::string_view projectID, const createAddonRequest& body) {
  return postFor<addonCreateOutput>(c, objectPath("projects", projectID, "/addons"), body);
}

Result<quickAddonReply> addQuickAddon(const client& c, std::string_view serviceID, const quickAddonRequest& body) {
  return postFor<quickAddonReply>(c, servicePath(serviceID, "/quick-addon"), body);
}

Result<addonBindOutput> bindAddon(const client& c, std::string_view addonID, const addonBindingRequest& body) {
  return postFor<addonBindOutput>(c, objectPath("addons", addonID, "/bindings"), body);
}

Error unbindAddon(const client& c, std::string_view addonID, std::string_view serviceID) {
  auto service = pathSegment(serviceID);
  if (!service) return service.error();
  auto path = objectPath("addons", addonID, "/bindings/" + *service);
  if (!path) return path.error();
  return c.del(*path);
}

Result<addonConsoleOutput> openAddonConsole(const client& c, std::string_view addonID,
                                            const addonConsoleOutput& previous) {
  auto path = objectPath("addons", addonID, "/console");
  if (!path) return path.error();
  addonConsoleOutput out = previous;
  if (Error err = c.post(*path, noBody, out)) return err;
  return out;
}

Result<addonConsoleOutput> waitForAddonConsole(const client& c, std::string_view addonID, const Waiter& waiter,
                                               WaitObserver& observer) {
  static const Error stillStarting("the console is still starting");
  addonConsoleOutput out;
  bool paused = false;  // every attempt but the first follows a pause
  Error end = waitUntil(
      waiter, {.interval = kWaitInterval, .limit = kWaitInterval * kAddonConsolePolls},
      [&](WaitPass& pass) -> std::optional<Error> {
        if (paused) {
          if (Error stop = observer.interruption()) return stop;
          observer.polling();
        }
        paused = true;
        auto reply = openAddonConsole(limitToWait(c, pass), addonID, out);
        if (!reply) return reply.error();
        out = std::move(*reply);
        if (out.Status == "provisioning") return std::nullopt;
        return Error();
      },
      stillStarting);
  if (end.is(stillStarting)) {
    // The time ran out during the pause after the last request.
    if (Error stop = observer.interruption()) return stop;
    return out;
  }
  if (end) return end;
  return out;
}

}  // namespace zelmor::api
