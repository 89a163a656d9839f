// Fix hints from log texts: what each rule catches and says, what it must not catch, the
// order and the five-hint cap, the evidence cut, and texts holding invalid UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "build_info.hpp"
#include "diagnose/rules.hpp"

namespace zelmor::diagnose {

// googletest looks the printer up in FixHint's own namespace; in the unnamed one it went unused.
static void PrintTo(const FixHint& h, std::ostream* os) { *os << json::marshal(h); }

namespace {

using Hints = std::vector<FixHint>;

// One table row: the test-name suffix, a single log text, and the exact hints expected in order,
// where an empty list means nothing may match.
struct RuleCase {
  const char* name;
  std::string log;
  Hints want;
};

class RuleTable : public ::testing::TestWithParam<RuleCase> {};

// Equality covers code, summary, action and evidence, so a change to any hint text must be copied
// into the table.
TEST_P(RuleTable, GivesExactlyTheseHints) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(DeriveFixHints({c.log}), c.want);
}

const char* kNodeAction =
    "Add %s to \"dependencies\" (not devDependencies) in package.json, commit the lockfile, and redeploy.";
// Puts the quoted module name in place of %s; the quoted form carries backslash escapes, as the
// NodeModuleNameIsQuoted row shows.
std::string nodeAction(const std::string& quoted) {
  std::string a = kNodeAction;
  return a.replace(a.find("%s"), 2, quoted);
}

// Texts shared by rows whose different log forms lead to the same hint.
const std::string kDbLocalSummary =
    "The app is connecting to a database on localhost, but no database runs inside the container.";
const std::string kDbLocalAction =
    "Create a managed add-on (zelmor_create_addon) and bind it to the service (zelmor_bind_addon); read the "
    "connection URL from the injected env var instead of localhost.";
const std::string kPlaceholderAction =
    "Remove the hand-written DATABASE_URL / PGHOST and let the bound add-on inject them, and build the connection "
    "from process.env.DATABASE_URL in code.";
const std::string kSchemaAction =
    "Run the app's migration / schema-init command once inside the running service (zelmor_exec, `zelmor service "
    "exec`, or the service page's command box), or run it from the start command.";
const std::string kRegistryAction =
    "Nothing in the app needs to change. Retry the deploy in a few minutes; if it keeps failing, open a support "
    "ticket.";
const std::string kOOMSummary = "The process ran out of memory and was killed.";
const std::string kOOMAction =
    "Raise the service's memory (zelmor_update_service / scale) or reduce build-time memory use (for Node set "
    "NODE_OPTIONS=--max-old-space-size=…).";

// Builds the expected missing-variable hint for a name, with the matched text as evidence.
FixHint envHint(const std::string& name, const std::string& evidence) {
  return {"missing_env_var", "The app needs the environment variable " + name + ", which is not set.",
          "Set " + name + " with zelmor_set_variable (use secret=true for credentials), then redeploy.", evidence};
}

// The rows fix each rule's edges: relative and absolute paths are not modules, and Python's action
// names only the top package ("google") while the summary keeps the dotted name. A start script is
// matched in any case, quoted or not, and the port must share the EADDRINUSE line. Variable names
// must be upper case. A refused connection counts only on loopback, only exact placeholder hosts
// match, and the registry rule ignores other hosts. The last argument names each generated test
// after its row.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTable,
    ::testing::Values(
        RuleCase{"NodeModule",
                 "node:internal/modules/cjs/loader:1080\nError: Cannot find module 'express'\nRequire stack:",
                 {{"missing_node_module", "Node cannot load the module \"express\".", nodeAction("\"express\""),
                   "Cannot find module 'express'"}}},
        RuleCase{"NodeScopedModule",
                 "Error: Cannot find module '@nestjs/core/index.js'",
                 {{"missing_node_module", "Node cannot load the module \"@nestjs/core/index.js\".",
                   nodeAction("\"@nestjs/core/index.js\""), "Cannot find module '@nestjs/core/index.js'"}}},
        RuleCase{"NodeRelativePathIsNoModule", "Error: Cannot find module './routes/api'", {}},
        RuleCase{"NodeAbsolutePathIsNoModule", "Error: Cannot find module '/app/dist/server.js'", {}},
        RuleCase{"NodeModuleNameIsQuoted",
                 "Cannot find module 'we\"ird\\mod'",
                 {{"missing_node_module", "Node cannot load the module \"we\\\"ird\\\\mod\".",
                   nodeAction("\"we\\\"ird\\\\mod\""), "Cannot find module 'we\"ird\\mod'"}}},
        RuleCase{"PythonDottedModule",
                 "Traceback (most recent call last):\nModuleNotFoundError: No module named 'google.cloud.storage'",
                 {{"missing_python_module", "Python cannot import \"google.cloud.storage\".",
                   "Add the package that provides \"google\" to requirements.txt (or pyproject.toml) and redeploy.",
                   "ModuleNotFoundError: No module named 'google.cloud.storage'"}}},
        RuleCase{"PythonPlainModule",
                 "ModuleNotFoundError: No module named 'flask'",
                 {{"missing_python_module", "Python cannot import \"flask\".",
                   "Add the package that provides \"flask\" to requirements.txt (or pyproject.toml) and redeploy.",
                   "ModuleNotFoundError: No module named 'flask'"}}},
        RuleCase{
            "StartScriptAnyCase",
            "npm ERR! Missing script: \"start\"\nnpm ERR! To see a list of scripts",
            {{"missing_start_script", "package.json has no \"start\" script, so the container has nothing to run.",
              "Add a \"start\" script to package.json (for example \"node server.js\" or \"next start\"), or set the "
              "service's start command.",
              "Missing script: \"start\""}}},
        RuleCase{
            "StartScriptUnquoted",
            "npm error missing script start",
            {{"missing_start_script", "package.json has no \"start\" script, so the container has nothing to run.",
              "Add a \"start\" script to package.json (for example \"node server.js\" or \"next start\"), or set the "
              "service's start command.",
              "missing script start"}}},
        RuleCase{"PortInUse",
                 "Error: listen EADDRINUSE: address already in use :::3000\n    at Server.setupListen",
                 {{"port_in_use", "The app tried to bind port 3000, which is already taken.",
                   "Listen on the port in the PORT environment variable (process.env.PORT / os.environ[\"PORT\"]) "
                   "instead of a hard-coded number.",
                   "EADDRINUSE: address already in use :::3000"}}},
        RuleCase{"PortOnNextLineIsNotTaken", "Error: EADDRINUSE\nport :3000", {}},
        RuleCase{"EnvVarKeyError",
                 "  File \"app.py\", line 3\nKeyError: 'DATABASE_URL'",
                 {envHint("DATABASE_URL", "KeyError: 'DATABASE_URL'")}},
        RuleCase{"EnvVarSentence",
                 "Error: Environment variable STRIPE_KEY is not set, exiting",
                 {envHint("STRIPE_KEY", "Environment variable STRIPE_KEY is not set")}},
        RuleCase{"EnvVarLeadInAnyCase",
                 "MISSING REQUIRED ENVIRONMENT VARIABLE: JWT_SECRET",
                 {envHint("JWT_SECRET", "MISSING REQUIRED ENVIRONMENT VARIABLE: JWT_SECRET")}},
        RuleCase{"EnvVarQuoted",
                 "environment variable \"API_TOKEN\" required",
                 {envHint("API_TOKEN", "environment variable \"API_TOKEN\" required")}},
        RuleCase{"EnvVarLowerCaseNeverMatches",
                 "Error: environment variable stripe_key is not set\nKeyError: 'database_url'",
                 {}},
        RuleCase{"DatabaseOnLoopback",
                 "Error: connect ECONNREFUSED 127.0.0.1:5432\n    at TCPConnectWrap",
                 {{"database_unreachable", kDbLocalSummary, kDbLocalAction, "ECONNREFUSED 127.0.0.1:5432"}}},
        RuleCase{"DatabaseOnLoopbackAnyCase",
                 "psycopg2.OperationalError: Connection refused. Is the server running on host localhost",
                 {{"database_unreachable", kDbLocalSummary, kDbLocalAction,
                   "Connection refused. Is the server running on host localhost"}}},
        RuleCase{"RefusedElsewhereIsNotLoopback", "Error: connect ECONNREFUSED 10.0.0.5:5432", {}},
        RuleCase{"PlaceholderHost",
                 "Error: getaddrinfo ENOTFOUND host\n    at GetAddrInfoReqWrap",
                 {{"database_host_placeholder",
                   "The app connects to a database at the placeholder host \"host\", which does not exist.",
                   kPlaceholderAction, "getaddrinfo ENOTFOUND host"}}},
        RuleCase{"PlaceholderDbHost",
                 "ENOTFOUND DB_HOST",
                 {{"database_host_placeholder",
                   "The app connects to a database at the placeholder host \"DB_HOST\", which does not exist.",
                   kPlaceholderAction, "ENOTFOUND DB_HOST"}}},
        RuleCase{"RealHostIsNoPlaceholder", "getaddrinfo ENOTFOUND hostess.internal\ngetaddrinfo ENOTFOUND Host", {}},
        RuleCase{
            "SchemaRelation",
            "error: relation \"users\" does not exist at character 15",
            {{"database_schema_missing", "The database is reachable but the table \"users\" has not been created yet.",
              kSchemaAction, "relation \"users\" does not exist"}}},
        RuleCase{"SchemaMysql",
                 "ER_NO_SUCH_TABLE: Table 'shop.orders' doesn't exist",
                 {{"database_schema_missing",
                   "The database is reachable but the table \"shop.orders\" has not been created yet.", kSchemaAction,
                   "Table 'shop.orders' doesn't exist"}}},
        RuleCase{"RegistryTimeout",
                 "ERROR: failed to do request: Head \"https://registry-1.docker.io/v2/library/node/manifests/20\": "
                 "dial tcp 1.2.3.4:443: i/o timeout",
                 {{"platform_registry_unreachable",
                   "The build could not reach the image registry registry-1.docker.io/v2/library/node/manifests/20 "
                   "(i/o timeout) — a network problem on the platform's build side, not in the app.",
                   kRegistryAction,
                   "registry-1.docker.io/v2/library/node/manifests/20\": dial tcp 1.2.3.4:443: i/o timeout"}}},
        RuleCase{"RegistryAnyCase",
                 "pull GHCR.IO/acme/app: TLS HANDSHAKE TIMEOUT",
                 {{"platform_registry_unreachable",
                   "The build could not reach the image registry GHCR.IO/acme/app: (TLS HANDSHAKE TIMEOUT) — a "
                   "network problem on the platform's build side, not in the app.",
                   kRegistryAction, "GHCR.IO/acme/app: TLS HANDSHAKE TIMEOUT"}}},
        RuleCase{"RegistryOtherHostIsTheApp", "GET https://api.stripe.com/v1: i/o timeout", {}},
        RuleCase{
            "Sqlite",
            "SqliteError: unable to open database file",
            {{"sqlite_on_ephemeral_disk",
              "SQLite cannot open or write its database file; the container filesystem is not a place to keep data.",
              "Use a managed Postgres add-on, or mount a volume and point the SQLite path at it.",
              "unable to open database file"}}},
        RuleCase{"OutOfMemory",
                 "FATAL ERROR: Reached heap limit Allocation failed - JavaScript heap out of memory",
                 {{"out_of_memory", kOOMSummary, kOOMAction, "JavaScript heap out of memory"}}},
        RuleCase{"OOMKilled",
                 "container exited: reason=OOMKilled exit=137",
                 {{"out_of_memory", kOOMSummary, kOOMAction, "OOMKilled"}}},
        RuleCase{"NextWithoutBuild",
                 "Error: Could not find a production build in the '.next' directory.",
                 {{"missing_production_build", "`next start` ran without a production build.",
                   "Make sure the build command runs `next build` before start (package.json \"build\" script), and "
                   "redeploy.",
                   "Could not find a production build"}}},
        RuleCase{"NothingKnown", "Server started\nGET / 200 3ms", {}}),
    [](const ::testing::TestParamInfo<RuleCase>& param) { return std::string(param.param.name); });

// Reduces hints to their codes, so the order tests need not spell out every text.
std::vector<std::string> codes(const Hints& hs) {
  std::vector<std::string> out;
  for (const auto& h : hs) out.push_back(h.Code);
  return out;
}

// Each mirror name is asserted to hold a dot, so the look-alike check below changes something the
// pattern must treat literally; the evidence runs from the host through the connection error.
TEST(DeriveFixHints, RegistryMirrorsAreTheBuildTimeHostsTakenLiterally) {
  for (const std::string mirror : {build::kRegistryMirror1, build::kRegistryMirror2}) {
    SCOPED_TRACE(mirror);
    ASSERT_NE(mirror.find('.'), std::string::npos);
    const Hints hit = DeriveFixHints({"pull " + mirror + "/library/node:20: connection refused"});
    ASSERT_EQ(codes(hit), std::vector<std::string>{"platform_registry_unreachable"});
    EXPECT_EQ(hit[0].Evidence, mirror + "/library/node:20: connection refused");
    // Its dots match only dots.
    std::string lookAlike = mirror;
    // Replaces the first dot with 'x'; a pattern that let a dot match any character would still
    // hit.
    lookAlike[lookAlike.find('.')] = 'x';
    EXPECT_TRUE(DeriveFixHints({"pull " + lookAlike + "/library/node:20: connection refused"}).empty());
  }
}

TEST(DeriveFixHints, TableOrderAndTheFiveHintCapWhateverTheLineOrder) {
  // Seven rules match; the lines run against table order.
  const std::string log =
      "Error: Could not find a production build in the '.next' directory.\n"
      "JavaScript heap out of memory\n"
      "SQLITE_CANTOPEN\n"
      "relation \"users\" does not exist\n"
      "KeyError: 'SECRET_KEY'\n"
      "npm ERR! missing script: start\n"
      "Cannot find module 'express'\n";
  // Hints follow the rule table, not the log's line order, and only the first five survive, so the
  // production-build and out-of-memory hints fall off the end of the seven.
  EXPECT_EQ(codes(DeriveFixHints({log})),
            (std::vector<std::string>{"missing_node_module", "missing_start_script", "missing_env_var",
                                      "database_schema_missing", "sqlite_on_ephemeral_disk"}));
}

TEST(DeriveFixHints, EachRuleGivesOneHintFromItsFirstMatchAcrossAllTexts) {
  // Empty texts are allowed, and the second "Cannot find module" match is ignored because each
  // rule gives one hint.
  const auto hints = DeriveFixHints({"", "Cannot find module 'first'", "", "Cannot find module 'second'"});
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].Summary, "Node cannot load the module \"first\".");
}

TEST(DeriveFixHints, TextsAreJoinedByNewlinesSoNoMatchSpansTwoOfThem) {
  // "EADDRINUSE" must find its port on its own line; the join puts a line break between texts.
  EXPECT_TRUE(DeriveFixHints({"EADDRINUSE", ":3000"}).empty());
  // An empty text between the two still adds a line break, so the port is not on the EADDRINUSE
  // line.
  EXPECT_EQ(codes(DeriveFixHints({"EADDRINUSE x", "", ":3000"})), std::vector<std::string>{});
  // With the port later on the same line the rule matches.
  EXPECT_EQ(codes(DeriveFixHints({"EADDRINUSE x:3000"})), std::vector<std::string>{"port_in_use"});
  // No texts at all gives no hints rather than an error.
  EXPECT_TRUE(DeriveFixHints({}).empty());
}

TEST(DeriveFixHints, EvidenceIsCutAt160BytesThenTrimmed) {
  // A match of 300 bytes: its first 160 bytes and "…".
  const std::string name(279, 'a');
  const std::string log = "Cannot find module '" + name + "'";
  ASSERT_EQ(log.size(), 300u);
  auto hints = DeriveFixHints({log});
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].Evidence, log.substr(0, 160) + "…");
  EXPECT_EQ(hints[0].Summary, "Node cannot load the module \"" + name + "\".");  // builders see the whole match

  // Blanks just before the cut stay in front of the "…".
  const std::string spaced = "Cannot find module '" + std::string(130, 'b') + std::string(40, ' ') + "c'";
  hints = DeriveFixHints({spaced});
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].Evidence, spaced.substr(0, 160) + "…");
  EXPECT_EQ(hints[0].Evidence.substr(150, 10), std::string(10, ' '));

  // A match of exactly 160 bytes is kept whole.
  const std::string exact = "Cannot find module '" + std::string(139, 'd') + "'";
  ASSERT_EQ(exact.size(), 160u);
  EXPECT_EQ(DeriveFixHints({exact})[0].Evidence, exact);
}

TEST(DeriveFixHints, ACutInsideACharacterIsWrittenAsTheReplacementCharacter) {
  // 'x' + 70 two-byte characters: byte 160 falls inside one of them.
  std::string name = "x";
  // The é characters start at byte 21 and take two bytes each, so byte 159 is the first byte of
  // the 70th one and the cut keeps it alone.
  for (int i = 0; i < 70; ++i) name += "é";
  auto hints = DeriveFixHints({"Cannot find module '" + name + "'"});
  ASSERT_EQ(hints.size(), 1u);
  ASSERT_EQ(hints[0].Evidence.size(), 160u + std::string("…").size());
  EXPECT_EQ(static_cast<unsigned char>(hints[0].Evidence[159]), 0xC3u);  // half of "é"
  const std::string encoded = json::marshal(hints[0]);
  EXPECT_NE(encoded.find("é\\ufffd…\""), std::string::npos) << encoded;
}

TEST(DeriveFixHints, InvalidBytesCountAsCharactersAndStayInTheHint) {
  // An invalid byte is a character like any other for the patterns, and the texts keep it.
  const std::string log = "\xff\xfe junk\nError: Cannot find module '\xffpkg'\nnext";
  auto hints = DeriveFixHints({log});
  ASSERT_EQ(hints.size(), 1u);
  // The evidence keeps the raw invalid byte.
  EXPECT_EQ(hints[0].Evidence, "Cannot find module '\xffpkg'");
  // The quoted summary writes the invalid byte as the four characters \xff.
  EXPECT_EQ(hints[0].Summary, "Node cannot load the module \"\\xffpkg\".");

  // Offsets after an invalid byte still land on the right bytes.
  hints = DeriveFixHints({"\xc3(\xa0 EADDRINUSE \xe2\x82 x:8080 tail"});
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].Evidence, "EADDRINUSE \xe2\x82 x:8080");
  EXPECT_EQ(hints[0].Summary, "The app tried to bind port 8080, which is already taken.");
}

TEST(BindHint, LoopbackListenersOnOneLineOnly) {
  const FixHint want{"bound_to_loopback",
                     "The app reports listening on localhost/127.0.0.1, which the platform's router cannot reach.",
                     "Bind to 0.0.0.0 and to the PORT environment variable (e.g. app.listen(process.env.PORT, "
                     "\"0.0.0.0\"), uvicorn --host 0.0.0.0 --port $PORT).",
                     ""};
  struct Case {
    std::string logs;
    bool hint;
  };
  const std::vector<Case> cases = {
      {"> app@1.0.0 start\nServer listening on http://localhost:3000", true},
      {"INFO:     Uvicorn RUNNING on http://127.0.0.1:8000 (Press CTRL+C to quit)", true},
      {"Started" + std::string(60, '.') + "localhost", true},
      {"serving" + std::string(61, '.') + "127.0.0.1", false},  // more than 60 characters apart
      {"Listening on 0.0.0.0:3000", false},
      {"listening\non localhost", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto got = BindHint(c.logs);
    // A hit must be exactly the one hint, with empty evidence.
    if (c.hint)
      EXPECT_EQ(got, std::vector<FixHint>{want}) << c.logs;
    else
      EXPECT_TRUE(got.empty()) << c.logs;
  }
  // No evidence: the key is left out of the record.
  EXPECT_EQ(json::marshal(want),
            R"({"code":"bound_to_loopback","summary":"The app reports listening on localhost/127.0.0.1, which the )"
            R"(platform's router cannot reach.","action":"Bind to 0.0.0.0 and to the PORT environment variable (e.g. )"
            R"(app.listen(process.env.PORT, \"0.0.0.0\"), uvicorn --host 0.0.0.0 --port $PORT)."})");
}

}  // namespace
}  // namespace zelmor::diagnose
