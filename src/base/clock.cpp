#include "base/clock.hpp"

#include <thread>

namespace zelmor {

Waiter Waiter::real() {
  return Waiter{[] { return std::chrono::steady_clock::now(); },
                [](std::chrono::milliseconds d) {
                  if (d.count() > 0) std::this_thread::sleep_for(d);
                }};
}

Waiter ManualClock::waiter() {
  return Waiter{[this] { return now_; },
                [this](std::chrono::milliseconds d) {
                  sleeps.push_back(d);
                  now_ += d;
                }};
}

}  // namespace zelmor
