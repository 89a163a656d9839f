// The entry point end to end: command words, the usage text, the version line
// and the exit statuses, through the real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/setup.hpp"
#include "build_info.hpp"
#include "cli/app.hpp"
#include "support/fake_platform.hpp"
#include "support/pty.hpp"
#include "support/runner.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

// Splits text at each '\n' and drops the newlines. A final newline adds no empty element, so
// "a\n\nb\n" gives "a", "", "b" and an empty string gives no lines at all. The usage text ends in
// a newline, so it counts as 92 lines, not 93. A '\r' stays inside its line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Stopping once start reaches the end is what drops the empty tail after a trailing newline.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // Only text after the last newline takes this path; a newline-terminated input never reaches
    // it.
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Wraps each argument in brackets so empty, blank and space-led arguments stay visible in a trace:
// {"", " help"} gives "[][ help]". Only a vector with no arguments gives "(no arguments)"; a
// single empty argument gives "[]".
std::string describe(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s.empty() ? "(no arguments)" : s;
}

// With no command word the run fails with status 2, yet the usage goes to standard output and
// standard error stays empty.
TEST(Dispatch, NoWordPrintsUsageAndExitsTwo) {
  auto r = runZelmor(Args{});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, cli::usageText());
  EXPECT_EQ(r.err, "");
}

TEST(Dispatch, UnknownWordsExitTwoWithUsage) {
  // Each case holds the arguments and how the complaint renders the first of them.
  struct Case {
    Args args;
    std::string quoted;  // the word as the complaint shows it
  };
  // Words are matched exactly, with no case folding ("HELP", "Deploy"), no trimming (" help") and
  // no short or single-dash forms ("--h", "-help"). No splitting at '=' happens ("--version=1").
  // The last argument holds a real tab and a byte 0x01, while the raw string expects them written
  // as escapes, so control characters come out escaped in the complaint.
  const std::vector<Case> cases = {
      {{"-help"}, R"("-help")"},
      {{"--h"}, R"("--h")"},
      {{"HELP"}, R"("HELP")"},
      {{"Deploy", "."}, R"("Deploy")"},
      {{""}, R"("")"},
      {{" help"}, R"(" help")"},
      {{"--version=1"}, R"("--version=1")"},
      {{"dep\tloy\x01"}, R"("dep\tloy\x01")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args));
    auto r = runZelmor(c.args);
    EXPECT_EQ(r.status, 2);
    // The complaint on standard error ends with a blank line, and the usage still goes to standard
    // output.
    EXPECT_EQ(r.err, "unknown command " + c.quoted + "\n\n");
    EXPECT_EQ(r.out, cli::usageText());
  }
}

TEST(Dispatch, HelpAndVersionIgnoreFurtherArguments) {
  // The program name, the version, then the build label in parentheses and a newline. The Runner
  // and Pty tests below expect the same text.
  const std::string version = std::string("zelmor ") + build::kVersion + " (" + build::kBuildLabel + ")\n";
  struct Case {
    Args args;
    std::string out;
  };
  // Arguments after a help or version word are ignored, even ones no command takes. Each of the
  // three spellings answers with status 0.
  const std::vector<Case> cases = {
      {{"help"}, cli::usageText()},
      {{"-h"}, cli::usageText()},
      {{"--help"}, cli::usageText()},
      {{"help", "deploy", "--json"}, cli::usageText()},
      {{"--help", "nonsense"}, cli::usageText()},
      {{"version"}, version},
      {{"-v"}, version},
      {{"--version"}, version},
      {{"version", "--json", "extra"}, version},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args));
    auto r = runZelmor(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A help request after a command word never acts: commands without flags would ignore it
// and run (upgrade, drop the login), so the command's own lines of the usage text are
// printed instead, on standard output, with status 0, and nothing is sent or written.
TEST(Dispatch, HelpRequestsPrintTheCommandsUsageLinesAndNeverAct) {
  // Shared by upgrade and its alias update, as the token lines are shared by token and tokens.
  const std::string upgrade = "  zelmor upgrade                   Update the CLI to the latest version\n";
  const std::string token =
      "  zelmor token create [--name n] [--read-only] [--project <slug|id>] [--spend-cap <toman>]\n"
      "                                   Mint a limited token for an agent (shown once)\n"
      "  zelmor token list|revoke <id>    Manage tokens\n";
  // Six lines: the indented continuation and flag lines belong to the setup entry. The dash is
  // written as an escape, so the source stays ASCII.
  const std::string setup =
      "  zelmor setup agent               One-command agent setup: wires the MCP server into every\n"
      "                                   known agent config and installs the use-zelmor skill\n"
      "      --agent <name>               Just one host: claude-code, cursor, codex, copilot,\n"
      "                                   opencode, devin, pi, grok, antigravity \u2014 or \"print\"\n"
      "                                   for the raw config of every dialect\n"
      "      [--skill-only] [--no-skill] [--global]\n";
  struct Case {
    Args args;
    std::string out;
  };
  // "-help" counts as a help request here, though it is an unknown word at the top level. The
  // request may also follow other words ("logout extra -h"). refresh-skills has no line of its
  // own, so it gets the whole usage text.
  const std::vector<Case> cases = {
      {{"logout", "--help"}, "  zelmor logout                    Remove the stored token\n"},
      {{"logout", "extra", "-h"}, "  zelmor logout                    Remove the stored token\n"},
      {{"whoami", "-help"}, "  zelmor whoami                    Show the logged-in account\n"},
      {{"upgrade", "-h"}, upgrade},
      {{"update", "--help"}, upgrade},
      {{"token", "--help"}, token},
      {{"tokens", "-h"}, token},
      {{"setup", "-help"}, setup},
      {{"refresh-skills", "--help"}, cli::usageText()},
  };
  // One fake platform serves every case, so the check after the loop covers the requests of all of
  // them.
  FakePlatform fp;
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args));
    // A fresh home for each case, so a file changed by one case cannot mask another.
    TestHome home;
    // The stored config holds a token and points at the fake platform. A command that did run,
    // such as logout or whoami, would change the file or send a request.
    const std::string stored = R"({"base_url": ")" + fp.url() + R"(", "token": "zlm_kept"})";
    ASSERT_TRUE(writeWholeFile(home.configDir() / "config.json", stored));
    auto proj = home.makeDir("proj");
    // The download base also points at the fake platform, so an upgrade that ran would show up
    // among its requests.
    auto r = runZelmor({.args = c.args,
                        .api = fp.url(),
                        .env = {{"ZELMOR_CLI_BASE_URL", fp.url() + "/cli"}},
                        .cwd = proj,
                        .home = &home});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // Byte for byte unchanged, so the stored token was not removed.
    EXPECT_EQ(readWholeFile(home.configDir() / "config.json"), stored);
    // An empty project directory shows setup wrote nothing there.
    EXPECT_TRUE(std::filesystem::is_empty(proj));
  }
  EXPECT_TRUE(fp.requests().empty());

  // Project and service list every line that names them, their variable stores included.
  for (const char* word : {"project", "service"}) {
    SCOPED_TRACE(word);
    // These runs need no home or platform; they only print.
    auto r = runZelmor(Args{word, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = splitLines(r.out);
    ASSERT_GE(lines.size(), 5u);
    // rfind at position 0 tests a prefix: the first line must be the command's own entry.
    EXPECT_EQ(lines[0].rfind(std::string("  zelmor ") + word + " ", 0), 0u) << lines[0];
    // The last line differs per word: the environment variable removal line for project, the
    // delete line for service. So the output runs to the last line that names the word.
    EXPECT_EQ(lines.back(), word == std::string("project") ? "  zelmor project env <project> vars <env> rm KEY [KEY...]"
                                                           : "  zelmor service delete  <slug|id>");
    // Each printed line must occur in the usage text followed by a newline, so the lines are
    // copied from it, not reworded.
    for (const auto& l : lines) EXPECT_NE(cli::usageText().find(l + "\n"), std::string::npos) << l;
  }
  // The plural word has a single line of its own and takes none of the service lines.
  EXPECT_EQ(cli::usageLines("services"), "  zelmor services                  List all services [--json]\n");
  // A word that no line names yields an empty string.
  EXPECT_EQ(cli::usageLines("nothing"), "");

  // Commands with a flag set answer alike, through their parser.
  auto r = runZelmor(Args{"check", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, cli::usageLines("check"));
  EXPECT_EQ(r.out.rfind("  zelmor check [dir] [--json]", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");

  // A subcommand the usage text has no line of shows the lines of the command it belongs to.
  r = runZelmor(Args{"project", "ls", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, cli::usageLines("project"));
  EXPECT_EQ(r.err, "");
}

// The usage lines of a command of several words: each word in turn, a word of the line
// offering choices ("list|revoke"), placeholders between words passed over.
TEST(UsageText, LinesOfACommandOfSeveralWords) {
  // Both builds lines match "service builds", since each begins with those words after the prefix.
  const std::string builds =
      "  zelmor service builds  <slug|id> [--json]\n"
      "  zelmor service builds  <slug|id> logs <buildId>\n";
  struct Case {
    std::string command;
    std::string lines;
  };
  // "token revoke" and "token list" both match the one line that offers list|revoke. "project env
  // delete" passes over <project> to reach get|update|delete. "logs" keeps its indented
  // continuation line, while "service logs" has none. Choices inside brackets do not match, so
  // "service vars set" and "service domains verify" give empty strings. So do an unlisted word, a
  // word found only after another ("restart"), a trailing argument and the empty command.
  const std::vector<Case> cases = {
      {"service restart", "  zelmor service restart <slug|id>\n"},
      {"service builds", builds},
      {"token revoke", "  zelmor token list|revoke <id>    Manage tokens\n"},
      {"token list", "  zelmor token list|revoke <id>    Manage tokens\n"},
      {"project env delete", "  zelmor project env <project> get|update|delete <env>\n"},
      {"service logs",
       "  zelmor service logs    <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level error|warn|info]\n"},
      {"logs",
       "  zelmor logs   <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level error|warn|info]\n"
       "                                   Container logs, filtered\n"},
      // A command's lines include those of its action words, which have lines of their own.
      {"project env vars",
       "  zelmor project env <project> vars [--json] <env>          Variables shared by an environment\n"
       "  zelmor project env <project> vars <env> set KEY=VALUE [--build-time]\n"
       "  zelmor project env <project> vars <env> rm KEY [KEY...]\n"},
      {"project env vars rm", "  zelmor project env <project> vars <env> rm KEY [KEY...]\n"},
      {"service builds logs", "  zelmor service builds  <slug|id> logs <buildId>\n"},
      {"service releases",
       "  zelmor service releases <slug|id> [--json]\n"
       "  zelmor service releases <slug|id> logs [releaseId]   Why a deploy didn't go live\n"},
      {"service vars set", ""},
      {"service domains verify", ""},
      {"service list", ""},
      {"project env remove", ""},
      {"restart", ""},
      {"service restart web", ""},
      {"", ""},
  };
  // The command string is appended to the failure message.
  for (const auto& c : cases) EXPECT_EQ(cli::usageLines(c.command), c.lines) << c.command;
}

TEST(Dispatch, EveryDocumentedWordIsACommand) {
  for (const char* word : {"login",          "logout", "whoami", "token",  "tokens",  "project", "projects", "service",
                           "services",       "logs",   "deploy", "check",  "mcp",     "setup",   "upgrade",  "update",
                           "refresh-skills", "help",   "-h",     "--help", "version", "-v",      "--version"}) {
    // Every listed word resolves, flags and aliases included. Lookup is exact, so "" and "Login"
    // find no row.
    EXPECT_NE(cli::findCommand(word), nullptr) << word;
  }
  EXPECT_EQ(cli::findCommand(""), nullptr);
  EXPECT_EQ(cli::findCommand("Login"), nullptr);
}

// The row's notice field is what the entry point reads after a command has run.
TEST(Dispatch, UpdateNoticeSkipsExactlyTenWords) {
  const auto notices = [](std::string_view word) {
    // True only for a word that finds a row whose notice is kAfter. A word with no row counts as
    // quiet.
    const cli::Command<>* cmd = cli::findCommand(word);
    return cmd != nullptr && cmd->notice == cli::UpdateNotice::kAfter;
  };
  // Counts over every word of every row, so aliases count separately.
  int quiet = 0;
  for (const auto& cmd : cli::commands().rows)
    for (auto word : cmd.words)
      if (!notices(word)) ++quiet;
  // The ten words below are all checked quiet, so a count of ten means no other word is quiet.
  EXPECT_EQ(quiet, 10);
  for (const char* word :
       {"-h", "-v", "mcp", "help", "--help", "update", "upgrade", "version", "--version", "refresh-skills"})
    EXPECT_FALSE(notices(word)) << word;
  // A sample of words that get the notice, aliases included.
  for (const char* word : {"login", "tokens", "deploy", "services", "setup"}) EXPECT_TRUE(notices(word)) << word;
}

TEST(UsageText, ShapeAndDownloadHost) {
  const std::string& text = cli::usageText();
  ASSERT_FALSE(text.empty());
  // Ending in a newline means splitLines returns no empty last line.
  EXPECT_EQ(text.back(), '\n');
  const auto lines = splitLines(text);
  // ASSERT stops the test here, which keeps the index 91 below in range.
  ASSERT_EQ(lines.size(), 92u);

  // Line 92 names the host of the built-in download base.
  const std::string prefix = "  ZELMOR_CLI_BASE_URL    Override the CLI download host (default ";
  const std::string& last = lines[91];
  ASSERT_EQ(last.rfind(prefix, 0), 0u) << last;
  ASSERT_EQ(last.back(), ')');
  // The host sits between the prefix and the closing parenthesis. It is taken by dropping
  // prefix.size() bytes from the front and one byte from the back.
  const std::string host = last.substr(prefix.size(), last.size() - prefix.size() - 1);
  EXPECT_FALSE(host.empty());
  // A slash would mean a scheme or path came along with the host.
  EXPECT_EQ(host.find('/'), std::string::npos);
  const std::string base = build::kDefaultCLIBase;
  // The base must be the host under http or https, alone or followed by '/'. Requiring the slash
  // stops a base whose host merely starts with the named host from passing.
  EXPECT_TRUE(base == "https://" + host || base.rfind("https://" + host + "/", 0) == 0 || base == "http://" + host ||
              base.rfind("http://" + host + "/", 0) == 0)
      << base;

  // Only lines 1, 60 and 85 (em dash) and 62 (ellipsis) leave ASCII; no tabs,
  // no trailing blanks anywhere.
  for (size_t i = 0; i < lines.size(); ++i) {
    // Traces count lines from 1, to match the comment above.
    SCOPED_TRACE("line " + std::to_string(i + 1));
    const std::string& l = lines[i];
    EXPECT_EQ(l.find('\t'), std::string::npos);
    EXPECT_EQ(l.find('\r'), std::string::npos);
    EXPECT_TRUE(l.empty() || l.back() != ' ');
    std::string ascii;
    for (char c : l)
      if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
    const size_t nonAscii = l.size() - ascii.size();
    const bool dashOrEllipsis = i == 0 || i == 59 || i == 61 || i == 84;
    // In UTF-8 an em dash and an ellipsis each take three bytes, so exactly three non-ASCII bytes
    // means one such mark.
    EXPECT_EQ(nonAscii, dashOrEllipsis ? 3u : 0u);  // one three-byte mark, or none
  }
}

// The usage text the rows build, line by line, as users and scripts have it. Lines 4 and 92
// end in the hosts the build names.
TEST(UsageText, EveryLineAsTheRowsWriteIt) {
  const std::vector<std::string> want = {
      "zelmor \u2014 Zelmor Dazed CLI",
      "",
      "Usage:",
      std::string("  zelmor login                     Sign in via your browser on ") + build::kWebDomain,
      "      --no-browser                 Print the URL instead of opening a browser",
      "      --token <zlm_...>            Save an existing CLI token (CI / agents)",
      "      --password                   Fall back to email/phone + password prompt",
      "  zelmor logout                    Remove the stored token",
      "  zelmor whoami                    Show the logged-in account",
      "  zelmor token create [--name n] [--read-only] [--project <slug|id>] [--spend-cap <toman>]",
      "                                   Mint a limited token for an agent (shown once)",
      "  zelmor token list|revoke <id>    Manage tokens",
      "",
      "  zelmor deploy [dir]              Build a local directory into a service (default \".\")",
      "                                   No flags needed: redeploys the linked service,",
      "                                   else creates one named after the directory.",
      "      --service <slug|id>          Redeploy this service (else uses .zelmor link)",
      "      --name <n>                   Name for the new service (default: directory name)",
      "      [-y/--yes] [--private] [--port N] [--project <slug|id>] [--env K=V]",
      "      [--framework <stack>] [--build-command <cmd>] [--start-command <cmd>] [--root-dir <dir>]",
      "      [--dockerfile <path>] [--build-context <dir>]",
      "  zelmor check [dir] [--json]      Look for common first-deploy problems without deploying",
      "                                   An optional zelmor.json in the project root sets defaults:",
      "                                   name, project, framework, port, private, build_command, start_command,",
      "                                   root_dir, dockerfile, build_context, env (non-secret), env_required, "
      "health_path",
      "  zelmor logs   <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level error|warn|info]",
      "                                   Container logs, filtered",
      "",
      "  Projects (workspaces):",
      "  zelmor projects [--json]         List your projects",
      "  zelmor project get    <slug|id> [--json]",
      "  zelmor project create --name <n> [--description <d>]",
      "  zelmor project update <slug|id> [--name <n>] [--description <d>]",
      "  zelmor project delete <slug|id>",
      "  zelmor project env <project> list [--json]",
      "  zelmor project env <project> create [--name <n>] [--type production|staging|preview] [--branch <b>] "
      "[--auto-deploy]",
      "  zelmor project env <project> get|update|delete <env>",
      "  zelmor project env <project> vars [--json] <env>          Variables shared by an environment",
      "  zelmor project env <project> vars <env> set KEY=VALUE [--build-time]",
      "  zelmor project env <project> vars <env> rm KEY [KEY...]",
      "",
      "  Services:",
      "  zelmor services                  List all services [--json]",
      "  zelmor service create --name <n> --image <img> [--expose http|tcp|private] [--port N] [--env K=V] "
      "[--project <slug|id>]",
      "  zelmor service deploy [dir]      Alias of 'zelmor deploy'",
      "  zelmor service update  <slug|id> [--image <img>] [--branch <b>] [--auto-deploy] [--env-set K=V] [--env-rm K]",
      "                                   [--framework <stack>] [--build-command <cmd>] [--start-command <cmd>] "
      "[--root-dir <dir>] [--port N]",
      "                                   [--dockerfile <path>] [--build-context <dir>] [--watch-path <glob>]",
      "  zelmor service logs    <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level error|warn|info]",
      "  zelmor service status  <slug|id>",
      "  zelmor service open    <slug|id>  Open the service in a browser",
      "  zelmor service start   <slug|id>",
      "  zelmor service stop    <slug|id>",
      "  zelmor service restart <slug|id>",
      "",
      "  Variables live in three separate stores. Highest precedence wins:",
      "    3. zelmor service env  <slug|id> [set KEY=VALUE... | rm KEY...]",
      "                                   This service's own plain env map (highest precedence)",
      "    3. zelmor service vars <slug|id> [--json | set KEY=VALUE [--build-time] [--secret] | rm KEY...]",
      "                                   This service's typed store \u2014 same precedence as",
      "                                   its env map, but supports build-time + secret flags",
      "    2. zelmor project env <project> vars <env> \u2026",
      "                                   Shared by every service in one environment",
      "  zelmor service exec    <slug|id> <command>   Run a command in the container",
      "  zelmor service domains <slug|id> [--json | add <domain> | verify <domain|id> | rm <domain|id>]",
      "  zelmor service builds  <slug|id> [--json]",
      "  zelmor service builds  <slug|id> logs <buildId>",
      "  zelmor service releases <slug|id> [--json]",
      "  zelmor service releases <slug|id> logs [releaseId]   Why a deploy didn't go live",
      "  zelmor service rollback <slug|id> <buildId>",
      "  zelmor service files   <slug|id> [path] [--volume <mount|id>]   Browse a volume's files",
      "  zelmor service pull    <slug|id> <remote-path> [-o local] [--volume <mount|id>]",
      "  zelmor service push    <slug|id> <local-file> [--dir /path] [--volume <mount|id>]",
      "  zelmor service delete  <slug|id>",
      "",
      "  zelmor upgrade                   Update the CLI to the latest version",
      "  zelmor version",
      "",
      "  Agents:",
      "  zelmor mcp                       Run a stdio MCP server exposing this CLI's operations",
      "                                   as tools for AI coding agents",
      "  zelmor setup agent               One-command agent setup: wires the MCP server into every",
      "                                   known agent config and installs the use-zelmor skill",
      "      --agent <name>               Just one host: claude-code, cursor, codex, copilot,",
      "                                   opencode, devin, pi, grok, antigravity \u2014 or \"print\"",
      "                                   for the raw config of every dialect",
      "      [--skill-only] [--no-skill] [--global]",
      "",
      "Environment:",
      "  ZELMOR_API             Override the API base URL",
      "  ZELMOR_TOKEN           Override the stored token (useful in CI)",
  };
  // Guards the count: a comma lost or added between literals merges or splits elements and shifts
  // every later line.
  ASSERT_EQ(want.size(), 91u);
  const auto lines = splitLines(cli::usageText());
  // 92 counts the download host line, which the loop below does not compare.
  ASSERT_EQ(lines.size(), 92u);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << "line " << i + 1;
}

// The agents the usage text names, in its own order and wrapping, are the ones setup writes.
TEST(UsageText, NamesEveryAgentSetupKnows) {
  // The setup lines wrap the agent list over two lines, with a newline and indentation in the
  // middle.
  const std::string lines = cli::usageLines("setup agent");
  // The names run from after this phrase to the dash before "print".
  const size_t from = lines.find("Just one host: ");
  const size_t to = lines.find(" \u2014 or \"print\"");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::vector<std::string> named;
  std::string word;
  // 15 is the length of "Just one host: ". The appended comma flushes the last name. Spaces and
  // newlines are dropped, so a name after the wrap loses its indentation.
  for (char c : lines.substr(from + 15, to - from - 15) + ",") {
    if (c == ',') {
      named.push_back(word);
      word.clear();
    } else if (c != ' ' && c != '\n') {
      word += c;
    }
  }
  // Sorted by bytes, so the check passes only if agentNames, less its last entry, is in that order
  // too.
  std::sort(named.begin(), named.end());
  std::vector<std::string> known = agent::agentNames();
  // The usage text names "print" apart from the agents, so it must be the last entry and is
  // removed before comparing.
  ASSERT_EQ(known.back(), "print");
  known.pop_back();
  EXPECT_EQ(named, known);
}

TEST(Runner, UnreadInputDoesNotHangOrKillTheTest) {
  RunOptions opts;
  opts.args = {"version"};
  // One MiB of input that the version command never reads. The run must still finish in time, even
  // though the data does not fit in a pipe.
  opts.stdinData = std::string(1 << 20, 'x');  // far more than a pipe holds
  auto r = runZelmor(opts);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  // The direct run must print the same text that versionLine() returns.
  EXPECT_EQ(r.out, cli::versionLine());
}

TEST(Runner, SharedHomeOutlivesRuns) {
  // The home lives in the test, not in a run, and both runs reach it through a pointer.
  TestHome home;
  ASSERT_TRUE(writeWholeFile(home.configDir() / "marker", "kept"));
  RunOptions opts;
  opts.args = {"version"};
  opts.home = &home;
  EXPECT_EQ(runZelmor(opts).status, 0);
  EXPECT_EQ(runZelmor(opts).status, 0);
  // value_or("") turns a missing file into a mismatch instead of an error.
  EXPECT_EQ(readWholeFile(home.configDir() / "marker").value_or(""), "kept");
}

TEST(Pty, OutputOnATerminalAndThroughAPipe) {
  {
    // By default standard output is the terminal, so the line lands on the screen and r.out stays
    // empty.
    PtySession s(PtyOptions{.run = {.args = {"version"}}});
    ASSERT_TRUE(s.started()) << s.startError();
    auto r = s.finish();
    EXPECT_EQ(r.status, 0);
    // The terminal turns the program's "\n" into "\r\n".
    EXPECT_EQ(r.screen, std::string("zelmor ") + build::kVersion + " (" + build::kBuildLabel + ")\r\n");
    EXPECT_EQ(r.out, "");
  }
  {
    // Standard output goes through a pipe here, so the usage lands in r.out. Standard error stays
    // on the terminal, where each of the complaint's two newlines becomes "\r\n".
    PtySession s(PtyOptions{.run = {.args = {"nope"}}, .stdoutTTY = false});
    ASSERT_TRUE(s.started()) << s.startError();
    auto r = s.finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, cli::usageText());
    EXPECT_EQ(r.screen, "unknown command \"nope\"\r\n\r\n");
  }
}

}  // namespace
}  // namespace zelmor::testsupport
