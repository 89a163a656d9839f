#pragma once
// Each tool family lives in a file of its own with one registration function
// (`registerCoreTools`, and so on); registerTools calls them all. The client given here is
// shared, unchanged, by every tool call: it must outlive the server.
#include <memory>

#include "api/client.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// Declares every tool, family after family, behind the one redaction of their results
// (mcp/result_redaction.hpp).
void registerTools(Server& server, const api::client& client);
// Declares every read-only resource.
void registerResources(Server& server, const api::client& client);

// A server with the program's name and version and everything registered.
std::unique_ptr<Server> newServer(const api::client& client);

}  // namespace zelmor::mcp
