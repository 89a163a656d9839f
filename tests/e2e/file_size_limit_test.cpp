// Commands that write large temporary files, run under a file-size limit (`ulimit -f`): the
// write past the limit must fail like any failed write — an error line and exit status 1,
// the temporary files removed — rather than the process dying of SIGXFSZ with the user's
// source copy or a downloaded executable left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "agent/upgrade.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;

// Bytes that gzip cannot shrink below the limit.
std::string noise(size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The program to run (the build, or a copy that an upgrade may replace) and its words.
struct Command {
  std::string binary;
  std::vector<std::string> words;
};

struct Case {
  const char* name;
  std::function<Command(TestHome&, FakePlatform&)> setup;  // prepares the home and the platform
  const char* request;                                     // a request that must never be sent
};

TEST(FileSizeLimit, AWriteTooLargeIsAnErrorAndLeavesNoTemporaryFile) {
  const std::string blob = noise(512 * 1024);
  const Case cases[] = {
      {"deploy",
       [&](TestHome& home, FakePlatform&) {
         const auto dir = home.makeDir("app");
         EXPECT_TRUE(writeWholeFile(dir / "package.json", R"({"scripts":{"start":"node server.js"}})"));
         EXPECT_TRUE(writeWholeFile(dir / "server.js", "require('./data.bin')\n"));
         EXPECT_TRUE(writeWholeFile(dir / "data.bin", blob));
         return Command{ZELMOR_BIN, {"deploy", "--name", "web", dir.string()}};
       },
       "POST /api/services/source"},
      {"upgrade",
       [&](TestHome& home, FakePlatform& fp) {
         Reply version{200, "999.0.0\n"};
         version.contentType = "text/plain";
         fp.on("GET", "/cli/latest/version.txt", version);
         Reply asset{200, blob};
         asset.contentType = "application/octet-stream";
         fp.on("GET", "/cli/latest/" + agent::platformAsset(), asset);
         Reply sums{200, sha256Hex(blob) + "  " + agent::platformAsset() + "\n"};
         sums.contentType = "text/plain";
         fp.on("GET", "/cli/latest/checksums.txt", sums);
         // The upgrade replaces what runs: a copy, never the build.
         const auto exe = home.makeDir("bin") / "zelmor";
         stdfs::copy_file(ZELMOR_BIN, exe);
         return Command{exe.string(), {"upgrade"}};
       },
       "GET /cli/latest/checksums.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    FakePlatform fp;
    const Command cmd = c.setup(home, fp);
    const std::string original = readWholeFile(cmd.binary).value_or("");

    // 8 KiB, far below what either command writes.
    RunOptions o;
    o.binary = "/usr/bin/prlimit";
    o.args = {"--fsize=8192", "--", cmd.binary};
    o.args.insert(o.args.end(), cmd.words.begin(), cmd.words.end());
    o.api = fp.url();
    o.env = {{"ZELMOR_TOKEN", "zlm_test"}, {"ZELMOR_CLI_BASE_URL", fp.url() + "/cli"}};
    o.home = &home;
    RunResult r = runZelmor(o);

    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find(": file too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(namesIn(home.tmp()), std::vector<std::string>{});
    for (const auto& q : fp.requests()) EXPECT_NE(q.method + " " + q.path, c.request);
    EXPECT_TRUE(readWholeFile(cmd.binary).value_or("") == original) << "the executable was changed";
    if (cmd.binary != ZELMOR_BIN) {  // nothing staged beside the executable either
      EXPECT_EQ(namesIn(stdfs::path(cmd.binary).parent_path()), std::vector<std::string>{"zelmor"});
    }
  }
}

}  // namespace
}  // namespace zelmor::testsupport
