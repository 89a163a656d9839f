/*
 * Tests the deploy preflight: runPreflight over trees held in memory (MemFileSet) or read from a
 * directory, checkPreflight's refusal of unreadable paths, severityRank, and the JSON form of a
 * finding. Most tests reduce the findings to "code|file" strings with summary, so an expectation
 * fixes which checks fired, on which file, how many times and in what order. FilledMessages
 * compares whole findings. The tests on disk build trees under a TestHome. One of them runs only
 * as root and runs the checks in a child process. Another copies a directory into memory and
 * requires both runs to give identical findings.
 */
#include "deploy/preflight.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/mem_fileset.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::deploy {
namespace {

using testsupport::MemFileSet;

// "code|file" per finding, in order: enough to see which checks fired, where, and in what order.
std::vector<std::string> summary(const std::vector<preflightFinding>& fs) {
  // Tree-wide findings have an empty File, so their entries end in a bare bar, e.g.
  // "sqlite_on_ephemeral_disk|".
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(f.Code + "|" + f.File);
  return out;
}

// Returns the first finding with that code, or nullptr. The pointer is into fs, so it is valid
// only while that vector lives.
const preflightFinding* findCode(const std::vector<preflightFinding>& fs, const std::string& code) {
  for (const auto& f : fs)
    if (f.Code == code) return &f;
  return nullptr;
}

// Wraps a JSON body in braces: pkg(R"("a":1)") gives {"a":1}. Malformed package.json cases are
// written out whole instead.
std::string pkg(const std::string& body) { return "{" + body + "}"; }

// Built in pieces so that no complete credential sits in the source.
const std::string kAwsKey = std::string("AKIA") + "IOSFODNN7EXAMPLE";
// Together with kAwsKey, this header gives one file two kinds of credential, which must give two
// findings.
const std::string kPemBegin = std::string("-----BEGIN RSA ") + "PRIVATE KEY-----";

// One row of the catalogue: a tree, the zelmor.json settings to check it with, and the expected
// summary in order.
struct Case {
  // Also the SCOPED_TRACE label, so a failure names its row.
  const char* name;
  MemFileSet files;
  // Default-constructed in most rows, i.e. no settings at all.
  deployConfig config;
  std::vector<std::string> want;  // summary()
};

// Sets only the configured Dockerfile path. It must silence missing_start_script the same way a
// root Dockerfile does.
deployConfig withDockerfile(std::string d) {
  deployConfig c;
  c.Dockerfile = std::move(d);
  return c;
}
// Sets only start_command. It silences both the start-script check and the missing Python
// requirements check.
deployConfig withStart(std::string s) {
  deployConfig c;
  c.StartCommand = std::move(s);
  return c;
}

TEST(Preflight, CatalogueOfChecks) {
  // A package with a dependency and no scripts. Alone it triggers missing_start_script, so each
  // row that adds one thing to it shows what silences that check.
  const std::string noStart = pkg(R"("dependencies":{"express":"4"})");
  // Where one tree fires two checks, the row fixes their order. A package.json dependency finding
  // comes before the tree-wide database-file finding, and a fixed port comes before a loopback
  // bind in the same file.
  const std::vector<Case> cases = {
      {"empty tree", {}, {}, {}},

      // Start script.
      {"plain node package without start", {{"package.json", noStart}}, {}, {"missing_start_script|package.json"}},
      {"empty start script",
       {{"package.json", pkg(R"("scripts":{"start":""})")}},
       {},
       {"missing_start_script|package.json"}},
      {"start script present", {{"package.json", pkg(R"("scripts":{"start":"node a.js"})")}}, {}, {}},
      {"Dockerfile at the root", {{"package.json", noStart}, {"Dockerfile", "FROM x"}}, {}, {}},
      {"dockerfile in zelmor.json", {{"package.json", noStart}}, withDockerfile("docker/Dockerfile"), {}},
      {"start_command in zelmor.json", {{"package.json", noStart}}, withStart("node a.js"), {}},
      {"next is not a plain node app", {{"package.json", pkg(R"("dependencies":{"next":"14"})")}}, {}, {}},
      {"go.mod wins the detection", {{"package.json", noStart}, {"go.mod", "module x\n"}}, {}, {}},
      {"invalid package.json silences the package checks",
       {{"package.json", R"({"scripts":{"dev":"next dev -H localhost"},"dependencies":[])"}},
       {},
       {}},
      {"scripts as a list silences the package checks",
       {{"package.json", R"({"scripts":["x"],"dependencies":{"sqlite3":"5"}})"}},
       {},
       {}},

      // Loopback scripts.
      {"dev script on localhost",
       {{"package.json", pkg(R"("scripts":{"start":"node a.js","dev":"next dev -H localhost"})")}},
       {},
       {"bound_to_loopback|package.json"}},
      {"--hostname=127.0.0.1",
       {{"package.json", pkg(R"("scripts":{"start":"node a.js","x":"srv --hostname=127.0.0.1"})")}},
       {},
       {"bound_to_loopback|package.json"}},
      {"-H 0.0.0.0 is fine", {{"package.json", pkg(R"("scripts":{"start":"next start -H 0.0.0.0"})")}}, {}, {}},
      {"localhost must end at a word boundary",
       {{"package.json", pkg(R"("scripts":{"start":"x --host localhostname"})")}},
       {},
       {}},

      // SQLite.
      {"sqlite3 among devDependencies only",
       {{"package.json", pkg(R"("scripts":{"start":"node a.js"},"devDependencies":{"sqlite3":"5"})")}},
       {},
       {}},
      {"better-sqlite3 dependency",
       {{"package.json", pkg(R"("scripts":{"start":"node a.js"},"dependencies":{"better-sqlite3":"9"})")}},
       {},
       {"sqlite_on_ephemeral_disk|package.json"}},
      {"database file", {{"data/app.db", ""}}, {}, {"sqlite_on_ephemeral_disk|"}},
      {"database files in test folders still count",
       {{"test/fixture.SQLITE3", ""}, {"b.sqlite", ""}},
       {},
       {"sqlite_on_ephemeral_disk|"}},
      {"dependency and file give two findings",
       {{"package.json", pkg(R"("scripts":{"start":"node a.js"},"dependencies":{"sqlite":"5"})")}, {"app.db", ""}},
       {},
       {"sqlite_on_ephemeral_disk|package.json", "sqlite_on_ephemeral_disk|"}},
      {"sqlite3 import in Python",
       {{"db.py", "  from sqlite3 import connect\n"}, {"requirements.txt", ""}},
       {},
       {"sqlite_on_ephemeral_disk|"}},
      {"sqlite3.connect call",
       {{"db.py", "c = sqlite3.connect('x')"}, {"requirements.txt", ""}},
       {},
       {"sqlite_on_ephemeral_disk|"}},

      // Fixed ports and loopback binds in source files.
      {"fixed port", {{"server.js", "app.listen(3000)\n"}}, {}, {"hardcoded_port|server.js"}},
      {"reads PORT somewhere", {{"server.js", "app.listen(3000)\n// process.env.PORT\n"}}, {}, {}},
      {"lower-case port is not PORT", {{"server.js", "app.listen(3000) // port\n"}}, {}, {"hardcoded_port|server.js"}},
      {"one-digit port is not a port", {{"server.js", "app.listen(8)\n"}}, {}, {}},
      {"test files are not analysed",
       {{"server.test.js", "app.listen(3000)"}, {"spec/server.js", "app.listen(3000)"}},
       {},
       {}},
      {"Test in any case is skipped", {{"Tests/server.js", "app.listen(3000)"}}, {}, {}},
      {"upper-case extension is analysed", {{"SERVER.JS", "app.listen(3000)"}}, {}, {"hardcoded_port|SERVER.JS"}},
      {"jsx and tsx are not analysed", {{"a.jsx", "app.listen(3000)"}, {"b.tsx", "app.listen(3000)"}}, {}, {}},
      {"unreadable source file", MemFileSet().addUnreadable("server.js"), {}, {}},
      {"go ListenAndServe on a fixed port",
       {{"main.go", "http.ListenAndServe(\":8080\", nil)"}},
       {},
       {"hardcoded_port|main.go"}},
      {"go ListenAndServe on localhost",
       {{"main.go", "http.ListenAndServe(\"localhost:8080\", nil)"}},
       {},
       {"hardcoded_port|main.go", "bound_to_loopback|main.go"}},
      {"listen on localhost with PORT",
       {{"s.ts", "app.listen(process.env.PORT, 'localhost')"}},
       {},
       {"bound_to_loopback|s.ts"}},
      {"host = 127.0.0.1",
       {{"app/main.mjs", "const host = \"127.0.0.1\"; // PORT\n"}},
       {},
       {"bound_to_loopback|app/main.mjs"}},
      {"flask on loopback and a fixed port",
       {{"app.py", "app.run(host=\"127.0.0.1\", port=5000)\n"}, {"requirements.txt", ""}},
       {},
       {"hardcoded_port|app.py", "bound_to_loopback|app.py"}},

      // Python dependency list.
      {"python file in a test folder still counts", {{"tests/test_app.py", ""}}, {}, {"missing_python_requirements|"}},
      {"setup.py silences it", {{"app.py", ""}, {"setup.py", ""}}, {}, {}},
      {"Pipfile silences it", {{"app.py", ""}, {"Pipfile", ""}}, {}, {}},
      {"Dockerfile silences it", {{"app.py", ""}, {"Dockerfile", ""}}, {}, {}},
      {"start_command silences it", {{"app.py", ""}}, withStart("python app.py"), {}},
      {"requirements.txt below the root does not count",
       {{"app.py", ""}, {"src/requirements.txt", ""}},
       {},
       {"missing_python_requirements|"}},

      // Committed secrets.
      {"committed .env", {{".env", ""}}, {}, {"committed_env_file|.env"}},
      {"nested .env is not a committed env file", {{"config/.env", "X=1\n"}}, {}, {}},
      {"credential on two lines of one file gives one finding",
       {{"keys.txt", "a " + kAwsKey + "\nb " + kAwsKey + "\n"}},
       {},
       {"secret_in_source|keys.txt"}},
      {"two kinds in one file give two findings",
       {{"keys.txt", kAwsKey + "\n" + kPemBegin + "\n"}},
       {},
       {"secret_in_source|keys.txt", "secret_in_source|keys.txt"}},
      {"review findings are not reported", {{"settings.py", "DEBUG = True\n"}, {"requirements.txt", ""}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole vector is compared, so an extra finding, a missing one or a changed order all fail
    // the row.
    EXPECT_EQ(summary(runPreflight(c.files, c.config)), c.want);
  }
}

TEST(Preflight, FilledMessages) {
  MemFileSet files{
      {"package.json", pkg(R"("dependencies":{"express":"4"},"scripts":{"dev":"next dev -H localhost"})")},
      {"server.js", "app.listen(3000)\n"},
      {"app.py", "x = 1\n"},
      {".env", ""},
      {"keys.txt", "\n\nk=" + kAwsKey + "\n"},
  };
  // The config adds the two zelmor.json findings.
  deployConfig cfg;
  // A token name with a non-empty value gives secret_in_config.
  cfg.Env = {{"API_TOKEN", "abc"}};
  // DATABASE_URL is neither in Env nor in the empty .env, so it gives required_env_unset.
  cfg.EnvRequired = {"DATABASE_URL"};
  // Fields in order: code, severity, file, message, action. The two errors come first, then the
  // warnings.
  const std::vector<preflightFinding> want = {
      {"missing_start_script", "error", "package.json",
       "package.json has no \"start\" script, so the container has nothing to run.",
       "Add a \"start\" script (e.g. \"node server.js\"), or set start_command in zelmor.json."},
      {"missing_python_requirements", "error", "",
       "Python files were found but there is no requirements.txt, pyproject.toml or Pipfile, so no dependencies will "
       "be installed.",
       "Add a requirements.txt listing every package the app imports (including the server, e.g. gunicorn or "
       "uvicorn)."},
      {"bound_to_loopback", "warn", "package.json",
       "Script \"dev\" binds to localhost, which the platform's router cannot reach.",
       "Bind to 0.0.0.0 (e.g. --hostname 0.0.0.0) and to the PORT environment variable."},
      {"hardcoded_port", "warn", "server.js", "server.js listens on a fixed port (3000) and never reads PORT.",
       "Listen on the PORT environment variable (process.env.PORT / os.environ[\"PORT\"] / os.Getenv(\"PORT\")), or "
       "set port in zelmor.json to match."},
      {"committed_env_file", "warn", ".env", ".env is uploaded with the source and ends up in the build context.",
       "Set those values with zelmor_set_variable instead, and add .env to .zelmorignore (and .gitignore)."},
      {"secret_in_source", "warn", "keys.txt",
       "keys.txt looks like it contains a hard-coded credential (aws_access_key_id, line 3).",
       "Move it to an environment variable (zelmor_set_variable, secret=true) and rotate the exposed value."},
      {"secret_in_config", "warn", "zelmor.json",
       "API_TOKEN in zelmor.json looks like a secret, and that file is committed.",
       "Remove it from zelmor.json and set it with zelmor_set_variable (secret=true); list API_TOKEN in env_required "
       "instead."},
      {"required_env_unset", "warn", "zelmor.json", "DATABASE_URL is listed in env_required but is not set locally.",
       "Make sure DATABASE_URL exists on the service (zelmor_list_variables); set it with zelmor_set_variable before "
       "deploying."},
  };
  // Equality of whole findings also fixes every message and action text, word for word.
  EXPECT_EQ(runPreflight(files, cfg), want);
}

// "zeta" comes first in the JSON text but "alpha" is reported. Scripts are taken in name order,
// and only the first one bound to loopback gives a finding.
TEST(Preflight, ScriptLoopbackNamesOneScriptInNameOrder) {
  MemFileSet files{
      {"package.json", pkg(R"("scripts":{"start":"node a.js","zeta":"x -H localhost","alpha":"y --host 127.0.0.1"})")}};
  auto got = runPreflight(files, {});
  ASSERT_EQ(summary(got), std::vector<std::string>{"bound_to_loopback|package.json"});
  EXPECT_EQ(got[0].Message, "Script \"alpha\" binds to localhost, which the platform's router cannot reach.");
}

TEST(Preflight, SecretFindingsAreCappedAtFive) {
  // The .env counts toward the same cap as the credential files.
  MemFileSet files{{".env", "A=1\n"}};
  // Seven files, a.txt to g.txt, each holding one credential.
  for (char c = 'a'; c <= 'g'; ++c) files.add(std::string(1, c) + ".txt", kAwsKey + "\n");
  std::vector<preflightFinding> secrets;
  // Only the two secret codes are kept, so any other finding in the tree cannot change the count.
  for (auto& f : runPreflight(files, {}))
    if (f.Code == "committed_env_file" || f.Code == "secret_in_source") secrets.push_back(std::move(f));
  // Five in all: the .env finding plus a.txt to d.txt. The files e, f and g are dropped.
  EXPECT_EQ(summary(secrets),
            (std::vector<std::string>{"committed_env_file|.env", "secret_in_source|a.txt", "secret_in_source|b.txt",
                                      "secret_in_source|c.txt", "secret_in_source|d.txt"}));
}

// Each secret_in_config message starts with the variable's name, so the text before the first
// space identifies what was flagged.
TEST(Preflight, SecretsInConfig) {
  struct EnvCase {
    const char* name;
    std::map<std::string, std::string> env;
    // Expected names, in the order the findings appear.
    std::vector<std::string> flagged;  // names, in the order of the findings
  };
  // Empty values and whitespace-only values are not flagged. Names match in any case. Findings
  // follow std::map order, which is byte order: "MY_APIKEY" < "PASSWD" < "PRIVATE_KEY" ('A' <
  // 'R'), and lower-case "stripe_Secret" sorts last.
  const std::vector<EnvCase> cases = {
      {"token with a value", {{"API_TOKEN", "x"}}, {"API_TOKEN"}},
      {"empty and blank values", {{"API_TOKEN", ""}, {"DB_PASSWORD", " \t\xC2\xA0"}}, {}},
      {"harmless names", {{"LOG_LEVEL", "debug"}, {"PUBLIC_URL", "https://x"}}, {}},
      {"any case, name order",
       {{"stripe_Secret", "s"}, {"MY_APIKEY", "k"}, {"PRIVATE_KEY", "p"}, {"PASSWD", "p"}},
       {"MY_APIKEY", "PASSWD", "PRIVATE_KEY", "stripe_Secret"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deployConfig cfg;
    cfg.Env = c.env;
    std::vector<std::string> got;
    // With an empty tree, every finding must come from the config, and each must be
    // secret_in_config.
    for (const auto& f : runPreflight(MemFileSet{}, cfg)) {
      EXPECT_EQ(f.Code, "secret_in_config");
      // E.g. "API_TOKEN in zelmor.json looks like a secret, ..." gives "API_TOKEN".
      got.push_back(f.Message.substr(0, f.Message.find(' ')));
    }
    EXPECT_EQ(got, c.flagged);
  }
}

// A required name counts as set when it is a key in Env (even with an empty value) or a name
// defined in the root .env.
TEST(Preflight, RequiredVariables) {
  struct ReqCase {
    const char* name;
    MemFileSet files;
    // Stands for the zelmor.json env map.
    std::map<std::string, std::string> env;
    std::vector<std::string> required;
    // Names expected in required_env_unset findings, in order.
    std::vector<std::string> unset;
  };
  // The .env reader skips comment lines and blank lines, and accepts a leading "export" and spaces
  // around '='. Only the text before the first '=' is a name, so "A=DATABASE_URL=x" defines A
  // alone. Lower-case names in .env are not taken. Each duplicate in env_required is reported
  // again, in list order.
  const std::vector<ReqCase> cases = {
      {"nothing defines it", {}, {}, {"DATABASE_URL"}, {"DATABASE_URL"}},
      {".env line", {{".env", "DATABASE_URL=postgres://x\n"}}, {}, {"DATABASE_URL"}, {}},
      {".env line after export and blanks", {{".env", "# c\n  export   DATABASE_URL = x\n"}}, {}, {"DATABASE_URL"}, {}},
      {"env map", {}, {{"DATABASE_URL", ""}}, {"DATABASE_URL"}, {}},
      {"a value is not a name", {{".env", "A=DATABASE_URL=x\n"}}, {}, {"DATABASE_URL", "A"}, {"DATABASE_URL"}},
      {"lower-case .env names do not count", {{".env", "database_url=x\n"}}, {}, {"database_url"}, {"database_url"}},
      {"list order, duplicates kept", {}, {}, {"B", "A", "B"}, {"B", "A", "B"}},
      {"unreadable .env adds nothing", MemFileSet().addUnreadable(".env"), {}, {"X"}, {"X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deployConfig cfg;
    cfg.Env = c.env;
    cfg.EnvRequired = c.required;
    std::vector<std::string> got;
    for (const auto& f : runPreflight(c.files, cfg))
      if (f.Code == "required_env_unset") got.push_back(f.Message.substr(0, f.Message.find(' ')));
    EXPECT_EQ(got, c.unset);
  }
}

// Referenced variables give a single tree-wide info finding that lists the names sorted.
TEST(Preflight, ReferencedVariables) {
  const std::string prefix = "The code reads environment variables that are not defined locally: ";
  // Returns "(none)" when no such finding exists. Otherwise it checks the fixed severity, empty
  // file and action before handing back the message.
  auto message = [](const MemFileSet& files, const deployConfig& cfg) -> std::string {
    auto got = runPreflight(files, cfg);
    auto* f = findCode(got, "env_vars_referenced");
    if (!f) return "(none)";
    EXPECT_EQ(f->Severity, "info");
    EXPECT_EQ(f->File, "");
    EXPECT_EQ(f->Action,
              "Unless each has a default in code, set it with zelmor_set_variable (or bind an add-on, which injects "
              "its connection variables) and list the essential ones in env_required.");
    return f->Message;
  };

  // BETA is read first in the source but listed second: names are sorted.
  EXPECT_EQ(message(MemFileSet{{"a.js", "process.env.BETA; process.env.ALPHA"}}, {}), prefix + "ALPHA, BETA.");

  // Twelve names, written from VAR_L down to VAR_A.
  std::string twelve;
  for (char c = 'L'; c >= 'A'; --c) twelve += std::string("process.env.VAR_") + c + ";\n";
  // Only the first ten sorted names are listed. VAR_K and VAR_L are replaced by a single marker
  // before the full stop.
  EXPECT_EQ(message(MemFileSet{{"a.js", twelve}}, {}),
            prefix + "VAR_A, VAR_B, VAR_C, VAR_D, VAR_E, VAR_F, VAR_G, VAR_H, VAR_I, VAR_J, \xE2\x80\xA6.");

  // Ignored, required, configured and .env names never appear; example-file entries do.
  deployConfig cfg;
  // A required name is left out of this finding.
  cfg.EnvRequired = {"NEEDED"};
  // A configured name is left out too, whatever its value.
  cfg.Env = {{"CONFIGURED", "1"}};
  MemFileSet files{{"a.js",
                    "process.env.PORT; process.env.NODE_ENV; process.env.HOME; process.env.NEEDED;"
                    "process.env.CONFIGURED; process.env.LOCAL; process.env.MISSING"},
                   {".env", "LOCAL=1\n"},
                   {".env.example", "FROM_EXAMPLE=x\n"}};
  // PORT, NODE_ENV and HOME are never listed here. NEEDED, CONFIGURED and LOCAL are defined
  // elsewhere. FROM_EXAMPLE is listed although the code never reads it, because it appears in
  // .env.example. Sorted, that gives "FROM_EXAMPLE, MISSING."
  EXPECT_EQ(message(files, cfg), prefix + "FROM_EXAMPLE, MISSING.");

  // PORT alone gives no finding at all, not an empty list.
  EXPECT_EQ(message(MemFileSet{{"a.js", "process.env.PORT"}}, {}), "(none)");
}

TEST(Preflight, SourceWalkStopsAfterTwoMebibytes) {
  // The budget is 2 MiB; the files are whitespace, so only c.js can give a finding.
  const std::size_t mib = 1024 * 1024;
  // The budget is tested before each file: c.js is read only while no more than 2 MiB were.
  for (std::size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    MemFileSet files{
        {"a.js", std::string(mib, ' ')}, {"b.js", std::string(mib + extra, ' ')}, {"c.js", "app.listen(3000)"}};
    // With extra 0, 1 MiB + 1 MiB reaches exactly 2 MiB, which is not more than the budget, so
    // c.js is read and its port reported. With extra 1, 2 MiB + 1 byte have been read and c.js is
    // skipped.
    auto got = summary(runPreflight(files, {}));
    if (extra == 0)
      EXPECT_EQ(got, std::vector<std::string>{"hardcoded_port|c.js"});
    else
      EXPECT_EQ(got, std::vector<std::string>{});
  }
}

TEST(Preflight, OrderAndCap) {
  // Nineteen findings: warnings from the walk come first in production order, the Python
  // error after them, the info finding last.
  MemFileSet files{{"app.py", "x = 1\n"}, {"z.js", "process.env.SOMETHING"}};
  // "%02d" gives s00 to s16, so name order matches number order.
  for (int i = 0; i < 17; ++i) files.add(text::format("s%02d.js", i), "app.listen(3000)");
  auto got = runPreflight(files, {});
  // 17 ports + 1 Python error + 1 info = 19 findings, cut to 15.
  ASSERT_EQ(got.size(), 15u);
  // The error sorts ahead of the warnings that were found before it.
  EXPECT_EQ(got[0].Code, "missing_python_requirements");
  for (int i = 1; i < 15; ++i) {
    EXPECT_EQ(got[i].Code, "hardcoded_port");
    // The offset is one because index 0 holds the error. s14 to s16 fall past the cap.
    EXPECT_EQ(got[i].File, text::format("s%02d.js", i - 1));  // walk order kept among equals
  }
  EXPECT_EQ(findCode(got, "env_vars_referenced"), nullptr);  // the info finding was cut first

  // Below the cap nothing is cut and the info finding comes last.
  MemFileSet few{{"app.py", ""}, {"z.js", "process.env.SOMETHING"}, {"s.js", "app.listen(3000)"}};
  EXPECT_EQ(summary(runPreflight(few, {})),
            (std::vector<std::string>{"missing_python_requirements|", "hardcoded_port|s.js", "env_vars_referenced|"}));
}

TEST(Preflight, SeverityRank) {
  // Lower rank sorts earlier.
  EXPECT_EQ(severityRank("error"), 0);
  EXPECT_EQ(severityRank("warn"), 1);
  EXPECT_EQ(severityRank("info"), 2);
  // Only the exact lower-case strings rank as error or warn. Anything else, "Error" included,
  // ranks like info.
  EXPECT_EQ(severityRank("Error"), 2);
}

TEST(Preflight, EncodedFindingLeavesOutEmptyFile) {
  // Aggregate order: code, severity, file, message, action.
  preflightFinding f{"c", "info", "", "m", "a"};
  // An empty File drops the "file" key entirely.
  EXPECT_EQ(json::marshal(f), R"({"code":"c","severity":"info","message":"m","action":"a"})");
  f.File = "x.js";
  EXPECT_EQ(json::marshal(f), R"({"code":"c","severity":"info","file":"x.js","message":"m","action":"a"})");
}

// On disk: root_dir moves every check into the subdirectory, pruned folders stay unread.
TEST(Preflight, DirectoryAndRootDir) {
  // A real directory, so node_modules pruning and root_dir take effect.
  testsupport::TestHome home;
  auto dir = home.makeDir("proj");
  ASSERT_TRUE(testsupport::writeWholeFile(dir / "package.json", pkg(R"("dependencies":{"express":"4"})")));
  // Under node_modules, so this file is never read and its port is never reported.
  ASSERT_TRUE(testsupport::writeWholeFile(dir / "node_modules/x/server.js", "app.listen(3000)"));
  ASSERT_TRUE(testsupport::writeWholeFile(dir / "api/server.js", "app.listen(4000)"));
  // A nested .env is not a committed env file while the project root is the directory.
  ASSERT_TRUE(testsupport::writeWholeFile(dir / "api/.env", "SECRET_THING=1\n"));

  // Paths are relative to the directory.
  EXPECT_EQ(summary(runPreflight(dir.string(), {})),
            (std::vector<std::string>{"missing_start_script|package.json", "hardcoded_port|api/server.js"}));

  deployConfig cfg;
  // Now paths are relative to api. The root package.json is outside it, so no start-script
  // finding. api/.env becomes the root .env and is reported.
  cfg.RootDir = "api";
  EXPECT_EQ(summary(runPreflight(dir.string(), cfg)),
            (std::vector<std::string>{"hardcoded_port|server.js", "committed_env_file|.env"}));

  // A root_dir that does not exist gives no findings rather than an error.
  cfg.RootDir = "missing";
  EXPECT_TRUE(runPreflight(dir.string(), cfg).empty());
}

// The checked tree must be readable wherever a deploy of the directory packs it, and only
// there: the whole directory, not root_dir alone, and what the scanners pass over (vendor/) as
// well; the ignore file's paths (written from the directory, not from root_dir) and the
// skipped names may be locked. Errors name the directory as the caller typed it, joined with
// the path below it. Only a user other than root is refused, so the checks run as nobody.
TEST(Preflight, ACheckedTreeMustBeReadableWhereADeployPacksIt) {
  // geteuid() is 0 only for root.
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  testsupport::TestHome home;
  const auto dir = home.makeDir("proj");
  ASSERT_TRUE(testsupport::writeWholeFile(dir / "web/server.js", "app.listen(3000)"));
  // Ignore paths are written from the directory, so "web/cache" matches although root_dir is web.
  ASSERT_TRUE(testsupport::writeWholeFile(dir / ".zelmorignore", "web/cache\nassets/raw\n"));
  for (const char* f : {"web/vendor/dep.js", "web/.DS_Store", "assets/logo.png"})
    ASSERT_TRUE(testsupport::writeWholeFile(dir / f, "x\n")) << f;
  // The directories are made 0700, so only their owner can read them.
  for (const char* d : {"web/cache", "web/.git", "web/locked", "assets/locked", "assets/raw", "assets/node_modules"})
    ASSERT_EQ(::mkdir((dir / d).c_str(), 0700), 0) << d;
  std::error_code ec;
  // Every entry below the home root, and then the root itself, is given to uid and gid 65534, so
  // that the child can read everything not locked below.
  for (auto it = std::filesystem::recursive_directory_iterator(home.root(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    ASSERT_EQ(::chown(it->path().c_str(), 65534, 65534), 0) << it->path();
  ASSERT_EQ(::chown(home.root().c_str(), 65534, 65534), 0);

  deployConfig cfg;
  cfg.RootDir = "web";
  const std::string typed = "as/typed/../proj";
  // checked=true runs checkPreflight with the typed spelling, which can fail. false runs
  // runPreflight, which has no error path and only reports findings.
  auto asNobody = [&](bool checked) {
    return testsupport::inChildProcess(
        [&] {
          if (!checked) return text::join(summary(runPreflight(dir.string(), cfg)), ",");
          auto r = checkPreflight(dir.string(), cfg, typed);
          // Flattening both outcomes to one string lets each case compare a single value.
          return r ? text::join(summary(*r), ",") : "error: " + r.error().message();
        },
        true);
  };
  // The only finding, relative to root_dir web.
  const std::string clean = "hardcoded_port|server.js";
  EXPECT_EQ(asNobody(true), clean);

  struct Locked {
    const char* locked;
    bool fails;
  };
  // "fails" is true for any path a deploy would pack. It is false for ignored paths and for
  // skipped names.
  const Locked cases[] = {
      {"web/locked", true},         // below root_dir
      {"web/vendor/dep.js", true},  // packed, though no scanner reads it
      {"assets/locked", true},      // outside root_dir, packed all the same
      {"assets/logo.png", true},
      {"web/cache", false},   // ignored, below root_dir
      {"assets/raw", false},  // ignored, outside it
      {"web/.git", false},    // skipped names
      {"assets/node_modules", false},
      {"web/.DS_Store", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locked);
    const auto path = dir / c.locked;
    // The mode is recorded from the setup above so it can be put back.
    const mode_t was = std::filesystem::is_directory(path) ? 0700 : 0644;
    // Mode 0 locks the path against its owner too.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // The typed spelling is cleaned before the path is joined to it: "as/typed/../proj" with
    // "web/locked" gives "as/proj/web/locked".
    EXPECT_EQ(asNobody(true), c.fails ? "error: open as/proj/" + std::string(c.locked) + ": permission denied" : clean);
    // The deploy's own checks pass it over: its packing reports it.
    EXPECT_EQ(asNobody(false), clean);
    // Restored so that each case has exactly one locked path.
    ASSERT_EQ(::chmod(path.c_str(), was), 0);
  }
}

// The walk over a directory reads ahead on several threads; a tree held in memory is walked
// on the calling thread alone. Both must give the same findings, also when the source checks'
// budget ends in the middle of the walk.
TEST(Preflight, DirectoryOnDiskGivesWhatTheSameTreeInMemoryGives) {
  testsupport::TestHome home;
  auto dir = home.makeDir("proj");
  // The package, .env and database file give tree-wide findings, and the test file's port is never
  // reported.
  std::vector<std::pair<std::string, std::string>> tree = {
      {"package.json", pkg(R"("dependencies":{"express":"4","sqlite3":"5"})")},
      {".env", "SECRET_A=1\n"},
      {"data/app.db", "SQLite format 3"},
      {"src/a/server.test.js", "app.listen(3000)"},
  };
  // One source line repeated until the string reaches at least 100 KiB.
  const std::string filler = [] {
    std::string f;
    while (f.size() < 100 * 1024) f += "  const value = compute(item, index) + other;\n";
    return f;
  }();
  // Forty files of about 100 KB: the source budget (2 MiB) ends around the twenty-first.
  for (int i = 0; i < 40; ++i) {
    const char* exts[] = {".js", ".py", ".ts", ".go"};
    std::string body = filler;
    // Fixed ports in files 0, 8, 16, 24 and 32, e.g. 3016 in src/b/f16.js (16 / 10 = 1 picks
    // folder b, 16 % 4 = 0 picks ".js").
    if (i % 8 == 0) body += "app.listen(" + std::to_string(3000 + i) + ")\n";
    if (i == 3) body += "app.listen(8080, 'localhost')\n";
    if (i == 9) body += "import sqlite3\n";
    if (i % 3 == 1) body += "process.env.SETTING_" + std::to_string(i) + "\n";
    if (i == 12) body += "key = \"" + kAwsKey + "\"\n";
    // File 17 becomes src/b/f17.py. Its port must still be found past the invalid byte.
    if (i == 17) body += "broken \xff utf-8 app.listen(4999)\n";
    tree.push_back({std::string("src/") + char('a' + i / 10) + text::format("/f%02d", i) + exts[i % 4], body});
  }
  for (const auto& [rel, content] : tree) ASSERT_TRUE(testsupport::writeWholeFile(dir / rel, content)) << rel;
  // A named pipe in the tree. The copy below records whatever ReadFile gives for it, so both runs
  // see it alike.
  ASSERT_EQ(::mkfifo((dir / "src/b/pipe.js").c_str(), 0600), 0);

  // Copies the tree into memory as the disk walk sees it. Readable files keep their content, and
  // the rest are added as unreadable.
  const reposcan::dirFileSet disk(dir.string());
  MemFileSet memory;
  disk.Walk([&](const std::string& rel) {
    if (auto content = disk.ReadFile(rel))
      memory.add(rel, *content);
    else
      memory.addUnreadable(rel);
    return true;
  });

  const auto fromDisk = runPreflight(dir.string(), {});
  const auto fromMemory = runPreflight(memory, {});
  ASSERT_EQ(fromDisk.size(), fromMemory.size());
  for (std::size_t i = 0; i < fromDisk.size(); ++i)
    EXPECT_EQ(json::marshal(fromDisk[i]), json::marshal(fromMemory[i])) << i;

  const auto got = summary(fromDisk);
  // f03 is ".go" (3 % 4 = 3). The sqlite finding comes from f09.py's import.
  for (const char* want : {"hardcoded_port|src/a/f00.js", "hardcoded_port|src/b/f16.js", "hardcoded_port|src/b/f17.py",
                           "bound_to_loopback|src/a/f03.go", "sqlite_on_ephemeral_disk|",
                           "secret_in_source|src/b/f12.js", "env_vars_referenced|"})
    EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
  // Past the source budget: no port is reported.
  EXPECT_EQ(std::find(got.begin(), got.end(), "hardcoded_port|src/c/f24.js"), got.end());
}

}  // namespace
}  // namespace zelmor::deploy
