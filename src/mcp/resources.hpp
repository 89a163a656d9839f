#pragma once
// The five read-only resources of the agent tool server: reference data an agent reads
// instead of guessing values the API would reject. The template catalog is read from the
// platform on every read; the add-on kinds, the build frameworks, the variable precedence
// and the service statuses are fixed texts of the program.
//
// Every resource is JSON, indented by two spaces. Generic objects are written with their keys
// in byte order; the rows (kinds, precedence layers, statuses) keep their field order.
#include <functional>

#include "api/client.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// Builds a resource's value afresh on every read.
using Producer = std::function<Result<json::Value>()>;

// Registers `resource` with a reader that calls `produce`, writes the value indented by two
// spaces (no final newline) and answers with it; a producer failure becomes the error
// "read <uri>: <cause>".
void addJSONResource(Server& server, Resource resource, Producer produce);

// The four fixed producers; they never fail.
Result<json::Value> addonKindCatalog();
Result<json::Value> frameworkCatalog();
Result<json::Value> variablePrecedenceReference();
Result<json::Value> serviceStatusReference();
// {"templates": GET /api/services/templates as template summaries}; null when the platform
// answers null. `client` must outlive the producer.
Producer templatesCatalog(const api::client& client);

// Registers the five resources in their fixed order (resources/list gives them by address).
void registerAgentResources(Server& server, const api::client& client);

}  // namespace zelmor::mcp
