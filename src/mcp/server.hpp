#pragma once
// The agent tool server as `zelmor mcp` runs it: named "zelmor" with the program's version,
// every tool family and every resource registered on it. This surface names no JSON type, so
// the command that starts the server compiles without the JSON library; the registration of
// the tools (mcp/registration.hpp) and the protocol (mcp/protocol.hpp) do not.
#include "api/client.hpp"
#include "base/error.hpp"

namespace zelmor::mcp {

// The implementation name the server announces.
inline constexpr const char* kServerName = "zelmor";

// Serves the agent on inFd (requests) and outFd (answers) with everything registered, until
// the input ends or the output closes (see Server::serveFd). The client is shared, unchanged,
// by every tool call.
Error serveAgent(const api::client& client, int inFd, int outFd);

}  // namespace zelmor::mcp
