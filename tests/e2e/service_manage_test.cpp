// The service list, `service create` and `service update` end to end against the fake
// platform: the requests each sends (method, path, query, body) and the lines it prints.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/cli_case.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

// The expected tables show the first row's type as "git", while the "Git" row with no kind and the
// image row both print "container". Project p9 has no entry in kProjects, so the db row's project
// cell stays blank. The third row's values are all longer than their columns.
const std::string kUnified =
    R"([{"kind":"app","source_type":"git","slug":"wéb-ünï","status":"running","url":"https://w.example","project_id":"p1"},)"
    R"({"source_type":"Git","slug":"db","status":"stopped","project_id":"p9"},)"
    R"({"source_type":"image","slug":"a-very-long-service-slug","status":"deploying-long","project_id":"p2","url":"u"}])";

// p1 appears twice: the later slug wins.
const std::string kProjects =
    R"([{"id":"p1","slug":"old"},{"id":"p2","slug":"a-very-long-project-slug","resource_counts":{"apps":1}},)"
    R"({"id":"p1","slug":"shöp"}])";

// The columns are 20, 9, 12 and 16 code points wide, each followed by one space, and the URL
// column is not padded. Example: "wéb-ünï" is 7 code points, so it gets 13 spaces of padding plus
// the gap, which is 14. Counting bytes instead would give fewer. Long values are never cut:
// "a-very-long-service-slug" overflows by its full length and is followed by a single gap, which
// pushes the later columns right. The blank project and URL cells of db still leave 6 + 16 + 1
// trailing spaces.
const std::string kTable = "wéb-ünï" + sp(14) + "git" + sp(7) + "running" + sp(6) + "shöp" + sp(13) +
                           "https://w.example\n" +                                //
                           "db" + sp(19) + "container stopped" + sp(23) + "\n" +  //
                           "a-very-long-service-slug container deploying-long a-very-long-project-slug u\n";
// This is the same table with every project cell blank. In the third row the 18 spaces are the
// status gap, 16 spaces of project padding and the project gap, all before "u".
const std::string kTableNoProjects = "wéb-ünï" + sp(14) + "git" + sp(7) + "running" + sp(23) +
                                     "https://w.example\n" +                                //
                                     "db" + sp(19) + "container stopped" + sp(23) + "\n" +  //
                                     "a-very-long-service-slug container deploying-long" + sp(18) + "u\n";

// Update prints this only after it has read the service list, when a reference is given but no
// setting flag is.
const std::string kNothing =
    "Error: nothing to update; pass --image/--registry-user/--branch/--auto-deploy/--framework/--build-command/"
    "--start-command/--root-dir/--dockerfile/--build-context/--watch-path/--port/--env-set/--env-rm\n";

// These are the default replies for every case. A later on() for the same method and path replaces
// an earlier one, which is how the failure cases swap in their own replies.
void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/services", {200, kUnified});
  fp.on("GET", "/api/projects", {200, kProjects});
  // This reply carries a url, so a successful create prints the URL on a second line.
  fp.on("POST", "/api/services", {201, R"({"id":"s9","slug":"web","status":"deploying","url":"https://web.example"})"});
  // Both PATCH replies count as success: one has an empty JSON object as its body and the other
  // has an empty body.
  fp.on("PATCH", "/api/services/s1", {200, "{}"});
  // The route is registered with %2F, the escaped slash. The "odd" update case therefore reaches
  // it only when the resolved id is sent as a single escaped path segment.
  fp.on("PATCH", "/api/services/s%2F2", {200, ""});
}

using Case = CliCase;

// Each case gets scriptPlatform as its base, and then its own setup.
void runCases(const std::vector<Case>& cases) { runCliCases(cases, scriptPlatform); }

// For update: the service rows the resolver reads.
void resolvable(FakePlatform& fp) { fp.on("GET", "/api/services", {200, kServiceRows}); }

// Covers the list under each of its words, JSON output, an empty list, and failures of each
// request.
TEST(ServiceList, TableJsonAndEmpty) {
  // The services are read first and the projects second, and both are read even when the list
  // turns out empty.
  const std::vector<std::string> both = {"GET /api/services", "GET /api/projects"};
  runCases({
      {.name = "services pads by code points, maps project ids, never cuts",
       .args = {"services"},
       .requests = both,
       .out = kTable},
      {.name = "service ls is the same list", .args = {"service", "ls", "extra"}, .requests = both, .out = kTable},
      {.name = "projects failing leave the column empty",
       .args = {"service", "list"},
       .requests = both,
       .out = kTableNoProjects,
       .setup =
           [](FakePlatform& fp) {
             // When the projects request fails, the table still prints with exit status 0, but the
             // project column comes out blank.
             fp.on("GET", "/api/projects", {500, R"({"error":"down"})"});
           }},
      {.name = "--json prints the reply re-indented and reads no projects",
       .args = {"services", "--json"},
       .requests = {"GET /api/services"},
       .out = "[\n  {\n    \"n\": 1,\n    \"slug\": \"web\"\n  }\n]\n",
       .setup =
           [](FakePlatform& fp) {
             // The output puts "n" before "slug", so the keys are sorted and the reply is
             // re-indented by two spaces, whatever its order on the wire.
             fp.on("GET", "/api/services", {200, R"([{"slug":"web","n":1}])"});
           }},
      {.name = "an empty list still reads the projects",
       .args = {"service", "list"},
       .requests = both,
       .out = "No services yet.\n",
       .setup =
           [](FakePlatform& fp) {
             // An empty list prints this message rather than an empty table, after the projects
             // request has still been made.
             fp.on("GET", "/api/services", {200, "[]"});
           }},
      {.name = "a refused list is the error",
       .args = {"services"},
       .requests = {"GET /api/services"},
       .err = "Error: boom (HTTP 500)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The message is the reply's "error" field followed by the HTTP status. Because the
             // list failed first, projects are never requested.
             fp.on("GET", "/api/services", {500, R"({"error":"boom"})"});
           }},
      {.name = "not logged in",
       .args = {"services"},
       .err = "Error: not logged in — run `zelmor login` first\n",
       .status = 1,
       .loggedIn = false},
  });
}

// Covers the create body built from the flags, and the checks that fail before any request is
// sent.
TEST(ServiceCreate, BodiesAndChecks) {
  // This expected output has two lines because the default create reply has a url.
  const std::string created = "✓ Created service web (deploying)\nhttps://web.example\n";
  // The expected bodies have sorted keys and always include "env" and "private". " HTTP " is
  // trimmed and lowercased to "http", and "B=x=y" splits at its first '='. A port of -1 and any
  // extra words are left out. The registry user is trimmed but the token from the environment is
  // sent untrimmed, and that token is used only when a user is given. The login check comes before
  // the check on the --expose value.
  runCases({
      {.name = "every flag",
       .args = {"service", "create", "--name", "web", "--image", "nginx:1", "--expose", " HTTP ", "--port", "8080",
                "--project", "shop", "--env", "A=1", "--env", "B=x=y"},
       .requests = {R"(POST /api/services {"env":{"A":"1","B":"x=y"},"expose":"http","image":"nginx:1",)"
                    R"("internal_port":8080,"name":"web","private":false,"project_id":"shop"})"},
       .out = created},
      {.name = "a blank name passes; no env, a negative port and no url",
       .args = {"service", "create", "--name", " ", "--image", "x", "--port", "-1", "--private", "extra"},
       .requests = {R"(POST /api/services {"env":{},"image":"x","name":" ","private":true})"},
       .out = "✓ Created service x1 (pending)\n",
       .setup =
           [](FakePlatform& fp) {
             // A reply without a url prints only the created line.
             fp.on("POST", "/api/services", {201, R"({"slug":"x1","status":"pending"})"});
           }},
      {.name = "registry user with the token from the environment",
       .args = {"service", "create", "--name", "n", "--image", "i", "--registry-user", " bob "},
       .requests = {R"(POST /api/services {"env":{},"image":"i","name":"n","private":false,)"
                    R"("registry_password":" envtok ","registry_username":"bob"})"},
       .out = created,
       .env = {{"ZELMOR_REGISTRY_TOKEN", " envtok "}}},
      {.name = "the environment token alone adds nothing",
       .args = {"service", "create", "--name", "n", "--image", "i"},
       .requests = {R"(POST /api/services {"env":{},"image":"i","name":"n","private":false})"},
       .out = created,
       .env = {{"ZELMOR_REGISTRY_TOKEN", "envtok"}}},
      {.name = "a registry user needs a token",
       .args = {"service", "create", "--name", "n", "--image", "i", "--registry-user", "bob"},
       .err = "Error: --registry-user needs --registry-token (or $ZELMOR_REGISTRY_TOKEN)\n",
       .status = 1},
      {.name = "a registry token needs a user",
       .args = {"service", "create", "--name", "n", "--image", "i", "--registry-token", "t"},
       .err = "Error: --registry-token needs --registry-user\n",
       .status = 1},
      {.name = "name and image are required",
       .args = {"service", "create", "--name", "n"},
       .err = "Error: --name and --image are required\n",
       .status = 1},
      {.name = "a bad --env word",
       .args = {"service", "create", "--name", "n", "--image", "i", "--env", "B"},
       .err = "Error: invalid KEY=VALUE: \"B\"\n",
       .status = 1},
      {.name = "a bad --expose",
       .args = {"service", "create", "--name", "n", "--image", "i", "--expose", "web"},
       .err = "Error: --expose must be one of: http, tcp, private\n",
       .status = 1},
      {.name = "the login is checked before --expose",
       .args = {"service", "create", "--name", "n", "--image", "i", "--expose", "web"},
       .err = "Error: not logged in — run `zelmor login` first\n",
       .status = 1,
       .loggedIn = false},
      {.name = "a refused create",
       .args = {"service", "create", "--name", "n", "--image", "i"},
       .requests = {R"(POST /api/services {"env":{},"image":"i","name":"n","private":false})"},
       .err = "Error: name taken (HTTP 409)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // A refused create prints the server's error and HTTP status, and prints nothing on
             // stdout.
             fp.on("POST", "/api/services", {409, R"({"error":"name taken"})"});
           }},
  });
}

// Covers that only the flags actually given reach the PATCH body, and the order of resolving,
// validating and sending.
TEST(ServiceUpdate, OnlyTheNamedSettings) {
  // Builds a setup that first registers the service rows the resolver reads, and then any extra
  // replies. Because of this order, an extra PATCH reply replaces the default one.
  auto with = [](std::function<void(FakePlatform&)> more = nullptr) {
    return [more](FakePlatform& fp) {
      resolvable(fp);
      if (more) more(fp);
    };
  };
  // A flag counts as a change because it was given, not because of its value: "", port 0, false
  // and an empty registry user are all sent. Env removals keep their spaces (" C"). A blank watch
  // path inside a longer list is kept, while a single blank one becomes []. Flags may follow the
  // reference, and extra words are ignored. Resolving happens before validation, so the list is
  // read even for a bad --env-set word. Without a reference, nothing is requested at all.
  runCases({
      {.name = "every flag, keys sorted, empty strings and port 0 sent",
       .args = {"service",
                "update",
                "--image",
                "i",
                "--branch",
                "main",
                "--auto-deploy",
                "--framework",
                "auto",
                "--build-command",
                "",
                "--start-command",
                "s",
                "--root-dir",
                "r",
                "--dockerfile",
                "d",
                "--build-context",
                "c",
                "--port",
                "0",
                "--subdomain",
                "sub",
                "--env-set",
                "A=1",
                "--env-rm",
                "B",
                "--env-rm",
                " C",
                "--watch-path",
                "a",
                "--watch-path",
                "",
                "web",
                "extra"},
       .requests = {"GET /api/services",
                    R"(PATCH /api/services/s1 {"auto_deploy":true,"branch":"main","build_command":"",)"
                    R"("build_context":"c","dockerfile_path":"d","env_remove":["B"," C"],"env_updates":{"A":"1"},)"
                    R"("framework":"auto","image":"i","internal_port":0,"root_dir":"r","start_command":"s",)"
                    R"("subdomain":"sub","watch_paths":["a",""]})"},
       .out = "✓ Updated web\n",
       .setup = with()},
      {.name = "subdomain alone; the id is one escaped path segment",
       .args = {"service", "update", "--subdomain", "x", "odd"},
       .requests = {"GET /api/services", R"(PATCH /api/services/s%2F2 {"subdomain":"x"})"},
       .out = "✓ Updated odd\n",
       .setup = with()},
      {.name = "one blank watch path clears the list",
       .args = {"service", "update", "--watch-path", " ", "web"},
       .requests = {"GET /api/services", R"(PATCH /api/services/s1 {"watch_paths":[]})"},
       .out = "✓ Updated web\n",
       .setup = with()},
      {.name = "an explicitly false auto-deploy and an empty registry user count as changes",
       .args = {"service", "update", "--auto-deploy=false", "--registry-user", "", "web"},
       .requests = {"GET /api/services", R"(PATCH /api/services/s1 {"auto_deploy":false,"registry_username":""})"},
       .out = "✓ Updated web\n",
       .setup = with()},
      {.name = "registry user with the environment token",
       .args = {"service", "update", "--registry-user", "bob", "web"},
       .requests = {"GET /api/services",
                    R"(PATCH /api/services/s1 {"registry_password":"t","registry_username":"bob"})"},
       .out = "✓ Updated web\n",
       .env = {{"ZELMOR_REGISTRY_TOKEN", "t"}},
       .setup = with()},
      {.name = "without a flag there is nothing to update",
       .args = {"service", "update", "web"},
       .requests = {"GET /api/services"},
       .err = kNothing,
       .status = 1,
       .setup = with()},
      {.name = "a flag after the reference",
       .args = {"service", "update", "web", "--image", "x"},
       .requests = {"GET /api/services", R"(PATCH /api/services/s1 {"image":"x"})"},
       .out = "\u2713 Updated web\n",
       .setup = with()},
      {.name = "a bad --env-set word fails before any change",
       .args = {"service", "update", "--env-set", "B", "web"},
       .requests = {"GET /api/services"},
       .err = "Error: invalid KEY=VALUE: \"B\"\n",
       .status = 1,
       .setup = with()},
      {.name = "unknown reference",
       .args = {"service", "update", "--image", "x", "nope"},
       .requests = {"GET /api/services"},
       .err = "Error: service \"nope\" not found\n",
       .status = 1,
       .setup = with()},
      {.name = "no reference",
       .args = {"service", "update", "--image", "x"},
       .err = "Error: a service slug or id is required\n",
       .status = 1,
       .setup = with()},
      {.name = "a refused update",
       .args = {"service", "update", "--image", "x", "web"},
       .requests = {"GET /api/services", R"(PATCH /api/services/s1 {"image":"x"})"},
       .err = "Error: bad image (HTTP 422)\n",
       .status = 1,
       .setup = with([](FakePlatform& fp) {
         // A refused PATCH ends the command with the server's error and exit status 1.
         fp.on("PATCH", "/api/services/s1", {422, R"({"error":"bad image"})"});
       })},
  });
}

// A poll of the operation that fails on the way (a 502 from a gateway, a 429, a reply cut short)
// says nothing of the operation: the next poll reads again, and the action is asked for once.
// A 4xx or a failed operation still ends the wait.
TEST(ServiceManage, AnOperationWaitOutlastsAPassingFailure) {
  // Every case in this test polls this one operation path.
  const std::string op = "/api/services/s1/operations/op1";
  // This reply is terminal and succeeded, so the wait ends on it and the completed line prints.
  const Reply done{200, R"({"phase":"settled","terminal":true,"succeeded":true})"};
  Reply cut{200, R"({"phase":"pending"})"};
  // The reply announces 4096 bytes but sends far fewer, so its body arrives cut short.
  cut.announcedLength = 4096;
  // Each case gets the resolver rows, both action routes answering op1, and the operation route
  // answering from the listed replies. As the cases show, the first reply answers the first poll
  // and the second reply answers the second.
  auto polls = [op](std::vector<Reply> replies) {
    return [op, replies](FakePlatform& fp) {
      resolvable(fp);
      fp.on("POST", "/api/services/s1/restart", {202, R"({"operation_id":"op1"})"});
      fp.on("POST", "/api/services/s1/stop", {202, R"({"operation_id":"op1"})"});
      fp.onReplies("GET", op, replies);
    };
  };
  // There is exactly one POST, so a failed poll never repeats the action itself.
  const std::vector<std::string> restartTwoPolls = {"GET /api/services", "POST /api/services/s1/restart", "GET " + op,
                                                    "GET " + op};
  // A 502 with an HTML body, a 429, a cut reply and a 503 with an empty body are each followed by
  // a second poll. The 409 case makes only one GET, so its second reply is never read.
  runCases({
      {.name = "502 then finished",
       .args = {"service", "restart", "web"},
       .requests = restartTwoPolls,
       .out = "operation: settled\n✓ restart completed for web\n",
       .setup = polls({{502, "<html>Bad Gateway</html>", {}, {}, "text/html"}, done})},
      {.name = "429 then finished",
       .args = {"service", "restart", "web"},
       .requests = restartTwoPolls,
       .out = "operation: settled\n✓ restart completed for web\n",
       .setup = polls({{429, R"({"error":"slow down"})"}, done})},
      {.name = "a reply cut short then finished",
       .args = {"service", "restart", "web"},
       .requests = restartTwoPolls,
       .out = "operation: settled\n✓ restart completed for web\n",
       .setup = polls({cut, done})},
      {.name = "503 then a failed operation",
       .args = {"service", "stop", "web"},
       .requests = {"GET /api/services", "POST /api/services/s1/stop", "GET " + op, "GET " + op},
       .out = "operation: failed\n",
       .err = "Error: container exited with code 1\n",
       .status = 1,
       .setup = polls(
           {{503, ""}, {200, R"({"phase":"failed","terminal":true,"last_error":"container exited with code 1"})"}})},
      {.name = "a 409 ends the wait",
       .args = {"service", "restart", "web"},
       .requests = {"GET /api/services", "POST /api/services/s1/restart", "GET " + op},
       .err = "Error: operation is gone (HTTP 409)\n",
       .status = 1,
       .setup = polls({{409, R"({"error":"operation is gone"})"}, done})},
  });
}

// Each refusal names the flag set it came from: the list reports "services" whether it was invoked
// as `services` or `service ls`.
TEST(ServiceManage, FlagErrorsNameTheirSet) {
  runFlagRefusals(
      {
          {{"services", "--bogus"}, "services", "flag provided but not defined: -bogus"},
          {{"service", "ls", "--bogus"}, "services", "flag provided but not defined: -bogus"},
          {{"service", "create", "--port", "x"}, "service create", "invalid value \"x\" for flag -port: parse error"},
          {{"service", "update", "--bogus", "web"}, "service update", "flag provided but not defined: -bogus"},
      },
      scriptPlatform);
}

}  // namespace
}  // namespace zelmor::testsupport
