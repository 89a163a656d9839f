#pragma once
// `zelmor projects` and `zelmor project <list|get|create|update|delete|env>`: thin
// request-and-print commands over the platform's projects. `project env` is handed to the
// environment commands (cmd_env).
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/command_table.hpp"

namespace zelmor::cli {

// `projects`, and `project list` / `project ls`.
Error cmdProjects(const std::vector<std::string>& args);
// The `project` dispatcher; `args` are the words after "project".
Error cmdProject(const std::vector<std::string>& args);
// The words after "project", each with its handler and usage lines.
const CommandTable<>& projectSubcommands();

// `args` below are the words after the subcommand word.
Error projectGet(const std::vector<std::string>& args);
Error projectCreate(const std::vector<std::string>& args);
Error projectUpdate(const std::vector<std::string>& args);
// Asks "Delete project <slug>? ..." on standard input first; anything but y/Y aborts.
Error projectDelete(const std::vector<std::string>& args);

}  // namespace zelmor::cli
