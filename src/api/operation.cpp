#include "api/operation.hpp"

namespace zelmor::api {

Error pollOperation(const client& c, std::string_view serviceID, std::string_view operationID, const Waiter& waiter,
                    const std::function<void(const std::string&)>& onPhase) {
  if (operationID.empty()) return {};
  auto svc = seg(serviceID);
  if (!svc) return svc.error();
  auto op = seg(operationID);
  if (!op) return op.error();
  const std::string path = "/api/services/" + *svc + "/operations/" + *op;

  std::string lastPhase;
  return pollUntil(
      waiter, {kOperationPollInterval, kOperationTimeout, DeadlineTest::beforeAttempt},
      [&]() -> std::optional<Error> {
        operationResponse r;
        if (Error err = c.get(path, r)) return err;
        if (r.phase != lastPhase) {
          lastPhase = r.phase;
          if (onPhase) onPhase(r.phase);
        }
        if (!r.terminal) return std::nullopt;
        if (r.succeeded) return Error();
        return Error(r.last_error.empty() ? "operation failed" : r.last_error);
      },
      Error("operation polling timed out"));
}

}  // namespace zelmor::api
