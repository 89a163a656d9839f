#pragma once
// An asynchronous operation of a service (start, stop, restart, delete, rollback) and the
// terminal-free wait until it ends. The command line prints the phases;
// other callers may simply wait.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

struct operationResponse {
  std::string OperationID, ID, Type, Phase, LastError;
  bool Terminal = false, Succeeded = false;
  static constexpr auto fields() {
    using S = operationResponse;
    return std::tuple{json::field("operation_id", &S::OperationID),
                      json::field("id", &S::ID),
                      json::field("type", &S::Type),
                      json::field("phase", &S::Phase),
                      json::field("last_error", &S::LastError),
                      json::field("terminal", &S::Terminal),
                      json::field("succeeded", &S::Succeeded)};
  }
};

// The wait between two reads of anything the platform works on in the background: an
// operation, a deploy, a service coming up. Every wait uses this one.
inline constexpr std::chrono::milliseconds kWaitInterval = std::chrono::seconds(2);
// The longest the command line waits for anything the platform works on (an operation, a
// deploy) before it gives up.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::minutes(20);

// The one rule for which failed reads a wait outlasts: those that say nothing of what is waited
// for, which goes on meanwhile — a read that broke down on the way (a transport error, a
// time-out among them), or a reply of 429 or 5xx. The next poll reads again. Any other failure
// would be met again and ends the wait: a 4xx, a reply that does not decode, a header block too
// large to take.
bool isPassingFailure(const Error& err);

// One read of GET /api/services/{service}/operations/{operation}. An id that
// cannot be a path segment fails before any request, with api::pathSegment's error; a request's
// error comes back unchanged. Every wait on an operation reads through this step.
Result<operationResponse> readOperation(const client& c, std::string_view serviceID, std::string_view operationID);

// Calls readOperation at once and then every kWaitInterval until the operation is terminal; the deadline
// (kWaitLimit from the start) is checked before each request, and each request is limited to the time left
// (client::withDeadline). `observer` hears of each phase that differs from the last one seen (which starts empty). An
// empty operation id succeeds without a request. A passing failure (isPassingFailure) is read again at the next poll.
// Errors: any other request error unchanged, the operation's "last_error", "operation failed", "operation polling timed
// out".
Error waitForOperation(const client& c, std::string_view serviceID, std::string_view operationID, const Waiter& waiter,
                       WaitObserver& observer);

}  // namespace zelmor::api
