#pragma once
// A clock that only moves when something sleeps on it: for tests of waits.
//
//   ManualClock clock;
//   auto err = watchOperation(c, "s1", "op1", clock.waiter());
//   EXPECT_EQ(clock.sleeps.size(), 600u);
#include <chrono>
#include <vector>

#include "base/clock.hpp"

namespace zelmor::testsupport {

class ManualClock {
 public:
  ManualClock() : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}

  Waiter::TimePoint now() const { return now_; }
  void advance(std::chrono::milliseconds d) { now_ += d; }
  // Sleeps recorded in order; each one moved the clock on by its length.
  std::vector<std::chrono::milliseconds> sleeps;

  // A Waiter reading and advancing this clock; it must not outlive the clock.
  Waiter waiter() {
    return Waiter{[this] { return now_; },
                  [this](std::chrono::milliseconds d) {
                    sleeps.push_back(d);
                    now_ += d;
                  }};
  }

  // The same, except that the clock moves on by `jump` right after its first reading: a wait
  // that takes its deadline from that reading finds its time nearly spent at once (to check
  // what a read made late in a wait is allowed).
  Waiter waiterThatJumps(std::chrono::milliseconds jump) {
    Waiter w = waiter();
    w.now = [this, jump, first = true]() mutable {
      const Waiter::TimePoint t = now_;
      if (first) now_ += jump;
      first = false;
      return t;
    };
    return w;
  }

 private:
  Waiter::TimePoint now_;
};

}  // namespace zelmor::testsupport
