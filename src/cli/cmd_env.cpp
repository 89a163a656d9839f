/*
 * Implements `project env`: cmdEnvironments reads the leading flags with a set that knows every
 * subcommand's flags, rebuilds the words as subcommand word, flag words, then the rest, and
 * dispatches them through environmentSubcommands() with one ProjectScope. Each handler parses its
 * own flags first and only then asks the scope, which logs in and resolves the project once and
 * keeps that outcome, failure included, for every later call. The `vars` row resolves the
 * environment, packs client, environment and flags into an EnvVarsCall, and dispatches the
 * remaining words again through environmentVarActions(), whose fallback handler lists the
 * variables.
 */
#include "cli/cmd_env.hpp"

#include <algorithm>
#include <cstdio>

#include "api/projects.hpp"
#include "api/records_project.hpp"
#include "api/resolve.hpp"
#include "api/variables.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/command_table.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

using Args = std::vector<std::string>;

// Returned by ProjectScope::environment when no word names the environment, and only after the
// project has resolved.
constexpr const char* kEnvRequired = "an environment name or id is required";

// What `project env vars` read and resolved before its action word. The action rows read no
// flags: the command read every flag and help word among all its words first.
struct EnvVarsCall {
  // Points into the scope's cached resolution, so the call must not outlive the ProjectScope it
  // was built from.
  const api::client& client;
  // Refers to a local of envVars; the call is built and dispatched within that function and is not
  // kept.
  const api::envRow& env;
  bool asJSON = false;
  bool buildTime = false;
};

// Every operand is parsed as KEY=VALUE before any request, so a malformed pair sends nothing; then
// one request per pair, stopping at the first failure, which leaves the earlier pairs already set
// and prints no count.
Error envVarsSet(const EnvVarsCall& call, const Args& operands) {
  auto kv = parseKV(operands);
  if (!kv) return kv.error();
  for (const auto& [key, value] : *kv)
    if (Error e = api::setEnvironmentVariable(call.client, call.env.ID,
                                              {.BuildTime = call.buildTime, .Key = key, .Value = value}))
      return e;
  okf("Updated %d variable(s)", kv->size());
  return {};
}

// All keys go in one request, so the count printed is of the keys asked for, not of the keys that
// existed.
Error envVarsRemove(const EnvVarsCall& call, const Args& operands) {
  if (operands.empty()) return Error("at least one KEY is required");
  if (Error e = api::removeEnvironmentVariables(call.client, call.env.ID, operands)) return e;
  okf("Removed %d variable(s)", operands.size());
  return {};
}

// JSON output is the raw response body, unsorted; text output is sorted by key, stably so that
// equal keys keep the server's order, and written in one call; for example rows B=1 and A=2 with A
// build-time print "A=2 [build]" then "B=1".
Error envVarsList(const EnvVarsCall& call, const Args&) {
  std::string raw;
  auto listed = api::listEnvironmentVariables(call.client, call.env.ID, call.asJSON ? &raw : nullptr);
  if (!listed) return listed.error();
  if (call.asJSON) return printJSON(raw);
  auto& rows = *listed;
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Key < b.Key; });
  std::string out;
  for (const auto& r : rows) out += text::formatEscaped("%s=%s%s\n", r.Key, r.Value, r.BuildTime ? " [build]" : "");
  writeOut(out);
  return {};
}

// Built once; `set` and `rm` are the action words, and envVarsList is the fallback handler that
// the bare `vars <env>` form reaches.
const CommandTable<const EnvVarsCall&>& environmentVarActions() {
  static const CommandTable<const EnvVarsCall&> table = {
      .rows = {{.words = {"set"},
                .handler = envVarsSet,
                .usage = "  zelmor project env <project> vars <env> set KEY=VALUE [--build-time]\n"},
               {.words = {"rm"},
                .handler = envVarsRemove,
                .usage = "  zelmor project env <project> vars <env> rm KEY [KEY...]\n"}},
      .command = "project env vars",
      .otherwise = envVarsList,
      .otherwiseReads = 0,
  };
  return table;
}

}  // namespace

// The lambda runs only on the first call; its Result, success or error, is stored in resolved_, so
// a failed login or lookup is reported again on each later call without a second request, and the
// returned pointer stays valid as long as the scope does.
Result<const ProjectScope::Resolved*> ProjectScope::resolve() {
  if (!resolved_) {
    resolved_ = [&]() -> Result<Resolved> {
      auto c = loggedInClient();
      if (!c) return c.error();
      auto project = api::resolveProject(*c, ref_);
      if (!project) return project.error();
      return Resolved{std::move(*c), std::move(*project)};
    }();
  }
  if (!*resolved_) return resolved_->error();
  return &resolved_->value();
}

// The project is resolved before the words are checked, so a login or project error outranks the
// missing name; only words[0] is read here.
Result<api::envRow> ProjectScope::environment(const std::vector<std::string>& words) {
  auto in = resolve();
  if (!in) return in.error();
  if (words.empty()) return Error(kEnvRequired);
  return api::resolveEnvironment((*in)->client, (*in)->project.ID, words[0]);
}

// Static, so every call returns the same table and the three rows that share getUpdateDelete point
// to one string; delete reads no flags at all, and vars takes how many words it reads from the
// action table below it.
const CommandTable<ProjectScope&>& environmentSubcommands() {
  static const std::string getUpdateDelete = "  zelmor project env <project> get|update|delete <env>\n";
  static const CommandTable<ProjectScope&> table = {
      .rows =
          {
              {.words = {"list", "ls"},
               .handler = envList,
               .reads = 0,
               .usage = "  zelmor project env <project> list [--json]\n"},
              {.words = {"create"},
               .handler = envCreate,
               .reads = 0,
               .usage = "  zelmor project env <project> create [--name <n>] [--type production|staging|preview] "
                        "[--branch <b>] [--auto-deploy]\n"},
              {.words = {"get", "show"}, .handler = envGet, .reads = 1, .usage = getUpdateDelete},
              {.words = {"update"}, .handler = envUpdate, .reads = 1, .usage = getUpdateDelete},
              {.words = {"delete", "rm"},
               .handler = envDelete,
               .reader = FlagReader::kNoFlags,
               .reads = 1,
               .usage = getUpdateDelete},
              {.words = {"vars"},
               .handler = envVars,
               .readsWith = actionWordsRead<environmentVarActions, 1>,
               .usage = "  zelmor project env <project> vars [--json] <env>          Variables shared by an "
                        "environment\n",
               .below = levelBelow<environmentVarActions>},
          },
      .usage = "usage: zelmor project env <project> <list|create|get|update|delete|vars> ...",
      .noun = "env",
      .command = "project env",
  };
  return table;
}

Error cmdEnvironments(const Args& args) {
  const auto& table = environmentSubcommands();
  // The words before the subcommand word may hold its flags too. Every flag some subcommand
  // takes is read here as that subcommand reads it (whether the next word is its value), and
  // the flag words go on to the subcommand, whose own set refuses one it does not take. A help
  // word here asks about all of them (the project table answers the set's help request).
  bool asJSON = false, buildTime = false, autoDeploy = true;
  std::string name, type, branch;
  auto lead = newFlagSet(std::string(table.command));
  lead.stringFlag(&name, "name", "", "environment name");
  lead.stringFlag(&type, "type", "", "production | staging | preview");
  lead.stringFlag(&branch, "branch", "", "source git branch");
  lead.boolFlag(&autoDeploy, "auto-deploy", true, "redeploy automatically on push");
  lead.boolFlag(&buildTime, "build-time", false, "inject the variable at build time too");
  jsonFlag(lead, &asJSON);
  lead.freeWordsAfter(1);
  if (Error e = lead.parse(args)) return e;
  const Args& words = lead.args();
  // At least the project reference and the subcommand word are needed.
  if (words.size() < 2) return Error(table.usage);
  ProjectScope scope(words[0]);
  // A wrong project or a missing login is reported before an unknown word.
  if (!findCommand(table, words[1])) {
    // Only an unknown word resolves here; a known one leaves resolution to its handler, which
    // reads its own flags first.
    if (auto resolved = scope.resolve(); !resolved) return resolved.error();
  }
  // For `--json myproj list`, words are [myproj, list] and the flag words [--json], giving [list,
  // --json] for the subcommand table.
  Args subcommand = {words[1]};
  subcommand.insert(subcommand.end(), lead.flagWords().begin(), lead.flagWords().end());
  subcommand.insert(subcommand.end(), words.begin() + 2, words.end());
  return dispatch(table, subcommand, scope);
}

Error envList(ProjectScope& scope, const Args& args) {
  bool asJSON = false;
  auto flagSet = newFlagSet("project env list");
  jsonFlag(flagSet, &asJSON);
  if (Error e = flagSet.parse(args)) return e;
  auto in = scope.resolve();
  if (!in) return in.error();
  const auto& [c, project] = **in;

  std::string raw;
  // The raw body is captured only when JSON output was asked for.
  auto listed = api::listEnvironments(c, project.ID, asJSON ? &raw : nullptr);
  if (!listed) return listed.error();
  const auto& envs = *listed;
  if (asJSON) return printJSON(raw);
  // Checked after the JSON branch, so JSON prints the body even for an empty list; an absent list
  // and an empty one print the same message.
  if (!envs || envs->empty()) {
    writeOut("No environments yet.\n");
    return {};
  }
  for (const auto& e : *envs)
    writeOut(text::formatEscaped("%-16s %-12s %-10s branch:%-16s auto:%v\n", e.Name, e.Type, e.Status, e.SourceBranch,
                                 e.AutoDeploy));
  return {};
}

Error envGet(ProjectScope& scope, const Args& args) {
  bool asJSON = false;
  auto flagSet = newFlagSet("project env get");
  jsonFlag(flagSet, &asJSON);
  if (Error e = flagSet.parse(args)) return e;
  auto env = scope.environment(flagSet.args());
  if (!env) return env.error();
  // Cannot fail here: environment() succeeded, so the cached resolution is a success.
  const api::client& c = (*scope.resolve())->client;
  std::string raw;
  // A second request after the lookup, fetching the environment's full record by its ID.
  auto read = api::getEnvironment(c, env->ID, asJSON ? &raw : nullptr);
  if (!read) return read.error();
  if (asJSON) return printJSON(raw);
  const auto& row = *read;
  writeOut(text::formatEscaped("%-12s %s\n", "name:", row.Name) + text::formatEscaped("%-12s %s\n", "type:", row.Type) +
           text::formatEscaped("%-12s %s\n", "status:", row.Status) +
           text::formatEscaped("%-12s %s\n", "branch:", row.SourceBranch) +
           text::formatEscaped("%-12s %v\n", "auto-deploy:", row.AutoDeploy));
  return {};
}

Error envCreate(ProjectScope& scope, const Args& args) {
  std::string name, type, branch;
  bool autoDeploy = true;
  auto flagSet = newFlagSet("project env create");
  flagSet.stringFlag(&name, "name", "", "environment name (default: the type)");
  flagSet.stringFlag(&type, "type", "", "production | staging | preview (default: staging)");
  flagSet.stringFlag(&branch, "branch", "", "source git branch");
  flagSet.boolFlag(&autoDeploy, "auto-deploy", true, "redeploy automatically on push");
  if (Error e = flagSet.parse(args)) return e;
  auto in = scope.resolve();
  if (!in) return in.error();
  const auto& [c, project] = **in;

  // A blank value is left to the platform's default; any other goes as typed.
  auto unlessBlank = [](const std::string& v) { return text::trimSpace(v).empty() ? std::string() : v; };
  const api::environmentCreateRequest body{.AutoDeploy = autoDeploy,
                                           .Name = unlessBlank(name),
                                           .SourceBranch = unlessBlank(branch),
                                           .Type = unlessBlank(type)};
  auto created = api::createEnvironment(c, project.ID, body);
  if (!created) return created.error();
  okf("Created environment %s (%s)", created->Name, created->Type);
  return {};
}

// The environment row from the lookup supplies every field a flag does not name; the type cannot
// be changed here.
Error envUpdate(ProjectScope& scope, const Args& args) {
  std::string name, branch;
  bool autoDeploy = true;
  auto flagSet = newFlagSet("project env update");
  flagSet.stringFlag(&name, "name", "", "new environment name");
  flagSet.stringFlag(&branch, "branch", "", "source git branch");
  flagSet.boolFlag(&autoDeploy, "auto-deploy", true, "redeploy automatically on push");
  if (Error e = flagSet.parse(args)) return e;
  auto env = scope.environment(flagSet.args());
  if (!env) return env.error();
  const api::client& c = (*scope.resolve())->client;

  // The whole editable state goes back, with only the named flags applied.
  const api::environmentUpdateRequest body{
      .AutoDeploy = isFlagSet(flagSet, "auto-deploy") ? autoDeploy : env->AutoDeploy,
      .Name = text::trimSpace(name).empty() ? env->Name : name,
      .SourceBranch = isFlagSet(flagSet, "branch") ? branch : env->SourceBranch};
  if (Error e = api::updateEnvironment(c, env->ID, body)) return e;
  // Prints the name from before the change.
  okf("Updated environment %s", env->Name);
  return {};
}

Error envDelete(ProjectScope& scope, const Args& args) {
  // Takes the words as they are, with no flag set, matching the row's kNoFlags reader.
  auto env = scope.environment(args);
  if (!env) return env.error();
  const api::client& c = (*scope.resolve())->client;
  if (Error e = api::deleteEnvironment(c, env->ID)) return e;
  okf("Deleted environment %s", env->Name);
  return {};
}

Error envVars(ProjectScope& scope, const Args& args) {
  bool asJSON = false, buildTime = false;
  auto flagSet = newFlagSet("project env vars");
  jsonFlag(flagSet, &asJSON);
  flagSet.boolFlag(&buildTime, "build-time", false, "inject the variable at build time too");
  if (Error e = flagSet.parse(args)) return e;
  const Args& pos = flagSet.args();
  auto env = scope.environment(pos);
  if (!env) return env.error();
  const EnvVarsCall call{.client = (*scope.resolve())->client, .env = *env, .asJSON = asJSON, .buildTime = buildTime};
  // pos is not empty here, as environment() fails on no words, so skipping pos[0] (the
  // environment) leaves the action word and its operands.
  return dispatch(environmentVarActions(), Args(pos.begin() + 1, pos.end()), call);
}

}  // namespace zelmor::cli
