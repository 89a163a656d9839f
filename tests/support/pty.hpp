#pragma once
// Runs the real zelmor executable on a pseudo-terminal, for the behaviour that
// depends on a terminal: hidden password input, progress lines redrawn in
// place, the update notice on standard error.
//
//   PtySession s({.run = {.args = {"login", "--password"}, .api = url}});
//   ASSERT_TRUE(s.waitFor("Password: "));
//   EXPECT_FALSE(s.echoOn());
//   s.send("secret\n");
//   RunResult r = s.finish();   // r.screen: everything written to the terminal
//
// Each of standard input, output and error is either the terminal or, when
// its flag is false, what runZelmor would use (a pipe captured into
// RunResult::out / ::err; `stdinData` or /dev/null for input). The terminal is
// the child's controlling terminal, 80x24, in the kernel's default mode: echo
// on, and a "\n" written by the program shows on the screen as "\r\n".
// Every wait has a time-out, and the destructor kills a child still running,
// so a test never hangs. The time-outs tell a hang from a slow program: they
// stretch with the sanitizers' slowness, as the agent driver's do.
#include <sys/types.h>
#include <chrono>
#include <string>
#include <string_view>

#include "support/runner.hpp"

namespace zelmor::testsupport {

struct PtyOptions {
  RunOptions run;
  bool stdinTTY = true;
  bool stdoutTTY = true;
  bool stderrTTY = true;
  unsigned short cols = 80;
  unsigned short rows = 24;
};

class PtySession {
 public:
  explicit PtySession(const PtyOptions& opts);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // False when the terminal or the child could not be set up (see startError()).
  bool started() const { return pid_ > 0; }
  const std::string& startError() const { return startError_; }

  // Types `keys` on the terminal (as if from the keyboard).
  void send(std::string_view keys);
  // Reads until the screen holds `text` (true), or the child ended or the
  // time-out passed without it (false).
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the program wrote to the terminal so far.
  const std::string& screen() const { return screen_; }
  // Whether the terminal currently echoes what is typed.
  bool echoOn() const;
  // Waits for the child to end (killing it after the time-out) and returns
  // the outcome; screen, piped output and error are all in the result.
  RunResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  // One round of reading and writing, waiting at most `waitMs`.
  void pump(int waitMs);
  void reap(bool block);

  std::optional<TestHome> ownHome_;
  int master_ = -1;
  int outR_ = -1, errR_ = -1, inW_ = -1;
  std::string pendingIn_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int wstatus_ = 0;
  bool timedOut_ = false;
  std::string screen_, out_, err_;
  std::string startError_;
};

}  // namespace zelmor::testsupport
