// `zelmor token ...` end to end against the fake platform: creating (and the guard that
// revokes a token whose limits the platform ignored), listing and revoking.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli_case.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

// Printed only by a successful create; runCases checks that no failing run shows it on either
// stream.
const std::string kSecret = "zlm_s3cr3t_value";
// \xE2\x80\x94 is the UTF-8 em dash; the line follows the secret in every successful non-JSON
// create.
const std::string kCopy =
    "Copy it now \xE2\x80\x94 it is not shown again. Use it with ZELMOR_TOKEN=<token> or 'zelmor login --token'.\n";
// The first sentence of every limit-guard error; the rest says whether the new token was revoked.
const std::string kGuard = "The API does not support limited tokens yet (is it older than this CLI?).";
// A request as the fake platform logs it, method and path; a POST entry adds its body after a
// space.
const std::string kList = "GET /api/cli-tokens";

// The platform lists its tokens oldest first, so an older token named "agent" comes before
// the one a create adds.
const std::string kTokens =
    R"([{"id":"t1","name":"agent","scope":"full","project_id":"","last_used_at":"2024-01-01T00:00:00Z"},)"
    R"({"id":"t2","name":"ci-bot-with-a-long-name1","scope":"read","project_id":"p1","spend_cap_toman":50000},)"
    R"({"id":"t3","name":"ñandú","scope":"full","spend_cap_toman":null}])";
// Drops the closing bracket and appends t9, a second "agent", so the two listings differ only by
// t9 and the guard must pick the new token by id, not by name.
const std::string kTokensAfter =
    kTokens.substr(0, kTokens.size() - 1) + R"(,{"id":"t9","name":"agent","scope":"full","project_id":""}])";

// Routes every case starts with; a case's setup adds or replaces routes on top of them.
void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/projects", {200, R"([{"id":"p1","slug":"shop"}])"});
  fp.on("GET", "/api/cli-tokens", {200, kTokens});
  // The reply carries no limits, which is fine for an unlimited create, which never lists tokens.
  fp.on("POST", "/api/cli-tokens",
        {201, R"({"token":")" + kSecret + R"(","name":"agent","scope":"full","project_id":""})"});
  fp.on("DELETE", "/api/cli-tokens/t9", {204, ""});
  // The path segment for id "t/1", with its slash percent-encoded.
  fp.on("DELETE", "/api/cli-tokens/t%2F1", {204, ""});
}

// The platform ignores every limit: scope full, no project, no cap, and a new "agent" token
// shows up in the listing after the create.
void ignoresLimits(FakePlatform& fp) { fp.on("GET", "/api/cli-tokens", {{200, kTokens}, {200, kTokensAfter}}); }

using Case = CliCase;

void runCases(const std::vector<Case>& cases) {
  // The callback runs after each case, on top of the checks runCliCases makes from the case
  // fields.
  runCliCases(cases, scriptPlatform, [](const Case& c, const RunResult& r) {
    // The secret is printed by a successful create and nowhere else.
    if (c.status != 0) {
      // Only failing cases are checked; a successful create must print the secret.
      EXPECT_EQ(r.out.find(kSecret), std::string::npos);
      EXPECT_EQ(r.err.find(kSecret), std::string::npos);
    }
  });
}

TEST(TokenCommands, Create) {
  const std::string post = "POST /api/cli-tokens ";
  // A limited create lists the tokens before the POST, after resolving --project through
  // /api/projects; an unlimited one, and a cap of 0, sends only the POST.
  runCases({
      {.name = "an unlimited token needs no listing",
       .args = {"token", "create"},
       .requests = {post + R"({"name":"agent","scope":"full"})"},
       .out = "Created token \"agent\" (scope: full)\n\n" + kSecret + "\n\n" + kCopy},
      {.name = "a limited token the platform honours",
       .args = {"token", "new", "--name", "ci \"x\"", "--read-only", "--project", " shop ", "--spend-cap", "1500.5"},
       .requests = {"GET /api/projects", kList,
                    post + R"({"name":"ci \"x\"","project_id":"p1","scope":"read","spend_cap_toman":1500.5})"},
       .out = "Created token \"ci \\\"x\\\"\" (scope: read, project-bound, spend cap 1500 toman)\n\n" + kSecret +
              "\n\n" + kCopy,
       .setup =
           [](FakePlatform& fp) {
             // The platform echoes every requested limit, so the guard finds nothing to revoke;
             // the cap 1500.5 appears as "1500" in the summary line.
             fp.on("POST", "/api/cli-tokens",
                   {201, R"({"token":")" + kSecret +
                             R"(","name":"ci \"x\"","scope":"read","project_id":"p1","spend_cap_toman":1500.5})"});
           }},
      {.name = "a spend cap of 0 is no cap",
       .args = {"token", "create", "--spend-cap", "0"},
       .requests = {post + R"({"name":"agent","scope":"full"})"},
       .out = "Created token \"agent\" (scope: full)\n\n" + kSecret + "\n\n" + kCopy},
      {.name = "--json prints exactly five keys",
       .args = {"token", "create", "--json"},
       .requests = {post + R"({"name":"agent","scope":"full"})"},
       .out =
           "{\n  \"name\": \"agent\",\n  \"project_id\": \"\",\n  \"scope\": \"full\",\n  \"spend_cap_toman\": null,\n"
           "  \"token\": \"" +
           kSecret + "\"\n}\n",
       .setup =
           [](FakePlatform& fp) {
             // The reply's extra id and created_at are dropped and the missing project_id and cap
             // are filled with "" and null, giving exactly five keys in sorted order.
             fp.on(
                 "POST", "/api/cli-tokens",
                 {201, R"({"id":"t9","created_at":"now","token":")" + kSecret + R"(","name":"agent","scope":"full"})"});
           }},
      {.name = "a blank project is the resolver's error",
       .args = {"token", "create", "--project", "  "},
       .err = "Error: a project slug or id is required\n",
       .status = 1},
      {.name = "a negative cap is refused before the login",
       .args = {"token", "create", "--spend-cap", "-1"},
       .err = "Error: --spend-cap must be positive\n",
       .status = 1,
       .loggedIn = false},
      {.name = "NaN is no cap",
       .args = {"token", "create", "--spend-cap", "NaN"},
       .err = "Error: --spend-cap must be a finite number\n",
       .status = 1},
      {.name = "infinity is no cap",
       .args = {"token", "create", "--spend-cap=+Inf"},
       .err = "Error: --spend-cap must be a finite number\n",
       .status = 1},
      {.name = "the listing before a limited create fails: nothing is created",
       .args = {"token", "create", "--read-only"},
       .requests = {kList},
       .err = "Error: request failed (HTTP 500)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The listing fails, so the request log holds only that GET and no POST is sent.
             fp.on("GET", "/api/cli-tokens", {500, ""});
           }},
      {.name = "create refused",
       .args = {"token", "create"},
       .requests = {post + R"({"name":"agent","scope":"full"})"},
       .err = "Error: not allowed (HTTP 403)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The platform's error text and HTTP status make up the error line.
             fp.on("POST", "/api/cli-tokens", {403, R"({"error":"not allowed"})"});
           }},
  });
}

// When the platform ignores a requested limit, only the token just created is revoked, never
// an older token of the same name; when it cannot be told apart nothing is revoked.
TEST(TokenCommands, LimitGuard) {
  const std::string post = "POST /api/cli-tokens ";
  const std::string revoked = " The token that was just created has been revoked; no limited token exists.";
  // Given whenever the new token was not revoked, because a token of that name without the
  // requested limits may still exist.
  const std::string advice =
      "An unlimited token named \"agent\" may exist: find it with 'zelmor token list' and revoke it with 'zelmor "
      "token revoke <id>'.";
  const std::string unidentified = "Error: " + kGuard +
                                   " The token that was just created could not be identified, so it was not revoked. " +
                                   advice + "\n";
  // Each guard case runs list, POST, list and then, only if exactly one new token with a usable id
  // shows up, a DELETE of that id.
  runCases({
      {.name = "read-only ignored: the new token goes, the older namesake stays",
       .args = {"token", "create", "--read-only"},
       .requests = {kList, post + R"({"name":"agent","scope":"read"})", kList, "DELETE /api/cli-tokens/t9"},
       .err = "Error: " + kGuard + revoked + "\n",
       .status = 1,
       .setup = ignoresLimits},
      {.name = "project ignored",
       .args = {"token", "create", "--project", "shop"},
       .requests = {"GET /api/projects", kList, post + R"({"name":"agent","project_id":"p1","scope":"full"})", kList,
                    "DELETE /api/cli-tokens/t9"},
       .err = "Error: " + kGuard + revoked + "\n",
       .status = 1,
       .setup = ignoresLimits},
      {.name = "a different cap is a mismatch",
       .args = {"token", "create", "--spend-cap", "100"},
       .requests = {kList, post + R"({"name":"agent","scope":"full","spend_cap_toman":100})", kList,
                    "DELETE /api/cli-tokens/t9"},
       .err = "Error: " + kGuard + revoked + "\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The cap comes back as 99 against the 100 requested, and any difference counts as
             // ignored, not just a missing cap.
             ignoresLimits(fp);
             fp.on("POST", "/api/cli-tokens",
                   {201, R"({"token":")" + kSecret + R"(","name":"agent","scope":"full","spend_cap_toman":99})"});
           }},
      {.name = "no new token in the listing: nothing is revoked",
       .args = {"token", "create", "--read-only"},
       .requests = {kList, post + R"({"name":"agent","scope":"read"})", kList},
       .err = unidentified,
       .status = 1},
      {.name = "two new tokens of that name: nothing is revoked",
       .args = {"token", "create", "--read-only"},
       .requests = {kList, post + R"({"name":"agent","scope":"read"})", kList},
       .err = unidentified,
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // Both t8 and t9 are new and named "agent", so the new token is ambiguous and no
             // DELETE is sent.
             fp.on("GET", "/api/cli-tokens",
                   {{200, kTokens},
                    {200, R"([{"id":"t1","name":"agent"},{"id":"t8","name":"agent"},{"id":"t9","name":"agent"}])"}});
           }},
      {.name = "a new token whose id cannot name it in a request: nothing is revoked",
       .args = {"token", "create", "--read-only"},
       .requests = {kList, post + R"({"name":"agent","scope":"read"})", kList},
       .err = unidentified,
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The only new id is "..", which cannot be a path segment, so the guard sends nothing
             // and reports the token as unidentified.
             fp.on("GET", "/api/cli-tokens",
                   {{200, kTokens}, {200, R"([{"id":"t1","name":"agent"},{"id":"..","name":"agent"}])"}});
           }},
      {.name = "the listing after the create fails",
       .args = {"token", "create", "--read-only"},
       .requests = {kList, post + R"({"name":"agent","scope":"read"})", kList},
       .err = "Error: " + kGuard +
              " Listing the tokens to revoke the one just created failed: request failed (HTTP 502). " + advice + "\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The first listing succeeds and the second fails, so the create has happened but the
             // new token cannot be found.
             fp.on("GET", "/api/cli-tokens", {{200, kTokens}, {502, ""}});
           }},
      {.name = "the revoke fails",
       .args = {"token", "create", "--read-only"},
       .requests = {kList, post + R"({"name":"agent","scope":"read"})", kList, "DELETE /api/cli-tokens/t9"},
       .err = "Error: " + kGuard +
              " Revoking the token that was just created failed: busy (HTTP 503). An unlimited token may exist: "
              "revoke it with 'zelmor token revoke t9'.\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             ignoresLimits(fp);
             // When the revoke fails, the message names t9 so the user can revoke that exact token
             // by hand.
             fp.on("DELETE", "/api/cli-tokens/t9", {503, R"({"error":"busy"})"});
           }},
  });
}

TEST(TokenCommands, ListRevokeAndDispatch) {
  // Names are padded by code points: "ñandú" has five code points but seven bytes and gets the
  // same padding as "agent", while a 24-character name is printed without padding.
  runCases({
      {.name = "list pads names by code points and shows limits",
       .args = {"token", "list"},
       .requests = {kList},
       .out = "t1  agent" + sp(15) + "  full\n" +                              //
              "t2  ci-bot-with-a-long-name1  read, project p1, cap 50000\n" +  //
              "t3  ñandú" + sp(15) + "  full\n"},
      {.name = "tokens ls reaches the same command",
       .args = {"tokens", "ls"},
       .requests = {kList},
       .out = "t1  a" + sp(19) + "  full\n",
       .setup =
           [](FakePlatform& fp) {
             // "tokens" and "ls" are aliases of "token" and "list"; the padding grows as the name
             // gets shorter.
             fp.on("GET", "/api/cli-tokens", {200, R"([{"id":"t1","name":"a","scope":"full"}])"});
           }},
      {.name = "list --json",
       .args = {"token", "ls", "--json"},
       .requests = {kList},
       .out = "[\n  {\n    \"id\": \"t1\",\n    \"spend_cap_toman\": 1e+21\n  }\n]\n",
       .setup =
           [](FakePlatform& fp) {
             // --json writes the reply's fields in sorted key order, and the cap 1e21 is printed
             // as 1e+21.
             fp.on("GET", "/api/cli-tokens", {200, R"([{"spend_cap_toman":1e21,"id":"t1"}])"});
           }},
      {.name = "empty list",
       .args = {"token", "list"},
       .requests = {kList},
       .out = "No active tokens.\n",
       .setup =
           [](FakePlatform& fp) {
             // An empty array prints a sentence rather than an empty table.
             fp.on("GET", "/api/cli-tokens", {200, "[]"});
           }},
      {.name = "list refused",
       .args = {"token", "list"},
       .requests = {kList},
       .err = "Error: token expired (HTTP 401)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The platform's error text and status make up the error line, and nothing is printed
             // on standard output.
             fp.on("GET", "/api/cli-tokens", {401, R"({"error":"token expired"})"});
           }},
      {.name = "revoke escapes the id as one segment",
       .args = {"token", "revoke", "t/1", "ignored"},
       .requests = {"DELETE /api/cli-tokens/t%2F1"},
       .out = "Token revoked.\n"},
      {.name = "revoke refuses an id that would leave the tokens path",
       .args = {"tokens", "rm", ".."},
       .err = "Error: \"..\" cannot be used as an identifier in a request path\n",
       .status = 1},
      {.name = "revoke of an unknown id",
       .args = {"token", "delete", "t404"},
       .requests = {"DELETE /api/cli-tokens/t404"},
       .err = "Error: not found (HTTP 404)\n",
       .status = 1},
      {.name = "revoke without an id is reported before the login",
       .args = {"token", "revoke"},
       .err = "Error: a token id is required (see 'zelmor token list')\n",
       .status = 1,
       .loggedIn = false},
      {.name = "token alone", .args = {"token"}, .err = "Error: usage: zelmor token create|list|revoke\n", .status = 1},
      {.name = "remove is not a subcommand",
       .args = {"tokens", "remove"},
       .err = "Error: unknown token subcommand \"remove\"\n",
       .status = 1},
      {.name = "-help is not a subcommand after another word",
       .args = {"tokens", "remove", "--help"},
       .err = "Error: unknown token subcommand \"remove\"\n",
       .status = 1},
  });
}

}  // namespace
}  // namespace zelmor::testsupport
