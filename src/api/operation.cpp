#include "api/operation.hpp"

#include "api/client_json.hpp"

namespace zelmor::api {

Error readOperation(const client& c, std::string_view serviceID, std::string_view operationID, operationResponse& out) {
  auto svc = seg(serviceID);
  if (!svc) return svc.error();
  auto op = seg(operationID);
  if (!op) return op.error();
  return c.get("/api/services/" + *svc + "/operations/" + *op, out);
}

Error waitForOperation(const client& c, std::string_view serviceID, std::string_view operationID, const Waiter& waiter,
                       const std::function<void(const std::string&)>& onPhase) {
  if (operationID.empty()) return {};
  std::string lastPhase;
  return waitUntil(
      waiter, {kWaitInterval, kOperationTimeout, DeadlineTest::beforeAttempt},
      [&]() -> std::optional<Error> {
        operationResponse r;
        if (Error err = readOperation(c, serviceID, operationID, r)) return err;
        if (r.Phase != lastPhase) {
          lastPhase = r.Phase;
          if (onPhase) onPhase(r.Phase);
        }
        if (!r.Terminal) return std::nullopt;
        if (r.Succeeded) return Error();
        return Error(r.LastError.empty() ? "operation failed" : r.LastError);
      },
      Error("operation polling timed out"));
}

}  // namespace zelmor::api
