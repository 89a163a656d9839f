/*
 * Reads one operation record and polls it until it is terminal. waitForOperation drives
 * readOperation through waitUntil, and isPassingFailure decides on each poll whether a failed read
 * is retried or ends the wait.
 */
#include "api/operation.hpp"

#include "api/client_json.hpp"
#include "base/http.hpp"

namespace zelmor::api {

Result<operationResponse> readOperation(const client& c, std::string_view serviceID, std::string_view operationID) {
  auto svc = pathSegment(serviceID);
  if (!svc) return svc.error();
  auto op = pathSegment(operationID);
  if (!op) return op.error();
  operationResponse out;
  if (Error err = c.get("/api/services/" + *svc + "/operations/" + *op, out)) return err;
  return out;
}

// Only two kinds of error count: an error in which find locates a TransportFailure, or an apiError
// with status 429 or 500–599. For example, 503 passes, while 404 or 600 does not, and an error of
// neither kind returns false.
bool isPassingFailure(const Error& err) {
  if (err.find<http::TransportFailure>()) return true;
  const auto* apiErr = err.find<apiError>();
  return apiErr && (apiErr->status == 429 || (apiErr->status >= 500 && apiErr->status <= 599));
}

Error waitForOperation(const client& c, std::string_view serviceID, std::string_view operationID, const Waiter& waiter,
                       WaitObserver& observer) {
  if (operationID.empty()) return {};
  std::string lastPhase;
  return waitUntil(
      Deadline::after(waiter, kWaitLimit), {kWaitInterval, DeadlineTest::kBeforeAttempt},
      [&](WaitPass& pass) -> std::optional<Error> {
        auto read = readOperation(c.withDeadline(pass.deadline), serviceID, operationID);
        if (!read) {
          if (isPassingFailure(read.error())) return std::nullopt;
          return read.error();
        }
        const operationResponse& r = *read;
        // lastPhase lives outside the lambda, so it persists across passes and the observer hears
        // a phase only when it changes. Because lastPhase starts empty, an empty first phase is
        // never reported.
        if (r.Phase != lastPhase) {
          lastPhase = r.Phase;
          observer.phase(r.Phase);
        }
        // nullopt keeps polling; any returned Error ends the wait with it, including the empty
        // Error() of success.
        if (!r.Terminal) return std::nullopt;
        if (r.Succeeded) return Error();
        return Error(r.LastError.empty() ? "operation failed" : r.LastError);
      },
      Error("operation polling timed out"));
}

}  // namespace zelmor::api
