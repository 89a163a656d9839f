/*
 * Follows a deploy in a single loop with its own deadline, kWatchTimeout after the Waiter's
 * current time. Each pass reads the builds, then the operation or the service, and the Waiter
 * sleeps kWatchPollInterval between passes. hooks.onSwitch fires at most once when the container
 * starts, and hooks.onPass fires after each pass that ends without an outcome. Any failed
 * operation or service read ends the follow at once.
 */
#include "deploy/watch.hpp"

#include <string>
#include <vector>

#include "api/operation.hpp"
#include "api/records.hpp"
#include "deploy/deploy_form.hpp"

namespace zelmor::deploy {

namespace {

Error failedWith(const std::string& message) { return Error(message.empty() ? "deploy failed" : message); }

}  // namespace

bool isStartingPhase(std::string_view phase) {
  return phase == "ready" || phase == "activating" || phase == "non_http_installed" ||
         phase == "non_http_prepared";
}

Error followDeploy(const api::client& c, std::string_view serviceID, std::string_view operationID,
                   std::string_view notedBuildID, const Waiter& waiter, const watchHooks& hooks) {
  const auto deadline = waiter.now() + kWatchTimeout;
  bool switched = false;
  auto doSwitch = [&] {
    if (switched) return;
    switched = true;
    if (hooks.onSwitch) hooks.onSwitch();
  };

  // A bad id is reported by the first request that needs it, like any request failure.
  const auto svc = api::seg(serviceID);
  // opPath becomes a path only when both ids pass api::seg. A bad id leaves the error in opPath,
  // and that error is returned the first time the operation is read.
  Result<std::string> opPath = Error();
  if (!svc) {
    opPath = svc.error();
  } else if (!operationID.empty()) {
    auto op = api::seg(operationID);
    if (op)
      opPath = "/api/services/" + *svc + "/operations/" + *op;
    else
      opPath = op.error();
  }

  for (;;) {
    // The deadline is checked at the top of each pass, so no pass starts after it; a pass already
    // under way is not cut short.
    if (!(waiter.now() < deadline)) return Error("timed out waiting for the deploy");

    if (!switched && svc) {
      std::vector<api::buildRow> builds;
      // c.get yields an empty Error on success; a failed builds read is ignored and retried on the
      // next pass.
      if (!c.get("/api/services/" + *svc + "/builds", builds) && !builds.empty() &&
          builds.front().id != notedBuildID) {
        const auto& newest = builds.front();
        if (newest.status == "ready") {
          doSwitch();
        } else if (newest.status == "failed" && operationID.empty()) {
          auto detail = getServiceDetail(c, serviceID);
          return failedWith(detail ? detail->error : "");
        }
      }
    }

    if (!operationID.empty()) {
      // This is where a bad service or operation id comes out when an operation is being followed.
      if (!opPath) return opPath.error();
      api::operationResponse op;
      // There is no retry here: any failed operation read is returned as it is.
      if (Error err = c.get(*opPath, op)) return err;
      if (isStartingPhase(op.phase)) doSwitch();
      if (op.terminal) {
        if (!op.succeeded) return failedWith(op.last_error);
        doSwitch();
        return {};
      }
    } else {
      auto detail = getServiceDetail(c, serviceID);
      // Without an operation, a bad service id or a failed read surfaces here.
      if (!detail) return detail.error();
      if (detail->status == "failed") return failedWith(detail->error);
      if (detail->status == "running") {
        doSwitch();
        return {};
      }
      if (detail->status == "starting") doSwitch();
    }

    if (hooks.onPass) hooks.onPass();
    // Both the sleep and the deadline go through the Waiter, so all time in this loop comes from
    // it.
    waiter.sleep(kWatchPollInterval);
  }
}

}  // namespace zelmor::deploy
