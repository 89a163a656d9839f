// A project nested deeper than the longest path the system takes, end to end: `check` reads the
// file at its bottom and `deploy` uploads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"
#include "support/walk_fixtures.hpp"

namespace zelmor::testsupport {
namespace {

// Removes a tree too deep for the home's own cleanup, which goes by whole paths.
struct RemoveTree {
  std::filesystem::path path;
  ~RemoveTree() { (void)!std::system(("rm -rf '" + path.string() + "'").c_str()); }
};

TEST(DeepTree, CheckReadsItsBottomAndDeployUploadsIt) {
  TestHome home;
  const auto dir = home.makeDir("proj");
  RemoveTree cleanup{dir};
  ASSERT_TRUE(writeWholeFile(dir / "package.json", R"({"scripts":{"start":"node server.js"}})"));
  ASSERT_TRUE(writeWholeFile(dir / "server.js", "require('http').createServer(() => {}).listen(process.env.PORT)\n"));
  const std::string key = "const k = \"" + std::string("AKIA") + "IOSFODNN7EXAMPLE\"\n";
  const std::string deep = makeDeepTree(dir.string(), "src" + std::string(97, 'n'), 45, "keys.js", key);
  ASSERT_GT((dir / deep).string().size(), 4096u);

  auto r = runZelmor({.args = {"check", "--json", dir.string()}, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 300);
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["findings"].size(), 1u) << r.out.substr(0, 300);
  EXPECT_EQ(doc["findings"][0]["code"], "secret_in_source");
  EXPECT_EQ(doc["findings"][0]["file"], deep);

  FakePlatform fp;
  fp.on("POST", "/api/services/source", {201, R"({"id":"s1","slug":"web-1a2b","operation_id":"op1"})"});
  fp.on("GET", "/api/services/s1/builds", {200, R"([{"id":"b1","status":"ready"}])"});
  fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"phase":"done","terminal":true,"succeeded":true})"});
  fp.on("GET", "/api/services/s1", {200, R"({"status":"running","url":"https://web.example.app"})"});
  r = runZelmor(
      {.args = {"deploy", dir.string()}, .api = fp.url(), .env = {{"ZELMOR_TOKEN", "zlm_test"}}, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 300);
  const auto posts = fp.requestsTo("POST", "/api/services/source");
  ASSERT_EQ(posts.size(), 1u);
  const auto names = tarList(posts[0].part("source")->data);
  ASSERT_EQ(names.size(), 2u + 45u + 1u);  // package.json, server.js, the 45 directories, the file
  EXPECT_EQ(names[0], "package.json");
  EXPECT_EQ(names[1], "server.js");
  EXPECT_TRUE(names.back() == deep) << "the last entry is not the file at the bottom";
}

}  // namespace
}  // namespace zelmor::testsupport
