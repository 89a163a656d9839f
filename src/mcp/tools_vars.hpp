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
#include "base/json_fields.hpp"
#include "mcp/inputs.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// ---- inputs ------------------------------------------------------------------------------

struct setEnvVarsInput {
  std::string Service;
  std::map<std::string, std::string> Vars;
  static constexpr auto fields() {
    using S = setEnvVarsInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("vars", &S::Vars, "environment variables to set or update")};
  }
};

struct removeEnvVarsInput {
  std::string Service;
  std::vector<std::string> Keys;
  bool Confirm = false;
  static constexpr auto fields() {
    using S = removeEnvVarsInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("keys", &S::Keys, "environment variable keys to remove"),
                      json::field("confirm", &S::Confirm, "must be true to confirm removing these variables")};
  }
};

struct setVariableInput {
  std::string Service, Key, Value;
  bool BuildTime = false, Secret = false;
  static constexpr auto fields() {
    using S = setVariableInput;
    return std::tuple{
        json::field("service", &S::Service, kServiceRefDescription), json::field("key", &S::Key, "variable name"),
        json::field("value", &S::Value, "variable value"),
        json::field("build_time", &S::BuildTime, json::kOmitEmpty, "also inject this variable at build time"),
        json::field("secret", &S::Secret, json::kOmitEmpty, "store as a masked secret")};
  }
};

struct removeVariableInput {
  std::string Service, Key;
  bool Confirm = false;
  static constexpr auto fields() {
    using S = removeVariableInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("key", &S::Key, "variable name to remove"),
                      json::field("confirm", &S::Confirm, "must be true to confirm removing this variable")};
  }
};

struct addDomainInput {
  std::string Service, Domain;
  static constexpr auto fields() {
    using S = addDomainInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("domain", &S::Domain, "the custom domain to add, e.g. app.example.com")};
  }
};

struct domainRefInput {
  std::string Service, Domain;
  static constexpr auto fields() {
    using S = domainRefInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("domain", &S::Domain, "the domain name or id")};
  }
};

struct removeDomainInput {
  std::string Service, Domain;
  bool Confirm = false;
  static constexpr auto fields() {
    using S = removeDomainInput;
    return std::tuple{json::field("service", &S::Service, kServiceRefDescription),
                      json::field("domain", &S::Domain, "the domain name or id"),
                      json::field("confirm", &S::Confirm, "must be true to confirm removing this domain")};
  }
};

// ---- outputs -----------------------------------------------------------------------------

struct variableListOutput {
  api::List<api::serviceVar> Variables;  // secret values replaced; null when the reply was
  static constexpr auto fields() { return std::tuple{json::field("variables", &variableListOutput::Variables)}; }
};

struct domainListOutput {
  api::List<api::domainRow> Domains;
  static constexpr auto fields() { return std::tuple{json::field("domains", &domainListOutput::Domains)}; }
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
