#pragma once
// `setup agent`: wires `zelmor mcp` into coding agents' configuration files under the
// working directory (or prints the snippets) and installs the skill; and the hidden
// `refresh-skills`, which the upgrade runs from the new executable.
#include <string>
#include <vector>

#include "agent/setup.hpp"
#include "base/error.hpp"
#include "cli/command_table.hpp"

namespace zelmor::cli {

// `setup <word> ...`: only "agent" is known; anything else is the usage error.
Error cmdSetup(const std::vector<std::string>& args);
// The words after "setup", each with its handler and usage lines.
const CommandTable<>& setupSubcommands();
// `setup agent [--agent <name>|all|print] [--skill-only] [--no-skill] [--global]`.
Error setupAgent(const std::vector<std::string>& args);
// Writes one agent's file and prints its success line (and its note, if any).
Error applyTarget(const agent::agentTarget& target);
// Prints every dialect's configuration snippet on standard output.
void printMCPSnippet();
// Refreshes the installed skill copies and reports each one; always succeeds.
Error cmdRefreshSkills(const std::vector<std::string>& args);

}  // namespace zelmor::cli
