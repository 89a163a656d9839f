/*
 * Implements `token create|list|revoke`. The subcommand table routes each word to a handler that
 * parses its own flags, gets a logged-in client and makes one API call; create makes two when it
 * must resolve a project first. create turns --read-only into a scope string, a positive
 * --spend-cap into an optional cap, and a project reference into an id before sending. create and
 * list print either JSON or a readable summary.
 */
#include "cli/cmd_token.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "api/account.hpp"
#include "api/resolve.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/command_table.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

using Args = std::vector<std::string>;

}  // namespace

const CommandTable<>& tokenSubcommands() {
  // list and revoke share this identical line, so the usage text, which writes such adjacent text
  // once, shows it a single time.
  static const std::string listOrRevoke = "  zelmor token list|revoke <id>    Manage tokens\n";
  static const CommandTable<> table = {
      .rows =
          {
              {.words = {"create", "new"},
               .handler = tokenCreate,
               .reads = 0,
               .usage = "  zelmor token create [--name n] [--read-only] [--project <slug|id>] [--spend-cap <toman>]\n"
                        "                                   Mint a limited token for an agent (shown once)\n"},
              {.words = {"list", "ls"}, .handler = tokenList, .reads = 0, .usage = listOrRevoke},
              {.words = {"revoke", "delete", "rm"}, .handler = tokenRevoke, .reads = 1, .usage = listOrRevoke},
          },
      .usage = "usage: zelmor token create|list|revoke",
      .noun = "token",
      .command = "token",
  };
  return table;
}

Error cmdToken(const Args& args) { return dispatch(tokenSubcommands(), args); }

Error tokenCreate(const Args& args) {
  std::string name, projectRef;
  bool readOnly = false, asJSON = false;
  double spendCap = 0;
  auto flagSet = newFlagSet("token create");
  flagSet.stringFlag(&name, "name", "agent", "label shown in 'token list'");
  flagSet.boolFlag(&readOnly, "read-only", false, "token may only read (GET), never change anything");
  flagSet.stringFlag(&projectRef, "project", "", "confine the token to this project (slug or id)");
  flagSet.floatFlag(&spendCap, "spend-cap", 0,
                    "refuse creating/scaling billable resources once this month's usage reaches N toman");
  jsonFlag(flagSet, &asJSON);
  if (Error e = flagSet.parse(args)) return e;
  // NaN would silently mean "no cap" and infinity cannot be sent: neither is a limit.
  if (!std::isfinite(spendCap)) return Error("--spend-cap must be a finite number");
  // Zero passes and leaves the cap unset below; only negative values are refused here.
  if (spendCap < 0) return Error("--spend-cap must be positive");

  // Login is checked only after the flags are validated, so flag errors need no credentials.
  auto c = loggedInClient();
  if (!c) return c.error();

  api::tokenCreateRequest body{.Name = name};
  if (!projectRef.empty()) {
    // A slug or id is resolved to the project's id before the token request.
    auto project = api::resolveProject(*c, projectRef);
    if (!project) return project.error();
    body.ProjectID = project->ID;
  }
  body.Scope = readOnly ? "read" : "full";
  // The cap is sent only when above zero, so `--spend-cap 0` gives an uncapped token.
  if (spendCap > 0) body.SpendCapToman = spendCap;

  auto guarded = api::createGuardedToken(*c, body);
  if (!guarded) return guarded.error();
  const api::createdToken& created = *guarded;

  // The JSON is the marshalled created token, secret included.
  if (asJSON) return printJSON(json::marshal(created));

  std::string out = text::formatEscaped("Created token %q (scope: %s", created.Name, created.Scope);
  if (!created.ProjectID.empty()) out += ", project-bound";
  // The cap is rounded to whole toman by %.0f, so 1500.6 prints as 1501.
  if (created.SpendCapToman) out += text::format(", spend cap %.0f toman", *created.SpendCapToman);
  out += ")\n\n";
  out += text::formatEscaped("%s\n\n", created.Token);
  out +=
      "Copy it now \xE2\x80\x94 it is not shown again. Use it with ZELMOR_TOKEN=<token> or 'zelmor login --token'.\n";
  writeOut(out);
  return {};
}

Error tokenList(const Args& args) {
  bool asJSON = false;
  auto flagSet = newFlagSet("token list");
  jsonFlag(flagSet, &asJSON);
  if (Error e = flagSet.parse(args)) return e;

  auto c = loggedInClient();
  if (!c) return c.error();

  std::string raw;
  auto listed = api::listTokens(*c, asJSON ? &raw : nullptr);
  if (!listed) return listed.error();
  if (asJSON) return printJSON(raw);
  const api::List<api::tokenRow>& rows = *listed;
  // An absent list and an empty one print the same message.
  if (!rows || rows->empty()) {
    writeOut("No active tokens.\n");
    return {};
  }
  std::string out;
  for (const auto& r : *rows) {
    std::string scope = r.Scope;
    // The third column starts with the scope, then the project id and the rounded cap when they
    // are set.
    if (!r.ProjectID.empty()) scope += ", project " + r.ProjectID;
    if (r.SpendCapToman) scope += text::format(", cap %.0f", *r.SpendCapToman);
    out += text::formatEscaped("%s  %-20s  %s\n", r.ID, r.Name, scope);
  }
  writeOut(out);
  return {};
}

Error tokenRevoke(const Args& args) {
  auto flagSet = newFlagSet("token revoke");
  if (Error e = flagSet.parse(args)) return e;
  // Only the first positional word is used as the id.
  if (flagSet.args().empty()) return Error("a token id is required (see 'zelmor token list')");

  auto c = loggedInClient();
  if (!c) return c.error();
  if (Error e = api::revokeToken(*c, flagSet.args()[0])) return e;
  writeOut("Token revoked.\n");
  return {};
}

}  // namespace zelmor::cli
