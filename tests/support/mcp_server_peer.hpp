#pragma once
// What tests read of an agent server's registry beyond the protocol: the registered tool
// names and each tool's inferred schemas, without a session to list them.
#include <string>
#include <vector>

#include "base/json.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::testsupport {

class ServerPeer {
 public:
  // Registered names in the order tools/list gives them (byte order).
  static std::vector<std::string> toolNames(const mcp::Server& server);
  // The inferred schemas of a registered tool (null when there is no such tool).
  static json::Value inputSchema(const mcp::Server& server, const std::string& tool);
  static json::Value outputSchema(const mcp::Server& server, const std::string& tool);
};

}  // namespace zelmor::testsupport
