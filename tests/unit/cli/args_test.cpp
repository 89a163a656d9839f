// The shared argument helpers: which flags were named, KEY=VALUE words, the repeatable string
// flag and the service reference taken together with the API client.
#include "cli/args.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "cli/console.hpp"
#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::cli {
namespace {

using KV = std::map<std::string, std::string>;
using Words = std::vector<std::string>;

TEST(FlagSet, IsFlagSetSeesOnlyNamedFlags) {
  auto flagSet = newFlagSet("service update");
  bool autoDeploy = false;
  std::string image;
  int64_t port = 0;
  flagSet.boolFlag(&autoDeploy, "auto-deploy", false, "deploy on push");
  flagSet.stringFlag(&image, "image", "", "image");
  flagSet.intFlag(&port, "port", 0, "port");
  ASSERT_FALSE(flagSet.parse({"--auto-deploy=false", "-port", "0", "web"}));
  EXPECT_TRUE(isFlagSet(flagSet, "auto-deploy"));  // given, even with its default value
  EXPECT_TRUE(isFlagSet(flagSet, "port"));
  EXPECT_FALSE(isFlagSet(flagSet, "image"));
  EXPECT_FALSE(isFlagSet(flagSet, "auto"));
  EXPECT_FALSE(isFlagSet(flagSet, "Image"));
  EXPECT_EQ(flagSet.name(), "service update");
}

TEST(ParseKV, Table) {
  struct Case {
    Words words;
    std::optional<KV> want;  // nullopt: fails
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, KV{}, ""},
      {{"A=1", "B=x=y", "A=2"}, KV{{"A", "2"}, {"B", "x=y"}}, ""},
      {{"K="}, KV{{"K", ""}}, ""},
      {{" K = v "}, KV{{" K ", " v "}}, ""},  // nothing trimmed
      {{"A=1", "=v"}, std::nullopt, R"(invalid KEY=VALUE: "=v")"},
      {{"NOEQUALS", "A=1"}, std::nullopt, R"(invalid KEY=VALUE: "NOEQUALS")"},
      {{"A=1", ""}, std::nullopt, R"(invalid KEY=VALUE: "")"},
      {{"tab\there"}, std::nullopt, R"(invalid KEY=VALUE: "tab\there")"},
  };
  for (const auto& c : cases) {
    auto got = parseKV(c.words);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
  // No words give an empty map, which a request body writes as an empty object.
  EXPECT_EQ(json::dump(json::encode(*parseKV({}))), "{}");
}

TEST(StringList, AppendsInOrderAndJoinsWithCommas) {
  stringList env;
  std::string name;
  auto flagSet = newFlagSet("service update");
  flagSet.valueFlag(&env, "env-set", "set K=V (repeatable)");
  flagSet.stringFlag(&name, "name", "", "name");
  EXPECT_EQ(env.str(), "");
  ASSERT_FALSE(flagSet.parse({"--env-set", "A=1,B=2", "--name", "n", "-env-set=C=3", "rest"}));
  EXPECT_EQ(env.values(), (Words{"A=1,B=2", "C=3"}));
  EXPECT_EQ(env.str(), "A=1,B=2,C=3");
  EXPECT_EQ(flagSet.args(), Words{"rest"});
}

// The process environment for the duration of a test: a login through ZELMOR_TOKEN and the
// fake platform as the API, in a throw-away home.
class LoggedIn {
 public:
  LoggedIn(const std::string& api, const char* token) : api_("ZELMOR_API", api), token_("ZELMOR_TOKEN", token) {}

 private:
  testsupport::TestHome home_;
  testsupport::ScopedEnv homeVar_{"HOME", home_.home().string()};
  testsupport::ScopedEnv configVar_{"XDG_CONFIG_HOME", home_.configHome().string()};
  testsupport::ScopedEnv api_;
  testsupport::ScopedEnv token_;  // unset when there is no token
};

TEST(RefAndClient, NoWordsComplainsBeforeTheLogin) {
  testsupport::FakePlatform fp;
  LoggedIn env(fp.url(), nullptr);
  EXPECT_EQ(refAndClient({}).error().message(), "a service slug or id is required");
  EXPECT_EQ(refAndClient({"web"}).error().message(), "not logged in — run `zelmor login` first");
  EXPECT_TRUE(fp.requests().empty());
}

TEST(RefAndClient, ResolvesTheFirstWordAndKeepsTheRest) {
  testsupport::FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web","status":"running"}])"});
  LoggedIn env(fp.url(), "zlm_test");

  auto r = refAndClient({"web", "--json", "extra"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->svc.ID, "s1");
  EXPECT_EQ(r->rest, (Words{"--json", "extra"}));
  EXPECT_EQ(r->client.token(), "zlm_test");
  EXPECT_EQ(fp.requestsTo("GET", "/api/services").at(0).header("Authorization"), "Bearer zlm_test");

  EXPECT_EQ(refAndClient({"--json", "web"}).error().message(), R"(service "--json" not found)");
}

// The set's flags on either side of the reference, parsed before the login is read: a bad
// flag or a help word sends nothing.
TEST(RefAndClientFlags, FlagsOnEitherSideOfTheReference) {
  testsupport::FakePlatform fp;
  fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
  LoggedIn env(fp.url(), "zlm_test");

  struct Case {
    bool exec;  // the exec-like set, whose words after the reference and its flags are free
    Words args;
    std::string err;  // "help" for a help request; empty: resolved
    Words rest;       // the words after the reference
    int64_t tail;
    bool json;
  };
  const std::vector<Case> cases = {
      {false, {"--json", "web", "set", "A=1"}, "", {"set", "A=1"}, 200, true},
      {false, {"web", "set", "A=1", "--json"}, "", {"set", "A=1"}, 200, true},
      {false, {"web", "--tail", "5", "set", "--json=false"}, "", {"set"}, 5, false},
      {false, {"--tail", "50", "web"}, "", {}, 50, false},
      {false, {"web", "rm", "--", "--json"}, "", {"rm", "--json"}, 200, false},
      {false, {"--", "web", "--json"}, "", {"--json"}, 200, false},  // the reference itself after "--"
      {false, {"web", "--jsn"}, "flag provided but not defined: -jsn", {}, 200, false},
      {false, {"--json"}, "a service slug or id is required", {}, 200, true},
      {false, {"web", "x", "--h"}, "help", {}, 200, false},
      {true, {"web", "ls", "--help", "--tail", "1"}, "", {"ls", "--help", "--tail", "1"}, 200, false},
      {true, {"--tail", "3", "web", "--json", "ls", "--json"}, "", {"ls", "--json"}, 3, true},
      {true, {"web", "--tail", "5", "-help"}, "help", {}, 200, false},
      {true, {"web", "--", "-h"}, "", {"-h"}, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fp.clearRequests();
    int64_t tail = 200;
    bool asJSON = false;
    auto flagSet = newFlagSet("service logs");
    flagSet.intFlag(&tail, "tail", 200, "maximum lines to scan");
    flagSet.boolFlag(&asJSON, "json", false, "print JSON");
    if (c.exec) flagSet.freeWordsAfter(1);
    auto r = refAndClientFlags(flagSet, c.args);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->svc.ID, "s1");
      EXPECT_EQ(r->rest, c.rest);
      EXPECT_EQ(fp.requests().size(), 1u);
    } else {
      ASSERT_FALSE(r);
      if (c.err == "help")
        EXPECT_TRUE(r.error().is(flags::errHelp())) << r.error().message();
      else
        EXPECT_EQ(r.error().message(), c.err);
      EXPECT_TRUE(fp.requests().empty());
    }
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(asJSON, c.json);
  }
}

}  // namespace
}  // namespace zelmor::cli
