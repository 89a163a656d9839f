#pragma once
// `zelmor project env <project> <list|get|create|update|delete|vars> ...`: a project's
// environments and the variables each environment shares with its services.
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"

namespace zelmor::cli {

// The words after "env": the project reference, the subcommand word, then its arguments.
// The project is resolved (login and request included) before the word is looked at.
Error cmdEnvironments(const std::vector<std::string>& args);

// Each gets the client, the resolved project and the words after the subcommand word.
Error envList(const api::client& c, const api::projectSummary& project, const std::vector<std::string>& args);
Error envGet(const api::client& c, const api::projectSummary& project, const std::vector<std::string>& args);
Error envCreate(const api::client& c, const api::projectSummary& project, const std::vector<std::string>& args);
Error envUpdate(const api::client& c, const api::projectSummary& project, const std::vector<std::string>& args);
// Deletes without asking.
Error envDelete(const api::client& c, const api::projectSummary& project, const std::vector<std::string>& args);
// `vars [flags] <env>` lists; `vars [flags] <env> set KEY=VALUE...` and `... rm KEY...` change.
Error envVars(const api::client& c, const api::projectSummary& project, const std::vector<std::string>& args);

}  // namespace zelmor::cli
