#include "mcp/server.hpp"

#include "build_info.hpp"
#include "mcp/tools_core.hpp"

namespace zelmor::mcp {

void registerTools(Server& server, const api::client& client) {
  // Registration order does not show: tools/list is ordered by name.
  registerCoreTools(server, client);
}

void registerResources(Server&, const api::client&) {}

std::unique_ptr<Server> newServer(const api::client& client) {
  auto server = std::make_unique<Server>(kServerName, build::kVersion);
  registerTools(*server, client);
  registerResources(*server, client);
  return server;
}

}  // namespace zelmor::mcp
