/*
 * Reads an agent server's tool registry straight through its impl_ member, so tests see tool names
 * and inferred schemas without a session.
 */
#include "support/mcp_server_peer.hpp"

#include "mcp/registry.hpp"

namespace zelmor::testsupport {

std::vector<std::string> ServerPeer::toolNames(const mcp::Server& server) {
  std::vector<std::string> out;
  for (const auto& [name, _] : server.impl_->tools) out.push_back(name);
  return out;
}

json::Value ServerPeer::inputSchema(const mcp::Server& server, const std::string& tool) {
  auto it = server.impl_->tools.find(tool);
  // An unknown tool yields a default json::Value rather than an error.
  return it == server.impl_->tools.end() ? json::Value() : it->second.inSchema();
}

json::Value ServerPeer::outputSchema(const mcp::Server& server, const std::string& tool) {
  auto it = server.impl_->tools.find(tool);
  return it == server.impl_->tools.end() ? json::Value() : it->second.outSchema();
}

}  // namespace zelmor::testsupport
