/*
 * Checks loadDeployConfig by writing a zelmor.json into a fresh temporary directory and reading
 * back the found flag, the error and the decoded record. A table of file contents drives the first
 * test. Accepted files are compared through their compact JSON. Refused files are compared by
 * exact message or by its start, and must leave an empty record. The second test covers a missing
 * file and a path that exists but is a directory, a FIFO, a link to /dev/zero or a file past 1
 * MiB.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "deploy/config.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::deploy {
namespace {

using testsupport::TempDir;

struct Case {
  const char* name;
  std::string content;
  // The exact error, or (when `prefixOnly`) the start of it; "" for none.
  std::string error;
  // Set by the refused cases whose message goes on past a fixed start, such as type mismatches and
  // broken JSON, so only that start is checked.
  bool prefixOnly = false;
  // For accepted files: the compact JSON of the decoded record.
  std::string record = "{}";
};

TEST(LoadDeployConfig, AcceptedAndRefusedFiles) {
  // Shared start of every type-mismatch message. 8080.0 and 1e3 fall under it too, so a port must
  // be written as a plain integer.
  const std::string typeError = "zelmor.json: json: cannot unmarshal ";
  // Some rows show rules at a glance. Port 0 marshals to "{}", the same as an empty object. env
  // keys written "B","A" come back as "A","B". Only the first JSON value is decoded and trailing
  // text is ignored. The port range error is reported ahead of a bad health_path.
  const Case cases[] = {
      {"empty object", "{}", ""},
      {"every key",
       R"({"name":"api","project":"shop","framework":"auto","port":8080,"private":true,"build_command":"make",
           "start_command":"./run","root_dir":"svc","dockerfile":"Dockerfile","build_context":".",
           "env":{"B":"2","A":"1"},"env_required":["SECRET"],"health_path":"/healthz"})",
       "", false,
       R"({"name":"api","project":"shop","framework":"auto","port":8080,"private":true,"build_command":"make",)"
       R"("start_command":"./run","root_dir":"svc","dockerfile":"Dockerfile","build_context":".",)"
       R"("env":{"A":"1","B":"2"},"env_required":["SECRET"],"health_path":"/healthz"})"},
      {"letter case of keys is ignored", R"({"Port": 8080, "HEALTH_PATH": "/up"})", "", false,
       R"({"port":8080,"health_path":"/up"})"},
      {"lowest and highest port", R"({"port": 0})", ""},
      {"highest port", R"({"port": 65535})", "", false, R"({"port":65535})"},
      {"empty health path", R"({"health_path": ""})", ""},
      {"text after the first value", "{\"name\": \"a\"} {\"name\": \"b\"} trailing junk", "", false, R"({"name":"a"})"},
      {"unknown key", R"({"name": "api", "extra": 1})", R"(zelmor.json: json: unknown field "extra")"},
      {"empty file", "", "zelmor.json: EOF"},
      {"blanks only", " \n\t ", "zelmor.json: EOF"},
      {"port as text", R"({"port": "8080"})", typeError, true},
      {"port as fraction", R"({"port": 80.5})", typeError, true},
      {"port written as float", R"({"port": 8080.0})", typeError, true},
      {"port in exponent form", R"({"port": 1e3})", typeError, true},
      {"private as text", R"({"private": "yes"})", typeError, true},
      {"env as list", R"({"env": ["A=1"]})", typeError, true},
      {"not an object", "[1]", typeError, true},
      {"broken JSON", R"({"name": )", "zelmor.json: ", true},
      {"port too high", R"({"port": 65536})", "zelmor.json: port 65536 is out of range"},
      {"port negative", R"({"port": -1, "name": "x"})", "zelmor.json: port -1 is out of range"},
      {"health path without slash", R"({"health_path": "healthz"})", R"(zelmor.json: health_path must start with "/")"},
      {"port error wins over health path", R"({"port": 70000, "health_path": "x"})",
       "zelmor.json: port 70000 is out of range"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Each case gets its own directory, so no file from an earlier case is seen.
    std::ofstream(dir.path() + "/zelmor.json", std::ios::binary) << c.content;
    LoadedDeployConfig got = loadDeployConfig(dir.path());
    // found is true for every row, refused ones included, because the file exists.
    EXPECT_TRUE(got.found) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(got.error) << c.name << ": " << got.error.message();
      EXPECT_EQ(json::marshal(got.config), c.record) << c.name;
      continue;
    }
    if (c.prefixOnly)
      EXPECT_EQ(got.error.message().substr(0, c.error.size()), c.error) << c.name << ": " << got.error.message();
    else
      EXPECT_EQ(got.error.message(), c.error) << c.name;
    // Even a partly valid file must not leave decoded fields behind once an error is returned.
    EXPECT_EQ(json::marshal(got.config), "{}") << c.name << ": the record must be empty on error";
  }
}

TEST(LoadDeployConfig, MissingOrUnreadableFile) {
  TempDir dir;
  LoadedDeployConfig got = loadDeployConfig(dir.path());
  // A missing file is not an error: found is false and error is empty.
  EXPECT_FALSE(got.found);
  EXPECT_FALSE(got.error);

  // A directory in the file's place: the read error itself, with the full path.
  const std::string path = dir.path() + "/zelmor.json";
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  got = loadDeployConfig(dir.path());
  // found stays false when the path exists but cannot be read as a file.
  EXPECT_FALSE(got.found);
  EXPECT_EQ(got.error.message(), "read " + path + ": is a directory");
  EXPECT_EQ(json::marshal(got.config), "{}");
  ASSERT_EQ(::rmdir(path.c_str()), 0);

  // A FIFO or a link to /dev/zero (a cloned tree can hold either) fails at once, naming the
  // file; so does a file past 1 MiB.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  got = loadDeployConfig(dir.path());
  EXPECT_EQ(got.error.message(), "read " + path + ": not a regular file");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
  got = loadDeployConfig(dir.path());
  EXPECT_EQ(got.error.message(), "read " + path + ": not a regular file");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // "{}" followed by 1 MiB of spaces is 1 MiB plus 2 bytes. It is valid JSON, so only the size
  // limit refuses it.
  std::ofstream(path) << "{}" << std::string(1024 * 1024, ' ');
  got = loadDeployConfig(dir.path());
  EXPECT_EQ(got.error.message(), "read " + path + ": larger than 1 MiB");
}

}  // namespace
}  // namespace zelmor::deploy
