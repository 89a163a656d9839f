/*
 * Builds the agent server and serves it. newServer creates a Server named kServerName at the build
 * version, sets redactToolResult as its result filter, then registers every tool family and the
 * agent resources. serveAgent runs it on the two descriptors.
 */
#include "mcp/server.hpp"

#include "mcp/registration.hpp"

#include "build_info.hpp"
#include "mcp/resources.hpp"
#include "mcp/result_redaction.hpp"
#include "mcp/tools_billing.hpp"
#include "mcp/tools_core.hpp"
#include "mcp/tools_deploy.hpp"
#include "mcp/tools_logs.hpp"
#include "mcp/tools_platform.hpp"
#include "mcp/tools_support.hpp"
#include "mcp/tools_vars.hpp"

namespace zelmor::mcp {

void registerTools(Server& server, const api::client& client) {
  // Every tool result and error text passes through redactToolResult when a call runs.
  server.setResultFilter(redactToolResult);
  // Registration order does not show: tools/list is ordered by name.
  registerCoreTools(server, client);
  registerDeployTools(server, client);
  registerVariableTools(server, client);
  registerLogTools(server, client);
  registerPlatformTools(server, client);
  registerBillingTools(server, client);
  registerSupportTools(server, client);
}

void registerResources(Server& server, const api::client& client) { registerAgentResources(server, client); }

std::unique_ptr<Server> newServer(const api::client& client) {
  auto server = std::make_unique<Server>(kServerName, build::kVersion);
  registerTools(*server, client);
  registerResources(*server, client);
  return server;
}

// The server exists only for this call: the temporary unique_ptr is destroyed once serveFd
// returns.
Error serveAgent(const api::client& client, int inFd, int outFd) { return newServer(client)->serveFd(inFd, outFd); }

}  // namespace zelmor::mcp
