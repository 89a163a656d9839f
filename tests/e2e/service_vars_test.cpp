// `service env`, `service vars` and `service domains` end to end against the fake platform:
// the requests each form sends (method, path, body) and the lines it prints.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli_case.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

// Four variables covering every combination of build_time and is_secret, so the list case can
// check each mark: BUILD gets " [build]", TOKEN gets " [secret]", and BOTH, whose value is empty,
// prints as "BOTH= [build] [secret]".
const std::string kVars = R"([{"key":"PLAIN","value":"a b","build_time":false,"is_secret":false},)"
                          R"({"key":"BUILD","value":"1","build_time":true,"is_secret":false},)"
                          R"({"key":"TOKEN","value":"****","build_time":false,"is_secret":true},)"
                          R"({"key":"BOTH","value":"","build_time":true,"is_secret":true}])";

// d1 is verified and has a null dns field, so it prints no record lines. d2 has a non-ASCII name
// and two records, one of them a TXTLONG record with a name too long for its column. rm by name or
// id resolves to d2, and verify by name resolves to d1.
const std::string kDomains =
    R"([{"id":"d1","domain":"shop.example","verified":true,"dns":null},)"
    R"({"id":"d2","domain":"ñandú.example","verified":false,"dns":[)"
    R"({"type":"CNAME","name":"ñandú","value":"web.zelmor.example"},)"
    R"({"type":"TXTLONG","name":"_verify-a-very-long-record-name.ñandú.example","value":"tok"}]}])";

// Expected table for kDomains: one line per domain with its verified flag, and each DNS record
// indented under its domain. The TXTLONG type and its long record name are wider than their
// columns, so each is followed by a single space and the rest of the line is pushed right.
const std::string kDomainTable = "shop.example" + sp(19) + "verified:true\n" +         //
                                 "ñandú.example" + sp(18) + "verified:false\n" +       //
                                 "  CNAME  ñandú" + sp(36) + "web.zelmor.example\n" +  //
                                 "  TXTLONG _verify-a-very-long-record-name.ñandú.example tok\n";

// Default routes for every case. A case's setup lambda re-registers some of these routes, and its
// expectations only hold if that later reply is the one served, so setup must run after this
// function.
void scriptPlatform(FakePlatform& fp) {
  // The reference "web" resolves through this listing to s1, as the second request of every case
  // shows.
  fp.on("GET", "/api/services", {200, kServiceRows});
  // The env keys arrive unsorted, and include a non-ASCII key and an empty value. The list case
  // expects A, B, E and then Ä, because Ä's first UTF-8 byte sorts after every ASCII letter. The
  // extra "other" member is ignored.
  fp.on("GET", "/api/services/s1", {200, R"({"id":"s1","env":{"B":"2","A":"x y","Ä":"ü","E":""},"other":[1]})"});
  fp.on("PATCH", "/api/services/s1", {200, "{}"});
  fp.on("GET", "/api/services/s1/variables", {200, kVars});
  fp.on("PUT", "/api/services/s1/variables", {200, "{}"});
  fp.on("DELETE", "/api/services/s1/variables/A", {204, ""});
  fp.on("DELETE", "/api/services/s1/variables/B", {204, ""});
  // Keys containing a slash and a space reach the platform only in escaped form. Each is sent as a
  // single path segment, "a/b" as a%2Fb and "c d" as c%20d.
  fp.on("DELETE", "/api/services/s1/variables/a%2Fb", {204, ""});
  fp.on("DELETE", "/api/services/s1/variables/c%20d", {204, ""});
  fp.on("GET", "/api/services/s1/domains", {200, kDomains});
  fp.on("POST", "/api/services/s1/domains",
        {201,
         R"({"id":"d3","domain":"new.example","verified":false,"dns":[{"type":"A","name":"@","value":"1.2.3.4"}]})"});
  // Only d2 can be deleted here. Both rm by name and delete by id must first GET the domain list
  // to find this id.
  fp.on("DELETE", "/api/services/s1/domains/d2", {204, ""});
  // The reply says the domain is still unverified, which is what makes the verify case exit with
  // status 1.
  fp.on("POST", "/api/services/s1/domains/d1/verify", {200, R"({"verified":false})"});
}

using Case = CliCase;

// Every case starts from scriptPlatform. Its own setup, if any, then replaces individual routes.
void runCases(const std::vector<Case>& cases) { runCliCases(cases, scriptPlatform); }

// Every case that gets past argument parsing sends this request first. The --json refusal for env
// fails during flag parsing and sends nothing.
const std::string kList = "GET /api/services";
const std::string kEnvUpdated = "✓ Updated. The service will recreate to apply the change.\n";

TEST(ServiceEnv, ListSetRemove) {
  runCases({
      {.name = "list sorted by bytes, values as returned",
       .args = {"service", "env", "web"},
       .requests = {kList, "GET /api/services/s1"},
       .out = "A=x y\nB=2\nE=\nÄ=ü\n"},
      {.name = "any other word lists",
       .args = {"service", "env", "web", "anything", "set"},
       .requests = {kList, "GET /api/services/s1"},
       .out = "A=x y\nB=2\nE=\nÄ=ü\n"},
      {.name = "no env map prints nothing",
       .args = {"service", "env", "web"},
       .requests = {kList, "GET /api/services/s1"},
       .setup =
           [](FakePlatform& fp) {
             // A null env must print nothing rather than fail.
             fp.on("GET", "/api/services/s1", {200, R"({"id":"s1","env":null})"});
           }},
      {.name = "set",
       .args = {"service", "env", "web", "set", "A=1", "B=2=3"},
       .requests = {kList, R"(PATCH /api/services/s1 {"env_updates":{"A":"1","B":"2=3"}})"},
       .out = kEnvUpdated},
      {.name = "set without pairs sends an empty map",
       .args = {"service", "env", "web", "set"},
       .requests = {kList, R"(PATCH /api/services/s1 {"env_updates":{}})"},
       .out = kEnvUpdated},
      {.name = "rm keeps the names as given",
       .args = {"service", "env", "web", "rm", "X", " y"},
       .requests = {kList, R"(PATCH /api/services/s1 {"env_remove":["X"," y"]})"},
       .out = kEnvUpdated},
      {.name = "rm without names sends an empty list",
       .args = {"service", "env", "web", "rm"},
       .requests = {kList, R"(PATCH /api/services/s1 {"env_remove":[]})"},
       .out = kEnvUpdated},
      {.name = "a malformed pair sends nothing",
       .args = {"service", "env", "web", "set", "A=1", "B"},
       .requests = {kList},
       .err = "Error: invalid KEY=VALUE: \"B\"\n",
       .status = 1},
      {.name = "env takes no flags: --json is refused",
       .args = {"service", "env", "--json", "web"},
       .err = "flag provided but not defined: -json\nUsage of service env:\n"
              "Error: flag provided but not defined: -json\n",
       .status = 1},
      {.name = "a refused change",
       .args = {"service", "env", "web", "rm", "X"},
       .requests = {kList, R"(PATCH /api/services/s1 {"env_remove":["X"]})"},
       .err = "Error: locked (HTTP 409)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The platform's error text is printed together with the status, as "Error: locked
             // (HTTP 409)".
             fp.on("PATCH", "/api/services/s1", {409, R"({"error":"locked"})"});
           }},
  });
}

TEST(ServiceVars, ListSetRemove) {
  // Builds the expected PUT line with the body keys in alphabetical order. For example, put("A",
  // "1", true) yields {"build_time":true,"is_secret":true,"key":"A","value":"1"}. Because one bool
  // drives both flags, it only covers both-or-neither. The case with only --secret therefore
  // writes its line out by hand.
  const auto put = [](const std::string& key, const std::string& value, bool flags) {
    const std::string b = flags ? "true" : "false";
    return R"(PUT /api/services/s1/variables {"build_time":)" + b + R"(,"is_secret":)" + b + R"(,"key":")" + key +
           R"(","value":")" + value + R"("})";
  };
  runCases({
      {.name = "list with marks in reply order",
       .args = {"service", "vars", "web"},
       .requests = {kList, "GET /api/services/s1/variables"},
       .out = "PLAIN=a b\nBUILD=1 [build]\nTOKEN=**** [secret]\nBOTH= [build] [secret]\n"},
      {.name = "variables is the same, other words list",
       .args = {"service", "variables", "web", "anything"},
       .requests = {kList, "GET /api/services/s1/variables"},
       .out = "PLAIN=a b\nBUILD=1 [build]\nTOKEN=**** [secret]\nBOTH= [build] [secret]\n"},
      {.name = "--json prints the reply",
       .args = {"service", "vars", "--json", "web"},
       .requests = {kList, "GET /api/services/s1/variables"},
       .out = "[\n  {\n    \"build_time\": true,\n    \"is_secret\": false,\n    \"key\": \"K\",\n    \"value\": "
              "\"\\u003cv\\u003e\"\n"
              "  }\n]\n",
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/services/s1/variables",
                   {200, R"([{"key":"K","value":"<v>","is_secret":false,"build_time":true}])"});
           }},
      {.name = "an empty list prints nothing",
       .args = {"service", "vars", "web"},
       .requests = {kList, "GET /api/services/s1/variables"},
       .setup =
           [](FakePlatform& fp) {
             // An empty list prints nothing at all, not even a header or a count.
             fp.on("GET", "/api/services/s1/variables", {200, "[]"});
           }},
      {.name = "set with both flags: one PUT per pair",
       .args = {"service", "vars", "--build-time", "--secret", "web", "set", "A=1", "B=2"},
       .requests = {kList, put("A", "1", true), put("B", "2", true)},
       .out = "✓ Updated 2 variable(s). The service will recreate to apply.\n"},
      {.name = "a repeated key is sent once with its last value",
       .args = {"service", "vars", "web", "set", "A=1", "A=2"},
       .requests = {kList, put("A", "2", false)},
       .out = "✓ Updated 1 variable(s). The service will recreate to apply.\n"},
      {.name = "set without pairs sends nothing",
       .args = {"service", "vars", "web", "set"},
       .requests = {kList},
       .out = "✓ Updated 0 variable(s). The service will recreate to apply.\n"},
      {.name = "a flag after the pairs",
       .args = {"service", "vars", "web", "set", "A=1", "--secret"},
       .requests = {kList,
                    R"(PUT /api/services/s1/variables {"build_time":false,"is_secret":true,"key":"A","value":"1"})"},
       .out = "\u2713 Updated 1 variable(s). The service will recreate to apply.\n"},
      {.name = "rm escapes each key as one path segment",
       .args = {"service", "vars", "web", "rm", "a/b", "c d"},
       .requests = {kList, "DELETE /api/services/s1/variables/a%2Fb", "DELETE /api/services/s1/variables/c%20d"},
       .out = "✓ Removed 2 variable(s)\n"},
      {.name = "rm stops at the first failure",
       .args = {"service", "vars", "web", "rm", "A", "B"},
       .requests = {kList, "DELETE /api/services/s1/variables/A"},
       .err = "Error: variable is in use (HTTP 409)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The first DELETE fails, so the route for B is never requested and B is left in
             // place.
             fp.on("DELETE", "/api/services/s1/variables/A", {409, R"({"error":"variable is in use"})"});
           }},
      {.name = "rm needs a key",
       .args = {"service", "vars", "web", "rm"},
       .requests = {kList},
       .err = "Error: at least one KEY is required\n",
       .status = 1},
      {.name = "a key that would name another resource is refused before any key is removed",
       .args = {"service", "vars", "web", "rm", "A", ".."},
       .requests = {kList},
       .err = "Error: \"..\" cannot be used as an identifier in a request path\n",
       .status = 1},
  });
}

TEST(ServiceDomains, ListAddRemoveVerify) {
  // After an add, the expected output is the success line followed by the new domain's records in
  // the same column layout as the list. The add case passes --json and still expects this text.
  const std::string added = "✓ Added new.example (verified:false)\n  A      @" + sp(40) + "1.2.3.4\n";
  runCases({
      {.name = "list pads by code points; long DNS fields push the line",
       .args = {"service", "domains", "web"},
       .requests = {kList, "GET /api/services/s1/domains"},
       .out = kDomainTable},
      {.name = "a word after the reference that is no action lists as a table",
       .args = {"service", "domains", "web", "json"},
       .requests = {kList, "GET /api/services/s1/domains"},
       .out = kDomainTable},
      {.name = "--json before the reference prints the reply",
       .args = {"service", "domains", "--json", "web"},
       .requests = {kList, "GET /api/services/s1/domains"},
       .out = "[\n  {\n    \"domain\": \"a.example\",\n    \"verified\": true\n  }\n]\n",
       .setup =
           [](FakePlatform& fp) {
             // The reply's keys arrive as verified then domain, but the output shows domain first.
             // So --json re-serialises the reply with sorted keys rather than echoing it.
             fp.on("GET", "/api/services/s1/domains", {200, R"([{"verified":true,"domain":"a.example"}])"});
           }},
      {.name = "no domains",
       .args = {"service", "domains", "web"},
       .requests = {kList, "GET /api/services/s1/domains"},
       .out = "No custom domains.\n",
       .setup =
           [](FakePlatform& fp) {
             // An empty domain list prints a sentence, whereas an empty variable list prints
             // nothing.
             fp.on("GET", "/api/services/s1/domains", {200, "[]"});
           }},
      {.name = "add prints the line and the records, --json or not",
       .args = {"service", "domains", "--json", "web", "add", "new.example", "extra"},
       .requests = {kList, R"(POST /api/services/s1/domains {"domain":"new.example"})"},
       .out = added},
      {.name = "rm by name",
       .args = {"service", "domains", "web", "rm", "ñandú.example"},
       .requests = {kList, "GET /api/services/s1/domains", "DELETE /api/services/s1/domains/d2"},
       .out = "✓ Removed ñandú.example\n"},
      {.name = "delete by id",
       .args = {"service", "domains", "web", "delete", "d2"},
       .requests = {kList, "GET /api/services/s1/domains", "DELETE /api/services/s1/domains/d2"},
       .out = "✓ Removed ñandú.example\n"},
      {.name = "rm of an unknown domain sends no DELETE",
       .args = {"service", "domains", "web", "rm", "nope.example"},
       .requests = {kList, "GET /api/services/s1/domains"},
       .err = "Error: domain \"nope.example\" not found\n",
       .status = 1},
      {.name = "verify fails when the platform did not verify the domain",
       .args = {"service", "domains", "web", "verify", "shop.example"},
       .requests = {kList, "GET /api/services/s1/domains", "POST /api/services/s1/domains/d1/verify"},
       .err = "Error: domain shop.example is not verified yet\n",
       .status = 1},
      {.name = "add needs a name",
       .args = {"service", "domains", "web", "add"},
       .requests = {kList},
       .err = "Error: usage: zelmor service domains <ref> add <domain>\n",
       .status = 1},
      {.name = "rm needs an operand",
       .args = {"service", "domains", "web", "rm"},
       .requests = {kList},
       .err = "Error: usage: zelmor service domains <ref> rm <domain|id>\n",
       .status = 1},
      {.name = "verify needs an operand",
       .args = {"service", "domains", "web", "verify"},
       .requests = {kList},
       .err = "Error: usage: zelmor service domains <ref> verify <domain|id>\n",
       .status = 1},
      {.name = "a refused add",
       .args = {"service", "domains", "web", "add", "taken.example"},
       .requests = {kList, R"(POST /api/services/s1/domains {"domain":"taken.example"})"},
       .err = "Error: domain already in use (HTTP 409)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // A refused add reports the platform's error text and the HTTP status, and exits with
             // status 1.
             fp.on("POST", "/api/services/s1/domains", {409, R"({"error":"domain already in use"})"});
           }},
  });
}

// Verify carries no body and no Content-Type; the service id goes into paths as one segment.
TEST(ServiceDomains, VerifySendsNoBodyAndEscapesTheServiceID) {
  FakePlatform fp;
  scriptPlatform(fp);
  // The reference "odd" must resolve through the service listing to an id containing a slash. Its
  // escaped form s%2F2 is the only route registered for it. The domain id "d 9" tests the escaping
  // of a space in the verify path.
  fp.on("GET", "/api/services/s%2F2/domains", {200, R"([{"id":"d 9","domain":"odd.example"}])"});
  // This reply is empty, yet the test expects "Verified" and status 0. That contrasts with the
  // {"verified":false} reply registered in scriptPlatform, which makes verify fail.
  fp.on("POST", "/api/services/s%2F2/domains/d%209/verify", {200, ""});
  auto r = runZelmor({.args = {"service", "domains", "odd", "verify", "odd.example"},
                      .api = fp.url(),
                      .env = {{"ZELMOR_TOKEN", "zlm_test"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Verified odd.example\n");
  // Finding exactly one POST at the escaped path shows that both the service id and the domain id
  // were sent as single escaped segments.
  auto posts = fp.requestsTo("POST", "/api/services/s%2F2/domains/d%209/verify");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "");
  // An empty body must also go without a Content-Type header, not just with zero bytes.
  EXPECT_FALSE(posts[0].hasHeader("Content-Type"));
}

}  // namespace
}  // namespace zelmor::testsupport
