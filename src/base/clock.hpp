#pragma once
// Time and waiting, injectable. Every wait (on an operation, on a deploy, the agent-side
// deploy wait) reads the time and sleeps through a Waiter, so that tests can run
// a 20-minute wait of 2-second polls without sleeping at all.
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zelmor {

struct Waiter {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  // The monotonic clock and a real sleep.
  static Waiter real();
};

// What a wait shows of itself as it goes. The waits only report; the command line draws the
// report and the agent's tools keep what they need of it, so no wait knows whether a terminal
// is there. Every method does nothing by default.
class WaitObserver {
 public:
  virtual ~WaitObserver() = default;

  // What is waited for entered another phase than the one reported last (an operation's
  // "phase"; a deploy's image built and its container starting).
  virtual void phase(std::string_view name) { (void)name; }
  // The wait goes on: once for every pause between two polls.
  virtual void polling() {}
  // Asked after each pause: an error ends the wait with it (a caller that no longer wants the
  // outcome). Only waits that say so ask.
  virtual Error interruption() { return {}; }
};

// When a wait looks at its deadline. Before each attempt, a wait ends as soon as the time
// is no longer before the deadline (the first attempt then always runs); after an attempt
// that settled nothing, it ends once the time is past the deadline (so the last attempt
// may fall after it).
enum class DeadlineTest { kBeforeAttempt, kAfterAttempt };

struct WaitSchedule {
  std::chrono::milliseconds interval;  // the pause between two attempts
  std::chrono::milliseconds limit;     // the deadline is the start plus this (held at the clock's end)
  DeadlineTest test = DeadlineTest::kBeforeAttempt;
  // The first attempt comes one pause after the start instead of at once.
  bool pauseFirst = false;
  // No pause runs past the deadline: the last one is cut to the time left. Tested after an
  // attempt, the wait then ends once the time is no longer before the deadline, so that no
  // attempt starts after it.
  bool pauseWithinDeadline = false;
};

// What an attempt knows of the wait it runs in, and may change of it.
struct WaitPass {
  const Waiter* waiter;
  Waiter::TimePoint deadline;
  // The next pause; it starts as the schedule's interval, and an attempt may set another.
  std::chrono::milliseconds interval;

  // The time left until the deadline, rounded up to whole milliseconds; zero once it passed.
  std::chrono::milliseconds left() const;
};

// One attempt of a wait: no value to go on waiting, or the outcome that ends it (an empty
// Error is success).
using WaitAttempt = std::function<std::optional<Error>()>;

// An attempt that sees its wait: how long it has left (for a read that must not outlast the
// deadline) and the pause before the next attempt.
using TimedWaitAttempt = std::function<std::optional<Error>(WaitPass& pass)>;

// Runs `attempt` at once (or one pause after the start, with `pauseFirst`) and then after every
// pause until an attempt settles the outcome, which is returned, or the deadline passes, which
// returns `timedOut`. All time is read and spent through `waiter`.
Error waitUntil(const Waiter& waiter, const WaitSchedule& schedule, const WaitAttempt& attempt, const Error& timedOut);
Error waitUntil(const Waiter& waiter, const WaitSchedule& schedule, const TimedWaitAttempt& attempt,
                const Error& timedOut);

}  // namespace zelmor
