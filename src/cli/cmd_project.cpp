/*
 * Implements `project` and `projects`. projectSubcommands() maps each word to its handler, and
 * cmdProject dispatches through it; the `env` words pass the rest on to cmdEnvironments. Each
 * handler parses its flags before reading the login, then clientAndProject logs in and resolves
 * the project named by the first word. Update sends the project's whole editable state back with
 * only the named flags applied, and delete asks for confirmation before its request.
 */
#include "cli/cmd_project.hpp"

#include <cstdio>
#include <optional>

#include "api/client.hpp"
#include "api/projects.hpp"
#include "api/records.hpp"
#include "api/records_project.hpp"
#include "api/resolve.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/cmd_env.hpp"
#include "cli/command_table.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

using Args = std::vector<std::string>;

// The login, the client and the project named by `ref`.
struct ResolvedProject {
  api::client client;
  api::projectSummary project;
};
// The project the first of `words` names; no word is refused before the login is read.
Result<ResolvedProject> clientAndProject(const Args& words) {
  // Only words[0] is read; further words are ignored here.
  if (words.empty()) return Error(api::kProjectRefRequired);
  auto c = loggedInClient();
  if (!c) return c.error();
  auto p = api::resolveProject(*c, words[0]);
  if (!p) return p.error();
  return ResolvedProject{std::move(*c), std::move(*p)};
}

}  // namespace

// Static, built once; the list row has no usage line of its own, and the env row hands every word
// after it to cmdEnvironments.
const CommandTable<>& projectSubcommands() {
  static const CommandTable<> table = {
      .rows =
          {
              // Listed in the usage text as "projects".
              {.words = {"list", "ls"}, .handler = cmdProjects, .reads = 0},
              {.words = {"get", "show"},
               .handler = projectGet,
               .reads = 1,
               .usage = "  zelmor project get    <slug|id> [--json]\n"},
              {.words = {"create"},
               .handler = projectCreate,
               .reads = 0,
               .usage = "  zelmor project create --name <n> [--description <d>]\n"},
              {.words = {"update"},
               .handler = projectUpdate,
               .reads = 1,
               .usage = "  zelmor project update <slug|id> [--name <n>] [--description <d>]\n"},
              {.words = {"delete", "rm"},
               .handler = projectDelete,
               .reader = FlagReader::kNoFlags,
               .reads = 1,
               .usage = "  zelmor project delete <slug|id>\n"},
              {.words = {"env", "envs", "environments"},
               .handler = cmdEnvironments,
               .below = levelBelow<environmentSubcommands>},
          },
      .usage = "usage: zelmor project <list|get|create|update|delete|env>",
      .noun = "project",
      .command = "project",
  };
  return table;
}

Error cmdProject(const Args& args) { return dispatch(projectSubcommands(), args); }

// Reached both as `projects` and as `project list`/`project ls`.
Error cmdProjects(const Args& args) {
  bool asJSON = false;
  auto flagSet = newFlagSet("projects");
  jsonFlag(flagSet, &asJSON);
  if (Error e = flagSet.parse(args)) return e;

  auto c = loggedInClient();
  if (!c) return c.error();

  std::string raw;
  auto listed = api::listProjects<api::projectSummary>(*c, asJSON ? &raw : nullptr);
  if (!listed) return listed.error();
  const auto& projects = *listed;
  if (asJSON) return printJSON(raw);
  // An absent list and an empty one print the same hint; JSON output has already returned the raw
  // body.
  if (!projects || projects->empty()) {
    writeOut("No projects yet. Create one with `zelmor project create --name <name>`.\n");
    return {};
  }
  for (const auto& p : *projects)
    writeOut(text::formatEscaped("%-20s %-24s apps:%d services:%d\n", p.Slug, p.Name, p.ResourceCounts.Apps,
                                 p.ResourceCounts.Services));
  return {};
}

Error projectGet(const Args& args) {
  bool asJSON = false;
  auto flagSet = newFlagSet("project get");
  jsonFlag(flagSet, &asJSON);
  if (Error e = flagSet.parse(args)) return e;

  auto rp = clientAndProject(flagSet.args());
  if (!rp) return rp.error();

  std::string raw;
  // A second request after the lookup, reading the full detail with its owner.
  auto read = api::getProject<api::projectDetailWithOwner>(rp->client, rp->project.ID, asJSON ? &raw : nullptr);
  if (!read) return read.error();
  if (asJSON) return printJSON(raw);
  const auto& view = *read;

  const auto& d = view.Detail;
  std::string out;
  out += text::formatEscaped("%-12s %s\n", "name:", d.Name);
  out += text::formatEscaped("%-12s %s\n", "slug:", d.Slug);
  if (!d.Description.empty()) out += text::formatEscaped("%-12s %s\n", "description:", d.Description);
  out += text::formatEscaped("%-12s %s\n", "role:", d.Role);
  // The owner line appears when either the name or the e-mail is known.
  if (!view.Owner.Name.empty() || !view.Owner.Email.empty())
    out += text::formatEscaped("%-12s %s %s\n", "owner:", view.Owner.Name, view.Owner.Email);
  if (d.Services && !d.Services->empty()) {
    out += "services:\n";
    for (const auto& s : *d.Services) out += text::formatEscaped("  %-20s %-10s %s\n", s.Slug, s.Kind, s.Status);
  }
  if (d.Domains && !d.Domains->empty()) {
    out += "domains:\n";
    for (const auto& dom : *d.Domains) out += text::formatEscaped("  %-30s verified:%v\n", dom.Domain, dom.Verified);
  }
  writeOut(out);
  return {};
}

Error projectCreate(const Args& args) {
  std::string name, description;
  auto flagSet = newFlagSet("project create");
  flagSet.stringFlag(&name, "name", "", "project name");
  flagSet.stringFlag(&description, "description", "", "project description");
  if (Error e = flagSet.parse(args)) return e;
  // Checked before the login is read, so a bad name costs no request.
  if (Error e = api::checkProjectName(name, "--name is required")) return e;

  auto c = loggedInClient();
  if (!c) return c.error();

  // The name goes as typed, blanks included.
  auto created = api::createProject(*c, {.Description = description, .Name = name});
  if (!created) return created.error();
  okf("Created project %s", created->Slug);
  return {};
}

// The summary from the lookup supplies every field a flag does not name.
Error projectUpdate(const Args& args) {
  std::string name, description;
  auto flagSet = newFlagSet("project update");
  flagSet.stringFlag(&name, "name", "", "new project name");
  flagSet.stringFlag(&description, "description", "", "new project description");
  if (Error e = flagSet.parse(args)) return e;

  auto rp = clientAndProject(flagSet.args());
  if (!rp) return rp.error();
  const auto& p = rp->project;

  // The whole editable state goes back, with only the named flags applied.
  const api::projectRequest body{.Description = isFlagSet(flagSet, "description") ? description : p.Description,
                                 .Name = text::trimSpace(name).empty() ? p.Name : name};
  if (Error e = api::updateProject(rp->client, p.ID, body)) return e;
  okf("Updated project %s", p.Slug);
  return {};
}

Error projectDelete(const Args& args) {
  auto rp = clientAndProject(args);
  if (!rp) return rp.error();
  const auto& p = rp->project;
  // An id that cannot name the project fails before anyone is asked.
  if (auto id = api::pathSegment(p.ID); !id) return id.error();

  // End of input or a read error counts as no answer: nothing is deleted.
  auto answer = prompt(text::formatEscaped("Delete project %s? This cannot be undone [y/N]: ", p.Slug));
  // Only "y" or "Y" deletes; "yes" or anything else aborts, and aborting returns success.
  if (!answer || text::toLower(*answer) != "y") {
    writeOut("Aborted.\n");
    return {};
  }
  if (Error e = api::deleteProject(rp->client, p.ID)) return e;
  okf("Deleted %s", p.Slug);
  return {};
}

}  // namespace zelmor::cli
