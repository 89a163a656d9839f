#pragma once
// Time and waiting, injectable. Every poll loop (operation waits, the deploy watcher, the
// agent-side deploy wait) reads the time and sleeps through a Waiter, so that tests can run
// a 20-minute wait of 2-second polls without sleeping at all.
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.hpp"

namespace zelmor {

struct Waiter {
  using time_point = std::chrono::steady_clock::time_point;
  std::function<time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  // The monotonic clock and a real sleep.
  static Waiter real();
};

// When a poll looks at its deadline. Before each attempt, a wait ends as soon as the time
// is no longer before the deadline (the first attempt then always runs); after an attempt
// that settled nothing, it ends once the time is past the deadline (so the last attempt
// may fall after it).
enum class deadlineTest { beforeAttempt, afterAttempt };

struct pollSchedule {
  std::chrono::milliseconds interval;  // the pause between two attempts
  std::chrono::milliseconds limit;     // the deadline is the start plus this (held at the clock's end)
  deadlineTest test = deadlineTest::beforeAttempt;
};

// One attempt of a poll: no value to go on polling, or the outcome that ends it (an empty
// Error is success).
using pollAttempt = std::function<std::optional<Error>()>;

// Runs `attempt` at once and then after every `interval` until an attempt settles the
// outcome, which is returned, or the deadline passes, which returns `timedOut`. All time is
// read and spent through `waiter`.
Error pollUntil(const Waiter& waiter, const pollSchedule& schedule, const pollAttempt& attempt,
                const Error& timedOut);

// A clock that only moves when something sleeps on it: for tests of poll loops.
//
//   ManualClock clock;
//   auto err = waitForOperation(c, "s1", "op1", clock.waiter());
//   EXPECT_EQ(clock.sleeps.size(), 600u);
class ManualClock {
 public:
  ManualClock() : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}

  Waiter::time_point now() const { return now_; }
  void advance(std::chrono::milliseconds d) { now_ += d; }
  // Sleeps recorded in order; each one moved the clock on by its length.
  std::vector<std::chrono::milliseconds> sleeps;

  // A Waiter reading and advancing this clock; it must not outlive the clock.
  Waiter waiter();

 private:
  Waiter::time_point now_;
};

}  // namespace zelmor
