/*
 * Implements the ten per-service tools for the plain environment map, the typed variable store and
 * custom domains. Each handler gets an api::serviceSummary together with its input and uses only
 * that summary's ID to reach the platform. The two listings that return values pass them through
 * redaction first; domains are listed as they came. Verify and remove accept a domain name or id
 * and resolve it to the domain's record before acting, while the mutations return Empty on success
 * and pass platform errors through.
 */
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

// Takes the list by value and redacts in place, so the caller's list is not changed. A null list
// stays null. An entry is redacted if it is flagged IsSecret, or if isPrivateEnvVar judges its key
// and value private even though it is not flagged.
variableListOutput redactVariables(api::List<api::serviceVar> vars) {
  if (vars)
    for (auto& v : *vars)
      if (v.IsSecret || isPrivateEnvVar(v.Key, v.Value)) v.Value = kRedacted;
  return variableListOutput{.Variables = std::move(vars)};
}

namespace {

using EnvMap = std::map<std::string, std::string>;

// The serviceRefInput is unused because the service arrives already resolved. Values go through
// redactEnvValues before the agent sees them.
Result<EnvMap> listEnvVars(const api::client& c, const api::serviceSummary& svc, const serviceRefInput&) {
  auto reply = api::getServiceEnv(c, svc.ID);
  if (!reply) return reply.error();
  return redactEnvValues(reply->Env);
}

Error checkVars(const setEnvVarsInput& in) {
  // An empty map would make a platform call that changes nothing, so it is refused.
  if (in.Vars.empty()) return Error("vars must contain at least one entry");
  return {};
}

Result<Empty> setEnvVars(const api::client& c, const api::serviceSummary& svc, const setEnvVarsInput& in) {
  // The map goes to the platform unchanged as EnvUpdates; keys missing from it are not touched.
  if (Error e = api::updateServiceEnv(c, svc.ID, {.EnvUpdates = in.Vars})) return e;
  return Empty{};
}

Error checkKeys(const removeEnvVarsInput& in) {
  // An empty key list is refused, just as an empty vars map is.
  if (in.Keys.empty()) return Error("keys must contain at least one entry");
  return {};
}

Result<Empty> removeEnvVars(const api::client& c, const api::serviceSummary& svc, const removeEnvVarsInput& in) {
  if (Error e = api::removeServiceEnv(c, svc.ID, {.EnvRemove = in.Keys})) return e;
  return Empty{};
}

Result<variableListOutput> listVariables(const api::client& c, const api::serviceSummary& svc, const serviceRefInput&) {
  auto vars = api::listServiceVariables(c, svc.ID);
  if (!vars) return vars.error();
  // Redaction runs after every fetch, so a secret value never reaches the output.
  return redactVariables(std::move(*vars));
}

// This tool has no check or confirm. Both flags default to false, so an input that omits
// build_time or secret sends false for it.
Result<Empty> setVariable(const api::client& c, const api::serviceSummary& svc, const setVariableInput& in) {
  // Both flags are always sent.
  if (Error e = api::setServiceVariable(
          c, svc.ID, {.BuildTime = in.BuildTime, .IsSecret = in.Secret, .Key = in.Key, .Value = in.Value}))
    return e;
  return Empty{};
}

Result<Empty> removeVariable(const api::client& c, const api::serviceSummary& svc, const removeVariableInput& in) {
  // The single key is wrapped in a one-element list for the call, which removes a batch of keys.
  if (Error e = api::removeServiceVariables(c, svc.ID, {in.Key})) return e;
  return Empty{};
}

// No redaction here; domain rows carry no variable values.
Result<domainListOutput> listDomains(const api::client& c, const api::serviceSummary& svc, const serviceRefInput&) {
  auto domains = api::listDomains(c, svc.ID);
  if (!domains) return domains.error();
  return domainListOutput{.Domains = std::move(*domains)};
}

Result<api::domainRow> addDomain(const api::client& c, const api::serviceSummary& svc, const addDomainInput& in) {
  // The domain is passed untrimmed, and the platform's row, or its error, is returned directly.
  return api::addDomain(c, svc.ID, {.Domain = in.Domain});
}

Result<Empty> verifyDomain(const api::client& c, const api::serviceSummary& svc, const domainRefInput& in) {
  // A name or an id is accepted, but the platform call takes the domain's ID, so it is resolved
  // first. An unknown domain fails before anything is sent.
  auto dom = api::resolveDomain(c, svc.ID, in.Domain);
  if (!dom) return dom.error();
  // The outcome is not read here: the next listing shows it.
  if (Error e = api::verifyDomain(c, svc.ID, dom->ID)) return e;
  return Empty{};
}

Result<Empty> removeDomain(const api::client& c, const api::serviceSummary& svc, const removeDomainInput& in) {
  // Resolution happens before removal, so a domain that does not match removes nothing.
  auto dom = api::resolveDomain(c, svc.ID, in.Domain);
  if (!dom) return dom.error();
  if (Error e = api::removeDomain(c, svc.ID, dom->ID)) return e;
  return Empty{};
}

}  // namespace

// Removals use the destructive annotations and require confirm. Adds, sets and re-verification are
// non-destructive, and only the two env-map mutations carry checks.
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
              nonDestructive, setEnvVars, {.check = checkVars}),
          tool("zelmor_remove_env_vars",
               "Remove entries from a service's plain environment variable map. Ask the user for confirmation before "
               "calling this.",
               destructive, removeEnvVars,
               {.confirm = "confirm must be true to remove environment variables", .check = checkKeys}),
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
               destructive, removeVariable, {.confirm = "confirm must be true to remove a variable"}),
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
               removeDomain, {.confirm = "confirm must be true to remove a domain"}),
      });
}

}  // namespace zelmor::mcp
