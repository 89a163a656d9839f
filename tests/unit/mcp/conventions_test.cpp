#include "mcp/conventions.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "mcp/protocol.hpp"
#include "support/mcp_driver.hpp"

namespace zelmor::mcp {
namespace {

TEST(Conventions, IsPrivateEnvVar) {
  struct Case {
    const char* key;
    const char* value;
    bool secret;
  } cases[] = {
      {"  db_password ", "x", true},  // trimmed and upper-cased
      {"PASSWD", "", true},
      {"AUTHOR_NAME", "Jane", true},
      {"OAUTH_CLIENT_ID", "abc", true},
      {"GITHUB_TOKEN", "", true},
      {"MY_SECRET_THING", "", true},
      {"aws_access_key_id", "", true},
      {"STRIPE_API_KEY", "", true},
      {"SSH_PRIVATE_KEY", "", true},
      {"GCP_CREDENTIALS", "", true},
      {"DATABASE_URL", "postgres://db:5432/app", true},
      {"MONGO_DATABASE_URI", "", true},
      {"SQL_CONNECTION_STRING", "", true},
      {"REDIS_URL", "redis://:hunter2@cache:6379", true},  // password with an empty user name
      {"REDIS_URL", "redis://user@cache:6379/0", true},
      {"BROKER", "amqp://guest:guest@mq", true},
      {"UPSTREAM", "//u:p@host/x", true},                     // network-path reference
      {"UPSTREAM", "postgres://u:p@host:notaport/db", true},  // malformed, still a credential
      {"REDIS_URL", "redis://cache:6379", false},
      {"HOMEPAGE", "https://example.com/a@b", false},  // "@" in the path, not the authority
      {"HOMEPAGE", "https://example.com?u=a@b", false},
      {"HOMEPAGE", "https://example.com#a@b", false},
      {"CONTACT", "mailto:ops@example.com", false},  // no authority
      {"PORT", "8080", false},
      // Credential-shaped values that are no valid URL still count.
      {"UPSTREAM", " postgres://u:p@db/app\n", true},
      {"UPSTREAM", "1http://u:p@h", true},
      {"UPSTREAM", "my_db://u:p@h", true},
      {"NOTE", "://u@h", false},  // no scheme
      // A password holding "/", "?" or "#" unescaped still hides the value.
      {"CACHE", "redis://user:pa/ss@cache:6379", true},
      {"QUEUE", "amqp://u:p?w@rabbit/", true},
      {"DB", "mysql://u:p#w@db/x", true},
      {"DB", "mysql://:a/b?c#d@db", true},
      {"DB", "postgres://u:p@ss/w@db/x", true},  // "@" in the password too
      {"UPSTREAM", "//u:p/w@host", true},
      // An "@" after the host without a ":" before it is no credential.
      {"TEAM", "https://example.com/users/@team", false},
      {"TEAM", "https://example.com/a/b@c/d@e", false},
      {"CONTACT", "ops@example.com", false},
      {"CONTACT", "Ops <ops@example.com>", false},
      // A credential URL inside a longer value: after a blank, "=", a quote or a flag.
      {"START", "node server.js --db postgres://app:s3cret@db:5432/app", true},
      {"ARGS", "-u redis://default:hunter2@cache:6379", true},
      {"CONFIG", "url= postgres://app:s3cret@db/app", true},
      {"ARGS", "--db=postgres://u:p@db/x --verbose", true},
      {"ARGS", "-Dpostgres://u:p@db/x", true},
      {"CMD", "psql 'postgresql://u:p@db/x' -c 'select 1'", true},
      {"CMD", R"(connect("mysql://u:p@db"))", true},
      {"CMD", "sync --from //u:p@mirror/x", true},                       // network-path reference
      {"CMD", "worker --cache redis://u:pa/ss@cache:6379 --n 2", true},  // "/" in the password
      {"CMD", "proxy https://ok.example.com redis://:pw@cache", true},   // the second URL
      {"NOTE", "see http://u@h", true},                                  // a user name alone, as for a whole value
      // An "@" that is no URL's user information stays visible.
      {"NOTE", "see https://example.com/users/@team", false},
      {"CMD", "node server.js --port 8080 --home https://example.com/a@b", false},
      {"NOTE", "mail ops@example.com or see https://example.com/", false},
      {"NOTE", "docs at https://example.com/ or ops@example.com", false},
      {"CMD", "cp a//b x@y", false},  // "//" inside a path
      // "user:password@host" without a scheme, alone or in a longer value.
      {"NAME", "user:pass@host", true},
      {"DSN", "app:s3cret@tcp(db:3306)/app", true},
      {"DSN", ":s3cret@db", true},
      {"CMD", "migrate -database app:s3cret@unix(/run/mysqld.sock)/app up", true},
      {"NAME", "user:@host", false},  // no password
      {"NAME", "user:pass@", false},  // no host
      {"TIME", "12:30 @ the office", false},
      // A password given as a key=value pair, in any letter case.
      {"PG", "host=db password=s3cret", true},
      {"PG", "host=db PASSWORD = 's3cret'", true},
      {"ADO", "Server=db;User Id=app;Pwd=s3cret;", true},
      {"CLI", "mysql --passwd=s3cret", true},
      {"QUERY", "https://api.example.com/?user=app&password=s3cret", true},
      {"PG", "host=db password=", false},  // empty
      {"ADO", "Server=db;Pwd=;", false},
      {"NOTE", "password reset at /reset", false},
      // ... or named in JSON, YAML, an encoded query or a command line's separate word.
      {"JSON", R"({"password":"s3cret"})", true},
      {"YAML", "db:\n  password: s3cret\n", true},
      {"QUERY", "next=%2Flogin%3Fpassword%3Ds3cret", true},
      {"CLI", "mysql --password s3cret", true},
      {"JSON", R"({"password":""})", false},  // empty
      {"YAML", "password:\n", false},
      {"CLI", "mysql --password", false},
      {"NOTE", "forgot password? ask ops", false},  // no flag, no separator
      // Shapes the redaction knows beyond the scanner's certain findings.
      {"SESSION", "Bearer eyJhbGciOiJub25lIn0.eyJzdWIiOiJhcHAifQ.", true},
      {"KEY", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0\n", true},
      {"KEY", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmQENBF0\n", false},
      {"GH", "github_pat_11ABCDEFG0123456789_abcdef", true},
      {"PAY", "rk_test_51H8xYzAbCdEfGhIj", true},
      {"AWS", "ASIAIOSFODNN7EXAMPLE", true},
      {"AWS", "ASIA-PACIFIC", false},
      {"SLACK", "xapp-1-A0123456789-1234567890123-abcdef", true},
      // What the secret scanner reads as a credential.
      {"PAY", "sk_live_4eC39HqLyjWDarjtT1zdp7dc", true},
      {"CI", "x ghp_0123456789abcdefghijABCDEFGHIJ012345 y", true},
      {"KEY", "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n", true},
      {"KEY", "-----BEGIN PUBLIC KEY-----\nMIIB\n", false},
      {"PAY", "sk_test_4eC39HqLyjWDarjtT1zdp7dc", true},  // not a finding, yet a key
  };
  for (const auto& c : cases) EXPECT_EQ(isPrivateEnvVar(c.key, c.value), c.secret) << c.key << "=" << c.value;
}

// Credentials under an innocent name, inside a value: by their shape, after an
// authorization scheme, assigned to a name that gives them away, or in a JSON text escaped
// once more. Each is beside a lookalike that stays visible.
TEST(Conventions, HoldsCredentialAssignedOrAfterAScheme) {
  struct Case {
    std::string value;
    bool secret;
  } cases[] = {
      {"Authorization: Bearer 8f3a2c9d1e7b4a60", true},
      {"bearer\tabcdefghijklmnopqrstuv", true},  // any case; 20 letters and more read as a token
      {"Basic dXNlcjpwYXNz", true},
      {"Basic authentication is off", false},
      {"Bearer tokens expire after an hour", false},
      {"a Basic plan", false},
      {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI ./run", true},
      {"API_TOKEN=abc123 node server.js", true},
      {"exec env --auth-token='t0k3n' app", true},
      {"API_TOKEN=$API_TOKEN node server.js", false},  // a reference, not the value
      {"API_TOKEN=${TOKEN} node server.js", false},
      {"API_TOKEN= node server.js", false},
      {"set it with zelmor_set_variable (secret=true)", false},
      {"PWD=/app", false},
      {"cd $PWD && PWD=/srv/app ./start", false},
      {"DB_PWD=/s3cret", true},  // not the shell's working directory
      {"https://api.example.com/cb?state=1&client_secret=s3cret", true},
      {"https://api.example.com/cb?access_token=s3cret", true},
      {"https://api.example.com/cb?api_key=s3cret&x=1", true},
      {"https://api.example.com/cb?token=s3cret", true},
      {"https://maps.example.com/js?key=s3cret", true},
      {"https://bucket.example.com/o?X-Amz-Signature=0a1b2c", true},
      {"https://api.example.com/cb?state=1&page=2", false},
      {"https://example.com/keys?monkey=1", false},  // a parameter ending in "key" is not "key"
      {R"({"password":"s3cret"})", true},
      {R"({"password":""})", false},
      {"https://hooks.slack.com/services/T0000/B0000/XXXXXXXXXXXXXXXXXXXXXXXX", true},
      {"https://discord.com/api/webhooks/123456789/abcdefghijklmnop", true},
      {"https://example.com/api/webhooks", false},
  };
  for (const auto& c : cases) EXPECT_EQ(holdsCredential(c.value), c.secret) << c.value;
}

// A value as long as a cloned tree's zelmor.json may make it (1 MiB), in one word of "@"s: a
// reading that went back over the word at each "@" would not end within the test's time limit.
TEST(Conventions, HoldsCredentialInAWordOfAMegabyte) {
  const std::string ats(1 << 20, '@');
  struct Case {
    const char* name;
    std::string value;
    bool secret;
  } cases[] = {
      {"\"@\"s alone", ats, false},
      {"\"@\"s after mailto:", "mailto:" + ats, false},
      {"\"@\"s, then user:password@host", ats + "u:p@h", true},
  };
  for (const auto& c : cases) EXPECT_EQ(holdsCredential(c.value), c.secret) << c.name;
}

TEST(Conventions, RedactEnvValues) {
  std::map<std::string, std::string> env{
      {"DB_PASSWORD", "p"}, {"API_TOKEN", "t"}, {"PORT", "8080"}, {"CACHE", "redis://:pw@h:1"}};
  auto out = redactEnvValues(env);
  EXPECT_EQ(
      out, (std::map<std::string, std::string>{
               {"API_TOKEN", "[redacted]"}, {"CACHE", "[redacted]"}, {"DB_PASSWORD", "[redacted]"}, {"PORT", "8080"}}));
  EXPECT_EQ(env.at("DB_PASSWORD"), "p");  // the input is left alone
  std::optional<std::map<std::string, std::string>> absent;
  EXPECT_EQ(json::marshal(redactEnvValues(absent)), "{}");
}

TEST(Conventions, BuildInternalAddress) {
  EXPECT_FALSE(buildInternalAddress(" \t\u00a0", 80, {}));
  EXPECT_FALSE(buildInternalAddress("", 80, {}));

  auto a = buildInternalAddress("  api.internal \n", 8080, {"db", "worker"});
  ASSERT_TRUE(a);
  EXPECT_EQ(
      json::marshal(*a).rfind(
          R"({"host":"api.internal","port":8080,"url":"http://api.internal:8080","peers":["db","worker"],"note":)", 0),
      0u);

  auto b = buildInternalAddress("api", 0, {});
  ASSERT_TRUE(b);
  auto v = json::encode(*b);
  EXPECT_FALSE(v.contains("port"));
  EXPECT_FALSE(v.contains("url"));
  EXPECT_EQ(v["peers"], json::Value::array());
  EXPECT_EQ(v["note"].get<std::string>().size(), 254u);
  EXPECT_EQ(v["note"], kInternalAddressNote);
}

TEST(Conventions, AnnotationKindsSetOneFieldEach) {
  Server server("zelmor", "dev");
  auto add = [&](const std::string& name, std::optional<ToolAnnotations> a) {
    server.addTool<Empty, Empty>(Tool{.name = name, .annotations = a},
                                 [](Context&, const Empty&) -> Result<Empty> { return Empty{}; });
  };
  add("a", readOnlyAnnotations());
  add("b", nonDestructiveAnnotations());
  add("c", destructiveAnnotations());
  add("d", std::nullopt);
  auto d = testsupport::McpDriver::inProcess(server);
  auto r = d->request("tools/list");
  ASSERT_TRUE(r);
  const auto& tools = (*r)["result"]["tools"];
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(json::dump(tools[0]["annotations"]), R"({"readOnlyHint":true})");
  EXPECT_EQ(json::dump(tools[1]["annotations"]), R"({"destructiveHint":false})");
  EXPECT_EQ(json::dump(tools[2]["annotations"]), R"({"destructiveHint":true})");
  EXPECT_FALSE(tools[3].contains("annotations"));
}

}  // namespace
}  // namespace zelmor::mcp
