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

Deadline Deadline::after(const Waiter& waiter, std::chrono::milliseconds span) {
  // The start is read before the copy is made, so that a clock with a state of its own (a
  // test's) holds the same state in both.
  const TimePoint start = waiter.now();
  const auto room = TimePoint::max() - start;
  return Deadline(waiter, span >= std::chrono::duration_cast<std::chrono::milliseconds>(room)
                              ? TimePoint::max()
                              : start + std::chrono::duration_cast<TimePoint::duration>(span));
}

std::chrono::milliseconds Deadline::left() const {
  const TimePoint t = now();
  if (!(t < at_)) return std::chrono::milliseconds(0);
  // The clock's ticks are finer than milliseconds, so any span of it fits in milliseconds.
  return std::chrono::ceil<std::chrono::milliseconds>(at_ - t);
}

std::chrono::milliseconds Deadline::readLimit(std::chrono::milliseconds own) const {
  std::chrono::milliseconds limit = std::max(kLeastRead, left());
  if (own.count() > 0) limit = std::min(limit, own);
  return limit;
}

Deadline Deadline::earlier(std::chrono::milliseconds by) const {
  using std::chrono::milliseconds;
  // How far the deadline lies above the clock's start, in milliseconds, which hold the whole
  // range of the clock's ticks without overflowing; and the most the ticks can hold.
  const milliseconds above = std::chrono::duration_cast<milliseconds>(at_.time_since_epoch()) -
                             std::chrono::duration_cast<milliseconds>(TimePoint::min().time_since_epoch());
  const milliseconds most = std::chrono::duration_cast<milliseconds>(TimePoint::duration::max());
  if (by >= std::min(above, most)) return Deadline(waiter_, TimePoint::min());
  return Deadline(waiter_, at_ - std::chrono::duration_cast<TimePoint::duration>(by));
}

Error waitUntil(const Deadline& deadline, const WaitSchedule& schedule, const TimedWaitAttempt& attempt,
                const Error& timedOut) {
  const Waiter& waiter = deadline.waiter();
  WaitPass pass{deadline, schedule.interval};
  const bool before = schedule.test == DeadlineTest::kBeforeAttempt;
  auto pause = [&] {
    waiter.sleep(schedule.pauseWithinDeadline ? std::min(pass.interval, pass.left()) : pass.interval);
  };
  for (;;) {
    if (before && deadline.passed()) return timedOut;
    if (schedule.pauseFirst) pause();
    if (std::optional<Error> outcome = attempt(pass)) return *outcome;
    if (!before) {
      const Waiter::TimePoint now = waiter.now();
      if (schedule.pauseWithinDeadline ? !(now < deadline.at()) : now > deadline.at()) return timedOut;
    }
    if (!schedule.pauseFirst) pause();
  }
}

Error waitUntil(const Deadline& deadline, const WaitSchedule& schedule, const WaitAttempt& attempt,
                const Error& timedOut) {
  return waitUntil(deadline, schedule, TimedWaitAttempt([&attempt](WaitPass&) { return attempt(); }), timedOut);
}

}  // namespace zelmor
