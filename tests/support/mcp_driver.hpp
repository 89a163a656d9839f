#pragma once
// A raw JSON-RPC client for the agent tool server: sends lines, reads the answers by id with
// time-outs, closes the server's input. Talks either to a spawned `zelmor mcp` (end-to-end
// tests) or to an mcp::Server serving on pipes in this process.
#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/process.hpp"

namespace zelmor::mcp {
class Server;
}

namespace zelmor::testsupport {

class McpDriver {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  struct SpawnOptions {
    std::string exe = ZELMOR_BIN;             // the program to start
    std::vector<std::string> args = {"mcp"};  // its arguments
    std::map<std::string, std::string> env;   // set over the inherited environment
    std::vector<std::string> unsetEnv;        // removed from it
    bool clearEnv = false;                    // start from an empty environment instead
    std::string cwd;                          // working directory (empty: ours)
  };

  // Starts the program with its stdin, stdout and stderr on pipes.
  static Result<std::unique_ptr<McpDriver>> spawn(const SpawnOptions& opts);
  // The environment `opts` gives the program: "NAME=value" entries, sorted by name.
  static std::vector<std::string> environment(const SpawnOptions& opts);
  // Runs server.serveFd on a thread of this process over two pipes. The server must outlive
  // the driver.
  static std::unique_ptr<McpDriver> inProcess(mcp::Server& server);

  // Closes the input, waits for the server to end (a spawned child is killed after 10 s).
  ~McpDriver();
  McpDriver(const McpDriver&) = delete;
  McpDriver& operator=(const McpDriver&) = delete;

  // One line as given (a newline is added). False once the input is closed or broken.
  bool sendLine(const std::string& line);
  bool send(const json::Value& msg);
  // Sends a request with the next numeric id (1, 2, ...) and returns that id.
  json::Value sendRequest(const std::string& method, const json::Value& params = json::Value::object());
  void notify(const std::string& method, const json::Value& params = json::Value::object());

  // The whole response message whose id equals `id`.
  Result<json::Value> waitResponse(const json::Value& id, std::chrono::milliseconds timeout = kDefaultTimeout);
  // sendRequest, then waitResponse.
  Result<json::Value> request(const std::string& method, const json::Value& params = json::Value::object(),
                              std::chrono::milliseconds timeout = kDefaultTimeout);
  // initialize with `revision`, then notifications/initialized; the response's "result".
  Result<json::Value> initialize(const std::string& revision = "2025-11-25");
  // tools/call; the response's "result" (an error response becomes an Error with its message).
  Result<json::Value> callTool(const std::string& name, const json::Value& arguments = json::Value::object(),
                               std::chrono::milliseconds timeout = kDefaultTimeout);

  // Ends the server's input (end of the conversation).
  void closeInput();
  // Waits until the server has ended and its output is read to the end. For a spawned child
  // its exit status; in process, status 0 when serve returned no error, else 1.
  Result<process::ExitStatus> waitExit(std::chrono::milliseconds timeout = kDefaultTimeout);
  // The error serve returned (in process only; valid after waitExit).
  Error serveError() const;

  // Every line the server wrote so far, and whether its output has ended.
  std::vector<std::string> lines() const;
  bool outputEnded() const;
  // Waits until at least `n` lines have arrived.
  bool waitLines(size_t n, std::chrono::milliseconds timeout = kDefaultTimeout) const;
  // What a spawned child wrote on standard error so far.
  std::string stderrText() const;

 private:
  McpDriver() = default;
  void startReaders(int outFd, int errFd);

  std::mutex sendMu_;  // apart from mu_: a write may block while the readers need mu_
  int toServer_ = -1;
  pid_t pid_ = -1;
  std::optional<process::ExitStatus> exit_;
  std::thread serveThread_;
  Error serveError_;
  bool serveDone_ = false;

  std::thread outReader_;
  std::thread errReader_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string stderr_;
  bool outEnded_ = false;
  bool errEnded_ = true;
  int64_t nextId_ = 1;
};

}  // namespace zelmor::testsupport
