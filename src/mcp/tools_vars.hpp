#pragma once
// The per-service settings an agent wires together: the plain environment map (list, set,
// remove), the typed variable store with its build-time and secret flags (list, set, remove)
// and the custom domains (list, add, re-verify, remove).
//
// The two listings that can show values never show a secret: the environment map through
// redactEnvValues, the variable store by each entry's own "is_secret" flag and by the same
// test of name and value as the map (a store entry not flagged secret may still hold one).
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/json.hpp"
#include "mcp/inputs.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// ---- inputs ------------------------------------------------------------------------------

struct setEnvVarsInput {
  std::string service;
  std::map<std::string, std::string> vars;
  static constexpr auto fields() {
    using S = setEnvVarsInput;
    return std::tuple{json::field("service", &S::service, kServiceRefDescription),
                      json::field("vars", &S::vars, "environment variables to set or update")};
  }
};

struct removeEnvVarsInput {
  std::string service;
  std::vector<std::string> keys;
  bool confirm = false;
  static constexpr auto fields() {
    using S = removeEnvVarsInput;
    return std::tuple{json::field("service", &S::service, kServiceRefDescription),
                      json::field("keys", &S::keys, "environment variable keys to remove"),
                      json::field("confirm", &S::confirm, "must be true to confirm removing these variables")};
  }
};

struct setVariableInput {
  std::string service, key, value;
  bool build_time = false, secret = false;
  static constexpr auto fields() {
    using S = setVariableInput;
    return std::tuple{
        json::field("service", &S::service, kServiceRefDescription), json::field("key", &S::key, "variable name"),
        json::field("value", &S::value, "variable value"),
        json::field("build_time", &S::build_time, json::omitempty, "also inject this variable at build time"),
        json::field("secret", &S::secret, json::omitempty, "store as a masked secret")};
  }
};

struct removeVariableInput {
  std::string service, key;
  bool confirm = false;
  static constexpr auto fields() {
    using S = removeVariableInput;
    return std::tuple{json::field("service", &S::service, kServiceRefDescription),
                      json::field("key", &S::key, "variable name to remove"),
                      json::field("confirm", &S::confirm, "must be true to confirm removing this variable")};
  }
};

struct addDomainInput {
  std::string service, domain;
  static constexpr auto fields() {
    using S = addDomainInput;
    return std::tuple{json::field("service", &S::service, kServiceRefDescription),
                      json::field("domain", &S::domain, "the custom domain to add, e.g. app.example.com")};
  }
};

struct domainRefInput {
  std::string service, domain;
  static constexpr auto fields() {
    using S = domainRefInput;
    return std::tuple{json::field("service", &S::service, kServiceRefDescription),
                      json::field("domain", &S::domain, "the domain name or id")};
  }
};

struct removeDomainInput {
  std::string service, domain;
  bool confirm = false;
  static constexpr auto fields() {
    using S = removeDomainInput;
    return std::tuple{json::field("service", &S::service, kServiceRefDescription),
                      json::field("domain", &S::domain, "the domain name or id"),
                      json::field("confirm", &S::confirm, "must be true to confirm removing this domain")};
  }
};

// ---- outputs -----------------------------------------------------------------------------

struct variableListOutput {
  api::List<api::serviceVar> variables;  // secret values replaced; null when the reply was
  static constexpr auto fields() { return std::tuple{json::field("variables", &variableListOutput::variables)}; }
};

struct domainListOutput {
  api::List<api::domainRow> domains;
  static constexpr auto fields() { return std::tuple{json::field("domains", &domainListOutput::domains)}; }
};

// ---- the parts of the handlers that need no platform --------------------------------------

// The store's listing as an agent may see it: the value of every entry flagged secret, or
// secret by isPrivateEnvVar, replaced by "[redacted]", everything else (order, flags,
// build-time values) unchanged.
variableListOutput redactVariables(api::List<api::serviceVar> vars);

// Registers the ten tools on `server`; every handler keeps a reference to `client`, which
// must outlive the server.
void registerVariableTools(Server& server, const api::client& client);

}  // namespace zelmor::mcp
