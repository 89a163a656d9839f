#include "base/clock.hpp"

#include <thread>

namespace zelmor {

Waiter Waiter::real() {
  return Waiter{[] { return std::chrono::steady_clock::now(); },
                [](std::chrono::milliseconds d) {
                  if (d.count() > 0) std::this_thread::sleep_for(d);
                }};
}

Error pollUntil(const Waiter& waiter, const pollSchedule& schedule, const pollAttempt& attempt,
                const Error& timedOut) {
  const Waiter::time_point start = waiter.now();
  // now + limit, held at the clock's end instead of overflowing for absurd limits.
  const auto room = Waiter::time_point::max() - start;
  const Waiter::time_point deadline =
      schedule.limit >= std::chrono::duration_cast<std::chrono::milliseconds>(room)
          ? Waiter::time_point::max()
          : start + std::chrono::duration_cast<Waiter::time_point::duration>(schedule.limit);
  const bool before = schedule.test == deadlineTest::beforeAttempt;
  for (;;) {
    if (before && !(waiter.now() < deadline)) return timedOut;
    if (std::optional<Error> outcome = attempt()) return *outcome;
    if (!before && waiter.now() > deadline) return timedOut;
    waiter.sleep(schedule.interval);
  }
}

}  // namespace zelmor
