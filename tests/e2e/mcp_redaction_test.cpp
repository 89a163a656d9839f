// What the agent is shown of a service's settings: a credential written inside a value (a
// start command, "url= postgres://…") is hidden as surely as one that is the whole value, and
// so is one that is no URL at all (a vendor token, a JWT, a private key, a DSN, a password
// given with its name),
// through every tool that lists values — the environment map, the service record, the
// variable store — and through the preflight tool's copy of the directory's zelmor.json.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_session.hpp"
#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

using json::Value;

struct Entry {
  std::string key;  // none of these names marks a secret by itself, except where noted
  std::string value;
  bool hidden;
};

const std::vector<Entry> kEntries = {
    {"START", "node server.js --db postgres://app:s3cret@db:5432/app", true},
    {"ARGS", "-u redis://default:hunter2@cache:6379", true},
    {"SETTINGS", "url= postgres://app:s3cret@db/app", true},
    {"FLAGS", "--db=postgres://app:s3cret@db/app --verbose", true},
    {"QUOTED", "psql 'postgresql://app:s3cret@db/app' -c 'select 1'", true},
    {"CACHE", "redis://:hunter2@cache:6379", true},  // the whole value, as before
    // Credentials that are no URL: a vendor token, a private key, a DSN, a password pair.
    {"PAY", "sk_live_4eC39HqLyjWDarjtT1zdp7dc", true},
    {"CI", "ghp_0123456789abcdefghijABCDEFGHIJ012345", true},
    {"SIGNING", "-----BEGIN PRIVATE KEY-----\nMIIBVgIBADANBgkqhkiG9w0BAQEFAASCAUAwggE8\n-----END PRIVATE KEY-----\n",
     true},
    {"DSN", "app:s3cret@tcp(db:3306)/app", true},
    {"LIBPQ", "host=db password=s3cret", true},
    {"ODBC", "Server=db;Uid=app;Pwd = 's3cret';", true},
    {"CLI", "mysql --user=app --passwd=s3cret", true},
    // A JWT, bare or as a bearer header; an armoured PGP key; tokens of a few more vendors.
    {"SESSION",
     "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
     true},
    {"HEADER", "Bearer eyJhbGciOiJub25lIn0.eyJzdWIiOiJhcHAifQ.", true},
    {"SIGNER",
     "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0AAAABCADKeyMaterialHere\n-----END PGP PRIVATE KEY BLOCK-----\n",
     true},
    {"GH", "github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ", true},
    {"RESTRICTED", "rk_live_51H8xYzAbCdEfGhIjKlMnOp", true},
    {"RESTRICTED_DEV", "rk_test_51H8xYzAbCdEfGhIjKlMnOp", true},
    {"AWS_TEMP", "ASIAIOSFODNN7EXAMPLE", true},
    {"SLACK_APP", "xapp-1-A0123456789-1234567890123-abcdef0123456789", true},
    // A password named in JSON, YAML, a command line and an encoded query.
    {"JSON", R"({"password":"s3cret"})", true},
    {"JSON_ENTRY", R"("db_password": "s3cret")", true},
    {"YAML", "password: s3cret", true},
    {"ARGV", "mysql --user app --password s3cret", true},
    {"ENCODED", "next=%2Flogin%3Fuser%3Dapp%26password%3Ds3cret", true},
    // Shapes and forms that once went through under an innocent name.
    {"OPENAI", "sk-proj-" + std::string(24, 'A') + "_" + std::string(24, 'b'), true},
    {"CLAUDE", "sk-ant-api03-" + std::string(40, 'x'), true},
    {"PAY_DEV", "sk_test_4eC39HqLyjWDarjtT1zdp7dc", true},
    {"MAPS", "AIzaSyD-" + std::string(31, 'k'), true},
    {"NPMRC", "//registry.npmjs.org/:_authToken npm_" + std::string(36, '7'), true},
    {"HOOK", "https://hooks.slack.com/services/T0000/B0000/XXXXXXXXXXXXXXXXXXXXXXXX", true},
    {"HEADERS", "Authorization: Bearer 8f3a2c9d1e7b4a60", true},
    {"BASIC", "curl -H 'Authorization: Basic dXNlcjpwYXNz' https://api.example.com", true},
    {"RUN", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI ./run", true},
    {"BOOT", "API_TOKEN=abc123 node server.js", true},
    {"CALLBACK", "https://api.example.com/cb?state=1&client_secret=s3cret", true},
    {"ESCAPED", R"({\"password\":\"s3cret\"})", true},
    {"SHELL", "PWD=/app", false},
    {"NOTE", "see https://example.com/users/@team", false},
    {"CONTACT", "ops@example.com", false},
    {"LISTEN", "0.0.0.0:8080", false},
    {"LOGIN", "password-less login; pwd is /app", false},
    {"HOMEPAGE", "node server.js --home https://example.com/a@b", false},
    {"PORT", "8080", false},
    {"MODE", "NODE_ENV=production", false},
    {"REPO", "git@github.com:acme/shop.git", false},
    {"INSTANCE", "3f2a7c1e-9b4d-4e8a-a1f0-6c2d8e9b7a54", false},
    {"COMMIT", "9fceb02d0ae598e95dc970b74767f19372d61af8", false},
    {"RELEASE", "ASIA-PACIFIC rollout, sk-less build", false},
};

// The value each tool showed for each key.
using Shown = std::map<std::string, std::string>;

Shown fromMap(const Value& map) {
  Shown out;
  for (const auto& [k, v] : map.items()) out[k] = v.get<std::string>();
  return out;
}

TEST(McpRedaction, CredentialsInsideValuesAreHiddenByEveryListing) {
  Value env = Value::object();
  Value variables = Value::array();
  for (const auto& e : kEntries) {
    env[e.key] = e.value;
    variables.push_back(Value{{"key", e.key}, {"value", e.value}, {"build_time", false}, {"is_secret", false}});
  }
  FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","name":"Web","slug":"web","status":"running"}])"});
  fp.on("GET", "/api/services/s1", Reply::json(200, Value{{"id", "s1"}, {"slug", "web"}, {"env", env}}));
  fp.on("GET", "/api/services/s1/variables", Reply::json(200, variables));

  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  // The same entries in a directory's zelmor.json, with two that the key names give away.
  Value fileEnv = env;
  fileEnv["DATABASE_URL"] = "postgres://admin:hunter2@db.internal:5432/prod";
  fileEnv["STRIPE_SECRET_KEY"] = "sk_live_4eC39HqLyjWDarjtT1zdp7dc";
  const auto dir = s->home.makeDir("app");
  const std::string start = "node server.js --dsn app:s3cret@tcp(db:3306)/app";
  ASSERT_TRUE(writeWholeFile(
      dir / "zelmor.json", json::dump(Value{{"env", fileEnv}, {"build_command", "npm ci"}, {"start_command", start}})));

  std::map<std::string, Shown> shown;
  auto call = [&](const std::string& tool, const std::string& args) -> Value {
    auto o = callToolText(*s->driver, tool, args);
    EXPECT_FALSE(o.isError) << tool << ": " << o.text;
    return o.structured;
  };
  shown["zelmor_list_env_vars"] = fromMap(call("zelmor_list_env_vars", R"({"service":"web"})"));
  shown["zelmor_get_service"] = fromMap(call("zelmor_get_service", R"({"service":"web"})")["env"]);
  const Value listed = call("zelmor_list_variables", R"({"service":"web"})");
  for (const auto& v : listed["variables"])
    shown["zelmor_list_variables"][v["key"].get<std::string>()] = v["value"].get<std::string>();
  const Value preflight = call("zelmor_preflight", json::dump(Value{{"path", dir.string()}}));
  ASSERT_TRUE(preflight.contains("config")) << json::dump(preflight);
  shown["zelmor_preflight"] = fromMap(preflight["config"]["env"]);

  ASSERT_EQ(shown.size(), 4u);
  for (const auto& [tool, values] : shown) {
    SCOPED_TRACE(tool);
    for (const auto& e : kEntries) {
      auto it = values.find(e.key);
      ASSERT_NE(it, values.end()) << e.key;
      EXPECT_EQ(it->second, e.hidden ? "[redacted]" : e.value) << e.value;
    }
  }
  EXPECT_EQ(shown["zelmor_preflight"]["DATABASE_URL"], "[redacted]");
  EXPECT_EQ(shown["zelmor_preflight"]["STRIPE_SECRET_KEY"], "[redacted]");
  EXPECT_EQ(preflight["config"]["start_command"], "[redacted]");
  EXPECT_EQ(preflight["config"]["build_command"], "npm ci");
  // Nowhere in the preflight answer does a hidden value appear, findings included.
  const std::string all = json::dump(preflight);
  for (const char* secret : {"s3cret",   "hunter2",     "sk_live_4eC39HqLyjWDarjtT1zdp7dc",
                             "ghp_0123", "MIIBVgIB",    "eyJzdWIi",
                             "lQOYBF0",  "github_pat_", "rk_live_",
                             "ASIAIOSF", "xapp-1",      "sk-proj-",
                             "sk-ant-",  "sk_test_",    "AIza",
                             "npm_7",    "B0000",       "8f3a2c9d",
                             "dXNlcjpw", "wJalrX",      "abc123"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
}

// The service record hides a user and password wherever the platform put one, not only in
// its environment: its URL and image reference are strings like any other.
TEST(McpRedaction, TheServiceRecordHidesUserInfoInEveryString) {
  struct Case {
    const char* name;
    std::string url, image;
    bool hidden;
  } cases[] = {
      {"user-info in both", "https://deploy:s3cret@web.example.com/", "bot:hunter2@registry.example.com/app:1.2", true},
      {"plain", "https://web.example.com/", "registry.example.com/app@sha256:0d4e5f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    fp.on("GET", "/api/services", {200, R"([{"id":"s1","name":"Web","slug":"web","status":"running"}])"});
    fp.on("GET", "/api/services/s1",
          Reply::json(200, Value{{"id", "s1"},
                                 {"slug", "web"},
                                 {"status", "running"},
                                 {"url", c.url},
                                 {"image", c.image},
                                 {"env", Value{{"PORT", "8080"}}}}));
    auto s = startMcpSession(fp);
    ASSERT_TRUE(s);
    auto o = callToolText(*s->driver, "zelmor_get_service", R"({"service":"web"})");
    ASSERT_FALSE(o.isError) << o.text;
    EXPECT_EQ(o.structured["url"], c.hidden ? "[redacted]" : c.url);
    EXPECT_EQ(o.structured["image"], c.hidden ? "[redacted]" : c.image);
    EXPECT_EQ(o.structured["status"], "running");
    EXPECT_EQ(o.structured["env"], (Value{{"PORT", "8080"}}));
    for (const char* secret : {"s3cret", "hunter2"}) EXPECT_EQ(o.text.find(secret), std::string::npos) << o.text;
  }
}

// Where `secret` shows in a tool's output: the JSON pointers of the strings holding it, with
// "*" for list elements.
void showing(const Value& v, const std::string& at, const std::string& secret, std::set<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [k, x] : v.items()) showing(x, at + "/" + k, secret, out);
  } else if (v.is_array()) {
    for (const auto& x : v) showing(x, at + "/*", secret, out);
  } else if (v.is_string() && v.get_ref<const std::string&>().find(secret) != std::string::npos) {
    out.insert(at);
  }
}

// The platform puts a credential in every string field of its replies, ids and slugs aside:
// each tool hides it everywhere except in the text it exists to return as it stands (log
// lines, a command's output, the diagnosis' log excerpts) and the values the user must copy
// (DNS records, the add-on console's link).
TEST(McpRedaction, APlatformThatPlantsCredentialsEverywhereShowsThemOnlyWhereNamed) {
  struct Plant {
    std::string value, secret;  // the planted text, and the part of it that must not show
  } plants[] = {
      {"https://admin:hunter2@web.example.com", "hunter2"},
      {"ghp_0123456789abcdefghijABCDEFGHIJ012345", "ghp_0123"},
  };
  struct Call {
    std::string tool, args;
    std::set<std::string> shown;
  };
  const std::vector<Call> calls = {
      {"zelmor_list_services", "{}", {}},
      {"zelmor_whoami", "{}", {}},
      {"zelmor_get_service", R"({"service":"web"})", {}},
      {"zelmor_list_builds", R"({"service":"web"})", {}},
      {"zelmor_diagnose_service", R"({"service":"web"})", {"/container_logs", "/build_logs"}},
      {"zelmor_get_logs", R"({"service":"web"})", {"/logs"}},
      {"zelmor_exec", R"({"service":"web","command":"env"})", {"/output"}},
      {"zelmor_get_build_logs", R"({"service":"web","build_id":"b1"})", {"/logs"}},
      {"zelmor_list_domains", R"({"service":"web"})", {"/domains/*/dns/*/name", "/domains/*/dns/*/value"}},
      {"zelmor_addon_console", R"({"addon":"a1"})", {"/url"}},
      {"zelmor_preflight", "", {}},  // the directory's zelmor.json, not the platform
  };
  for (const auto& p : plants) {
    SCOPED_TRACE(p.value);
    const std::string x = json::dump(Value(p.value));
    FakePlatform fp;
    fp.on("GET", "/api/services",
          {200, R"([{"id":"s1","slug":"web","name":)" + x + R"(,"status":)" + x + R"(,"url":)" + x + R"(,"image":)" +
                    x + R"(,"kind":)" + x + R"(,"source_type":)" + x + R"(,"project_id":)" + x + R"(,"private_name":)" +
                    x + "}]"});
    fp.on("GET", "/api/auth/me", {200, R"({"email":)" + x + R"(,"name":)" + x + "}"});
    fp.on(
        "GET", "/api/services/s1",
        {200, R"({"status":)" + x + R"(,"url":)" + x + R"(,"image":)" + x + R"(,"error":)" + x + R"(,"private_name":)" +
                  x + R"(,"internal_port":3000,"peers":[)" + x + R"(],"env":{"PORT":)" + x + "}}"});
    fp.on("GET", "/api/services/s1/stats", {200, R"({"running":true,"cpu_perc":)" + x + R"(,"mem_usage":)" + x + "}"});
    fp.on("GET", "/api/services/s1/logs", {200, R"({"logs":)" + x + R"(,"status":)" + x + "}"});
    fp.on("POST", "/api/services/s1/exec", {200, R"({"output":)" + x + R"(,"success":false,"error":)" + x + "}"});
    fp.on("GET", "/api/services/s1/builds",
          {200, R"([{"id":"b1","commit_sha":)" + x + R"(,"builder":)" + x + R"(,"status":)" + x + R"(,"source_type":)" +
                    x + R"(,"created_at":)" + x + "}]"});
    fp.on("GET", "/api/services/s1/builds/b1/logs",
          {200, R"({"logs":)" + x + R"(,"status":)" + x + R"(,"error":)" + x + R"(,"error_code":)" + x + "}"});
    fp.on("GET", "/api/services/s1/builds/b1/explain",
          {200, R"({"explanation":)" + x + R"(,"suggested_fix":)" + x + "}"});
    fp.on("GET", "/api/services/s1/domains",
          {200, R"([{"id":"d1","domain":)" + x + R"(,"verified":false,"dns":[{"type":"TXT","name":)" + x +
                    R"(,"value":)" + x +
                    R"(},{"type":"CNAME","name":"shop.example.com","value":"web.zelmor.example"}]}])"});
    fp.on("POST", "/api/addons/a1/console",
          {200, R"({"status":"ready","name":)" + x + R"(,"url":)" + x + R"(,"error":)" + x + "}"});

    auto s = startMcpSession(fp);
    ASSERT_TRUE(s);
    const auto dir = s->home.makeDir("app");
    ASSERT_TRUE(
        writeWholeFile(dir / "zelmor.json", json::dump(Value{{"build_command", p.value},
                                                             {"start_command", "node server.js --db " + p.value},
                                                             {"health_path", "/healthz?token=" + p.value}})));
    for (const auto& c : calls) {
      SCOPED_TRACE(c.tool);
      const std::string args = c.args.empty() ? json::dump(Value{{"path", dir.string()}}) : c.args;
      auto o = callToolText(*s->driver, c.tool, args);
      ASSERT_FALSE(o.isError) << o.text;
      std::set<std::string> shown;
      showing(o.structured, "", p.secret, shown);
      EXPECT_EQ(shown, c.shown) << o.text;
      // A named value is shown whole, as the platform gave it.
      for (const auto& at : c.shown) {
        if (at.rfind('/') == 0) {
          EXPECT_EQ(o.structured[at.substr(1)], p.value) << at;
        }
      }
    }
    // DNS records are shown as the platform gave them, a record without a credential included.
    auto domains = callToolText(*s->driver, "zelmor_list_domains", R"({"service":"web"})");
    EXPECT_EQ(domains.structured["domains"][0]["dns"][1],
              (Value{{"type", "CNAME"}, {"name", "shop.example.com"}, {"value", "web.zelmor.example"}}));
    EXPECT_EQ(domains.structured["domains"][0]["id"], "d1");
  }
}

}  // namespace
}  // namespace zelmor::testsupport
