#include "api/operation.hpp"

#include <algorithm>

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

client limitToWait(const client& c, const WaitPass& pass) {
  std::chrono::milliseconds limit = std::max(kMinWaitRead, pass.left());
  if (c.timeout().count() > 0) limit = std::min(limit, c.timeout());  // 0: the client has no limit
  return c.withTimeout(limit);
}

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
      waiter, {kWaitInterval, kOperationTimeout, DeadlineTest::kBeforeAttempt},
      [&](WaitPass& pass) -> std::optional<Error> {
        auto read = readOperation(limitToWait(c, pass), serviceID, operationID);
        if (!read) {
          if (isPassingFailure(read.error())) return std::nullopt;
          return read.error();
        }
        const operationResponse& r = *read;
        if (r.Phase != lastPhase) {
          lastPhase = r.Phase;
          observer.phase(r.Phase);
        }
        if (!r.Terminal) return std::nullopt;
        if (r.Succeeded) return Error();
        return Error(r.LastError.empty() ? "operation failed" : r.LastError);
      },
      Error("operation polling timed out"));
}

}  // namespace zelmor::api
