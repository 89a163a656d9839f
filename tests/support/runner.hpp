#pragma once
// Runs the real zelmor executable the way a user would, in an isolated
// temporary home, and captures what it prints.
//
//   auto r = runZelmor({.args = {"whoami"}, .api = fake.url()});
//   EXPECT_EQ(r.status, 0);
//
// Each run gets HOME, XDG_CONFIG_HOME and TMPDIR inside a fresh temporary
// directory (removed afterwards) unless it is given a TestHome to share, so a
// login stored by one run is seen by the next:
//
//   TestHome home;
//   runZelmor({.args = {"login", "--token", "zlm_x"}, .api = url, .home = &home});
//   auto cfg = readWholeFile(home.configDir() / "config.json");
//
// The environment is built from scratch: PATH from this process, the three
// directories above, no_proxy/NO_PROXY for loopback, ZELMOR_CLI_BASE_URL at a
// closed local port (http://127.0.0.1:9), ZELMOR_API when `api` is
// given, then `env` (which overrides) and `unsetEnv` (which removes). Nothing
// else leaks in from the developer's shell (no ZELMOR_TOKEN, no proxies).
// Standard output and error are pipes (never a terminal); standard input is
// `stdinData` through a pipe, or /dev/null. The child has no controlling
// terminal.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/process.hpp"

namespace zelmor::testsupport {

// A temporary directory tree standing in for a user's home; removed with
// everything in it when the object goes away.
class TestHome {
 public:
  TestHome();
  ~TestHome();
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }          // HOME
  std::filesystem::path configHome() const { return root_ / "config"; }  // XDG_CONFIG_HOME
  std::filesystem::path tmp() const { return root_ / "tmp"; }            // TMPDIR
  // Where the program keeps its stored login and update-check state.
  std::filesystem::path configDir() const;
  // Creates root()/rel (with parents) and returns it: a place for a project directory.
  std::filesystem::path makeDir(const std::string& rel) const;

 private:
  std::filesystem::path root_;
};

struct RunOptions {
  std::vector<std::string> args;             // after the program's name
  std::optional<std::string> api;            // ZELMOR_API (the fake platform's URL)
  std::map<std::string, std::string> env;    // extra variables; override the defaults
  std::vector<std::string> unsetEnv;         // variables removed after all others are set
  std::optional<std::filesystem::path> cwd;  // working directory; default: the home directory
  std::optional<std::string> stdinData;      // standard input; nullopt: /dev/null
  TestHome* home = nullptr;                  // shared home; nullptr: a fresh one for this run
  // Safety net: the child is killed after this, stretched with the sanitizers' slowness.
  std::chrono::milliseconds timeout{60000};
  std::string binary = ZELMOR_BIN;
};

struct RunResult {
  std::string out;        // standard output (a pipe)
  std::string err;        // standard error (a pipe)
  int status = -1;        // exit status; -1 when the child did not exit normally
  int signal = 0;         // the signal that ended the child, or 0
  bool timedOut = false;  // killed after RunOptions::timeout
  std::string screen;     // what the program wrote to its terminal (pseudo-terminal runs only)
};

RunResult runZelmor(const RunOptions& opts);
RunResult runZelmor(std::vector<std::string> args);

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);
// Writes `content` to `path`, creating parent directories; false on failure.
bool writeWholeFile(const std::filesystem::path& path, const std::string& content);

namespace detail {

// The environment ("NAME=value" entries) a run gets.
std::vector<std::string> buildEnv(const RunOptions& opts, const TestHome& home, bool terminal);

// Everything the child needs, prepared before fork so that the child calls
// only async-signal-safe functions.
struct PreparedExec {
  std::vector<std::string> argv, envp;
  std::string cwd;
  std::vector<char*> argvPtrs, envPtrs;
};
void prepareExec(PreparedExec& p, const RunOptions& opts, const TestHome& home, bool terminal);
// In the forked child: resets signal handling, closes descriptors above 2,
// changes directory and executes; never returns (exit status 127 on failure).
[[noreturn]] void execPrepared(const PreparedExec& p);

// Descriptor chores of the runners: close and mark closed (-1), read everything available
// (false once the descriptor reached its end: end of file, or EIO on a terminal's master
// side once no process holds the terminal; on a blocking descriptor, everything up to that
// end), switch to non-blocking reads, and write all of `bytes` to a blocking descriptor
// (false when a write fails).
void closeFd(int& fd);
bool drainInto(int fd, std::string& out);
void setNonBlocking(int fd);
bool writeAll(int fd, std::string_view bytes);

// Polls for the end of the child `pid` until `deadline`: its exit status, nullopt when it is
// still running then, or the error of waitpid.
Result<std::optional<process::ExitStatus>> waitChildUntil(int pid, std::chrono::steady_clock::time_point deadline);

// Writes to standard input of a child that already exited must not kill the test.
void ignoreSigpipe();

}  // namespace detail

}  // namespace zelmor::testsupport
