#include "mcp/tools_vars.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/resolve.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

// GET /api/services/{id} as the env listing reads it: the map alone.
struct serviceEnvReply {
  std::optional<std::map<std::string, std::string>> env;
  static constexpr auto fields() { return std::tuple{json::field("env", &serviceEnvReply::env)}; }
};

// "/api/services/<id>/domains/<domain id>" of the resolved service and domain.
Result<std::string> domainPath(const api::client& c, std::string_view serviceRef, std::string_view domainRef) {
  auto svc = api::resolveService(c, serviceRef);
  if (!svc) return svc.error();
  auto id = api::seg(svc->id);
  if (!id) return id.error();
  auto dom = api::resolveDomain(c, svc->id, domainRef);
  if (!dom) return dom.error();
  auto did = api::seg(dom->id);
  if (!did) return did.error();
  return "/api/services/" + *id + "/domains/" + *did;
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
  auto path = api::servicePath(c, in.service);
  if (!path) return path.error();
  serviceEnvReply reply;
  if (Error e = c.get(*path, reply)) return e;
  return redactEnvValues(reply.env);
}

Result<Empty> setEnvVars(const api::client& c, const setEnvVarsInput& in) {
  if (in.vars.empty()) return Error("vars must contain at least one entry");
  auto path = api::servicePath(c, in.service);
  if (!path) return path.error();
  json::Value body = json::Value::object();
  body["env_updates"] = json::encode(in.vars);
  if (Error e = c.patch(*path, body)) return e;
  return Empty{};
}

Result<Empty> removeEnvVars(const api::client& c, const removeEnvVarsInput& in) {
  if (!in.confirm) return Error("confirm must be true to remove environment variables");
  if (in.keys.empty()) return Error("keys must contain at least one entry");
  auto path = api::servicePath(c, in.service);
  if (!path) return path.error();
  json::Value body = json::Value::object();
  body["env_remove"] = json::encode(in.keys);
  if (Error e = c.patch(*path, body)) return e;
  return Empty{};
}

Result<variableListOutput> listVariables(const api::client& c, const serviceRefInput& in) {
  auto path = api::servicePath(c, in.service, "/variables");
  if (!path) return path.error();
  api::List<api::serviceVar> vars;
  if (Error e = c.get(*path, vars)) return e;
  return redactVariables(std::move(vars));
}

Result<Empty> setVariable(const api::client& c, const setVariableInput& in) {
  auto path = api::servicePath(c, in.service, "/variables");
  if (!path) return path.error();
  // Keys sorted, as in every request body; both flags always sent.
  json::Value body = json::Value::object();
  body["build_time"] = in.build_time;
  body["is_secret"] = in.secret;
  body["key"] = in.key;
  body["value"] = in.value;
  if (Error e = c.put(*path, body)) return e;
  return Empty{};
}

Result<Empty> removeVariable(const api::client& c, const removeVariableInput& in) {
  if (!in.confirm) return Error("confirm must be true to remove a variable");
  auto path = api::servicePath(c, in.service, "/variables/");
  if (!path) return path.error();
  // An empty key would address the whole store: refused, like "." and "..".
  auto key = api::seg(in.key);
  if (!key) return key.error();
  if (Error e = c.del(*path + *key)) return e;
  return Empty{};
}

Result<domainListOutput> listDomains(const api::client& c, const serviceRefInput& in) {
  auto path = api::servicePath(c, in.service, "/domains");
  if (!path) return path.error();
  domainListOutput out;
  if (Error e = c.get(*path, out.domains)) return e;
  return out;
}

Result<api::domainRow> addDomain(const api::client& c, const addDomainInput& in) {
  auto path = api::servicePath(c, in.service, "/domains");
  if (!path) return path.error();
  json::Value body = json::Value::object();
  body["domain"] = in.domain;
  api::domainRow out;
  if (Error e = c.post(*path, body, out)) return e;
  return out;
}

Result<Empty> verifyDomain(const api::client& c, const domainRefInput& in) {
  auto path = domainPath(c, in.service, in.domain);
  if (!path) return path.error();
  // The outcome is not read here: the next listing shows it.
  if (Error e = c.post(*path + "/verify", api::noBody)) return e;
  return Empty{};
}

Result<Empty> removeDomain(const api::client& c, const removeDomainInput& in) {
  if (!in.confirm) return Error("confirm must be true to remove a domain");
  auto path = domainPath(c, in.service, in.domain);
  if (!path) return path.error();
  if (Error e = c.del(*path)) return e;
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
