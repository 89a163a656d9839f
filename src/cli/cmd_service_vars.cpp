#include "cli/cmd_service_vars.hpp"

#include <cstdio>
#include <map>
#include <optional>

#include "api/client.hpp"
#include "api/resolve.hpp"
#include "api/variables.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

using Args = std::vector<std::string>;

// The action word after the reference ("set" or "rm") and its operands; anything else lists.
struct Action {
  std::string word;  // "" for the listing
  Args operands;
};
Action splitAction(const Args& rest) {
  if (!rest.empty() && (rest[0] == "set" || rest[0] == "rm")) return {rest[0], Args(rest.begin() + 1, rest.end())};
  return {};
}

}  // namespace

Error serviceEnv(const Args& args) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  const auto& [c, svc, rest] = *ref;
  const auto act = splitAction(rest);

  if (act.word == "rm") {
    if (Error e = api::removeServiceEnv(c, svc.ID, {.EnvRemove = act.operands})) return e;
    okf("Updated. The service will recreate to apply the change.");
    return {};
  }
  if (act.word == "set") {
    auto kv = parseKV(act.operands);
    if (!kv) return kv.error();
    if (Error e = api::updateServiceEnv(c, svc.ID, {.EnvUpdates = std::move(*kv)})) return e;
    okf("Updated. The service will recreate to apply the change.");
    return {};
  }

  auto view = api::getServiceEnv(c, svc.ID);
  if (!view) return view.error();
  std::string out;
  if (view->Env)
    for (const auto& [k, v] : *view->Env) out += text::formatEscaped("%s=%s\n", k, v);
  writeOut(out);
  return {};
}

Error serviceVars(const Args& args) {
  bool asJSON = false, buildTime = false, secret = false;
  auto flagSet = newFlagSet("service vars");
  jsonFlag(flagSet, &asJSON);
  flagSet.boolFlag(&buildTime, "build-time", false, "inject the variable at build time too");
  flagSet.boolFlag(&secret, "secret", false, "store as a masked secret");
  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();
  const auto& [c, svc, rest] = *ref;
  const auto act = splitAction(rest);

  if (act.word == "rm") {
    if (act.operands.empty()) return Error("at least one KEY is required");
    if (Error e = api::removeServiceVariables(c, svc.ID, act.operands)) return e;
    okf("Removed %d variable(s)", act.operands.size());
    return {};
  }

  if (act.word == "set") {
    auto kv = parseKV(act.operands);
    if (!kv) return kv.error();
    for (const auto& [key, value] : *kv)
      if (Error e = api::setServiceVariable(c, svc.ID,
                                            {.BuildTime = buildTime, .IsSecret = secret, .Key = key, .Value = value}))
        return e;
    okf("Updated %d variable(s). The service will recreate to apply.", kv->size());
    return {};
  }

  std::string raw;
  auto vars = api::listServiceVariables(c, svc.ID, asJSON ? &raw : nullptr);
  if (!vars) return vars.error();
  if (asJSON) return printJSON(raw);
  if (!*vars) return {};
  std::string out;
  for (const auto& v : **vars) {
    std::string marks;
    if (v.BuildTime) marks += " [build]";
    if (v.IsSecret) marks += " [secret]";
    out += text::formatEscaped("%s=%s", v.Key, v.Value) + marks + "\n";
  }
  writeOut(out);
  return {};
}

void printDNS(const api::domainRow& domain) {
  if (!domain.DNS) return;
  std::string out;
  for (const auto& r : *domain.DNS) out += text::formatEscaped("  %-6s %-40s %s\n", r.Type, r.Name, r.Value);
  writeOut(out);
}

Error serviceDomains(const Args& args) {
  bool asJSON = false;
  auto flagSet = newFlagSet("service domains");
  jsonFlag(flagSet, &asJSON);
  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();
  const auto& [c, svc, rest] = *ref;
  const std::string word = rest.empty() ? "" : rest[0];
  const bool hasOperand = rest.size() >= 2;

  if (word == "add") {
    if (!hasOperand) return Error("usage: zelmor service domains <ref> add <domain>");
    auto added = api::addDomain(c, svc.ID, {.Domain = rest[1]});
    if (!added) return added.error();
    okf("Added %s (verified:%v)", added->Domain, added->Verified);
    printDNS(*added);
    return {};
  }

  if (word == "rm" || word == "delete" || word == "verify") {
    if (!hasOperand)
      return Error(word == "verify" ? "usage: zelmor service domains <ref> verify <domain|id>"
                                    : "usage: zelmor service domains <ref> rm <domain|id>");
    auto dom = api::resolveDomain(c, svc.ID, rest[1]);
    if (!dom) return dom.error();
    if (word == "verify") {
      auto check = api::checkDomain(c, svc.ID, dom->ID);
      if (!check) return check.error();
      if (check->notVerified)
        return Error(check->reason.empty()
                         ? text::format("domain %s is not verified yet", dom->Domain)
                         : text::format("domain %s is not verified yet: %s", dom->Domain, check->reason));
      okf("Verified %s", dom->Domain);
      return {};
    }
    if (Error e = api::removeDomain(c, svc.ID, dom->ID)) return e;
    okf("Removed %s", dom->Domain);
    return {};
  }

  std::string raw;
  auto domains = api::listDomains(c, svc.ID, asJSON ? &raw : nullptr);
  if (!domains) return domains.error();
  if (asJSON) return printJSON(raw);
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

}  // namespace zelmor::cli
