#pragma once
// `zelmor mcp`: the agent tool server on standard input and output.
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zelmor::cli {

// Parses its (empty) flag set, needs a login, builds one API client and serves the agent
// until it closes the stream. Prints nothing itself: standard output belongs to the protocol.
Error cmdMCP(const std::vector<std::string>& args);

// Whether the error a serving run ended with only means that the agent went away: end of
// input, any error whose text contains "EOF", or a closed file.
bool isEndOfConversation(const Error& err);

}  // namespace zelmor::cli
