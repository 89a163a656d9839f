#include "base/clock.hpp"

#include <thread>

namespace zelmor {

Waiter Waiter::real() {
  return Waiter{[] { return std::chrono::steady_clock::now(); },
                [](std::chrono::milliseconds d) {
                  if (d.count() > 0) std::this_thread::sleep_for(d);
                }};
}

Error waitUntil(const Waiter& waiter, const WaitSchedule& schedule, const WaitAttempt& attempt, const Error& timedOut) {
  const Waiter::TimePoint start = waiter.now();
  // now + limit, held at the clock's end instead of overflowing for absurd limits.
  const auto room = Waiter::TimePoint::max() - start;
  const Waiter::TimePoint deadline =
      schedule.limit >= std::chrono::duration_cast<std::chrono::milliseconds>(room)
          ? Waiter::TimePoint::max()
          : start + std::chrono::duration_cast<Waiter::TimePoint::duration>(schedule.limit);
  const bool before = schedule.test == DeadlineTest::beforeAttempt;
  for (;;) {
    if (before && !(waiter.now() < deadline)) return timedOut;
    if (std::optional<Error> outcome = attempt()) return *outcome;
    if (!before && waiter.now() > deadline) return timedOut;
    waiter.sleep(schedule.interval);
  }
}

}  // namespace zelmor
