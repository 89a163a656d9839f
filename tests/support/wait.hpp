#pragma once
// The only place a test lets time pass. A test waits for something to happen (`waitFor`), never
// for a fixed time that a loaded machine may overrun; a peer that must be slow on purpose (a
// reader that drains a pipe little by little, a server that drips its reply) says so with
// `pace`. scripts/check-test-sleeps.sh keeps every other sleep out of tests/.
#include <chrono>
#include <thread>

namespace zelmor::testsupport {

// Lets `pause` pass: the deliberate slowness of a test's own peer, not a wait for an outcome.
inline void pace(std::chrono::steady_clock::duration pause) { std::this_thread::sleep_for(pause); }

// Checks `done` until it holds or `limit` has passed; returns its last answer, so a caller
// asserts on it and a condition never reached fails the test instead of hanging it.
template <class Done>
bool waitFor(Done&& done, std::chrono::steady_clock::duration limit = std::chrono::seconds(10),
             std::chrono::steady_clock::duration every = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    pace(every);
  }
}

}  // namespace zelmor::testsupport
