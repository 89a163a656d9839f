#pragma once
// `zelmor token <create|list|revoke>` (also `tokens`): further API tokens for agents and CI,
// optionally limited to reading, to one project or by a monthly spending cap.
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/command_table.hpp"

namespace zelmor::cli {

Error cmdToken(const std::vector<std::string>& args);
// The words after "token", each with its handler and usage lines.
const CommandTable<>& tokenSubcommands();

// `args` are the words after the subcommand word.
Error tokenCreate(const std::vector<std::string>& args);
Error tokenList(const std::vector<std::string>& args);
Error tokenRevoke(const std::vector<std::string>& args);

}  // namespace zelmor::cli
