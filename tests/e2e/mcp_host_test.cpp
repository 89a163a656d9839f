// `zelmor mcp` and the host that started it, end to end: a host that stops reading the answers
// (the server acts on nothing more and ends with an error), and a burst of calls with large
// replies in a process whose address space is limited (each call is answered, the process
// lives on).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_session.hpp"
#include "support/runner.hpp"
#include "support/wait.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELMOR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZELMOR_TEST_SANITIZED 1
#endif
#endif

namespace zelmor::testsupport {
namespace {

using json::Value;
using Clock = std::chrono::steady_clock;

// `zelmor mcp` with the far ends of its standard input and output held here, so that the test
// can close either as a host does, before or after the server starts, optionally under an
// address-space limit. Standard error goes to a file.
class HostedServer {
 public:
  HostedServer(const TestHome& home, const std::string& api) : home_(home), api_(api) {
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(in_, O_CLOEXEC) != 0 || ::pipe2(out_, O_CLOEXEC) != 0) return;
    toServer_ = in_[1];
    fromServer_ = out_[0];
  }

  // Starts the server; what was sent before is waiting on its input.
  bool start(rlim_t addressSpace = 0) {
    if (in_[0] < 0 || out_[1] < 0) return false;
    errPath_ = (home_.tmp() / "server-stderr").string();
    McpDriver::SpawnOptions o = mcpSpawnOptions(home_, api_, kMcpSessionToken);
    std::vector<std::string> envStrings = McpDriver::environment(o);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = ZELMOR_BIN, word = "mcp";
    char* argv[] = {exe.data(), word.data(), nullptr};
    int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
      ::dup2(in_[0], 0);
      ::dup2(out_[1], 1);
      if (err >= 0) ::dup2(err, 2);
      if (addressSpace > 0) {
        struct rlimit lim = {addressSpace, addressSpace};
        if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(126);
      }
      if (::chdir(o.cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    if (err >= 0) ::close(err);
    ::close(in_[0]);
    ::close(out_[1]);
    in_[0] = out_[1] = -1;
    return pid_ > 0;
  }

  ~HostedServer() {
    closeInput();
    closeOutput();
    for (int fd : {in_[0], out_[1]})
      if (fd >= 0) ::close(fd);
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
  }

  bool send(const Value& msg) { return detail::writeAll(toServer_, json::dump(msg) + "\n"); }

  // The next whole line the server wrote, parsed; nullopt at the end of its output or when
  // none came in time.
  std::optional<Value> readMessage(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto line = readLine(timeout);
    if (!line) return std::nullopt;
    auto v = json::parse(*line);
    if (!v) {
      ADD_FAILURE() << "not a JSON line: " << line->substr(0, 200);
      return std::nullopt;
    }
    return *v;
  }

  // The same unparsed.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      auto nl = buf_.find('\n', scanned_);
      scanned_ = nl == std::string::npos ? buf_.size() : 0;
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || fromServer_ < 0) return std::nullopt;
      pollfd p{fromServer_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[1 << 16];
      ssize_t n = ::read(fromServer_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The host stops reading what the server writes.
  void closeOutput() {
    if (fromServer_ >= 0) ::close(fromServer_);
    fromServer_ = -1;
  }
  void closeInput() {
    if (toServer_ >= 0) ::close(toServer_);
    toServer_ = -1;
  }

  // How the server ended, once it has; nullopt when it is still running after `timeout`.
  std::optional<process::ExitStatus> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (!status_ && pid_ > 0) {
      // A waitpid failure leaves it unknown, like a server still running.
      if (auto st = detail::waitChildUntil(pid_, Clock::now() + timeout); st) status_ = *st;
    }
    return status_;
  }

  std::string stderrText() const { return readWholeFile(errPath_).value_or(""); }

 private:
  const TestHome& home_;
  std::string api_;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  pid_t pid_ = -1;
  int toServer_ = -1;
  int fromServer_ = -1;
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ known to hold no newline
  std::string errPath_;
  std::optional<process::ExitStatus> status_;
};

Value request(int64_t id, const std::string& method, const Value& params = Value::object()) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

Value toolCall(int64_t id, const std::string& tool, const Value& arguments) {
  return request(id, "tools/call", Value{{"name", tool}, {"arguments", arguments}});
}

bool initialize(HostedServer& s) {
  if (!s.send(request(0, "initialize",
                      Value{{"protocolVersion", "2025-06-18"},
                            {"capabilities", Value::object()},
                            {"clientInfo", {{"name", "host"}, {"version", "1"}}}})))
    return false;
  auto answer = s.readMessage();
  return answer && (*answer)["id"] == 0 && answer->contains("result") &&
         s.send(Value{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
}

const std::string kServices = R"([{"id":"s1","name":"Web","slug":"web","status":"running","project_id":"p1"}])";

// A host that closed the server's output no longer hears what a call did, so the server starts
// nothing more, ends by itself, even with its input open, and says so with a failing status.
// A call already running when the output went is let finish first.
TEST(McpHost, ClosedOutputStopsTheServerBeforeItActs) {
  enum class When { kBeforeStart, kAfterInitialize, kWhileACallRuns };
  struct Case {
    const char* name;
    When closed;      // when the host closes the output
    bool closeInput;  // the host also closes the input after the delete
  } cases[] = {
      // The delete is read, and refused, with the output already gone.
      {"a delete waiting as the server starts, its output closed", When::kBeforeStart, false},
      // The server may notice before the delete arrives: it then ends without reading it.
      {"output closed after the handshake, input left open", When::kAfterInitialize, false},
      {"output closed after the handshake, input closed after the delete", When::kAfterInitialize, true},
      {"a call in flight when the output closed", When::kWhileACallRuns, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    fp.on("GET", "/api/services", {200, kServices});
    fp.on("DELETE", "/api/services/s1", {202, R"({"operation_id":"op1"})"});
    // The call in flight: its reply waits until the test has seen the server wait for it.
    const ReplyGate projects = fp.newGate();
    fp.on("GET", "/api/projects", Reply{.status = 200, .body = "[]", .gate = projects});
    TestHome home;
    HostedServer s(home, fp.url());
    const Value del = toolCall(2, "zelmor_delete_service", Value{{"service", "web"}, {"confirm", true}});
    if (c.closed == When::kBeforeStart) {
      ASSERT_TRUE(s.send(del));
      s.closeOutput();
      ASSERT_TRUE(s.start());
    } else {
      ASSERT_TRUE(s.start());
      ASSERT_TRUE(initialize(s));
      if (c.closed == When::kWhileACallRuns) {
        ASSERT_TRUE(s.send(toolCall(1, "zelmor_list_projects", Value::object())));
        testsupport::waitFor([&] { return fp.count("GET", "/api/projects") != 0; });
        ASSERT_EQ(fp.count("GET", "/api/projects"), 1u);
      }
      s.closeOutput();
      s.send(del);  // fails when the server has already gone
    }
    if (c.closeInput) s.closeInput();
    if (c.closed == When::kWhileACallRuns) {
      // Held, the call cannot end, so neither may the server: a server that ended here would
      // have left the call behind. The reply then goes, and the server ends with it.
      EXPECT_FALSE(s.waitExit(std::chrono::milliseconds(500))) << "ended before the call in flight";
      fp.openGate(projects);
    }
    auto status = s.waitExit();
    ASSERT_TRUE(status) << "the server kept running after its output was closed";
    EXPECT_EQ(status->signal, 0);
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(s.stderrText(), "Error: output closed by the client; serving stopped\n");
    EXPECT_EQ(fp.count("DELETE", "/api/services/s1"), 0u);
    EXPECT_EQ(fp.count("GET", "/api/services"), 0u) << "the delete started";
  }
}

// Many calls at once whose replies are large, in a process whose address space is limited:
// what does not fit fails as that call's own error, every call is answered, and the server
// goes on serving. (The sanitizers need far more address space than any such limit leaves.)
TEST(McpHost, BurstOfLargeRepliesUnderAnAddressSpaceLimit) {
#ifdef ZELMOR_TEST_SANITIZED
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizers' shadow memory";
#else
  constexpr size_t kEmailBytes = 12u << 20;
  constexpr int64_t kCalls = 16;
  constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
  const std::string email(kEmailBytes, 'a');
  FakePlatform fp;
  fp.on("GET", "/api/auth/me", {200, R"({"user":{"email":")" + email + R"(","name":"Ana"}})"});
  fp.on("GET", "/api/services", {200, "[]"});
  TestHome home;
  HostedServer s(home, fp.url());
  ASSERT_TRUE(s.start(kAddressSpace));
  ASSERT_TRUE(initialize(s)) << s.stderrText();
  for (int64_t id = 1; id <= kCalls; ++id) ASSERT_TRUE(s.send(toolCall(id, "zelmor_whoami", Value::object())));

  // Whether an answer is the whole account or that call's failure for want of memory, and its
  // id. The whole account is found in place rather than parsed: parsing a few dozen answers of
  // 24 MiB would cost this test most of its time.
  const std::string whole = R"(,"structuredContent":{"email":")" + email + '"';
  auto judge = [&](const std::string& line, int64_t& id) -> std::string {
    static constexpr std::string_view kHead = R"({"jsonrpc":"2.0","id":)";
    if (line.compare(0, kHead.size(), kHead) != 0) return "not an answer: " + line.substr(0, 300);
    id = std::strtoll(line.c_str() + kHead.size(), nullptr, 10);
    if (line.size() > (1u << 20)) {
      const auto at = line.find(R"(,"structuredContent":{"email":")");
      return at != std::string::npos && line.compare(at, whole.size(), whole) == 0 ? "whole" : "a wrong result";
    }
    auto answer = json::parse(line);
    if (!answer || !(*answer)["result"].is_object()) return "a protocol error: " + line.substr(0, 300);
    const Value& r = (*answer)["result"];
    const std::string text = r["content"][0]["text"].is_string() ? r["content"][0]["text"].get<std::string>() : "";
    if (r.value("isError", false) && text::contains(text::toLower(text), "out of memory")) return "out of memory";
    return "another answer: " + line.substr(0, 300);
  };
  std::set<int64_t> answered;
  std::map<std::string, int> outcomes;
  while (answered.size() < static_cast<size_t>(kCalls)) {
    auto line = s.readLine(std::chrono::seconds(60));
    ASSERT_TRUE(line) << answered.size() << " calls answered, then none; stderr: " << s.stderrText();
    int64_t id = -1;
    ++outcomes[judge(*line, id)];
    EXPECT_TRUE(id >= 1 && id <= kCalls) << line->substr(0, 300);
    EXPECT_TRUE(answered.insert(id).second) << "answered twice: " << id;
  }
  for (const auto& [outcome, n] : outcomes)
    EXPECT_TRUE(outcome == "whole" || outcome == "out of memory") << n << " × " << outcome;
  EXPECT_GE(outcomes["whole"], 1);

  // The memory the burst held is back: one call alone gets the whole answer.
  ASSERT_TRUE(s.send(toolCall(kCalls + 1, "zelmor_whoami", Value::object())));
  auto alone = s.readLine(std::chrono::seconds(60));
  ASSERT_TRUE(alone) << s.stderrText();
  int64_t id = -1;
  EXPECT_EQ(judge(*alone, id), "whole");
  EXPECT_EQ(id, kCalls + 1);
  s.closeInput();
  auto status = s.waitExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->text() << "; stderr: " << s.stderrText();
#endif
}

}  // namespace
}  // namespace zelmor::testsupport
