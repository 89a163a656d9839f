// The requests of the variable, domain, build and file operations as they leave: the exact
// bytes of each request body, the logs query, and ids that cannot be path segments refused
// before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/builds.hpp"
#include "api/files.hpp"
#include "api/variables.hpp"
#include "base/json.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::api {
namespace {

TEST(Requests, BodiesAsSent) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  } cases[] = {
      // A service's store always names the secret flag, false included; an environment's
      // never does.
      {"service variable",
       json::marshal(variableRequest{.BuildTime = false, .IsSecret = false, .Key = "K", .Value = "v"}),
       R"({"build_time":false,"is_secret":false,"key":"K","value":"v"})"},
      {"secret service variable",
       json::marshal(variableRequest{.BuildTime = true, .IsSecret = true, .Key = "K", .Value = ""}),
       R"({"build_time":true,"is_secret":true,"key":"K","value":""})"},
      {"environment variable", json::marshal(variableRequest{.BuildTime = true, .Key = "K", .Value = "a=b"}),
       R"({"build_time":true,"key":"K","value":"a=b"})"},
      // An edit with nothing in it still says what it edits.
      {"no env updates", json::marshal(envUpdates{}), R"({"env_updates":{}})"},
      {"env updates", json::marshal(envUpdates{.EnvUpdates = {{"B", "2"}, {"A", "1"}}}),
       R"({"env_updates":{"A":"1","B":"2"}})"},
      {"no env removal", json::marshal(envRemoval{}), R"({"env_remove":[]})"},
      {"env removal", json::marshal(envRemoval{.EnvRemove = {"B", "A"}}), R"({"env_remove":["B","A"]})"},
      {"domain", json::marshal(domainRequest{.Domain = "shop.example"}), R"({"domain":"shop.example"})"},
      // The time limit goes out whenever it is set, zero and below included.
      {"exec without a limit", json::marshal(execRequest{.Command = "ls"}), R"({"command":"ls"})"},
      {"exec with a zero limit", json::marshal(execRequest{.Command = "ls", .TimeoutSeconds = 0}),
       R"({"command":"ls","timeout_seconds":0})"},
      {"exec with a negative limit", json::marshal(execRequest{.Command = "ls", .TimeoutSeconds = -1}),
       R"({"command":"ls","timeout_seconds":-1})"},
      {"rollback to no build", json::marshal(rollbackRequest{}), R"({"build_id":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Requests, LogsQuery) {
  struct Case {
    LogsFilter filter;
    const char* query;
  } cases[] = {
      // The tail goes out as given: the default is the caller's to choose.
      {{}, "tail=0"},
      {{.tail = -5}, "tail=-5"},
      {{.tail = 200}, "tail=200"},
      {{.tail = 10, .since = " \t", .grep = "\u3000", .level = "  "}, "tail=10"},
      {{.tail = 10, .level = " WARN\n"}, "level=warn&tail=10"},
      {{.tail = 10, .grep = " a b "}, "grep=a+b&tail=10"},
      {{.tail = 10, .invert = false}, "tail=10"},
      {{.tail = 1, .since = " 2024-05-01T10:00:00Z ", .grep = "x|y&z=/", .level = "Error", .invert = true},
       "grep=x%7Cy%26z%3D%2F&invert=true&level=error&since=2024-05-01T10%3A00%3A00Z&tail=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(logsQuery(c.filter), c.query);
  }
}

// Every id and key lands in a path: one that cannot be a single segment fails with pathSegment's
// error before a request is made. The client points at a port where nothing listens, so a
// request that did go out would fail with a connection error instead.
TEST(Requests, UnusableIdsAreRefusedBeforeAnyRequest) {
  const client c("http://127.0.0.1:9", "t");
  const std::string empty = "an empty identifier cannot be used in a request path";
  const std::string dots = "\"..\" cannot be used as an identifier in a request path";
  struct Case {
    const char* name;
    std::function<Error()> call;
    std::string want;
  } cases[] = {
      {"service of a build listing", [&] { return testsupport::errorOf(listBuilds(c, "")); }, empty},
      {"build of its logs", [&] { return testsupport::errorOf(getBuildLogs(c, "s1", "..")); }, dots},
      {"build of its explanation", [&] { return testsupport::errorOf(explainBuild(c, "s1", "")); }, empty},
      {"release of its logs", [&] { return testsupport::errorOf(getReleaseLogs(c, "s1", "..")); }, dots},
      {"service of a rollback", [&] { return rollback(c, "..", {.BuildID = "b1"}); }, dots},
      {"service of a followed rollback", [&] { return testsupport::errorOf(startRollback(c, "", {.BuildID = "b1"})); },
       empty},
      {"domain to verify", [&] { return verifyDomain(c, "s1", ".."); }, dots},
      {"domain to remove", [&] { return removeDomain(c, "s1", ""); }, empty},
      {"volume of a listing", [&] { return testsupport::errorOf(listVolumeFiles(c, "s1", "..", "/")); }, dots},
      {"volume of an upload", [&] { return uploadVolumeFile(c, "s1", "", "/", "f", testsupport::bytesReader("x")); },
       empty},
      {"environment of its variables", [&] { return setEnvironmentVariable(c, "..", {.Key = "K"}); }, dots},
      {"service of its variables", [&] { return testsupport::errorOf(listServiceVariables(c, "")); }, empty},
      // A bad key anywhere in the list: none of the keys before it is removed either.
      {"last of several keys",
       [&] {
         return removeServiceVariables(c, "s1", {"A", "B", ".."});
       },
       dots},
      {"first of several keys",
       [&] {
         return removeEnvironmentVariables(c, "e1", {"", "B"});
       },
       empty},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Error e = k.call();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), k.want);
  }
  // The same calls with usable ids do reach for the platform.
  Error sent = removeServiceVariables(c, "s1", {"A", "B"});
  ASSERT_TRUE(sent);
  EXPECT_NE(sent.message().find("Delete \"http://127.0.0.1:9/api/services/s1/variables/A\""), std::string::npos)
      << sent.message();
}

}  // namespace
}  // namespace zelmor::api
