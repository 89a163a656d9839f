#pragma once
// Time and waiting, injectable. Every wait (on an operation, on a deploy, the agent-side
// deploy wait) reads the time and sleeps through a Waiter, so that tests can run
// a 20-minute wait of 2-second polls without sleeping at all.
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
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

// The least time a read limited by a deadline is given, however little is left, so that a
// read made at the deadline still has time to be answered. The one floor of every wait's
// reads, of the deploy tool's upload reply and of the URL probe's attempts.
inline constexpr std::chrono::milliseconds kLeastRead = std::chrono::seconds(5);

// A moment something must be done by, with the clock it is read on. Every wait, every read
// limited to the time some wait or call has left and every probe takes one, so that one time is
// kept by everything that reads it: made once where the time starts and passed down. It keeps a
// copy of its Waiter (a real one holds no state; a test's reads and moves the test's clock).
class Deadline {
 public:
  using TimePoint = Waiter::TimePoint;

  // `span` from now on `waiter`'s clock, held at the clock's end for absurd spans.
  static Deadline after(const Waiter& waiter, std::chrono::milliseconds span);
  // `span` from now on the monotonic clock.
  static Deadline after(std::chrono::milliseconds span) { return after(Waiter::real(), span); }

  TimePoint at() const { return at_; }
  const Waiter& waiter() const { return waiter_; }
  TimePoint now() const { return waiter_.now(); }
  // Whether the time is no longer before the deadline.
  bool passed() const { return !(now() < at_); }
  // The time left until the deadline, rounded up to whole milliseconds; zero once it passed.
  std::chrono::milliseconds left() const;
  // What a read that starts now may take: the time left, never less than kLeastRead, and never
  // more than `own` (the reader's own limit; 0: none).
  std::chrono::milliseconds readLimit(std::chrono::milliseconds own = std::chrono::milliseconds(0)) const;
  // The same deadline a span earlier (a step that must leave room for another after it).
  Deadline earlier(std::chrono::milliseconds by) const;

 private:
  Deadline(Waiter waiter, TimePoint at) : waiter_(std::move(waiter)), at_(at) {}
  Waiter waiter_;
  TimePoint at_;
};

// When a wait looks at its deadline. Before each attempt, a wait ends as soon as the time
// is no longer before the deadline (so no attempt is made when it has passed at the start);
// after an attempt that settled nothing, it ends once the time is past the deadline (so the
// first attempt always runs, and the last one may fall after the deadline).
enum class DeadlineTest { kBeforeAttempt, kAfterAttempt };

struct WaitSchedule {
  std::chrono::milliseconds interval;  // the pause between two attempts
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
  Deadline deadline;
  // The next pause; it starts as the schedule's interval, and an attempt may set another.
  std::chrono::milliseconds interval;

  // The time left until the deadline, rounded up to whole milliseconds; zero once it passed.
  std::chrono::milliseconds left() const { return deadline.left(); }
};

// One attempt of a wait: no value to go on waiting, or the outcome that ends it (an empty
// Error is success).
using WaitAttempt = std::function<std::optional<Error>()>;

// An attempt that sees its wait: how long it has left (for a read that must not outlast the
// deadline) and the pause before the next attempt.
using TimedWaitAttempt = std::function<std::optional<Error>(WaitPass& pass)>;

// Runs `attempt` at once (or one pause after the start, with `pauseFirst`) and then after every
// pause until an attempt settles the outcome, which is returned, or `deadline` passes, which
// returns `timedOut`. All time is read and spent through the deadline's Waiter.
Error waitUntil(const Deadline& deadline, const WaitSchedule& schedule, const WaitAttempt& attempt,
                const Error& timedOut);
Error waitUntil(const Deadline& deadline, const WaitSchedule& schedule, const TimedWaitAttempt& attempt,
                const Error& timedOut);

}  // namespace zelmor
