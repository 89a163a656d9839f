#include "mcp/tools_vars.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/resolve.hpp"
#include "mcp/conventions.hpp"

namespace zelmor::mcp {

namespace {

// GET /api/services/{id} as the env listing reads it: the map alone.
struct serviceEnvReply {
  std::optional<std::map<std::string, std::string>> env;
  static constexpr auto fields() { return std::tuple{json::field("env", &serviceEnvReply::env)}; }
};

// "/api/services/<id><suffix>" of the resolved service, the id encoded as one segment.
Result<std::string> servicePath(const api::client& c, std::string_view ref, std::string_view suffix = "") {
  auto svc = api::resolveService(c, ref);
  if (!svc) return svc.error();
  auto id = api::seg(svc->id);
  if (!id) return id.error();
  return "/api/services/" + *id + std::string(suffix);
}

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

template <class In, class Out, class Fn>
void add(Server& server, const api::client& client, const char* name, const char* description,
         const ToolAnnotations& kind, Fn fn) {
  server.addTool<In, Out>(Tool{.name = name, .description = description, .annotations = kind},
                          [c = &client, fn = std::move(fn)](Context&, const In& in) -> Result<Out> { return fn(*c, in); });
}

}  // namespace

variableListOutput redactVariables(api::List<api::serviceVar> vars) {
  if (vars)
    for (auto& v : *vars)
      if (v.is_secret || isPrivateEnvVar(v.key, v.value)) v.value = kRedacted;
  return variableListOutput{.variables = std::move(vars)};
}

void registerVariableTools(Server& server, const api::client& client) {
  const ToolAnnotations readOnly = readOnlyAnnotations();
  const ToolAnnotations nonDestructive = nonDestructiveAnnotations();
  const ToolAnnotations destructive = destructiveAnnotations();
  using EnvMap = std::map<std::string, std::string>;

  // ---- the plain environment map ----

  add<serviceRefInput, EnvMap>(
      server, client, "zelmor_list_env_vars", "List a service's plain environment variable map.", readOnly,
      [](const api::client& c, const serviceRefInput& in) -> Result<EnvMap> {
        auto path = servicePath(c, in.service);
        if (!path) return path.error();
        serviceEnvReply reply;
        if (Error e = c.get(*path, reply)) return e;
        return redactEnvValues(reply.env);
      });

  add<setEnvVarsInput, Empty>(
      server, client, "zelmor_set_env_vars",
      "Set or update entries in a service's plain environment variable map. The service will recreate to apply "
      "the change.",
      nonDestructive, [](const api::client& c, const setEnvVarsInput& in) -> Result<Empty> {
        if (in.vars.empty()) return Error("vars must contain at least one entry");
        auto path = servicePath(c, in.service);
        if (!path) return path.error();
        json::Value body = json::Value::object();
        body["env_updates"] = json::encode(in.vars);
        if (Error e = c.patch(*path, body)) return e;
        return Empty{};
      });

  add<removeEnvVarsInput, Empty>(
      server, client, "zelmor_remove_env_vars",
      "Remove entries from a service's plain environment variable map. Ask the user for confirmation before "
      "calling this.",
      destructive, [](const api::client& c, const removeEnvVarsInput& in) -> Result<Empty> {
        if (!in.confirm) return Error("confirm must be true to remove environment variables");
        if (in.keys.empty()) return Error("keys must contain at least one entry");
        auto path = servicePath(c, in.service);
        if (!path) return path.error();
        json::Value body = json::Value::object();
        body["env_remove"] = json::encode(in.keys);
        if (Error e = c.patch(*path, body)) return e;
        return Empty{};
      });

  // ---- the typed variable store ----

  add<serviceRefInput, variableListOutput>(
      server, client, "zelmor_list_variables",
      "List a service's typed variable store (distinct from the plain env map): supports build-time and secret "
      "flags.",
      readOnly, [](const api::client& c, const serviceRefInput& in) -> Result<variableListOutput> {
        auto path = servicePath(c, in.service, "/variables");
        if (!path) return path.error();
        api::List<api::serviceVar> vars;
        if (Error e = c.get(*path, vars)) return e;
        return redactVariables(std::move(vars));
      });

  add<setVariableInput, Empty>(
      server, client, "zelmor_set_variable",
      "Set a variable in a service's typed variable store. The service will recreate to apply.", nonDestructive,
      [](const api::client& c, const setVariableInput& in) -> Result<Empty> {
        auto path = servicePath(c, in.service, "/variables");
        if (!path) return path.error();
        // Keys sorted, as in every request body; both flags always sent.
        json::Value body = json::Value::object();
        body["build_time"] = in.build_time;
        body["is_secret"] = in.secret;
        body["key"] = in.key;
        body["value"] = in.value;
        if (Error e = c.put(*path, body)) return e;
        return Empty{};
      });

  add<removeVariableInput, Empty>(
      server, client, "zelmor_remove_variable",
      "Remove a variable from a service's typed variable store. Ask the user for confirmation before calling "
      "this.",
      destructive, [](const api::client& c, const removeVariableInput& in) -> Result<Empty> {
        if (!in.confirm) return Error("confirm must be true to remove a variable");
        auto path = servicePath(c, in.service, "/variables/");
        if (!path) return path.error();
        // An empty key would address the whole store: refused, like "." and "..".
        auto key = api::seg(in.key);
        if (!key) return key.error();
        if (Error e = c.del(*path + *key)) return e;
        return Empty{};
      });

  // ---- custom domains ----

  add<serviceRefInput, domainListOutput>(
      server, client, "zelmor_list_domains", "List a service's custom domains and their verification DNS records.",
      readOnly, [](const api::client& c, const serviceRefInput& in) -> Result<domainListOutput> {
        auto path = servicePath(c, in.service, "/domains");
        if (!path) return path.error();
        domainListOutput out;
        if (Error e = c.get(*path, out.domains)) return e;
        return out;
      });

  add<addDomainInput, api::domainRow>(
      server, client, "zelmor_add_domain",
      "Add a custom domain to a service. Returns the DNS records the user must add at their registrar to verify "
      "it.",
      nonDestructive, [](const api::client& c, const addDomainInput& in) -> Result<api::domainRow> {
        auto path = servicePath(c, in.service, "/domains");
        if (!path) return path.error();
        json::Value body = json::Value::object();
        body["domain"] = in.domain;
        api::domainRow out;
        if (Error e = c.post(*path, body, out)) return e;
        return out;
      });

  add<domainRefInput, Empty>(
      server, client, "zelmor_verify_domain", "Re-check DNS verification for a service's custom domain.",
      nonDestructive, [](const api::client& c, const domainRefInput& in) -> Result<Empty> {
        auto path = domainPath(c, in.service, in.domain);
        if (!path) return path.error();
        // The outcome is not read here: the next listing shows it.
        if (Error e = c.post(*path + "/verify", api::noBody)) return e;
        return Empty{};
      });

  add<removeDomainInput, Empty>(
      server, client, "zelmor_remove_domain",
      "Remove a custom domain from a service. Ask the user for confirmation before calling this.", destructive,
      [](const api::client& c, const removeDomainInput& in) -> Result<Empty> {
        if (!in.confirm) return Error("confirm must be true to remove a domain");
        auto path = domainPath(c, in.service, in.domain);
        if (!path) return path.error();
        if (Error e = c.del(*path)) return e;
        return Empty{};
      });
}

}  // namespace zelmor::mcp
