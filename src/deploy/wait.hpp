#pragma once
// Waiting for a deploy after its upload. The command line's wait reads the builds until a
// new image is ready, then the upload's operation (or, when the platform named none, the
// service itself) until the service runs or the deploy fails; the agent's deploy waits on
// the service's status alone. The waits only report, through a WaitObserver; whoever calls
// them draws the progress around them (cli::watchDeploy).
#include <chrono>
#include <string_view>

#include "api/client.hpp"
#include "api/operation.hpp"
#include "api/services.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "deploy/run.hpp"

namespace zelmor::deploy {

// The service's status view, which the deploy waits read by these names.
using api::getServiceDetail;
using api::serviceDetail;

// The phase waitForDeploy reports once the image is built and the container is being
// started: at most once per wait, and always before a successful return.
inline constexpr std::string_view kContainerStarting = "starting container";

// Reads at once and then every api::kWaitInterval until `until` (the command line's is
// api::kWaitLimit from the wait's start; it is tested at the start of each pass). `upload.notedBuildID` is the
// service's newest build before the upload ("" for a new service): only a different first build counts as new.
// `observer` hears of kContainerStarting and of each pass that ended without an outcome (polling,
// before the pause that follows).
// No error when the service came up. Errors: "timed out waiting for the deploy"; an
// operation or service request's error unchanged; the operation's "last_error" or the
// service's "error"; "deploy failed" when those are empty. A failed builds request is
// ignored, and so is an operation or service read that fails on the way (a transport
// error), with 429 or with a 5xx status: the next pass reads again. Each read is limited to
// the time the wait has left (client::withDeadline), so a read that hangs ends by the deadline.
Error waitForDeploy(const api::client& c, const DeployUpload& upload, const Deadline& until, WaitObserver& observer);

// True for the operation phases that mean the image is built and the container is being
// started: "ready", "activating", "non_http_installed", "non_http_prepared".
bool isStartingPhase(std::string_view phase);

// ---- the wait on the service's status ------------------------------------------------------
//
// The agent's deploy does not wait on the builds and the operation: it reads the service's
// own status until it settles, for a length the agent may choose.

// The error the wait returns when its time runs out. Recognised with Error::is, never by its
// text, which does not reach the agent.
const Error& errStillProvisioning();

struct ServiceWait {
  serviceDetail last;  // the last record read; empty when none was
  bool read = false;   // whether any read succeeded
  Error error;         // none: the service is running
};

// Reads GET /api/services/{id} at once and then every api::kWaitInterval until the service is
// "running" (no error), "failed" ("service failed: <its error>", or "service failed"), a read
// fails (that read's error, with the record read before it), or `until` has come after a read
// that found it in progress (errStillProvisioning). The last
// pause is cut to the time left, so the last read is made at the deadline and none after it;
// the first is made at once, whatever `length`. A read that fails on the way (a transport
// error), with 429 or with a 5xx status counts as one that found it in progress. Each read is
// limited to the time left (client::withDeadline): a read that never answers ends soon after
// the deadline, and with it the wait.
ServiceWait waitForServiceTimeout(const api::client& c, std::string_view serviceID, const Deadline& until);

}  // namespace zelmor::deploy
