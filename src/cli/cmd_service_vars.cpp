/*
 * Implements `service env`, `service vars` and `service domains`. Each entry point resolves the
 * service reference, then dispatches the word after it on a static table of action rows. For vars
 * and domains, the command's own flags are declared first and handed to refAndClientFlags. Those
 * handlers get a small call struct that bundles the reference with the parsed flags. A word that
 * names no action, or no word at all, runs the table's listing. The *WordsRead functions hand the
 * same tables to actionWordsRead, with the reference as the one word before the action.
 */
#include "cli/cmd_service_vars.hpp"

#include <cstdio>
#include <map>
#include <optional>

#include "api/client.hpp"
#include "api/resolve.hpp"
#include "api/variables.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/command_table.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

using Args = std::vector<std::string>;

// The action rows below read no flags: the command read every flag and help word among all its
// words before the word after the reference was looked up, and each action gets the words after
// its own as they are.

Error envSet(const ServiceRef& ref, const Args& operands) {
  // A parseKV failure is returned before any request is sent.
  auto kv = parseKV(operands);
  if (!kv) return kv.error();
  // All pairs go in one request, unlike varsSet, which sends one request per key.
  if (Error e = api::updateServiceEnv(ref.client, ref.svc.ID, {.EnvUpdates = std::move(*kv)})) return e;
  okf("Updated. The service will recreate to apply the change.");
  return {};
}

Error envRemove(const ServiceRef& ref, const Args& operands) {
  // The operands are passed as given; an empty list is not refused here, unlike varsRemove.
  if (Error e = api::removeServiceEnv(ref.client, ref.svc.ID, {.EnvRemove = operands})) return e;
  okf("Updated. The service will recreate to apply the change.");
  return {};
}

Error envShow(const ServiceRef& ref, const Args&) {
  auto view = api::getServiceEnv(ref.client, ref.svc.ID);
  if (!view) return view.error();
  std::string out;
  // An absent map prints nothing; each pair becomes one escaped KEY=VALUE line.
  if (view->Env)
    for (const auto& [k, v] : *view->Env) out += text::formatEscaped("%s=%s\n", k, v);
  writeOut(out);
  return {};
}

// A function-local static, built on first use, so dispatch and serviceEnvWordsRead see one table.
// The env rows keep the default reads of kEveryWord, so nothing after `set` or `rm` is taken as
// help. otherwiseReads 0 makes a bare `help` after the reference a help request instead of a
// listing.
const CommandTable<const ServiceRef&>& envActions() {
  static const CommandTable<const ServiceRef&> table = {
      .rows = {{.words = {"set"}, .handler = envSet}, {.words = {"rm"}, .handler = envRemove}},
      .command = "service env",
      .otherwise = envShow,
      .otherwiseReads = 0,
  };
  return table;
}

// What `service vars` read before its action word.
struct VarsCall {
  // Held by reference: a VarsCall lives only for the dispatch call in serviceVars, while the
  // resolved reference is still in scope.
  const ServiceRef& ref;
  bool asJSON = false;
  bool buildTime = false;
  bool secret = false;
};

Error varsSet(const VarsCall& call, const Args& operands) {
  auto kv = parseKV(operands);
  if (!kv) return kv.error();
  // Each pair is its own request, all with the same build-time and secret marks. The first failure
  // stops the loop, and pairs sent before it stay applied.
  for (const auto& [key, value] : *kv)
    if (Error e =
            api::setServiceVariable(call.ref.client, call.ref.svc.ID,
                                    {.BuildTime = call.buildTime, .IsSecret = call.secret, .Key = key, .Value = value}))
      return e;
  // Reached only when every request succeeded; the count is the parsed pairs, so `set A=1 B=2`
  // reports 2.
  okf("Updated %d variable(s). The service will recreate to apply.", kv->size());
  return {};
}

Error varsRemove(const VarsCall& call, const Args& operands) {
  // Refuses an empty key list before contacting the API.
  if (operands.empty()) return Error("at least one KEY is required");
  if (Error e = api::removeServiceVariables(call.ref.client, call.ref.svc.ID, operands)) return e;
  okf("Removed %d variable(s)", operands.size());
  return {};
}

Error varsList(const VarsCall& call, const Args&) {
  std::string raw;
  // raw is filled only when JSON is asked for; it is then printed as received and the parsed list
  // is ignored.
  auto vars = api::listServiceVariables(call.ref.client, call.ref.svc.ID, call.asJSON ? &raw : nullptr);
  if (!vars) return vars.error();
  if (call.asJSON) return printJSON(raw);
  // An absent list prints nothing at all, unlike domainList, which prints a message.
  if (!*vars) return {};
  std::string out;
  for (const auto& v : **vars) {
    std::string marks;
    // Marks follow the escaped pair, so a secret build-time variable prints `K=V [build]
    // [secret]`.
    if (v.BuildTime) marks += " [build]";
    if (v.IsSecret) marks += " [secret]";
    out += text::formatEscaped("%s=%s", v.Key, v.Value) + marks + "\n";
  }
  writeOut(out);
  return {};
}

const CommandTable<const VarsCall&>& varsActions() {
  static const CommandTable<const VarsCall&> table = {
      .rows = {{.words = {"set"}, .handler = varsSet}, {.words = {"rm"}, .handler = varsRemove}},
      .command = "service vars",
      .otherwise = varsList,
      .otherwiseReads = 0,
  };
  return table;
}

// What `service domains` read before its action word.
struct DomainsCall {
  const ServiceRef& ref;
  bool asJSON = false;
};

Error domainAdd(const DomainsCall& call, const Args& operands) {
  // Only the first operand is used. The row's reads of 1 turns a later `help` into a help request.
  if (operands.empty()) return Error("usage: zelmor service domains <ref> add <domain>");
  auto added = api::addDomain(call.ref.client, call.ref.svc.ID, {.Domain = operands[0]});
  if (!added) return added.error();
  okf("Added %s (verified:%v)", added->Domain, added->Verified);
  printDNS(*added);
  return {};
}

Error domainVerify(const DomainsCall& call, const Args& operands) {
  if (operands.empty()) return Error("usage: zelmor service domains <ref> verify <domain|id>");
  const auto& [c, svc, rest] = call.ref;
  // The operand may be a domain name or an id; resolving it yields the row whose ID the check
  // needs.
  auto dom = api::resolveDomain(c, svc.ID, operands[0]);
  if (!dom) return dom.error();
  auto check = api::checkDomain(c, svc.ID, dom->ID);
  if (!check) return check.error();
  // An unverified domain is returned as an error, with the reason appended when one is given, so
  // the command fails.
  if (check->notVerified)
    return Error(check->reason.empty() ? text::format("domain %s is not verified yet", dom->Domain)
                                       : text::format("domain %s is not verified yet: %s", dom->Domain, check->reason));
  okf("Verified %s", dom->Domain);
  return {};
}

Error domainRemove(const DomainsCall& call, const Args& operands) {
  if (operands.empty()) return Error("usage: zelmor service domains <ref> rm <domain|id>");
  const auto& [c, svc, rest] = call.ref;
  auto dom = api::resolveDomain(c, svc.ID, operands[0]);
  if (!dom) return dom.error();
  if (Error e = api::removeDomain(c, svc.ID, dom->ID)) return e;
  okf("Removed %s", dom->Domain);
  return {};
}

Error domainList(const DomainsCall& call, const Args&) {
  std::string raw;
  auto domains = api::listDomains(call.ref.client, call.ref.svc.ID, call.asJSON ? &raw : nullptr);
  if (!domains) return domains.error();
  if (call.asJSON) return printJSON(raw);
  // An absent list and an empty one print the same message.
  if (!*domains || (*domains)->empty()) {
    writeOut("No custom domains.\n");
    return {};
  }
  for (const auto& d : **domains) {
    writeOut(text::formatEscaped("%-30s verified:%v\n", d.Domain, d.Verified));
    printDNS(d);
  }
  return {};
}

const CommandTable<const DomainsCall&>& domainActions() {
  static const CommandTable<const DomainsCall&> table = {
      .rows = {{.words = {"add"}, .handler = domainAdd, .reads = 1},
               {.words = {"verify"}, .handler = domainVerify, .reads = 1},
               {.words = {"rm", "delete"}, .handler = domainRemove, .reads = 1}},
      .command = "service domains",
      .otherwise = domainList,
      .otherwiseReads = 0,
  };
  return table;
}

}  // namespace

// One word, the reference, comes before the action word. For `web add x help`, actionWordsRead
// returns 1+1+1 = 3, so `help` lies past the words read.
size_t serviceEnvWordsRead(const Args& words) { return actionWordsRead<envActions, 1>(words); }
size_t serviceVarsWordsRead(const Args& words) { return actionWordsRead<varsActions, 1>(words); }
size_t serviceDomainsWordsRead(const Args& words) { return actionWordsRead<domainActions, 1>(words); }

Error serviceEnv(const Args& args) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  // ref->rest holds the words after the reference, which dispatch matches against the env actions.
  return dispatch(envActions(), ref->rest, *ref);
}

Error serviceVars(const Args& args) {
  bool asJSON = false, buildTime = false, secret = false;
  // The flags are declared before the reference is resolved, so they are parsed over every word of
  // the command.
  auto flagSet = newFlagSet("service vars");
  jsonFlag(flagSet, &asJSON);
  flagSet.boolFlag(&buildTime, "build-time", false, "inject the variable at build time too");
  flagSet.boolFlag(&secret, "secret", false, "store as a masked secret");
  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();
  return dispatch(varsActions(), ref->rest,
                  VarsCall{.ref = *ref, .asJSON = asJSON, .buildTime = buildTime, .secret = secret});
}

void printDNS(const api::domainRow& domain) {
  if (!domain.DNS) return;
  std::string out;
  // Type and name are padded to 6 and 40 columns, indented under the domain's line.
  for (const auto& r : *domain.DNS) out += text::formatEscaped("  %-6s %-40s %s\n", r.Type, r.Name, r.Value);
  writeOut(out);
}

Error serviceDomains(const Args& args) {
  bool asJSON = false;
  auto flagSet = newFlagSet("service domains");
  jsonFlag(flagSet, &asJSON);
  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();
  return dispatch(domainActions(), ref->rest, DomainsCall{.ref = *ref, .asJSON = asJSON});
}

}  // namespace zelmor::cli
