// `zelmor projects` and `zelmor project ...` end to end against the fake platform: the
// requests each command sends and the lines it prints.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_case.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

// Two listing rows: a name with multi-byte characters checks padding by code points, and an id
// holding a slash checks that the id is escaped as a single path segment (p%2F2). The 24-character
// slug is wider than the slug column, which the expected listing shows is 20 code points plus a
// space; it spills over rather than being cut.
const std::string kProjects =
    R"([{"id":"p1","slug":"shop","name":"Café Ünïcode","description":"Store","role":"owner",)"
    R"("resource_counts":{"apps":2,"services":3}},)"
    R"({"id":"p/2","slug":"a-very-long-project-slug","name":"Bare","description":"","role":"member",)"
    R"("resource_counts":{"apps":0,"services":1}}])";

// The unknown "extra" key must be ignored. An owner with an empty e-mail still prints the
// separating space, which is the "Ana " line in kShopGet. The non-ASCII service slug and domain
// check that their columns pad by code points too.
const std::string kShopDetail =
    R"({"id":"p1","name":"Café Ünïcode","slug":"shop","description":"Store","role":"owner","extra":1,)"
    R"("owner":{"name":"Ana","email":""},)"
    R"("services":[{"slug":"wéb","kind":"app","status":"running"},{"slug":"db","kind":"postgres","status":"ready"}],)"
    R"("domains":[{"domain":"shop.example","verified":true},{"domain":"ñ.example","verified":false}]})";

// Default replies for every route these commands touch. A case whose setup registers the same
// method and path again expects its own reply in place of this one.
void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/projects", {200, kProjects});
  fp.on("GET", "/api/projects/p1", {200, kShopDetail});
  // This reply has no role, description, owner, services or domains, so the detail view stops
  // after the role line.
  fp.on("GET", "/api/projects/p%2F2", {200, R"({"id":"p/2","name":"Bare","slug":"a-very-long-project-slug"})"});
  // The "Created" line prints the slug from this reply ("new-shop"), not the name that was typed.
  fp.on("POST", "/api/projects", {201, R"({"id":"p9","slug":"new-shop","name":" New "})"});
  fp.on("PATCH", "/api/projects/p1", {200, "{}"});
  // A 204 with an empty body must count as success, since there is nothing to parse.
  fp.on("DELETE", "/api/projects/p1", {204, ""});
}

using Case = CliCase;

// Each case gets a fresh fake platform that scriptPlatform has scripted before the case's own
// setup runs.
void runCases(const std::vector<Case>& cases) { runCliCases(cases, scriptPlatform); }

// Labels are padded to 13 columns; "description: " reaches 13 on its own. Service rows indent by
// two, then pad the slug to 21 code points and the kind to 11. Domains pad to 31, so "ñ.example"
// (9 code points) takes 22 spaces.
const std::string kShopGet = "name:" + sp(8) + "Café Ünïcode\n" +                //
                             "slug:" + sp(8) + "shop\n" +                        //
                             "description: Store\n" +                            //
                             "role:" + sp(8) + "owner\n" +                       //
                             "owner:" + sp(7) + "Ana \n" +                       //
                             "services:\n" +                                     //
                             "  wéb" + sp(18) + "app" + sp(8) + "running\n" +    //
                             "  db" + sp(19) + "postgres" + sp(3) + "ready\n" +  //
                             "domains:\n" +                                      //
                             "  shop.example" + sp(19) + "verified:true\n" +     //
                             "  ñ.example" + sp(22) + "verified:false\n";

// A slug is resolved through the listing first, so every get expects GET /api/projects before the
// detail request. A reference that is not found there stops after that single request.
TEST(ProjectCommands, ListAndGet) {
  runCases({
      {.name = "projects pads by code points and never cuts",
       .args = {"projects"},
       .requests = {"GET /api/projects"},
       .out = "shop" + sp(17) + "Café Ünïcode" + sp(13) + "apps:2 services:3\n" +  //
              "a-very-long-project-slug Bare" + sp(21) + "apps:0 services:1\n"},
      {.name = "project ls --json prints the raw reply re-indented with sorted keys",
       .args = {"project", "ls", "--json"},
       .requests = {"GET /api/projects"},
       .out = "[\n  {\n    \"a\": \"\\u003cx\\u003e\",\n    \"b\": 1.5\n  }\n]\n",
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/projects", {200, R"([{"b":1.50,"a":"<x>"}])"});
           }},
      {.name = "empty list",
       .args = {"project", "list"},
       .requests = {"GET /api/projects"},
       .out = "No projects yet. Create one with `zelmor project create --name <name>`.\n",
       .setup =
           [](FakePlatform& fp) {
             // An empty array and a JSON null (the next case) both print the same hint.
             fp.on("GET", "/api/projects", {200, "[]"});
           }},
      {.name = "null list",
       .args = {"projects"},
       .requests = {"GET /api/projects"},
       .out = "No projects yet. Create one with `zelmor project create --name <name>`.\n",
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/projects", {200, "null"});
           }},
      {.name = "get shows every section",
       .args = {"project", "get", "shop"},
       .requests = {"GET /api/projects", "GET /api/projects/p1"},
       .out = kShopGet},
      {.name = "--json after the reference",
       .args = {"project", "show", "shop", "--json"},
       .requests = {"GET /api/projects", "GET /api/projects/p1"},
       .out = "{\n  \"id\": \"p1\",\n  \"z\": null\n}\n",
       .setup =
           [](FakePlatform& fp) {
             // --json is honoured after the reference as well as before it (the next case). Both
             // print this reply re-indented with "id" sorted ahead of "z".
             fp.on("GET", "/api/projects/p1", {200, R"({"z":null,"id":"p1"})"});
           }},
      {.name = "get --json prints the raw reply",
       .args = {"project", "get", "--json", "shop"},
       .requests = {"GET /api/projects", "GET /api/projects/p1"},
       .out = "{\n  \"id\": \"p1\",\n  \"z\": null\n}\n",
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/projects/p1", {200, R"({"z":null,"id":"p1"})"});
           }},
      {.name = "a bare project ends after the role; its id is escaped as one segment",
       .args = {"project", "get", "p/2"},
       .requests = {"GET /api/projects", "GET /api/projects/p%2F2"},
       .out = "name:" + sp(8) + "Bare\n" + "slug:" + sp(8) + "a-very-long-project-slug\n" + "role:" + sp(8) + "\n"},
      {.name = "an owner with only an e-mail",
       .args = {"project", "get", "shop"},
       .requests = {"GET /api/projects", "GET /api/projects/p1"},
       .out = "name:" + sp(8) + "S\n" + "slug:" + sp(8) + "shop\n" + "role:" + sp(8) + "\n" + "owner:" + sp(8) +
              "a@b.example\n",
       .setup =
           [](FakePlatform& fp) {
             // The upper-case OWNER key is still read. With no name, the owner line holds the
             // 13-column label, an empty name, the separating space, then the e-mail, which makes
             // sp(8). The role line is printed even when absent, but the description line is not.
             fp.on("GET", "/api/projects/p1", {200, R"({"name":"S","slug":"shop","OWNER":{"email":"a@b.example"}})"});
           }},
      {.name = "unknown project",
       .args = {"project", "get", "nosuch"},
       .requests = {"GET /api/projects"},
       .err = "Error: project \"nosuch\" not found\n",
       .status = 1},
      {.name = "no reference is reported before the login",
       .args = {"project", "get"},
       .err = "Error: a project slug or id is required\n",
       .status = 1,
       .loggedIn = false},
      {.name = "not logged in",
       .args = {"projects"},
       .err = "Error: not logged in \xE2\x80\x94 run `zelmor login` first\n",
       .status = 1,
       .loggedIn = false},
      {.name = "an error reply without a message",
       .args = {"projects"},
       .requests = {"GET /api/projects"},
       .err = "Error: request failed (HTTP 502)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // A body that is not JSON gives only the generic "request failed" text with the
             // status.
             fp.on("GET", "/api/projects", {502, "<html>bad gateway</html>"});
           }},
      {.name = "an error reply of the detail",
       .args = {"project", "get", "shop"},
       .requests = {"GET /api/projects", "GET /api/projects/p1"},
       .err = "Error: forbidden (HTTP 403)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The error text comes from the reply's "error" field, followed by the status in
             // parentheses.
             fp.on("GET", "/api/projects/p1", {403, R"({"error":"forbidden"})"});
           }},
  });
}

// Every update sends both name and description. A field not given, or a name left blank, takes its
// current value from the listing row ("Store", "Café Ünïcode"). Create bodies have sorted keys and
// escape <, & and >.
TEST(ProjectCommands, CreateAndUpdate) {
  runCases({
      {.name = "create sends the name as typed and an empty description",
       .args = {"project", "create", "--name", " New "},
       .requests = {R"(POST /api/projects {"description":"","name":" New "})"},
       .out = "\xE2\x9C\x93 Created project new-shop\n"},
      {.name = "create with a description",
       .args = {"project", "create", "--description=<b&c>", "--name", "Café"},
       .requests = {R"(POST /api/projects {"description":"\u003cb\u0026c\u003e","name":"Café"})"},
       .out = "\xE2\x9C\x93 Created project new-shop\n"},
      {.name = "a blank name is refused before the login",
       .args = {"project", "create", "--name", "  "},
       .err = "Error: --name is required\n",
       .status = 1,
       .loggedIn = false},
      {.name = "create refused by the platform",
       .args = {"project", "create", "--name", "x"},
       .requests = {R"(POST /api/projects {"description":"","name":"x"})"},
       .err = "Error: quota reached (HTTP 402)\n",
       .status = 1,
       .setup =
           [](FakePlatform& fp) {
             // The capitalised "Error" key is still read as the message.
             fp.on("POST", "/api/projects", {402, R"({"Error":"quota reached"})"});
           }},
      {.name = "a flag after the reference",
       .args = {"project", "update", "shop", "--name", "new"},
       .requests = {"GET /api/projects", R"(PATCH /api/projects/p1 {"description":"Store","name":"new"})"},
       .out = "\u2713 Updated project shop\n"},
      {.name = "flags first rename and clear the description",
       .args = {"project", "update", "--name", "new", "--description", "", "shop"},
       .requests = {"GET /api/projects", R"(PATCH /api/projects/p1 {"description":"","name":"new"})"},
       .out = "\xE2\x9C\x93 Updated project shop\n"},
      {.name = "a blank name keeps the current one",
       .args = {"project", "update", "--name", " ", "shop"},
       .requests = {"GET /api/projects", R"(PATCH /api/projects/p1 {"description":"Store","name":"Café Ünïcode"})"},
       .out = "\xE2\x9C\x93 Updated project shop\n"},
      {.name = "update without a reference",
       .args = {"project", "update", "--name", "x"},
       .err = "Error: a project slug or id is required\n",
       .status = 1},
  });
}

// The confirmation reads one line and trims it; only a lone y or Y goes on to send DELETE. "yes"
// and end of input abort with nothing sent after the listing. Flag and reference errors are
// reported before the login is needed.
TEST(ProjectCommands, DeleteAndDispatch) {
  // The prompt ends without a newline, so the next output follows it on the same line.
  const std::string ask = "Delete project shop? This cannot be undone [y/N]: ";
  runCases({
      {.name = "Y deletes",
       .args = {"project", "delete", "shop"},
       .requests = {"GET /api/projects", "DELETE /api/projects/p1"},
       .out = ask + "\xE2\x9C\x93 Deleted shop\n",
       .stdinData = "  Y \n"},
      {.name = "yes is not y",
       .args = {"project", "rm", "shop"},
       .requests = {"GET /api/projects"},
       .out = ask + "Aborted.\n",
       .stdinData = "yes\n"},
      {.name = "end of input aborts",
       .args = {"project", "delete", "shop"},
       .requests = {"GET /api/projects"},
       .out = ask + "Aborted.\n"},
      {.name = "a refused delete gets the advice",
       .args = {"project", "delete", "shop"},
       .requests = {"GET /api/projects", "DELETE /api/projects/p1"},
       .out = ask,
       .err = "Error: project has services (HTTP 409) (remove the project's services and resources first)\n",
       .status = 1,
       .stdinData = "y\n",
       .setup =
           [](FakePlatform& fp) {
             // A 409 gets advice appended after the usual "message (HTTP status)" text.
             fp.on("DELETE", "/api/projects/p1", {409, R"({"error":"project has services"})"});
           }},
      {.name = "delete takes no flags",
       .args = {"project", "delete", "--force", "shop"},
       .err = "flag provided but not defined: -force\nUsage of project delete:\n"
              "Error: flag provided but not defined: -force\n",
       .status = 1,
       .stdinData = "y\n"},
      {.name = "delete without a reference",
       .args = {"project", "delete"},
       .err = "Error: a project slug or id is required\n",
       .status = 1,
       .loggedIn = false},
      {.name = "project alone",
       .args = {"project"},
       .err = "Error: usage: zelmor project <list|get|create|update|delete|env>\n",
       .status = 1},
      {.name = "words are case-sensitive",
       .args = {"project", "List"},
       .err = "Error: unknown project subcommand \"List\"\n",
       .status = 1},
  });
}

// Every flag set is named after the words the user typed, and a bad flag is reported once by
// the parser and once as the error line.
TEST(ProjectCommands, FlagSetNames) {
  // The message names the flag with a single dash, although "--nope" was typed.
  const std::string nope = "flag provided but not defined: -nope";
  // Each row gives the arguments, the flag-set name the usage line must show, and the parser's
  // message. "project ls" reports as "projects". The env subcommands leave out the project
  // reference ("shop") from the name.
  runFlagRefusals(
      {
          {{"projects", "--nope"}, "projects", nope},
          {{"project", "ls", "--nope"}, "projects", nope},
          {{"project", "get", "--nope"}, "project get", nope},
          {{"project", "create", "--nope"}, "project create", nope},
          {{"project", "update", "--nope"}, "project update", nope},
          {{"project", "env", "shop", "list", "--nope"}, "project env list", nope},
          {{"project", "env", "shop", "get", "--nope"}, "project env get", nope},
          {{"project", "env", "shop", "create", "--nope"}, "project env create", nope},
          {{"project", "env", "shop", "update", "--nope"}, "project env update", nope},
          {{"project", "env", "shop", "vars", "--nope"}, "project env vars", nope},
          {{"token", "create", "--nope"}, "token create", nope},
          {{"token", "list", "--nope"}, "token list", nope},
          {{"token", "revoke", "--nope"}, "token revoke", nope},
      },
      scriptPlatform);
}

}  // namespace
}  // namespace zelmor::testsupport
