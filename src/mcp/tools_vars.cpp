#include "mcp/tools_vars.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/resolve.hpp"
#include "api/variables.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

// The ids of the service and of its domain that two references name.
struct domainIDs {
  std::string service, domain;
};
Result<domainIDs> resolveDomainRef(const api::client& c, std::string_view serviceRef, std::string_view domainRef) {
  auto svc = api::resolveService(c, serviceRef);
  if (!svc) return svc.error();
  auto dom = api::resolveDomain(c, svc->id, domainRef);
  if (!dom) return dom.error();
  return domainIDs{std::move(svc->id), std::move(dom->id)};
}

}  // namespace

variableListOutput redactVariables(api::List<api::serviceVar> vars) {
  if (vars)
    for (auto& v : *vars)
      if (v.is_secret || isPrivateEnvVar(v.key, v.value)) v.value = kRedacted;
  return variableListOutput{.variables = std::move(vars)};
}

namespace {

using EnvMap = std::map<std::string, std::string>;

Result<EnvMap> listEnvVars(const api::client& c, const serviceRefInput& in) {
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  api::serviceEnv reply;
  if (Error e = api::getServiceEnv(c, svc->id, reply)) return e;
  return redactEnvValues(reply.env);
}

Result<Empty> setEnvVars(const api::client& c, const setEnvVarsInput& in) {
  if (in.vars.empty()) return Error("vars must contain at least one entry");
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  if (Error e = api::updateServiceEnv(c, svc->id, {.env_updates = in.vars})) return e;
  return Empty{};
}

Result<Empty> removeEnvVars(const api::client& c, const removeEnvVarsInput& in) {
  if (!in.confirm) return Error("confirm must be true to remove environment variables");
  if (in.keys.empty()) return Error("keys must contain at least one entry");
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  if (Error e = api::removeServiceEnv(c, svc->id, {.env_remove = in.keys})) return e;
  return Empty{};
}

Result<variableListOutput> listVariables(const api::client& c, const serviceRefInput& in) {
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  api::List<api::serviceVar> vars;
  if (Error e = api::listServiceVariables(c, svc->id, vars)) return e;
  return redactVariables(std::move(vars));
}

Result<Empty> setVariable(const api::client& c, const setVariableInput& in) {
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  // Both flags are always sent.
  if (Error e = api::setServiceVariable(
          c, svc->id, {.build_time = in.build_time, .is_secret = in.secret, .key = in.key, .value = in.value}))
    return e;
  return Empty{};
}

Result<Empty> removeVariable(const api::client& c, const removeVariableInput& in) {
  if (!in.confirm) return Error("confirm must be true to remove a variable");
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  if (Error e = api::removeServiceVariables(c, svc->id, {in.key})) return e;
  return Empty{};
}

Result<domainListOutput> listDomains(const api::client& c, const serviceRefInput& in) {
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  domainListOutput out;
  if (Error e = api::listDomains(c, svc->id, out.domains)) return e;
  return out;
}

Result<api::domainRow> addDomain(const api::client& c, const addDomainInput& in) {
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  api::domainRow out;
  if (Error e = api::addDomain(c, svc->id, {.domain = in.domain}, out)) return e;
  return out;
}

Result<Empty> verifyDomain(const api::client& c, const domainRefInput& in) {
  auto ids = resolveDomainRef(c, in.service, in.domain);
  if (!ids) return ids.error();
  // The outcome is not read here: the next listing shows it.
  if (Error e = api::verifyDomain(c, ids->service, ids->domain)) return e;
  return Empty{};
}

Result<Empty> removeDomain(const api::client& c, const removeDomainInput& in) {
  if (!in.confirm) return Error("confirm must be true to remove a domain");
  auto ids = resolveDomainRef(c, in.service, in.domain);
  if (!ids) return ids.error();
  if (Error e = api::removeDomain(c, ids->service, ids->domain)) return e;
  return Empty{};
}

}  // namespace

void registerVariableTools(Server& server, const api::client& client) {
  const ToolAnnotations readOnly = readOnlyAnnotations();
  const ToolAnnotations nonDestructive = nonDestructiveAnnotations();
  const ToolAnnotations destructive = destructiveAnnotations();

  // ---- the plain environment map ----

  addTools(
      server, client,
      {
          tool("zelmor_list_env_vars", "List a service's plain environment variable map.", readOnly, listEnvVars),
          tool(
              "zelmor_set_env_vars",
              "Set or update entries in a service's plain environment variable map. The service will recreate to apply "
              "the change.",
              nonDestructive, setEnvVars),
          tool("zelmor_remove_env_vars",
               "Remove entries from a service's plain environment variable map. Ask the user for confirmation before "
               "calling this.",
               destructive, removeEnvVars),
          // ---- the typed variable store ----
          tool(
              "zelmor_list_variables",
              "List a service's typed variable store (distinct from the plain env map): supports build-time and secret "
              "flags.",
              readOnly, listVariables),
          tool("zelmor_set_variable",
               "Set a variable in a service's typed variable store. The service will recreate to apply.",
               nonDestructive, setVariable),
          tool("zelmor_remove_variable",
               "Remove a variable from a service's typed variable store. Ask the user for confirmation before calling "
               "this.",
               destructive, removeVariable),
          // ---- custom domains ----
          tool("zelmor_list_domains", "List a service's custom domains and their verification DNS records.", readOnly,
               listDomains),
          tool("zelmor_add_domain",
               "Add a custom domain to a service. Returns the DNS records the user must add at their registrar to "
               "verify "
               "it.",
               nonDestructive, addDomain),
          tool("zelmor_verify_domain", "Re-check DNS verification for a service's custom domain.", nonDestructive,
               verifyDomain),
          tool("zelmor_remove_domain",
               "Remove a custom domain from a service. Ask the user for confirmation before calling this.", destructive,
               removeDomain),
      });
}

}  // namespace zelmor::mcp
