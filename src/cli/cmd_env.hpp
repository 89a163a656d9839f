#pragma once
// `zelmor project env <project> <list|get|create|update|delete|vars> ...`: a project's
// environments and the variables each environment shares with its services.
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "cli/command_table.hpp"

namespace zelmor::cli {

// The words after "env": the project reference, the subcommand word, then its arguments; the
// subcommand's flags may also stand before the reference or between it and the subcommand
// word. A subcommand reads its own words first, so that a help request or a misplaced flag costs
// neither the login nor a request; the project is then resolved (login and request included)
// before anything else, and an unknown subcommand word is reported only after it was.
Error cmdEnvironments(const std::vector<std::string>& args);

// The project a subcommand works in, resolved on its first use and kept.
class ProjectScope {
 public:
  struct Resolved {
    api::client client;
    api::projectSummary project;
  };
  explicit ProjectScope(std::string ref) : ref_(std::move(ref)) {}
  // The login, the client and the project named by the reference; the first failure again
  // on every later call.
  Result<const Resolved*> resolve();
  // The environment that the first of `words` names in the project, after resolve(); no word
  // is an error of its own.
  Result<api::envRow> environment(const std::vector<std::string>& words);

 private:
  std::string ref_;
  std::optional<Result<Resolved>> resolved_;
};

// The words after the project reference, each with its handler and usage lines.
const CommandTable<ProjectScope&>& environmentSubcommands();

// Each gets the project's scope and the words after the subcommand word.
Error envList(ProjectScope& scope, const std::vector<std::string>& args);
Error envGet(ProjectScope& scope, const std::vector<std::string>& args);
Error envCreate(ProjectScope& scope, const std::vector<std::string>& args);
Error envUpdate(ProjectScope& scope, const std::vector<std::string>& args);
// Deletes without asking.
Error envDelete(ProjectScope& scope, const std::vector<std::string>& args);
// `vars [flags] <env>` lists; `vars [flags] <env> set KEY=VALUE...` and `... rm KEY...` change.
Error envVars(ProjectScope& scope, const std::vector<std::string>& args);

}  // namespace zelmor::cli
