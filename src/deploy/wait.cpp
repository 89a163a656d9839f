/*
 * Polls the platform after an upload until the deploy or the service settles, handing a per-pass
 * lambda to waitUntil. Each pass returns nullopt to keep waiting, an empty Error for success, or a
 * filled Error to stop. waitForDeploy reads the newest build until it differs from notedBuildID
 * and is ready, then follows the operation or, when there is none, the service detail. A local
 * switched flag makes sure kContainerStarting is reported only once. waitForServiceTimeout reads
 * only the service detail and keeps the last record in the ServiceWait it returns.
 */
#include "deploy/wait.hpp"

#include <string>
#include <vector>

#include "api/builds.hpp"
#include "api/operation.hpp"
#include "api/records.hpp"

namespace zelmor::deploy {

namespace {

// A platform message can be empty, and an error with no text would tell nothing, so "deploy
// failed" is used in that case.
Error failedWith(const std::string& message) { return Error(message.empty() ? "deploy failed" : message); }

}  // namespace

bool isStartingPhase(std::string_view phase) {
  return phase == "ready" || phase == "activating" || phase == "non_http_installed" || phase == "non_http_prepared";
}

Error waitForDeploy(const api::client& c, const DeployUpload& upload, const Deadline& until, WaitObserver& observer) {
  const std::string_view serviceID = upload.serviceID;
  const std::string_view operationID = upload.operationID;
  const std::string_view notedBuildID = upload.notedBuildID;
  bool switched = false;
  // The switched guard means the observer hears kContainerStarting at most once, however many
  // signals arrive: a ready build, a starting phase, a running service or a terminal success.
  auto doSwitch = [&] {
    if (switched) return;
    switched = true;
    observer.phase(kContainerStarting);
  };

  // One pass: the builds until the switch, then the operation or the service. A bad id is
  // reported by the first request that needs it, like any request failure.
  // Every read is limited to the time the wait has left when it starts.
  auto pass = [&](WaitPass& within) -> std::optional<Error> {
    // Builds are only read before the switch, because once the image is ready they add nothing.
    if (!switched) {
      auto listed = api::listBuilds(c.withDeadline(within.deadline), serviceID);
      // A failed list is skipped without a word. The first row must differ from the build noted
      // before the upload: with noted "b7" and first row "b7", the new build has not appeared yet.
      if (listed && *listed && !(*listed)->empty() && (*listed)->front().ID != notedBuildID) {
        const auto& newest = (*listed)->front();
        if (newest.Status == "ready") {
          doSwitch();
        } else if (newest.Status == "failed" && operationID.empty()) {
          auto detail = getServiceDetail(c.withDeadline(within.deadline), serviceID);
          return failedWith(detail ? detail->Error : "");
        }
      }
    }

    if (!operationID.empty()) {
      auto op = api::readOperation(c.withDeadline(within.deadline), serviceID, operationID);
      if (!op) {
        // A failure that isPassingFailure accepts falls through, so the next pass reads again.
        if (!api::isPassingFailure(op.error())) return op.error();
      } else {
        if (isStartingPhase(op->Phase)) doSwitch();
        if (op->Terminal) {
          if (!op->Succeeded) return failedWith(op->LastError);
          // The switch is reported before returning, so a successful wait has always announced the
          // container start.
          doSwitch();
          return Error();
        }
      }
    } else {
      auto detail = getServiceDetail(c.withDeadline(within.deadline), serviceID);
      if (!detail) {
        if (!api::isPassingFailure(detail.error())) return detail.error();
      } else {
        if (detail->Status == api::kServiceFailed) return failedWith(detail->Error);
        if (detail->Status == api::kServiceRunning) {
          doSwitch();
          return Error();
        }
        // Starting only marks the switch; reading goes on until the status is running or failed.
        if (detail->Status == api::kServiceStarting) doSwitch();
      }
    }

    // Reached only by a pass without an outcome; the pause to the next pass follows.
    observer.polling();
    return std::nullopt;
  };
  // With kBeforeAttempt the deadline is tested at the start of each pass, so no read begins after
  // it.
  return waitUntil(until, {api::kWaitInterval, DeadlineTest::kBeforeAttempt}, pass,
                   Error("timed out waiting for the deploy"));
}

const Error& errStillProvisioning() {
  // One static instance is built on the first call and the same reference is returned each time.
  static const Error err("service is still provisioning");
  return err;
}

ServiceWait waitForServiceTimeout(const api::client& c, std::string_view serviceID, const Deadline& until) {
  ServiceWait w;
  // Testing after each attempt makes the first read happen at once. pauseWithinDeadline shortens
  // the last pause so that the final read lands at the deadline.
  w.error = waitUntil(
      until, {.interval = api::kWaitInterval, .test = DeadlineTest::kAfterAttempt, .pauseWithinDeadline = true},
      [&](WaitPass& within) -> std::optional<Error> {
        auto d = getServiceDetail(c.withDeadline(within.deadline), serviceID);
        if (!d) {
          // A passing failure counts as still in progress, and w.last keeps the record from the
          // previous read.
          if (api::isPassingFailure(d.error())) return std::nullopt;
          return d.error();
        }
        // The record is stored before the status checks, so the caller gets it even when the wait
        // ends in failure.
        w.last = std::move(*d);
        w.read = true;
        if (w.last.Status == api::kServiceFailed)
          return Error(w.last.Error.empty() ? "service failed" : "service failed: " + w.last.Error);
        if (w.last.Status == api::kServiceRunning) return Error();
        return std::nullopt;
      },
      errStillProvisioning());
  return w;
}

}  // namespace zelmor::deploy
