#pragma once
// Child processes, the running executable's path and the host name.
//
// Children are started with posix_spawnp and an argument vector, never
// through a shell, so no argument is ever interpreted.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zelmor::process {

enum class Stdio {
  kInherit,  // the program's own descriptor
  kNull,     // /dev/null
};

struct SpawnOptions {
  Stdio in = Stdio::kInherit;
  Stdio out = Stdio::kInherit;
  Stdio err = Stdio::kInherit;
  // When >= 0, the child's standard input is this descriptor instead (for
  // example an opened /dev/tty); it stays open in the parent.
  int inFd = -1;
};

struct ExitStatus {
  int code = 0;    // the exit code when the child exited
  int signal = 0;  // the signal that ended it, or 0
  bool success() const { return signal == 0 && code == 0; }
  // "exit status 3" or "signal: <description>"; empty on success.
  std::string text() const;
};

// Starts argv[0] (looked up on PATH when it has no "/") with the arguments
// argv[1..] and the program's environment; does not wait. Errors:
// `exec: "name": executable file not found in $PATH`, or `exec: "name": <reason>`.
Result<pid_t> start(const std::vector<std::string>& argv, const SpawnOptions& opts = {});
// Waits for a started child to end.
Result<ExitStatus> wait(pid_t pid);
// start, then wait; a child that does not end with status 0 gives the error
// "exit status N" (or "signal: ...").
Error run(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

// Runs argv (as `start` does) as the leader of a process group of its own and waits at most
// `limit` for the leader to end. Whatever it started still runs then is killed, whether the
// leader ended in time or not: the group, and what left the group (setsid, setpgid), which this
// process takes in as a child subreaper meanwhile. Every process beneath this one is taken as
// the run's, so the caller starts no other children until it returns. A signal that ends this
// program meanwhile ends them too (see `endListedGroups`). The leader's exit status, or nullopt
// when it did not end within `limit`.
Result<std::optional<ExitStatus>> runGroupFor(const std::vector<std::string>& argv, const SpawnOptions& opts,
                                              std::chrono::milliseconds limit);

// Async-signal-safe: kills (SIGKILL) every process group `runGroupFor` is running at the
// moment, and while it runs one, every process beneath this one; for a handler of a signal
// that ends this program.
void endListedGroups();

// The absolute path of the running executable (on Linux from /proc/self/exe,
// without the " (deleted)" mark it carries after the file was replaced).
// Symbolic links in it are not resolved further here.
Result<std::string> executablePath();

// The machine's host name, or "cli" when it is empty or cannot be read.
std::string hostname();

}  // namespace zelmor::process
