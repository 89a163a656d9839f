// `zelmor check` end to end: the printed findings, the JSON form and the exit statuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

// Runs the zelmor binary through runZelmor against temporary projects under a TestHome and
// compares its exit status, standard output and standard error byte for byte. writeProblemProject
// builds the shared fixture and kProblemFindings holds its expected text. kNoConfig is the line
// printed first whenever the checked directory has no zelmor.json. Success cases expect status 0
// even when an error finding is printed, while failure cases expect status 1 with empty output.
// Each test makes its own TestHome, so nothing carries over between tests.
const std::string kNoConfig = "No zelmor.json (optional) \xE2\x80\x94 see 'zelmor help' for the fields.\n";

// A project with one error (no start script), one warning with a file and one info finding
// without one.
void writeProblemProject(const std::filesystem::path& dir) {
  // ASSERT_TRUE in a void helper only returns from the helper on failure, so the caller keeps
  // going and a failed write shows up as mismatched output.
  ASSERT_TRUE(writeWholeFile(dir / "package.json", R"({"dependencies":{"express":"4"}})"));
  // The literal port 3000 with no read of PORT gives the warn finding, and reading API_KEY gives
  // the info finding. The missing "start" script in package.json gives the error.
  ASSERT_TRUE(writeWholeFile(dir / "server.js", "app.listen(3000)\nconst k = process.env.API_KEY\n"));
}

// Findings print as error, warn, then info. The file appears in parentheses only when a finding
// has one, and the indented second line holds the suggested action.
const std::string kProblemFindings =
    "! [error] package.json has no \"start\" script, so the container has nothing to run. (package.json)\n"
    "    \xE2\x86\x92 Add a \"start\" script (e.g. \"node server.js\"), or set start_command in zelmor.json.\n"
    "! [warn] server.js listens on a fixed port (3000) and never reads PORT. (server.js)\n"
    "    \xE2\x86\x92 Listen on the PORT environment variable (process.env.PORT / os.environ[\"PORT\"] / "
    "os.Getenv(\"PORT\")), or set port in zelmor.json to match.\n"
    "! [info] The code reads environment variables that are not defined locally: API_KEY.\n"
    "    \xE2\x86\x92 Unless each has a default in code, set it with zelmor_set_variable (or bind an add-on, which "
    "injects its connection variables) and list the essential ones in env_required.\n";

TEST(Check, EmptyDirectoryInTheWorkingDirectory) {
  TestHome home;
  auto dir = home.makeDir("empty");
  // With no directory argument, check inspects the working directory set by .cwd.
  auto r = runZelmor({.args = {"check"}, .cwd = dir, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNoConfig + "\xE2\x9C\x93 No problems found\n");
  EXPECT_EQ(r.err, "");
}

TEST(Check, PrintsFindingsAndStillSucceeds) {
  TestHome home;
  auto dir = home.makeDir("proj");
  writeProblemProject(dir);

  // The status stays 0 even though an error finding is printed, so findings alone do not fail the
  // command.
  auto r = runZelmor({.args = {"check", dir.string()}, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kNoConfig + kProblemFindings);
  EXPECT_EQ(r.err, "");

  // With a zelmor.json the "No zelmor.json" line goes; its settings feed the checks.
  ASSERT_TRUE(writeWholeFile(dir / "zelmor.json", R"({"start_command":"node server.js","env":{"API_KEY":"k"}})"));
  // start_command removes the error, and defining API_KEY in env removes the info finding. A
  // warning takes its place, because the value now sits in a committed file.
  r = runZelmor({.args = {"check", dir.string()}, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "! [warn] server.js listens on a fixed port (3000) and never reads PORT. (server.js)\n"
            "    \xE2\x86\x92 Listen on the PORT environment variable (process.env.PORT / os.environ[\"PORT\"] / "
            "os.Getenv(\"PORT\")), or set port in zelmor.json to match.\n"
            "! [warn] API_KEY in zelmor.json looks like a secret, and that file is committed. (zelmor.json)\n"
            "    \xE2\x86\x92 Remove it from zelmor.json and set it with zelmor_set_variable (secret=true); list "
            "API_KEY in env_required instead.\n");
}

TEST(Check, JSONOutput) {
  TestHome home;
  auto dir = home.makeDir("proj");

  auto r = runZelmor({.args = {"check", "--json", dir.string()}, .home = &home});
  EXPECT_EQ(r.status, 0);
  // Output uses two-space indentation and ends with a newline. An empty directory gives
  // config_found false and an empty findings array.
  EXPECT_EQ(r.out, "{\n  \"config_found\": false,\n  \"findings\": []\n}\n");

  ASSERT_TRUE(writeWholeFile(dir / "zelmor.json", "{}"));
  r = runZelmor({.args = {"check", "--json"}, .cwd = dir, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\n  \"config_found\": true,\n  \"findings\": []\n}\n");

  writeProblemProject(dir);
  r = runZelmor({.args = {"check", "--json", dir.string()}, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Keys sorted in every object; "file" left out when empty.
  EXPECT_NE(r.out.find("    {\n      \"action\": \"Add a \\\"start\\\" script (e.g. \\\"node server.js\\\"), or set "
                       "start_command in zelmor.json.\",\n      \"code\": \"missing_start_script\",\n      \"file\": "
                       "\"package.json\",\n      \"message\": "),
            std::string::npos)
      << r.out;
  // Parsing proves the whole output is valid JSON. Array order matches the text order: error,
  // warn, info.
  auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["config_found"], true);
  ASSERT_EQ(doc["findings"].size(), 3u);
  EXPECT_EQ(doc["findings"][0]["severity"], "error");
  EXPECT_EQ(doc["findings"][1]["code"], "hardcoded_port");
  EXPECT_EQ(doc["findings"][2]["code"], "env_vars_referenced");
  // The info finding has no file, so the key is absent rather than an empty string.
  EXPECT_FALSE(doc["findings"][2].contains("file"));
}

TEST(Check, Failures) {
  TestHome home;
  auto dir = home.makeDir("proj");
  ASSERT_TRUE(writeWholeFile(dir / "file.txt", "x"));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string zelmorJSON;  // written into dir when not empty
    std::string err;         // exact standard error, or its start when `prefix`
    bool prefix = false;
  };
  // The "missing" case expects the tab in the path to be escaped inside the quotes. The unknown
  // key and bad flag cases pin only the start of the message.
  const std::vector<Case> cases = {
      {"a file",
       {"check", (dir / "file.txt").string()},
       "",
       "Error: \"" + (dir / "file.txt").string() + "\" is not a directory\n"},
      {"missing", {"check", "no\tsuch"}, "", "Error: \"no\\tsuch\" is not a directory\n"},
      {"invalid zelmor.json",
       {"check", dir.string()},
       R"({"port":70000})",
       "Error: zelmor.json: port 70000 is out of range\n"},
      {"unknown key", {"check", "--json", dir.string()}, R"({"nmae":"x"})", "Error: zelmor.json: ", true},
      {"bad flag", {"check", "--jsn"}, "", "flag provided but not defined: -jsn\nUsage of check:\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing zelmor.json first stops one case's file from leaking into the next. A missing file
    // just makes remove return false.
    std::filesystem::remove(dir / "zelmor.json");
    if (!c.zelmorJSON.empty()) {
      ASSERT_TRUE(writeWholeFile(dir / "zelmor.json", c.zelmorJSON));
    }
    // Something to report, so a finding printed before the failure would show.
    ASSERT_TRUE(writeWholeFile(dir / "package.json", "{}"));
    // cwd is dir, so the bad-flag case, which passes no path, still runs next to the package.json.
    auto r = runZelmor({.args = c.args, .cwd = dir, .home = &home});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.prefix) {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(Check, RootDirFromConfig) {
  TestHome home;
  auto dir = home.makeDir("mono");
  // root_dir "api" limits the scan to dir/api. So the top-level server.js gives no port finding,
  // and package.json is reported relative to that root. The existing config also drops the
  // kNoConfig line.
  ASSERT_TRUE(writeWholeFile(dir / "zelmor.json", R"({"root_dir":"api"})"));
  ASSERT_TRUE(writeWholeFile(dir / "api/package.json", R"({"dependencies":{"express":"4"}})"));
  ASSERT_TRUE(writeWholeFile(dir / "server.js", "app.listen(3000)"));  // outside the root dir

  auto r = runZelmor({.args = {"check", dir.string()}, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "! [error] package.json has no \"start\" script, so the container has nothing to run. (package.json)\n"
      "    \xE2\x86\x92 Add a \"start\" script (e.g. \"node server.js\"), or set start_command in zelmor.json.\n");
}

}  // namespace
}  // namespace zelmor::testsupport
