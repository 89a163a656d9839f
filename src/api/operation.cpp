#include "api/operation.hpp"

namespace zelmor::api {

Error pollOperation(const client& c, std::string_view serviceID, std::string_view operationID,
                    const Waiter& waiter, const std::function<void(const std::string&)>& onPhase) {
  if (operationID.empty()) return {};
  auto svc = seg(serviceID);
  if (!svc) return svc.error();
  auto op = seg(operationID);
  if (!op) return op.error();
  const std::string path = "/api/services/" + *svc + "/operations/" + *op;

  const auto deadline = waiter.now() + kOperationTimeout;
  std::string lastPhase;
  for (;;) {
    // The deadline is only looked at before a request, so the last sleep may overrun it.
    if (!(waiter.now() < deadline)) return Error("operation polling timed out");
    operationResponse r;
    if (Error err = c.get(path, r)) return err;
    if (r.phase != lastPhase) {
      lastPhase = r.phase;
      if (onPhase) onPhase(r.phase);
    }
    if (r.terminal) {
      if (r.succeeded) return {};
      return Error(r.last_error.empty() ? "operation failed" : r.last_error);
    }
    waiter.sleep(kOperationPollInterval);
  }
}

}  // namespace zelmor::api
