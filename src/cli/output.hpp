#pragma once
// How the command line looks while it works: the `--json` printer, progress lines that
// redraw themselves on a terminal and degrade to two plain lines in a pipe, the one-line
// information ("→ ") and success ("✓ ") printers, short duration and size formats, and the
// wait that follows an asynchronous service operation. Everything here writes to standard
// output only; the agent tool server uses none of it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "api/client.hpp"
#include "api/operation.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "cli/console.hpp"

namespace zelmor::cli {

// Prints a reply for `--json`: JSON is re-encoded with two-space indentation and sorted keys
// (numbers as doubles in shortest form), with DEL and the C1 controls written as \u007f and
// \u0080-\u009f so that no string in it can drive a terminal; anything else is written as
// it came but for its control characters (escapeControls, line feeds kept). A line feed
// follows either way. Fails only when the re-encoding fails.
Error printJSON(std::string_view raw);

// One progress line. A default-constructed step is "absent": every method does nothing.
// On a terminal the line is redrawn in place ("\r\x1b[2K"); elsewhere it prints exactly two
// lines: "→ label …" at the start and the outcome at the end, however often it is ticked.
// The step has no timer: its owner calls tick() once per pass of its poll loop.
class step {
 public:
  step() = default;

  void tick();  // on a terminal: "→ label · 12s" redrawn; otherwise nothing
  void done();  // "→ label · 12s" and a line feed; only the first end prints
  void fail();  // "→ label · failed" and a line feed; only the first end prints

  bool absent() const { return out_ == nullptr; }

  // A step writing to `out`, redrawn in place when `out` is a terminal at this moment, and
  // reading the time from `clock`; startStep uses standard output and the real clock.
  static step startOn(std::FILE* out, Waiter clock, std::string label);

 private:
  void write(const std::string& s) const;
  std::string elapsed() const;

  std::string text_;
  Waiter::TimePoint start_{};
  bool tty_ = false;
  bool ended_ = false;
  std::FILE* out_ = nullptr;
  Waiter clock_;
};

// Formats the label, notes the time and whether standard output is a terminal, and prints
// the opening of the line.
//
// The label and the lines of stepf and okf are formatted with text::formatEscaped: their
// arguments are names, URLs and file names from the platform or the user's tree, and none of
// them may move the cursor the redraw relies on or drive the terminal otherwise.
template <class... Args>
step startStep(std::string_view fmt, const Args&... args) {
  return step::startOn(stdout, Waiter::real(), text::formatEscaped(fmt, args...));
}

// "→ " + the formatted text + line feed, on standard output.
void writeInfoLine(const std::string& s);
template <class... Args>
void stepf(std::string_view fmt, const Args&... args) {
  writeInfoLine(text::formatEscaped(fmt, args...));
}
// "✓ " + the formatted text + line feed (text::okLine), on standard output.
template <class... Args>
void okf(std::string_view fmt, const Args&... args) {
  writeOut(text::okLine(fmt, args...));
}
// The same line on `out`, for a command whose standard output carries something else.
template <class... Args>
void okfTo(std::FILE* out, std::string_view fmt, const Args&... args) {
  writeTo(out, text::okLine(fmt, args...));
}

// "<1s", "59s", "1m 00s", "62m 05s" (no hours; negative durations are "<1s").
std::string fmtDur(std::chrono::nanoseconds d);
// "1023 B", "2 KB", "1.0 MB", "5.0 GB" (steps of 1024, halves to even).
std::string fmtBytes(int64_t n);

// Draws the wait for the service's operation to end (api::waitForOperation), reading it every
// api::kWaitInterval for at most api::kWaitLimit and printing "operation: <phase>" (escaped)
// whenever the phase changes. An empty operation id succeeds at once. Fails with the first
// request error that ends a wait (any but api::isPassingFailure's), the operation's
// "last_error", "operation failed", or "operation polling timed out".
Error watchOperation(const api::client& c, std::string_view serviceID, std::string_view operationID);
Error watchOperation(const api::client& c, std::string_view serviceID, std::string_view operationID,
                     const Waiter& waiter);

}  // namespace zelmor::cli
