/*
 * Maps each add-on request to a path of escaped id segments and one client call, and returns the
 * decoded reply or the first error unchanged. Only waitForAddonConsole loops: it runs
 * openAddonConsole inside waitUntil and feeds each reply back in as the record the next one is
 * read over, consulting the observer between attempts.
 */
#include "api/addons.hpp"

#include "api/client_json.hpp"
#include "base/text.hpp"

namespace zelmor::api {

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
  // The service id is escaped before objectPath handles the add-on id, so when both are invalid
  // the service id's error is the one returned.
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
  // Decoding into a copy of previous lets keys this reply lacks keep their earlier values, for
  // example a URL given by an earlier reply.
  addonConsoleOutput out = previous;
  if (Error err = c.post(*path, kNoBody, out)) return err;
  return out;
}

Result<addonConsoleOutput> waitForAddonConsole(const client& c, std::string_view addonID, const Waiter& waiter,
                                               WaitObserver& observer) {
  // waitUntil returns this error when the deadline passes, and end.is checks for it afterwards to
  // tell a timeout from a failed request.
  static const Error stillStarting("the console is still starting");
  addonConsoleOutput out;
  bool paused = false;  // every attempt but the first follows a pause
  Error end = waitUntil(
      Deadline::after(waiter, kWaitInterval * kAddonConsolePolls), {.interval = kWaitInterval},
      [&](WaitPass& pass) -> std::optional<Error> {
        if (paused) {
          if (Error stop = observer.interruption()) return stop;
          observer.polling();
        }
        paused = true;
        auto reply = openAddonConsole(c.withDeadline(pass.deadline), addonID, out);
        if (!reply) return reply.error();
        out = std::move(*reply);
        // nullopt asks for another pass after the interval; an empty Error ends the wait with
        // success, whatever the other status is.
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
