#include "cli/app.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "agent/notice.hpp"
#include "base/fs_cleanup.hpp"
#include "base/text.hpp"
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

// The host (with its port, if any) of a base URL such as "https://cli.example".
std::string hostOf(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

std::string buildUsageText() {
  std::string u;
  u += "zelmor \xE2\x80\x94 Zelmor Dazed CLI\n";
  u += "\n";
  u += "Usage:\n";
  u += "  zelmor login                     Sign in via your browser on ";
  u += build::kWebDomain;
  u += "\n";
  u += &R"usage(
      --no-browser                 Print the URL instead of opening a browser
      --token <zlm_...>            Save an existing CLI token (CI / agents)
      --password                   Fall back to email/phone + password prompt
  zelmor logout                    Remove the stored token
  zelmor whoami                    Show the logged-in account
  zelmor token create [--name n] [--read-only] [--project <slug|id>] [--spend-cap <toman>]
                                   Mint a limited token for an agent (shown once)
  zelmor token list|revoke <id>    Manage tokens

  zelmor deploy [dir]              Build a local directory into a service (default ".")
                                   No flags needed: redeploys the linked service,
                                   else creates one named after the directory.
      --service <slug|id>          Redeploy this service (else uses .zelmor link)
      --name <n>                   Name for the new service (default: directory name)
      [-y/--yes] [--private] [--port N] [--project <slug|id>] [--env K=V]
      [--framework <stack>] [--build-command <cmd>] [--start-command <cmd>] [--root-dir <dir>]
      [--dockerfile <path>] [--build-context <dir>]
  zelmor check [dir] [--json]      Look for common first-deploy problems without deploying
                                   An optional zelmor.json in the project root sets defaults:
                                   name, project, framework, port, private, build_command, start_command,
                                   root_dir, dockerfile, build_context, env (non-secret), env_required, health_path
  zelmor logs   <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level error|warn|info]
                                   Container logs, filtered

  Projects (workspaces):
  zelmor projects [--json]         List your projects
  zelmor project get    <slug|id> [--json]
  zelmor project create --name <n> [--description <d>]
  zelmor project update <slug|id> [--name <n>] [--description <d>]
  zelmor project delete <slug|id>
  zelmor project env <project> list [--json]
  zelmor project env <project> create [--name <n>] [--type production|staging|preview] [--branch <b>] [--auto-deploy]
  zelmor project env <project> get|update|delete <env>
  zelmor project env <project> vars [--json] <env>          Variables shared by an environment
  zelmor project env <project> vars <env> set KEY=VALUE [--build-time]
  zelmor project env <project> vars <env> rm KEY [KEY...]

  Services:
  zelmor services                  List all services [--json]
  zelmor service create --name <n> --image <img> [--expose http|tcp|private] [--port N] [--env K=V] [--project <slug|id>]
  zelmor service deploy [dir]      Alias of 'zelmor deploy'
  zelmor service update  <slug|id> [--image <img>] [--branch <b>] [--auto-deploy] [--env-set K=V] [--env-rm K]
                                   [--framework <stack>] [--build-command <cmd>] [--start-command <cmd>] [--root-dir <dir>] [--port N]
                                   [--dockerfile <path>] [--build-context <dir>] [--watch-path <glob>]
  zelmor service logs    <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level error|warn|info]
  zelmor service status  <slug|id>
  zelmor service open    <slug|id>  Open the service in a browser
  zelmor service start   <slug|id>
  zelmor service stop    <slug|id>
  zelmor service restart <slug|id>

  Variables live in three separate stores. Highest precedence wins:
    3. zelmor service env  <slug|id> [set KEY=VALUE... | rm KEY...]
                                   This service's own plain env map (highest precedence)
    3. zelmor service vars <slug|id> [--json | set KEY=VALUE [--build-time] [--secret] | rm KEY...]
                                   This service's typed store — same precedence as
                                   its env map, but supports build-time + secret flags
    2. zelmor project env <project> vars <env> …
                                   Shared by every service in one environment
  zelmor service exec    <slug|id> <command>   Run a command in the container
  zelmor service domains <slug|id> [--json | add <domain> | verify <domain|id> | rm <domain|id>]
  zelmor service builds  <slug|id> [--json]
  zelmor service builds  <slug|id> logs <buildId>
  zelmor service releases <slug|id> [--json]
  zelmor service releases <slug|id> logs [releaseId]   Why a deploy didn't go live
  zelmor service rollback <slug|id> <buildId>
  zelmor service files   <slug|id> [path] [--volume <mount|id>]   Browse a volume's files
  zelmor service pull    <slug|id> <remote-path> [-o local] [--volume <mount|id>]
  zelmor service push    <slug|id> <local-file> [--dir /path] [--volume <mount|id>]
  zelmor service delete  <slug|id>

  zelmor upgrade                   Update the CLI to the latest version
  zelmor version

  Agents:
  zelmor mcp                       Run a stdio MCP server exposing this CLI's operations
                                   as tools for AI coding agents
  zelmor setup agent               One-command agent setup: wires the MCP server into every
                                   known agent config and installs the use-zelmor skill
      --agent <name>               Just one host: claude-code, cursor, codex, copilot,
                                   opencode, devin, pi, grok, antigravity — or "print"
                                   for the raw config of every dialect
      [--skill-only] [--no-skill] [--global]

Environment:
  ZELMOR_API             Override the API base URL
  ZELMOR_TOKEN           Override the stored token (useful in CI)
)usage"[1];  // [1] skips the raw string's first line feed
  u += "  ZELMOR_CLI_BASE_URL    Override the CLI download host (default ";
  u += hostOf(build::kDefaultCLIBase);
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
          {{"login"}, cmdLogin},
          {{"logout"}, cmdLogout, FlagReader::kNoFlags},
          {{"whoami"}, cmdWhoami, FlagReader::kNoFlags},
          {{"token", "tokens"}, cmdToken, FlagReader::kSubcommand},
          {{"project"}, cmdProject, FlagReader::kSubcommand},
          {{"projects"}, cmdProjects},
          {{"service"}, cmdService, FlagReader::kSubcommand},
          {{"services"}, cmdServices},
          {{"logs"}, cmdLogs},
          {{"deploy"}, cmdDeploy},
          {{"check"}, cmdCheck},
          {{"mcp"}, cmdMCP, FlagReader::kHandler, UpdateNotice::kNever},
          {{"setup"}, cmdSetup, FlagReader::kSubcommand},
          {{"upgrade", "update"}, cmdUpgrade, FlagReader::kNoFlags, UpdateNotice::kNever},
          {{"refresh-skills"}, cmdRefreshSkills, FlagReader::kNoFlags, UpdateNotice::kNever},
          {{"help", "-h", "--help"}, cmdHelp, FlagReader::kNobody, UpdateNotice::kNever},
          {{"version", "-v", "--version"}, cmdVersion, FlagReader::kNobody, UpdateNotice::kNever},
      }};
  return table;
}

const Command<>* findCommand(std::string_view word) { return cli::findCommand(commands(), word); }

const std::string& usageText() {
  static const std::string text = buildUsageText();
  return text;
}

std::string usageLines(std::string_view command) {
  const std::vector<std::string> want = text::split(command, " ");
  // Whether the words after a blank and "zelmor " are the command's: each of its words in
  // turn, where a word of the line may offer several ("list|revoke") and placeholders between
  // them ("<project>") are passed over.
  auto names = [&](std::string_view line) {
    for (size_t at = line.find(" zelmor "); at != std::string_view::npos; at = line.find(" zelmor ", at + 1)) {
      std::vector<std::string> words;
      for (auto& w : text::split(line.substr(at + 8), " "))
        if (!w.empty()) words.push_back(w);
      size_t next = 0;
      bool all = true;
      for (size_t i = 0; i < want.size() && all; ++i) {
        while (i > 0 && next < words.size() && text::hasPrefix(words[next], "<")) ++next;
        all = next < words.size();
        if (!all) break;
        const auto choices = text::split(words[next++], "|");
        all = std::find(choices.begin(), choices.end(), want[i]) != choices.end();
      }
      if (all) return true;
    }
    return false;
  };
  // A line indented by six blanks or more that names no command continues the one above.
  std::string out;
  bool inBlock = false;
  for (const auto& line : text::split(usageText(), "\n")) {
    const bool continuation = text::hasPrefix(line, "      ") && line.find(" zelmor ") == std::string::npos;
    if (!continuation) inBlock = !want.empty() && names(line);
    if (inBlock) out += line + "\n";
  }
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
