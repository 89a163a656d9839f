#include "cli/app.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "agent/notice.hpp"
#include "base/fs_cleanup.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "build_info.hpp"
#include "cli/cmd_check.hpp"
#include "cli/cmd_deploy.hpp"
#include "cli/cmd_login.hpp"
#include "cli/cmd_mcp.hpp"
#include "cli/cmd_project.hpp"
#include "cli/cmd_service.hpp"
#include "cli/cmd_service_logs.hpp"
#include "cli/cmd_service_manage.hpp"
#include "cli/cmd_setup.hpp"
#include "cli/cmd_token.hpp"
#include "cli/cmd_upgrade.hpp"
#include "cli/console.hpp"

namespace zelmor::cli {

namespace {

// The lines of `rows` and of the levels below them, each after its row's section when
// `sections`; a row's lines that its neighbour before wrote already are not written again.
void appendUsage(const std::vector<UsageRow>& rows, bool sections, std::string& out) {
  std::string_view last;
  for (const auto& row : rows) {
    if (sections) out += row.section;
    if (row.usage != last) out += row.usage;
    last = row.usage;
    if (row.below) appendUsage(row.below(), sections, out);
  }
}

std::string buildUsageText() {
  std::string u = "zelmor \xE2\x80\x94 Zelmor Dazed CLI\n\nUsage:\n";
  appendUsage(usageRows(commands()), true, u);
  // The host alone, as the download base names it.
  const auto base = url::parse(build::kDefaultCLIBase, url::Schemes::kKnown);
  u += "\n"
       "Environment:\n"
       "  ZELMOR_API             Override the API base URL\n"
       "  ZELMOR_TOKEN           Override the stored token (useful in CI)\n"
       "  ZELMOR_CLI_BASE_URL    Override the CLI download host (default ";
  u += base ? base->host : std::string(build::kDefaultCLIBase);
  u += ")\n";
  return u;
}

void writeStderr(std::string_view s) { writeTo(stderr, s); }

Error cmdHelp(const std::vector<std::string>&) {
  usage();
  return Error();
}

Error cmdVersion(const std::vector<std::string>&) {
  writeOut(versionLine());
  return Error();
}

// The lines of the usage text for `command` ("service restart"); a command the text does not
// list shows the lines of the command it belongs to ("service list": those of "service"), and
// one the text names nowhere (the hidden refresh-skills) the whole text.
void printCommandUsage(std::string command) {
  for (;;) {
    const std::string lines = usageLines(command);
    if (!lines.empty()) return writeOut(lines);
    const size_t blank = command.rfind(' ');
    if (blank == std::string::npos) return writeOut(usageText());
    command.resize(blank);
  }
}

// Runs the command written `word`; an exception that escaped its handler still ends as an
// error line rather than an abort.
Error callHandler(const Command<>& cmd, const std::string& word, const std::vector<std::string>& args) {
  try {
    return runCommand(commands(), cmd, args);
  } catch (const std::exception& e) {
    return Error(text::format("zelmor %s: %s", word, e.what()));
  } catch (...) {
    return Error(text::format("zelmor %s: unexpected failure", word));
  }
}

}  // namespace

const CommandTable<>& commands() {
  static const CommandTable<> table = {
      .rows = {
          {.words = {"login"},
           .handler = cmdLogin,
           .reads = 0,
           .usage = std::string("  zelmor login                     Sign in via your browser on ") + build::kWebDomain +
                    "\n"
                    "      --no-browser                 Print the URL instead of opening a browser\n"
                    "      --token <zlm_...>            Save an existing CLI token (CI / agents)\n"
                    "      --password                   Fall back to email/phone + password prompt\n"},
          {.words = {"logout"},
           .handler = cmdLogout,
           .reader = FlagReader::kNoFlags,
           .reads = 0,
           .usage = "  zelmor logout                    Remove the stored token\n"},
          {.words = {"whoami"},
           .handler = cmdWhoami,
           .reader = FlagReader::kNoFlags,
           .reads = 0,
           .usage = "  zelmor whoami                    Show the logged-in account\n"},
          {.words = {"token", "tokens"},
           .handler = cmdToken,
           .reader = FlagReader::kSubcommand,
           .below = levelBelow<tokenSubcommands>},
          {.words = {"deploy"},
           .handler = cmdDeploy,
           .reads = 1,
           .section = "\n",
           .usage = "  zelmor deploy [dir]              Build a local directory into a service (default \".\")\n"
                    "                                   No flags needed: redeploys the linked service,\n"
                    "                                   else creates one named after the directory.\n"
                    "      --service <slug|id>          Redeploy this service (else uses .zelmor link)\n"
                    "      --name <n>                   Name for the new service (default: directory name)\n"
                    "      [-y/--yes] [--private] [--port N] [--project <slug|id>] [--env K=V]\n"
                    "      [--framework <stack>] [--build-command <cmd>] [--start-command <cmd>] [--root-dir <dir>]\n"
                    "      [--dockerfile <path>] [--build-context <dir>]\n"},
          {.words = {"check"},
           .handler = cmdCheck,
           .reads = 1,
           .usage = "  zelmor check [dir] [--json]      Look for common first-deploy problems without deploying\n"
                    "                                   An optional zelmor.json in the project root sets defaults:\n"
                    "                                   name, project, framework, port, private, build_command, "
                    "start_command,\n"
                    "                                   root_dir, dockerfile, build_context, env (non-secret), "
                    "env_required, health_path\n"},
          {.words = {"logs"},
           .handler = cmdLogs,
           .reads = 1,
           .usage = "  zelmor logs   <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level error|warn|info]\n"
                    "                                   Container logs, filtered\n"},
          {.words = {"projects"},
           .handler = cmdProjects,
           .reads = 0,
           .section = "\n  Projects (workspaces):\n",
           .usage = "  zelmor projects [--json]         List your projects\n"},
          {.words = {"project"},
           .handler = cmdProject,
           .reader = FlagReader::kSubcommand,
           .below = levelBelow<projectSubcommands>},
          {.words = {"services"},
           .handler = cmdServices,
           .reads = 0,
           .section = "\n  Services:\n",
           .usage = "  zelmor services                  List all services [--json]\n"},
          {.words = {"service"},
           .handler = cmdService,
           .reader = FlagReader::kSubcommand,
           .below = levelBelow<serviceSubcommands>},
          {.words = {"upgrade", "update"},
           .handler = cmdUpgrade,
           .reader = FlagReader::kNoFlags,
           .notice = UpdateNotice::kNever,
           .reads = 0,
           .section = "\n",
           .usage = "  zelmor upgrade                   Update the CLI to the latest version\n"},
          {.words = {"version", "-v", "--version"},
           .handler = cmdVersion,
           .reader = FlagReader::kNobody,
           .notice = UpdateNotice::kNever,
           .usage = "  zelmor version\n"},
          {.words = {"mcp"},
           .handler = cmdMCP,
           .notice = UpdateNotice::kNever,
           .reads = 0,
           .section = "\n  Agents:\n",
           .usage = "  zelmor mcp                       Run a stdio MCP server exposing this CLI's operations\n"
                    "                                   as tools for AI coding agents\n"},
          {.words = {"setup"},
           .handler = cmdSetup,
           .reader = FlagReader::kSubcommand,
           .below = levelBelow<setupSubcommands>},
          // Not listed: the skill's own upgrade step runs it.
          {.words = {"refresh-skills"},
           .handler = cmdRefreshSkills,
           .reader = FlagReader::kNoFlags,
           .notice = UpdateNotice::kNever,
           .reads = 0},
          {.words = {"help", "-h", "--help"},
           .handler = cmdHelp,
           .reader = FlagReader::kNobody,
           .notice = UpdateNotice::kNever},
      }};
  return table;
}

const Command<>* findCommand(std::string_view word) { return cli::findCommand(commands(), word); }

const std::string& usageText() {
  static const std::string text = buildUsageText();
  return text;
}

std::string usageLines(std::string_view command) {
  // The row of each word in turn, in the level the one before leads to.
  std::vector<UsageRow> level = usageRows(commands());
  std::optional<UsageRow> row;
  for (const auto& word : text::split(command, " ")) {
    if (row) {
      if (!row->below) return "";
      level = row->below();
    }
    const auto it = std::find_if(level.begin(), level.end(), [&](const UsageRow& r) {
      return std::find(r.words.begin(), r.words.end(), word) != r.words.end();
    });
    if (it == level.end()) return "";
    row = *it;
  }
  if (!row) return "";
  // A row's own lines, then those of the words it leads to (a command's action words).
  std::string out(row->usage);
  if (row->below) appendUsage(row->below(), false, out);
  return out;
}

void usage() { writeOut(usageText()); }

std::string versionLine() { return text::format("zelmor %s (%s)\n", build::kVersion, build::kBuildLabel); }

namespace {

// The command's exit status, as its handler (or the dispatch itself) decided it.
int dispatch(int argc, char** argv) {
  // Temporary files (a copy of the user's source among them) go away however the process is
  // stopped, a reader of its output that went away included.
  fs::removeTempFilesOnSignals(true);
  // A write past the file-size limit (ulimit -f) fails with EFBIG like any failed write, so
  // that the error is reported and those files are removed, instead of a silent death.
  std::signal(SIGXFSZ, SIG_IGN);

  if (argc < 2) {
    usage();
    return 2;
  }
  const std::string word = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);

  const Command<>* cmd = findCommand(word);
  if (cmd == nullptr) {
    writeStderr(text::format("unknown command %q\n\n", word));
    usage();
    return 2;
  }

  Error err = callHandler(*cmd, word, args);

  // A help request, found at any level, is answered here: nothing ran.
  if (const auto* help = err.find<HelpAsked>()) {
    printCommandUsage(help->command);
    return 0;
  }

  // After the handler has returned (failed or not) and before the error line.
  if (cmd->notice == UpdateNotice::kAfter) agent::notifyIfOutdated();

  if (err) {
    // The message often carries the platform's own text: nothing in it may drive the
    // terminal. Its line feeds stay, for the messages that list things on lines of their own.
    writeStderr("Error: " + text::escapeControls(err.message(), text::LineFeeds::kKeep) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  const int status = dispatch(argc, argv);
  // Output is part of the result: a token shown once, or a listing a script reads, that did
  // not all arrive (a full disk, the file-size limit) is a failure even though the command did
  // its work. A command that failed already said why; the usage text shown for a missing or
  // unknown word keeps its status, but a text that did not arrive is still named.
  if (status == 1) return status;
  if (Error lost = outputError()) {
    writeStderr("Error: " + lost.message() + "\n");
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace zelmor::cli
