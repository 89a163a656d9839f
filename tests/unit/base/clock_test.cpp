// The one loop every wait goes through: where the deadline is looked at, how many
// attempts and pauses each kind of wait makes, and limits too large to add to the clock.
#include "base/clock.hpp"
#include "support/manual_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace zelmor {
namespace {

using testsupport::ManualClock;

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// What a deadline tells as its clock moves: the time left (rounded up, never below zero), whether
// it passed (the deadline itself counts as passed), the same deadline brought forward, and what a
// read may take (the floor, and the reader's own limit).
TEST(Deadline, TimeLeftPassedAndReadLimits) {
  struct Case {
    const char* name;
    Millis span, moved, earlier;
    Millis wantLeft;
    bool wantPassed;
    Millis own, wantRead;
  } cases[] = {
      {"at the start", 30s, 0s, 0s, 30s, false, 0s, 30s},
      {"a hair before", 5s, 4999ms, 0s, 1ms, false, 0s, kLeastRead},
      {"at the deadline", 5s, 5s, 0s, 0s, true, 0s, kLeastRead},
      {"after it", 5s, 1min, 0s, 0s, true, 2s, 2s},
      {"brought forward", 9s, 4s, 4s, 1s, false, 0s, kLeastRead},
      {"brought forward past the start", 3s, 0s, 4s, 0s, true, 0s, kLeastRead},
      {"a span in the past", -3s, 0s, 0s, 0s, true, 0s, kLeastRead},
      {"the reader's own limit is stricter", 1h, 0s, 0s, 1h, false, 10min, 10min},
      {"beyond the clock's end", Millis::max(), 1h, Millis::max(), 0s, true, 0s, kLeastRead},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ManualClock clock;
    const Deadline d = Deadline::after(clock.waiter(), tc.span).earlier(tc.earlier);
    clock.advance(tc.moved);
    EXPECT_EQ(d.left(), tc.wantLeft);
    EXPECT_EQ(d.passed(), tc.wantPassed);
    EXPECT_EQ(d.readLimit(tc.own), tc.wantRead);
  }
}

TEST(WaitUntil, AttemptsPausesAndTheDeadline) {
  const Error timedOut("timed out");
  struct Case {
    const char* name;
    DeadlineTest test;
    Millis limit;
    int settlesOn;  // the attempt that ends the wait; 0: none does
    int wantAttempts;
    bool wantTimedOut;
  } cases[] = {
      {"settled at once", DeadlineTest::kBeforeAttempt, 20min, 1, 1, false},
      {"settled on the third", DeadlineTest::kBeforeAttempt, 20min, 3, 3, false},
      // Attempts at 0, 2 .. 1198 s; at 1200 s the time is no longer before the deadline.
      {"before: never settles", DeadlineTest::kBeforeAttempt, 20min, 0, 600, true},
      // Attempts at 0 and 2 s; after the second the time is past the one-second deadline.
      {"after: one second", DeadlineTest::kAfterAttempt, 1s, 0, 2, true},
      // An attempt exactly at the deadline is not past it: 0, 2 .. 180, 182.
      {"after: at the deadline goes on", DeadlineTest::kAfterAttempt, 180s, 0, 92, true},
      {"after: settled before the end", DeadlineTest::kAfterAttempt, 180s, 5, 5, false},
      {"before: no time, no attempt", DeadlineTest::kBeforeAttempt, 0ms, 0, 0, true},
      // The deadline is the start itself, which the first attempt is not past.
      {"after: no time, two attempts", DeadlineTest::kAfterAttempt, 0ms, 0, 2, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ManualClock clock;
    int attempts = 0;
    Error got = waitUntil(
        Deadline::after(clock.waiter(), tc.limit), {2s, tc.test},
        [&]() -> std::optional<Error> {
          ++attempts;
          if (attempts == tc.settlesOn) return Error();
          return std::nullopt;
        },
        timedOut);
    EXPECT_EQ(attempts, tc.wantAttempts);
    EXPECT_EQ(got.is(timedOut), tc.wantTimedOut);
    if (!tc.wantTimedOut) {
      EXPECT_FALSE(got) << got.message();
    }
    // A pause follows every attempt but the last one of a settled wait.
    const size_t pauses =
        tc.wantTimedOut && tc.test == DeadlineTest::kBeforeAttempt ? tc.wantAttempts : tc.wantAttempts - 1;
    EXPECT_EQ(clock.sleeps, std::vector<Millis>(tc.wantAttempts > 0 ? pauses : 0, 2s));
  }
}

TEST(WaitUntil, AnAttemptsErrorEndsTheWaitUnchanged) {
  ManualClock clock;
  const Error boom("boom");
  int attempts = 0;
  Error got = waitUntil(
      Deadline::after(clock.waiter(), 20min), {2s},
      [&]() -> std::optional<Error> { return ++attempts == 2 ? std::optional<Error>(boom) : std::nullopt; },
      Error("timed out"));
  EXPECT_TRUE(got.is(boom));
  EXPECT_EQ(attempts, 2);
}

TEST(WaitUntil, LimitsBeyondTheClockWaitOn) {
  ManualClock clock;
  clock.advance(std::chrono::hours(24 * 365 * 200));  // far from the clock's start
  int attempts = 0;
  Error got = waitUntil(
      Deadline::after(clock.waiter(), Millis::max()), {2s, DeadlineTest::kAfterAttempt},
      [&]() -> std::optional<Error> { return ++attempts == 50 ? std::optional<Error>(Error()) : std::nullopt; },
      Error("timed out"));
  EXPECT_FALSE(got) << got.message();
  EXPECT_EQ(attempts, 50);
}

// A wait whose attempts see it: when each attempt runs and how much time it is told is left,
// with the first attempt after a pause or not, and the last pause cut to the deadline or not.
TEST(WaitUntil, PausedStartsAndPausesCutAtTheDeadline) {
  struct Case {
    const char* name;
    bool pauseFirst, pauseWithinDeadline;
    std::vector<Millis> wantAt, wantLeft, wantSleeps;
  } cases[] = {
      {"at once", false, false, {0s, 5s, 10s}, {12s, 7s, 2s}, {5s, 5s, 5s}},
      // The deadline is looked at before the pause, so the last attempt comes after it.
      {"paused start", true, false, {5s, 10s, 15s}, {7s, 2s, 0s}, {5s, 5s, 5s}},
      {"paused start, cut pause", true, true, {5s, 10s, 12s}, {7s, 2s, 0s}, {5s, 5s, 2s}},
      {"at once, cut pause", false, true, {0s, 5s, 10s}, {12s, 7s, 2s}, {5s, 5s, 2s}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ManualClock clock;
    const auto start = clock.now();
    std::vector<Millis> at, left;
    const Error timedOut("timed out");
    Error got = waitUntil(Deadline::after(clock.waiter(), 12s),
                          {.interval = 5s,
                           .test = DeadlineTest::kBeforeAttempt,
                           .pauseFirst = tc.pauseFirst,
                           .pauseWithinDeadline = tc.pauseWithinDeadline},
                          TimedWaitAttempt([&](WaitPass& pass) -> std::optional<Error> {
                            at.push_back(std::chrono::duration_cast<Millis>(clock.now() - start));
                            left.push_back(pass.left());
                            return std::nullopt;
                          }),
                          timedOut);
    EXPECT_TRUE(got.is(timedOut)) << got.message();
    EXPECT_EQ(at, tc.wantAt);
    EXPECT_EQ(left, tc.wantLeft);
    EXPECT_EQ(clock.sleeps, tc.wantSleeps);
  }
}

// An attempt may ask for another pause (a server that says how often to ask); it holds for the
// pauses after it until an attempt changes it again.
TEST(WaitUntil, AnAttemptSetsThePausesAfterIt) {
  ManualClock clock;
  int attempts = 0;
  Error got = waitUntil(Deadline::after(clock.waiter(), 1min), {2s},
                        TimedWaitAttempt([&](WaitPass& pass) -> std::optional<Error> {
                          ++attempts;
                          if (attempts == 1) pass.interval = 7s;
                          if (attempts == 3) pass.interval = 1s;
                          if (attempts == 5) return Error();
                          return std::nullopt;
                        }),
                        Error("timed out"));
  EXPECT_FALSE(got) << got.message();
  EXPECT_EQ(clock.sleeps, (std::vector<Millis>{7s, 7s, 1s, 1s}));
}

}  // namespace
}  // namespace zelmor
