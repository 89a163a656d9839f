#include "cli/cmd_service_vars.hpp"

#include <cstdio>
#include <map>
#include <optional>

#include "api/client.hpp"
#include "api/resolve.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

using Args = std::vector<std::string>;

// The plain environment map of GET /api/services/{id}; the rest of the reply is not read.
struct serviceEnvView {
  std::map<std::string, std::string> env;
  static constexpr auto fields() { return std::tuple{json::field("env", &serviceEnvView::env)}; }
};

// The action word after the reference ("set" or "rm") and its operands; anything else lists.
struct Action {
  std::string word;  // "" for the listing
  Args operands;
};
Action splitAction(const Args& rest) {
  if (!rest.empty() && (rest[0] == "set" || rest[0] == "rm")) return {rest[0], Args(rest.begin() + 1, rest.end())};
  return {};
}

// When a verify reply says the domain is not verified: the reason it gives ("error", else
// "message"; empty when neither is a text with more than blanks). No value otherwise.
std::optional<std::string> notVerifiedReason(const json::Value& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto verified = reply.find("verified");
  if (verified == reply.end() || !verified->is_boolean() || verified->get<bool>()) return std::nullopt;
  for (const char* key : {"error", "message"}) {
    const auto it = reply.find(key);
    if (it != reply.end() && it->is_string() && !text::trimSpace(it->get<std::string>()).empty())
      return it->get<std::string>();
  }
  return std::string();
}

}  // namespace

Error serviceEnv(const Args& args) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  auto base = api::servicePath(ref->svc.id);
  if (!base) return base.error();
  const auto act = splitAction(ref->rest);

  if (act.word == "rm" || act.word == "set") {
    json::Value body = json::Value::object();
    if (act.word == "rm") {
      json::Value names = json::Value::array();
      for (const auto& n : act.operands) names.push_back(n);
      body["env_remove"] = std::move(names);
    } else {
      auto kv = parseKV(act.operands);
      if (!kv) return kv.error();
      body["env_updates"] = json::encode(*kv);
    }
    if (Error e = ref->client.patch(*base, body)) return e;
    okf("Updated. The service will recreate to apply the change.");
    return {};
  }

  serviceEnvView view;
  if (Error e = ref->client.get(*base, view)) return e;
  std::string out;
  for (const auto& [k, v] : view.env) out += text::formatEscaped("%s=%s\n", k, v);
  writeOut(out);
  return {};
}

Error serviceVars(const Args& args) {
  bool asJSON = false, buildTime = false, secret = false;
  auto fs = newFlagSet("service vars");
  fs.boolFlag(&asJSON, "json", false, "print the raw API response");
  fs.boolFlag(&buildTime, "build-time", false, "inject the variable at build time too");
  fs.boolFlag(&secret, "secret", false, "store as a masked secret");
  auto ref = refAndClientFlags(fs, args);
  if (!ref) return ref.error();
  auto base = api::servicePath(ref->svc.id);
  if (!base) return base.error();
  const std::string varsPath = *base + "/variables";
  const auto act = splitAction(ref->rest);

  if (act.word == "rm") {
    if (act.operands.empty()) return Error("at least one KEY is required");
    // Every key is checked before the first request, so a key that cannot name a variable
    // never leaves some of the others deleted.
    std::vector<std::string> paths;
    for (const auto& key : act.operands) {
      auto k = api::seg(key);
      if (!k) return k.error();
      paths.push_back(varsPath + "/" + *k);
    }
    for (const auto& p : paths)
      if (Error e = ref->client.del(p)) return e;
    okf("Removed %d variable(s)", act.operands.size());
    return {};
  }

  if (act.word == "set") {
    auto kv = parseKV(act.operands);
    if (!kv) return kv.error();
    for (const auto& [key, value] : *kv) {
      // Keys in sorted order, as every request body.
      json::Value body = json::Value::object();
      body["build_time"] = buildTime;
      body["is_secret"] = secret;
      body["key"] = key;
      body["value"] = value;
      if (Error e = ref->client.put(varsPath, body)) return e;
    }
    okf("Updated %d variable(s). The service will recreate to apply.", kv->size());
    return {};
  }

  api::List<api::serviceVar> vars;
  auto [printed, err] = fetchJSON(ref->client, varsPath, asJSON, &vars);
  if (err) return err;
  if (printed || !vars) return {};
  std::string out;
  for (const auto& v : *vars) {
    std::string marks;
    if (v.build_time) marks += " [build]";
    if (v.is_secret) marks += " [secret]";
    out += text::formatEscaped("%s=%s", v.key, v.value) + marks + "\n";
  }
  writeOut(out);
  return {};
}

void printDNS(const api::domainRow& domain) {
  if (!domain.dns) return;
  std::string out;
  for (const auto& r : *domain.dns) out += text::formatEscaped("  %-6s %-40s %s\n", r.type, r.name, r.value);
  writeOut(out);
}

Error serviceDomains(const Args& args) {
  bool asJSON = false;
  auto fs = newFlagSet("service domains");
  fs.boolFlag(&asJSON, "json", false, "print the raw API response");
  auto ref = refAndClientFlags(fs, args);
  if (!ref) return ref.error();
  auto base = api::servicePath(ref->svc.id);
  if (!base) return base.error();
  const std::string domainsPath = *base + "/domains";
  const Args& rest = ref->rest;
  const std::string word = rest.empty() ? "" : rest[0];
  const bool hasOperand = rest.size() >= 2;

  if (word == "add") {
    if (!hasOperand) return Error("usage: zelmor service domains <ref> add <domain>");
    json::Value body = json::Value::object();
    body["domain"] = rest[1];
    api::domainRow added;
    if (Error e = ref->client.post(domainsPath, body, added)) return e;
    okf("Added %s (verified:%v)", added.domain, added.verified);
    printDNS(added);
    return {};
  }

  if (word == "rm" || word == "delete" || word == "verify") {
    if (!hasOperand)
      return Error(word == "verify" ? "usage: zelmor service domains <ref> verify <domain|id>"
                                    : "usage: zelmor service domains <ref> rm <domain|id>");
    auto dom = api::resolveDomain(ref->client, ref->svc.id, rest[1]);
    if (!dom) return dom.error();
    auto did = api::seg(dom->id);
    if (!did) return did.error();
    const std::string path = domainsPath + "/" + *did;
    if (word == "verify") {
      // The platform answers a check it could not pass with "verified": false, and a reason.
      // A reply that says nothing of the kind (none, another shape) is the success it was.
      json::Value reply;
      const auto keep = [&reply](std::string_view body) -> Error {
        if (auto v = json::parse(body)) reply = std::move(*v);
        return {};
      };
      if (Error e = ref->client.decodeWith("POST", path + "/verify", nullptr, keep)) return e;
      if (auto reason = notVerifiedReason(reply))
        return Error(reason->empty() ? text::format("domain %s is not verified yet", dom->domain)
                                     : text::format("domain %s is not verified yet: %s", dom->domain, *reason));
      okf("Verified %s", dom->domain);
      return {};
    }
    if (Error e = ref->client.del(path)) return e;
    okf("Removed %s", dom->domain);
    return {};
  }

  api::List<api::domainRow> domains;
  auto [printed, err] = fetchJSON(ref->client, domainsPath, asJSON, &domains);
  if (err) return err;
  if (printed) return {};
  if (!domains || domains->empty()) {
    writeOut("No custom domains.\n");
    return {};
  }
  for (const auto& d : *domains) {
    writeOut(text::formatEscaped("%-30s verified:%v\n", d.domain, d.verified));
    printDNS(d);
  }
  return {};
}

}  // namespace zelmor::cli
