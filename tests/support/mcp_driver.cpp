/*
 * Starts a program with its standard streams on pipes and speaks line-delimited JSON-RPC to it.
 * spawn builds the environment and argv, wires the pipes and starts reader threads that gather
 * stdout lines and stderr text under mu_, signalling cv_ as data arrives and as each stream ends.
 * Senders write through toServer_ under sendMu_; waitResponse scans the gathered lines for a
 * matching id, and waitExit waits for the child, or an in-process serve, and then for its output
 * to end.
 */
#include "support/mcp_driver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "base/json.hpp"
#include "support/runner.hpp"

extern char** environ;

namespace zelmor::testsupport {

namespace {

// Retries on EINTR, stops at end of file or any other error, and closes fd in every case, so the
// caller hands over ownership.
void readAll(int fd, const std::function<void(const char*, size_t)>& sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
}

}  // namespace

// A map keeps names unique and sorted; removals run before overrides, so a name in both unsetEnv
// and env ends with env's value. Entries without "=" are dropped.
std::vector<std::string> McpDriver::environment(const SpawnOptions& opts) {
  std::map<std::string, std::string> env;
  if (!opts.clearEnv) {
    for (char** e = environ; e && *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& k : opts.unsetEnv) env.erase(k);
  for (const auto& [k, v] : opts.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// SIGPIPE is ignored for the whole process, so writing to a child that has exited makes sendLine
// return false instead of ending the test.
Result<std::unique_ptr<McpDriver>> McpDriver::spawn(const SpawnOptions& opts) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every original pipe end out of the child; only the dup2 copies on 0, 1 and 2
  // survive exec.
  if (::pipe2(in, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));

  std::vector<std::string> envStrings = environment(opts);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvStrings{opts.exe};
  argvStrings.insert(argvStrings.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  pid_t pid = -1;
  // posix_spawn does not search PATH, so exe must be a path.
  int rc = posix_spawn(&pid, opts.exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are already closed here, so the readers see end of file once the child's
  // copies close; on failure the parent's ends are closed too.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return Error("spawn " + opts.exe + ": " + std::strerror(rc));
  }
  std::unique_ptr<McpDriver> d(new McpDriver());
  d->pid_ = pid;
  d->toServer_ = in[1];
  // errEnded_ starts true for drivers without a stderr pipe; a spawned child has one, so waitExit
  // waits for its reader.
  d->errEnded_ = false;
  d->startReaders(out[0], err[0]);
  return d;
}

void McpDriver::startReaders(int outFd, int errFd) {
  outReader_ = std::thread([this, outFd] {
    std::string partial;
    // An unfinished line waits in partial: chunks "a\nb" then "c\n" give lines "a" and "bc".
    // Waiters wake only when a whole line arrived.
    readAll(outFd, [&](const char* p, size_t n) {
      partial.append(p, n);
      std::vector<std::string> got;
      size_t start = 0;
      for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1)
        got.push_back(partial.substr(start, nl - start));
      partial.erase(0, start);
      if (got.empty()) return;
      std::lock_guard<std::mutex> lock(mu_);
      for (auto& l : got) lines_.push_back(std::move(l));
      cv_.notify_all();
    });
    std::lock_guard<std::mutex> lock(mu_);
    if (!partial.empty()) lines_.push_back(partial);  // a line cut short stays visible to tests
    outEnded_ = true;
    cv_.notify_all();
  });
  if (errFd >= 0) {
    errReader_ = std::thread([this, errFd] {
      readAll(errFd, [&](const char* p, size_t n) {
        std::lock_guard<std::mutex> lock(mu_);
        stderr_.append(p, n);
      });
      std::lock_guard<std::mutex> lock(mu_);
      errEnded_ = true;
      cv_.notify_all();
    });
  }
}

// Closing input first gives the server end of input to exit on; past the wait it is killed and
// reaped. Threads are joined last, once their streams end.
McpDriver::~McpDriver() {
  closeInput();
  if (pid_ > 0 && !exit_) {
    if (!waitExit(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (serveThread_.joinable()) serveThread_.join();
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

bool McpDriver::sendLine(const std::string& line) {
  std::string s = line + "\n";
  // sendMu_ keeps concurrent lines from interleaving; once input is closed the result is false
  // with nothing written.
  std::lock_guard<std::mutex> lock(sendMu_);
  return toServer_ >= 0 && detail::writeAll(toServer_, s);
}

bool McpDriver::send(const json::Value& msg) { return sendLine(json::dump(msg)); }

// Taken under mu_ so concurrent requests get distinct ids; returned even when the send fails.
json::Value McpDriver::sendRequest(const std::string& method, const json::Value& params) {
  json::Value id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = nextId_++;
  }
  json::Value msg = json::Value::object();
  msg["jsonrpc"] = "2.0";
  msg["id"] = id;
  msg["method"] = method;
  msg["params"] = params;
  send(msg);
  return id;
}

void McpDriver::notify(const std::string& method, const json::Value& params) {
  json::Value msg = json::Value::object();
  msg["jsonrpc"] = "2.0";
  msg["method"] = method;
  msg["params"] = params;
  send(msg);
}

// seen survives wakeups, so each line is parsed once; a line with the id but no result or error is
// skipped. End of output counts only after every line is scanned, and a timeout gives up only if
// no new line came.
Result<json::Value> McpDriver::waitResponse(const json::Value& id, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout * ZELMOR_TEST_SLOWDOWN;
  std::unique_lock<std::mutex> lock(mu_);
  size_t seen = 0;
  for (;;) {
    for (; seen < lines_.size(); ++seen) {
      auto v = json::parse(lines_[seen]);
      if (!v || !v->is_object()) continue;
      auto it = v->find("id");
      if (it == v->end() || *it != id) continue;
      if (v->contains("result") || v->contains("error")) return *v;
    }
    if (outEnded_) return Error("server output ended before the answer to id " + json::dump(id));
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && seen == lines_.size())
      return Error("timed out waiting for the answer to id " + json::dump(id));
  }
}

Result<json::Value> McpDriver::request(const std::string& method, const json::Value& params,
                                       std::chrono::milliseconds timeout) {
  return waitResponse(sendRequest(method, params), timeout);
}

Result<json::Value> McpDriver::initialize(const std::string& revision) {
  json::Value params = json::Value::object();
  params["protocolVersion"] = revision;
  params["capabilities"] = json::Value::object();
  params["clientInfo"] = json::Value{{"name", "zelmor-test"}, {"version", "0"}};
  auto r = request("initialize", params);
  if (!r) return r.error();
  // An error response becomes an Error holding the whole message, and notifications/initialized
  // goes only after a result.
  if (!r->contains("result")) return Error("initialize failed: " + json::dump(*r));
  notify("notifications/initialized");
  return (*r)["result"];
}

Result<json::Value> McpDriver::callTool(const std::string& name, const json::Value& arguments,
                                        std::chrono::milliseconds timeout) {
  json::Value params = json::Value::object();
  params["name"] = name;
  params["arguments"] = arguments;
  auto r = request("tools/call", params, timeout);
  if (!r) return r.error();
  // Uses the message text when error is an object with a string message, else the error dumped as
  // JSON.
  if (auto e = r->find("error"); e != r->end()) {
    std::string msg = e->is_object() && e->contains("message") && (*e)["message"].is_string()
                          ? (*e)["message"].get<std::string>()
                          : json::dump(*e);
    return Error(msg);
  }
  return (*r)["result"];
}

void McpDriver::closeInput() {
  std::lock_guard<std::mutex> lock(sendMu_);
  if (toServer_ >= 0) {
    ::close(toServer_);
    toServer_ = -1;
  }
}

// A child's status is cached in exit_, so a later call only waits for the readers; with no child
// it waits for serve and stdout, and reports code 1 when serveError_ tests true.
Result<process::ExitStatus> McpDriver::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout * ZELMOR_TEST_SLOWDOWN;
  if (pid_ > 0) {
    if (!exit_) {
      auto st = detail::waitChildUntil(pid_, deadline);
      if (!st) return st.error();
      if (!*st) return Error("timed out waiting for the server to exit");
      exit_ = **st;
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_until(lock, deadline, [&] { return outEnded_ && errEnded_; }))
      return Error("timed out waiting for the server's output to end");
    return *exit_;
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_until(lock, deadline, [&] { return serveDone_ && outEnded_; }))
    return Error("timed out waiting for serve to return");
  process::ExitStatus es;
  es.code = serveError_ ? 1 : 0;
  return es;
}

Error McpDriver::serveError() const {
  std::lock_guard<std::mutex> lock(mu_);
  return serveError_;
}

std::vector<std::string> McpDriver::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

bool McpDriver::outputEnded() const {
  std::lock_guard<std::mutex> lock(mu_);
  return outEnded_;
}

bool McpDriver::waitLines(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // False on timeout and also when output ends with fewer than n lines.
  return cv_.wait_for(lock, timeout * ZELMOR_TEST_SLOWDOWN, [&] { return lines_.size() >= n || outEnded_; }) &&
         lines_.size() >= n;
}

std::string McpDriver::stderrText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stderr_;
}

}  // namespace zelmor::testsupport
