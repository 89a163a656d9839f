/*
 * Runs `setup agent` and the hidden skill refresh. setupAgent parses its flags, then, unless
 * --skill-only is given, wires the MCP server. It wires into every agent target, into one named
 * target, or prints every dialect's snippet instead. After that it installs the skill unless
 * --no-skill is given. The agent library writes the files; this code only picks the targets and
 * prints one success line per file written.
 */
#include "cli/cmd_setup.hpp"

#include "agent/skill.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/command_table.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

void printWired(const std::string& path, const std::string& labels) {
  okf("Wired the zelmor MCP server into %s (%s)", path, labels);
}

// Every configuration file once, in table order; agents sharing a file share its line.
Error applyAllTargets() {
  // Each group is one configuration path. Only its first target is written, since the file is
  // shared, and the line lists every label in the group. A failure stops the loop, and files
  // already wired stay written.
  for (const auto& group : agent::targetGroups()) {
    if (auto err = agent::wireTarget(*group.targets.front())) return err;
    std::vector<std::string> labels;
    for (const auto* t : group.targets) labels.push_back(t->label);
    printWired(group.path, text::join(labels, ", "));
  }
  return {};
}

}  // namespace

// With reads 0, the handler takes no positional words, so a bare `help` after `agent` is a help
// request.
const CommandTable<>& setupSubcommands() {
  // No noun: a missing or unknown word both get the usage, which names the one word.
  static const CommandTable<> table = {
      .rows = {{.words = {"agent"},
                .handler = setupAgent,
                .reads = 0,
                .usage =
                    "  zelmor setup agent               One-command agent setup: wires the MCP server into every\n"
                    "                                   known agent config and installs the use-zelmor skill\n"
                    "      --agent <name>               Just one host: claude-code, cursor, codex, copilot,\n"
                    "                                   opencode, devin, pi, grok, antigravity \u2014 or \"print\"\n"
                    "                                   for the raw config of every dialect\n"
                    "      [--skill-only] [--no-skill] [--global]\n"}},
      .usage =
          "usage: zelmor setup agent [--agent <name>|all|print] [--skill-only] [--no-skill] [--global]\n"
          "       agents: " +
          agent::agentNamesText(),
      .command = "setup",
  };
  return table;
}

Error cmdSetup(const std::vector<std::string>& args) { return dispatch(setupSubcommands(), args); }

Error setupAgent(const std::vector<std::string>& args) {
  auto flagSet = newFlagSet("setup agent");
  std::string agentFlag;
  bool skillOnly = false, noSkill = false, global = false;
  flagSet.stringFlag(&agentFlag, "agent", "", "one of: " + agent::agentNamesText() + " (default: all)");
  flagSet.boolFlag(&skillOnly, "skill-only", false, "only install the skill; don't write any MCP config");
  flagSet.boolFlag(&noSkill, "no-skill", false, "don't install the skill");
  flagSet.boolFlag(&global, "global", false,
                   "install the skill to the user's global skill directory instead of this project");
  if (auto err = flagSet.parse(args)) return err;

  // The value is trimmed and lowercased, so ` Cursor ` matches `cursor`; the error still quotes
  // the value as typed.
  const std::string name = text::toLower(text::trimSpace(agentFlag));
  // --skill-only skips all wiring, so with --no-skill as well the command writes nothing and still
  // succeeds.
  if (!skillOnly) {
    if (name.empty() || name == "all") {
      if (auto err = applyAllTargets()) return err;
    } else if (name == "print") {
      printMCPSnippet();
    } else {
      const agent::agentTarget* target = agent::findAgentTarget(name);
      if (target == nullptr)
        return Error(text::format("unknown --agent %q; must be one of: %s", agentFlag, agent::agentNamesText()));
      if (auto err = applyTarget(*target)) return err;
    }
  }

  if (noSkill) return {};
  // --global picks the user's skill directory over the project's; the returned path is reported on
  // success.
  auto path = agent::installSkill(global);
  if (!path) return path.error();
  okf("Installed skill %s", *path);
  return {};
}

Error applyTarget(const agent::agentTarget& target) {
  if (auto err = agent::wireTarget(target)) return err;
  printWired(target.path, target.label);
  // A target's note, when present, is printed indented under its success line.
  if (!target.note.empty()) writeOut(text::format("  %s\n", target.note));
  return {};
}

void printMCPSnippet() { writeOut(agent::mcpSnippetText()); }

// Skills left alone because of local edits are reported with a reinstall hint on standard output,
// not as an error.
Error cmdRefreshSkills(const std::vector<std::string>&) {
  const auto result = agent::refreshInstalledSkills();
  for (const auto& path : result.rewritten) okf("Refreshed agent skill %s", path);
  for (const auto& path : result.leftAlone)
    writeOut(text::formatEscaped(
        "\xE2\x80\xA2 Left %s alone (it has local edits) \xE2\x80\x94 run `zelmor setup agent` to reinstall it\n",
        path));
  return {};
}

}  // namespace zelmor::cli
