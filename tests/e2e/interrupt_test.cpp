// kill -9 at random moments while the program replaces a file it keeps: the stored login,
// an agent configuration, the service link and a pulled file. Whenever the process dies, the
// file holds the old bytes or the new ones, never a mix, and nothing of the write is left
// beside it but, at most, a staging file of the program's own naming from the instant
// between its link and its rename, which the next write removes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/wait.hpp"

namespace zelmor::testsupport {
namespace {

namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

// The kill moments are drawn from a seed that each run prints; setting this variable to it
// replays them.
constexpr const char* kSeedVariable = "ZELMOR_INTERRUPT_SEED";

uint32_t killSeed() {
  if (const char* given = std::getenv(kSeedVariable); given && *given) {
    uint32_t seed = 0;
    const std::string_view text(given);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (ec == std::errc() && end == text.data() + text.size()) return seed;
    ADD_FAILURE() << kSeedVariable << " is not a seed: " << given;
  }
  return std::random_device{}();
}

struct Target {
  std::string name;
  std::vector<std::string> args;
  std::string file;  // relative to the working directory, or to the configuration directory
  bool inConfigDir = false;
  std::string oldContent;
  std::function<void(FakePlatform&)> script;
};

// The names in dir that are not `keep` and not what every run leaves (the deployed project).
std::vector<std::string> strays(const fsys::path& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fsys::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), n) == keep.end()) out.push_back(n);
  }
  return out;
}

// Starts the program, kills it with SIGKILL after `after`, and reaps it.
void runAndKill(const RunOptions& opts, const TestHome& home, std::chrono::microseconds after) {
  detail::PreparedExec p;
  detail::prepareExec(p, opts, home, false);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    detail::execPrepared(p);
  }
  testsupport::pace(after);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(Interruption, KilledWritesLeaveTheOldOrTheNewFile) {
  const std::string bigNew(2 << 20, 'n');  // a download long enough to be killed in
  const std::vector<Target> targets = {
      {"stored login",
       {"login", "--token", "zlm_new"},
       "config.json",
       true,
       R"({"base_url":"http://old.example","token":"zlm_old"})",
       [](FakePlatform& fp) {
         fp.on("GET", "/api/auth/me", {200, R"({"user":{"email":"a@example.com"}})"});
       }},
      {"agent configuration",
       {"setup", "agent", "--agent", "claude-code", "--no-skill"},
       ".mcp.json",
       false,
       "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"other\"\n    }\n  }\n}\n",
       nullptr},
      {"service link",
       {"deploy", "--yes", "."},
       ".zelmor/service.json",
       false,
       "{\n  \"service_id\": \"s1\",\n  \"slug\": \"old-slug\"\n}",
       [](FakePlatform& fp) {
         fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
         fp.on("GET", "/api/services/s1/builds", {200, R"([{"id":"b1","status":"ready"}])"});
         fp.on("POST", "/api/services/s1/deploy/upload", {200, R"({"operation_id":"op1"})"});
         fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"phase":"done","terminal":true,"succeeded":true})"});
         fp.on("GET", "/api/services/s1", {200, R"({"status":"running","url":"https://web.example.app"})"});
       }},
      {"pulled file",
       {"service", "pull", "-o", "f.bin", "web", "/data/f.bin"},
       "f.bin",
       false,
       "old bytes",
       [&bigNew](FakePlatform& fp) {
         fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
         fp.on("GET", "/api/services/s1", {200, R"({"id":"s1","volumes":[{"id":"v1","mount_path":"/data"}]})"});
         fp.on("GET", "/api/services/s1/volumes/v1/file", {200, bigNew, {}, {}, "application/octet-stream"});
       }},
  };
  static const std::regex ownStaging(R"(\..+\.[0-9]+-[0-9a-z]{12}\.tmp)");
  const uint32_t seed = killSeed();
  std::cout << "kill moments from seed " << seed << " (" << kSeedVariable << "=" << seed << " replays them)\n";
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    FakePlatform fp;
    if (t.script) t.script(fp);
    TestHome home;
    const auto work = home.makeDir("work");
    ASSERT_TRUE(writeWholeFile(work / "package.json", R"({"scripts":{"start":"node server.js"}})"));
    const fsys::path file = (t.inConfigDir ? home.configDir() : work) / t.file;
    const fsys::path dir = file.parent_path();
    RunOptions opts{.args = t.args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", "zlm_test"}}, .cwd = work, .home = &home};
    if (t.inConfigDir) opts.unsetEnv = {"ZELMOR_TOKEN"};
    const std::vector<std::string> keep = {file.filename().string(), "package.json", ".zelmor", "config"};

    // One whole run gives the new content and how long a run takes.
    ASSERT_TRUE(writeWholeFile(file, t.oldContent));
    const auto start = Clock::now();
    auto whole = runZelmor(opts);
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto newContent = readWholeFile(file);
    ASSERT_TRUE(newContent.has_value());
    ASSERT_NE(*newContent, t.oldContent);

    // Each kill comes at a share of a whole run's length (up to 120 %), so that a replay kills
    // at the same points of the run on a machine of another speed.
    std::uniform_int_distribution<long> perMille(0, 1200);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(writeWholeFile(file, t.oldContent));
      const auto after = length * perMille(rng) / 1000;
      runAndKill(opts, home, after);
      const auto now = readWholeFile(file);
      ASSERT_TRUE(now.has_value());
      EXPECT_TRUE(*now == t.oldContent || *now == *newContent)
          << "killed after " << after.count() << " us: " << now->size() << " bytes, a mix";
      for (const auto& s : strays(dir, keep))
        EXPECT_TRUE(std::regex_match(s, ownStaging)) << "killed after " << after.count() << " us, left " << s;
    }
    // The next write clears whatever a kill left.
    auto last = runZelmor(opts);
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(readWholeFile(file), newContent);
    EXPECT_EQ(strays(dir, keep), std::vector<std::string>{});
    EXPECT_EQ(strays(home.tmp(), {}), std::vector<std::string>{}) << "a temporary file outlived its run";
  }
}

}  // namespace
}  // namespace zelmor::testsupport
