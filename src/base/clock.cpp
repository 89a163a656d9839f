#include "base/clock.hpp"

#include <algorithm>
#include <thread>

namespace zelmor {

Waiter Waiter::real() {
  return Waiter{[] { return std::chrono::steady_clock::now(); },
                [](std::chrono::milliseconds d) {
                  if (d.count() > 0) std::this_thread::sleep_for(d);
                }};
}

std::chrono::milliseconds WaitPass::left() const {
  const Waiter::TimePoint now = waiter->now();
  if (!(now < deadline)) return std::chrono::milliseconds(0);
  // The clock's ticks are finer than milliseconds, so any span of it fits in milliseconds.
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

Error waitUntil(const Waiter& waiter, const WaitSchedule& schedule, const TimedWaitAttempt& attempt,
                const Error& timedOut) {
  const Waiter::TimePoint start = waiter.now();
  // now + limit, held at the clock's end instead of overflowing for absurd limits.
  const auto room = Waiter::TimePoint::max() - start;
  const Waiter::TimePoint deadline =
      schedule.limit >= std::chrono::duration_cast<std::chrono::milliseconds>(room)
          ? Waiter::TimePoint::max()
          : start + std::chrono::duration_cast<Waiter::TimePoint::duration>(schedule.limit);
  WaitPass pass{&waiter, deadline, schedule.interval};
  const bool before = schedule.test == DeadlineTest::kBeforeAttempt;
  auto pause = [&] {
    waiter.sleep(schedule.pauseWithinDeadline ? std::min(pass.interval, pass.left()) : pass.interval);
  };
  for (;;) {
    if (before && !(waiter.now() < deadline)) return timedOut;
    if (schedule.pauseFirst) pause();
    if (std::optional<Error> outcome = attempt(pass)) return *outcome;
    if (!before) {
      const Waiter::TimePoint now = waiter.now();
      if (schedule.pauseWithinDeadline ? !(now < deadline) : now > deadline) return timedOut;
    }
    if (!schedule.pauseFirst) pause();
  }
}

Error waitUntil(const Waiter& waiter, const WaitSchedule& schedule, const WaitAttempt& attempt, const Error& timedOut) {
  return waitUntil(waiter, schedule, TimedWaitAttempt([&attempt](WaitPass&) { return attempt(); }), timedOut);
}

}  // namespace zelmor
