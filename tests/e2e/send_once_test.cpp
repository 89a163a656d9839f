// A request that changes something reaches the platform once and only where it was meant to
// go: an answer lost after the platform took a write is an error, not a second write, and a
// redirect to another host or port never carries a write's body (a password, a secret value)
// there. The command line and the agent server alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/fake_platform.hpp"
#include "support/mcp_session.hpp"
#include "support/raw_servers.hpp"
#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

namespace fsys = std::filesystem;

const std::map<std::string, std::string> kLoggedIn = {{"ZELMOR_TOKEN", "zlm_test"}};
const std::string kServices = R"([{"id":"s1","name":"Web","slug":"web","status":"running"}])";
const std::string kProjects = R"([{"id":"p1","name":"Shop","slug":"shop"}])";

// Every read a command below makes before its write, answered.
void scriptReads(FakePlatform& fp) {
  fp.on("GET", "/api/services", {200, kServices});
  fp.on("GET", "/api/projects", {200, kProjects});
  fp.on("GET", "/api/projects/p1", {200, R"({"id":"p1","name":"Shop","slug":"shop"})"});
}

// One write per method, each after the reads that resolve its reference, so that it would go
// out over the connection those reads left open.
struct Write {
  std::string name;
  std::vector<std::string> args;
  std::string method, path;
};

const std::vector<Write>& writes() {
  static const std::vector<Write> table = {
      {"service exec", {"service", "exec", "web", "./migrate.sh"}, "POST", "/api/services/s1/exec"},
      {"service vars set", {"service", "vars", "web", "set", "KEY=v"}, "PUT", "/api/services/s1/variables"},
      {"project update", {"project", "update", "--name", "Store", "shop"}, "PATCH", "/api/projects/p1"},
      {"service vars rm", {"service", "vars", "web", "rm", "KEY"}, "DELETE", "/api/services/s1/variables/KEY"},
  };
  return table;
}

TEST(SendOnce, ALostAnswerToAWriteIsAnErrorNotASecondWrite) {
  static const std::regex oneErrorLine("Error: [^\n]+\n");
  for (const Write& w : writes()) {
    SCOPED_TRACE(w.name);
    FakePlatform fp;
    scriptReads(fp);
    fp.on(w.method, w.path, {200, R"({"output":"migrated\n","success":true})"});
    AnswerDropper dropper(fp.port(), {w.method});
    auto r = runZelmor({.args = w.args, .api = dropper.url(), .env = kLoggedIn});
    EXPECT_EQ(dropper.dropped(), 1);
    EXPECT_EQ(fp.count(w.method, w.path), 1u) << "the write was sent again";
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(std::regex_match(r.err, oneErrorLine)) << r.err;
    EXPECT_EQ(r.out.find("\xE2\x9C\x93"), std::string::npos) << "success reported: " << r.out;
    EXPECT_EQ(r.out.find("migrated"), std::string::npos) << r.out;
  }
}

// An answer that breaks off after its status line, before its header block ended, is no
// answer: the command fails without reporting success, and a write is still sent once.
TEST(SendOnce, AnAnswerCutInsideItsHeaderIsAnError) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string method, path;
    std::map<std::string, std::string> env;
  };
  const std::vector<Case> cases = {
      {"service restart", {"service", "restart", "web"}, "POST", "/api/services/s1/restart", kLoggedIn},
      {"domains verify",
       {"service", "domains", "web", "verify", "shop.example"},
       "POST",
       "/api/services/s1/domains/d1/verify",
       kLoggedIn},
      {"login --token", {"login", "--token", "zlm_new"}, "GET", "/api/auth/me", {}},
  };
  static const std::regex oneErrorLine("Error: [^\n]+\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    scriptReads(fp);
    fp.on("GET", "/api/services/s1/domains", {200, R"([{"id":"d1","domain":"shop.example","verified":false}])"});
    fp.on(c.method, c.path, {200, R"({"operation_id":"op1","verified":true,"user":{"email":"a@example.com"}})"});
    fp.on("GET", "/api/services/s1/operations/op1", {200, R"({"terminal":true,"succeeded":true})"});
    AnswerDropper cutter(fp.port(), {c.method}, AnswerDropper::Keep::kStatusLine);
    TestHome home;
    auto r = runZelmor({.args = c.args, .api = cutter.url(), .env = c.env, .home = &home});
    EXPECT_EQ(cutter.dropped(), 1);
    EXPECT_EQ(fp.count(c.method, c.path), 1u);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(std::regex_match(r.err, oneErrorLine)) << r.err;
    EXPECT_NE(r.err.find("\"" + cutter.url() + c.path + "\""), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("\xE2\x9C\x93"), std::string::npos) << "success reported: " << r.out;
    EXPECT_FALSE(fsys::exists(home.configDir() / "config.json")) << "a login was stored";
  }
}

TEST(SendOnce, ALostAnswerToTheAgentsExecIsAnErrorResult) {
  FakePlatform fp;
  scriptReads(fp);
  fp.on("POST", "/api/services/s1/exec", {200, R"({"output":"migrated\n","success":true})"});
  AnswerDropper dropper(fp.port(), {"POST"});
  auto s = startMcpSession(dropper.url());
  ASSERT_TRUE(s);
  // The tool reads the services first: its write would go out over that connection.
  auto o = callToolText(*s->driver, "zelmor_exec", R"({"service":"web","command":"./migrate.sh"})");
  EXPECT_TRUE(o.isError) << o.text;
  EXPECT_EQ(o.text.find("migrated"), std::string::npos) << o.text;
  EXPECT_EQ(dropper.dropped(), 1);
  EXPECT_EQ(fp.count("POST", "/api/services/s1/exec"), 1u);
  s->driver->closeInput();
  auto st = s->driver->waitExit();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
}

// The platform answers a write with a redirect to another port. Nothing goes there, the
// command fails naming the target, and a login stores nothing.
TEST(SendOnce, AWriteRedirectedToAnotherPortIsNotSentThere) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string method, path;
    bool loggedIn;
    std::optional<std::string> stdinData;
  };
  const std::vector<Case> cases = {
      {"a secret value",
       {"service", "vars", "--secret", "web", "set", "DB_PASSWORD=s3cret"},
       "PUT",
       "/api/services/s1/variables",
       true,
       std::nullopt},
      {"a password login",
       {"login", "--password"},
       "POST",
       "/api/auth/cli/login",
       false,
       std::string("ana@example.com\nhunter2\n")},
  };
  for (const Case& c : cases) {
    for (int status : {307, 308}) {
      SCOPED_TRACE(c.name + " / " + std::to_string(status));
      FakePlatform fp, elsewhere;
      scriptReads(fp);
      const std::string target = elsewhere.url() + c.path;
      fp.on(c.method, c.path, {status, "", {{"Location", target}}, {}, ""});
      elsewhere.onCall(c.method, c.path, [](const RecordedRequest&) { return Reply{200, R"({"token":"zlm_other"})"}; });
      TestHome home;
      auto r = runZelmor({.args = c.args,
                          .api = fp.url(),
                          .env = c.loggedIn ? kLoggedIn : std::map<std::string, std::string>{},
                          .stdinData = c.stdinData,
                          .home = &home});
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.err, "Error: the platform redirected the request to " + target + "; not sent there\n");
      EXPECT_EQ(r.out.find("\xE2\x9C\x93"), std::string::npos) << "success reported: " << r.out;
      EXPECT_TRUE(elsewhere.requests().empty()) << "the other host received " << elsewhere.requests().size();
      EXPECT_EQ(fp.count(c.method, c.path), 1u);
      EXPECT_FALSE(fsys::exists(home.configDir() / "config.json")) << "a login was stored";
    }
  }
}

}  // namespace
}  // namespace zelmor::testsupport
