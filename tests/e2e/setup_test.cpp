// `zelmor setup agent` and `zelmor refresh-skills` end to end: the files written into a
// project (and the home directory), what is printed, and the failures that leave a user's
// files as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/toml_doc.hpp"
#include "support/agent_configs.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;

const std::string kOK = "\xE2\x9C\x93 ";
const std::string kSkillRel = ".claude/skills/use-zelmor/SKILL.md";
const std::string kNames = "antigravity, claude-code, codex, copilot, cursor, devin, grok, opencode, pi, print";

std::string repeated(std::string_view s, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += s;
  return out;
}

std::string wired(const std::string& path, const std::string& labels) {
  return kOK + "Wired the zelmor MCP server into " + path + " (" + labels + ")\n";
}

// The marker line every installed copy of this build ends with.
std::string markerLine() {
  auto v = runZelmor(std::vector<std::string>{"version"});  // "zelmor <version> (<label>)\n"
  const std::string version = v.out.substr(7, v.out.find(" (") - 7);
  return "<!-- installed by the zelmor CLI v" + version + ". Re-run `zelmor setup agent` to reinstall. -->\n";
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every file under dir, relative, sorted.
std::vector<std::string> filesUnder(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(stdfs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SetupAgent, AllAgentsInAnEmptyProject) {
  UmaskGuard mask(022);  // the usual one, under which new files read 0644
  TestHome home;
  auto proj = home.makeDir("proj");
  auto r = runZelmor({.args = {"setup", "agent"}, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, wired(".mcp.json", "Claude Code, Grok") + wired(".cursor/mcp.json", "Cursor") +
                       wired(".codex/config.toml", "Codex CLI") +
                       wired(".agents/mcp_config.json", "Gemini Antigravity") + wired("opencode.json", "OpenCode") +
                       wired(".vscode/mcp.json", "GitHub Copilot (VS Code)") +
                       wired(".devin/mcp_config.json", "Devin") + wired(".pi/mcp.json", "Pi") + kOK +
                       "Installed skill " + kSkillRel + "\n");

  EXPECT_EQ(filesUnder(proj),
            (std::vector<std::string>{".agents/mcp_config.json", ".claude/skills/use-zelmor/SKILL.md",
                                      ".codex/config.toml", ".cursor/mcp.json", ".devin/mcp_config.json", ".mcp.json",
                                      ".pi/mcp.json", ".vscode/mcp.json", "opencode.json"}));
  for (const char* f :
       {".mcp.json", ".cursor/mcp.json", ".agents/mcp_config.json", ".devin/mcp_config.json", ".pi/mcp.json"})
    EXPECT_EQ(readWholeFile(proj / f), kMcpServersFile) << f;
  EXPECT_EQ(readWholeFile(proj / ".vscode/mcp.json"), kVSCodeFile);
  EXPECT_EQ(readWholeFile(proj / ".codex/config.toml"), kCodexBlock);
  auto oc = nlohmann::ordered_json::parse(readWholeFile(proj / "opencode.json").value_or("{}"));
  EXPECT_EQ(oc.begin().key(), "$schema");
  EXPECT_EQ(oc["mcp"]["zelmor"],
            nlohmann::ordered_json::parse(R"({"command":["zelmor","mcp"],"enabled":true,"type":"local"})"));

  const auto skill = readWholeFile(proj / kSkillRel).value_or("");
  EXPECT_EQ(skill.substr(0, 21), "---\nname: use-zelmor\n");
  EXPECT_TRUE(endsWith(skill, "\n\n" + markerLine())) << skill.substr(skill.size() - 200);
  EXPECT_FALSE(endsWith(skill, "\n\n\n" + markerLine()));

  for (const char* d : {".cursor", ".codex", ".claude", ".claude/skills", ".claude/skills/use-zelmor"})
    EXPECT_EQ(modeOf(proj / d), 0755u) << d;
  for (const auto& f : filesUnder(proj)) EXPECT_EQ(modeOf(proj / f), 0644u) << f;

  // Running again changes nothing (the TOML table is not appended twice).
  std::vector<std::string> before;
  for (const auto& f : filesUnder(proj)) before.push_back(readWholeFile(proj / f).value_or(""));
  ASSERT_EQ(runZelmor({.args = {"setup", "agent"}, .cwd = proj, .home = &home}).status, 0);
  std::vector<std::string> after;
  for (const auto& f : filesUnder(proj)) after.push_back(readWholeFile(proj / f).value_or(""));
  EXPECT_EQ(after, before);
}

TEST(SetupAgent, OneAgentByName) {
  struct Case {
    std::string agent, file, label, note;
  } cases[] = {
      {"claude-code", ".mcp.json", "Claude Code", ""},
      {"  CURSOR ", ".cursor/mcp.json", "Cursor", ""},
      {"codex", ".codex/config.toml", "Codex CLI", ""},
      {"antigravity", ".agents/mcp_config.json", "Gemini Antigravity", ""},
      {"OpenCode", "opencode.json", "OpenCode", ""},
      {"copilot", ".vscode/mcp.json", "GitHub Copilot (VS Code)", ""},
      {"devin", ".devin/mcp_config.json", "Devin", ""},
      {"pi", ".pi/mcp.json", "Pi", ""},
      {"grok", ".mcp.json", "Grok",
       "  Grok reads .mcp.json and .cursor/mcp.json, so this is the same file Claude Code uses.\n"},
  };
  for (const auto& c : cases) {
    TestHome home;
    auto proj = home.makeDir("proj");
    auto r = runZelmor({.args = {"setup", "agent", "--agent", c.agent, "--no-skill"}, .cwd = proj, .home = &home});
    ASSERT_EQ(r.status, 0) << c.agent << ": " << r.err;
    EXPECT_EQ(r.out, wired(c.file, c.label) + c.note) << c.agent;
    EXPECT_EQ(filesUnder(proj), std::vector<std::string>{c.file}) << c.agent;
  }
}

TEST(SetupAgent, UnknownAgentWritesNothing) {
  TestHome home;
  auto proj = home.makeDir("proj");
  auto r = runZelmor({.args = {"setup", "agent", "--agent", " Zed"}, .cwd = proj, .home = &home});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown --agent \" Zed\"; must be one of: " + kNames + "\n");
  EXPECT_TRUE(filesUnder(proj).empty());

  // --skill-only never looks at the agent value.
  r = runZelmor({.args = {"setup", "agent", "--skill-only", "--agent", "zed"}, .cwd = proj, .home = &home});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kOK + "Installed skill " + kSkillRel + "\n");
  EXPECT_EQ(filesUnder(proj), std::vector<std::string>{kSkillRel});

  // Both flags together do nothing and succeed.
  stdfs::remove_all(proj / ".claude");
  r = runZelmor({.args = {"setup", "agent", "--skill-only", "--no-skill"}, .cwd = proj, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(filesUnder(proj).empty());
}

TEST(SetupAgent, UsageWithoutTheAgentWord) {
  for (std::vector<std::string> args : {std::vector<std::string>{"setup"}, {"setup", "agents"}}) {
    auto r = runZelmor(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: usage: zelmor setup agent [--agent <name>|all|print] [--skill-only] [--no-skill] [--global]\n"
              "       agents: " +
                  kNames + "\n");
  }
}

TEST(SetupAgent, PrintDialect) {
  const std::string snippet =
      "`zelmor mcp` is a stdio MCP server. Configure your tool to run:\n"
      "\n"
      "  command: zelmor\n"
      "  args:    [\"mcp\"]\n"
      "\n"
      "In a hosted UI with no config file, that is the whole setup; on a\n"
      "headless machine set ZELMOR_TOKEN instead of running `zelmor login`.\n"
      "\n"
      "mcpServers dialect (Claude Code, Cursor, Grok, Antigravity, Devin, Pi):\n" +
      kMcpServersFile +
      "\n"
      "servers dialect (VS Code / GitHub Copilot):\n" +
      kVSCodeFile +
      "\n"
      "mcp dialect (OpenCode):\n"
      "{\n" +
      kOpenCodeMember +
      "\n"
      "}\n"
      "\n"
      "TOML dialect (Codex CLI, in .codex/config.toml):\n" +
      kCodexBlock;

  TestHome home;
  auto proj = home.makeDir("proj");
  auto r = runZelmor({.args = {"setup", "agent", "--agent=print", "--no-skill"}, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, snippet);
  EXPECT_TRUE(filesUnder(proj).empty());

  r = runZelmor({.args = {"setup", "agent", "--agent", "print"}, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, snippet + kOK + "Installed skill " + kSkillRel + "\n");
  EXPECT_EQ(filesUnder(proj), std::vector<std::string>{kSkillRel});
}

TEST(SetupAgent, GlobalSkill) {
  TestHome home;
  auto proj = home.makeDir("proj");
  auto r = runZelmor({.args = {"setup", "agent", "--skill-only", "--global"}, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  const stdfs::path global = home.home() / kSkillRel;
  EXPECT_EQ(r.out, kOK + "Installed skill " + global.string() + "\n");
  EXPECT_TRUE(endsWith(readWholeFile(global).value_or(""), markerLine()));
  EXPECT_TRUE(filesUnder(proj).empty());

  // Without a home directory the configuration is still written, then the skill fails.
  r = runZelmor(
      {.args = {"setup", "agent", "--agent", "pi", "--global"}, .unsetEnv = {"HOME"}, .cwd = proj, .home = &home});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, wired(".pi/mcp.json", "Pi"));
  EXPECT_EQ(r.err, "Error: cannot resolve the home directory for a global skill install\n");

  // A home directory that does not exist is named, not made, however $HOME spells it.
  const stdfs::path gone = home.home() / "gone";
  for (const std::string& spelled : {gone.string(), gone.string() + "/.", home.home().string() + "//gone",
                                     home.home().string() + "/nothere/../gone"}) {
    SCOPED_TRACE(spelled);
    r = runZelmor({.args = {"setup", "agent", "--agent", "pi", "--global"},
                   .env = {{"HOME", spelled}},
                   .cwd = proj,
                   .home = &home});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, wired(".pi/mcp.json", "Pi"));
    EXPECT_EQ(r.err, "Error: home directory " + spelled + " does not exist\n");
    EXPECT_FALSE(stdfs::exists(gone));
  }
}

// Every success line shows the paths it names through the one escaping printer: a home whose
// name holds an escape sequence is shown with the sequence written out, never sent to the
// terminal, by the install and by the refresh alike.
TEST(SetupAgent, SuccessLinesEscapeTheHomeDirectory) {
  TestHome home;
  auto proj = home.makeDir("proj");
  const stdfs::path odd = home.makeDir("a\x1b[31mb");
  const std::string shown = odd.parent_path().string() + "/a\\x1b[31mb/" + kSkillRel;
  const std::map<std::string, std::string> env = {{"HOME", odd.string()}};

  auto r = runZelmor({.args = {"setup", "agent", "--agent", "pi", "--global"}, .env = env, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, wired(".pi/mcp.json", "Pi") + kOK + "Installed skill " + shown + "\n");
  const std::string current = readWholeFile(odd / kSkillRel).value_or("");
  ASSERT_TRUE(endsWith(current, markerLine()));

  std::string stale = current;
  stale.replace(stale.rfind(" v"), 2, " v0.0.0-old");
  ASSERT_TRUE(writeWholeFile(odd / kSkillRel, stale));
  r = runZelmor({.args = {"refresh-skills"}, .env = env, .cwd = proj, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kOK + "Refreshed agent skill " + shown + "\n");
  EXPECT_EQ(readWholeFile(odd / kSkillRel), current);
}

TEST(SetupAgent, MergesIntoTheUsersFiles) {
  TestHome home;
  auto proj = home.makeDir("proj");
  ASSERT_TRUE(writeWholeFile(proj / ".mcp.json", R"({"x": 1, "mcpServers": {"other": {"command": "o"}}})"));
  ASSERT_TRUE(writeWholeFile(proj / "opencode.json", R"({"$schema": "", "theme": "dark"})"));
  ASSERT_TRUE(writeWholeFile(proj / ".codex/config.toml", "model = \"o3\""));
  ASSERT_TRUE(stdfs::exists(proj / ".codex/config.toml"));
  ::chmod((proj / ".mcp.json").c_str(), 0600);

  auto r = runZelmor({.args = {"setup", "agent", "--no-skill"}, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readWholeFile(proj / ".mcp.json"),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"other\": {\n"
            "      \"command\": \"o\"\n"
            "    },\n" +
                kMcpServersEntry +
                "\n"
                "  },\n"
                "  \"x\": 1\n"
                "}\n");
  EXPECT_EQ(modeOf(proj / ".mcp.json"), 0600u);
  EXPECT_EQ(readWholeFile(proj / "opencode.json"),
            "{\n"
            "  \"$schema\": \"\",\n" +
                kOpenCodeMember +
                ",\n"
                "  \"theme\": \"dark\"\n"
                "}\n");
  EXPECT_EQ(readWholeFile(proj / ".codex/config.toml"), "model = \"o3\"\n\n" + kCodexBlock);

  ASSERT_EQ(
      runZelmor({.args = {"setup", "agent", "--agent", "codex", "--no-skill"}, .cwd = proj, .home = &home}).status, 0);
  EXPECT_EQ(readWholeFile(proj / ".codex/config.toml"), "model = \"o3\"\n\n" + kCodexBlock);
}

TEST(SetupAgent, InvalidJSONIsNeverOverwritten) {
  TestHome home;
  auto proj = home.makeDir("proj");
  const std::string mine = "{\n  // my servers\n  \"servers\": {}\n}\n";
  ASSERT_TRUE(writeWholeFile(proj / ".vscode/mcp.json", mine));

  auto r = runZelmor({.args = {"setup", "agent"}, .cwd = proj, .home = &home});
  EXPECT_EQ(r.status, 1);
  const std::string prefix = "Error: .vscode/mcp.json already exists and isn't valid JSON: ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_EQ(readWholeFile(proj / ".vscode/mcp.json"), mine);
  // The files before it in table order were written and reported; nothing after it, and no skill.
  EXPECT_EQ(r.out, wired(".mcp.json", "Claude Code, Grok") + wired(".cursor/mcp.json", "Cursor") +
                       wired(".codex/config.toml", "Codex CLI") +
                       wired(".agents/mcp_config.json", "Gemini Antigravity") + wired("opencode.json", "OpenCode"));
  EXPECT_FALSE(stdfs::exists(proj / ".devin"));
  EXPECT_FALSE(stdfs::exists(proj / ".claude"));
}

// The Codex file is read as TOML. A complete server spelled any way TOML allows is recognised
// and the file left byte for byte; one without its command or arguments gets them where TOML
// lets them be added; a file without one gains it after the user's own lines; one that cannot
// be completed, or is not TOML, is refused untouched with no success line. Wherever the
// command succeeded, a TOML reader finds a zelmor server that starts `zelmor mcp`.
TEST(SetupAgent, CodexConfigurationIsReadAsTOML) {
  const std::string appended = "\x01";  // `after`: the file as it was, a blank line and the block
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // "" when unchanged
    std::string error;  // "" when the command succeeds
  } cases[] = {
      {"header with a comment", "[mcp_servers.zelmor] # ours\ncommand = \"zelmor\"\nargs = [\"mcp\"]\n", "", ""},
      {"quoted key, no arguments", "[mcp_servers.\"zelmor\"]\ncommand = \"zelmor\"\n",
       "[mcp_servers.\"zelmor\"]\nargs = [\"mcp\"]\ncommand = \"zelmor\"\n", ""},
      {"blanks in the brackets", "[ mcp_servers.zelmor ]\ncommand = \"zelmor\"\nargs = ['mcp']\n", "", ""},
      {"dotted keys", "mcp_servers.zelmor.command = \"zelmor\"\nmcp_servers.zelmor.args = [\"mcp\"]\n", "", ""},
      {"inline table under [mcp_servers]", "[mcp_servers]\nzelmor = { command = \"zelmor\", args = [\"mcp\"] }\n", "",
       ""},
      // A server made by dotted keys is completed by dotted keys in the same table.
      {"dotted env at the root", "mcp_servers.zelmor.env.FOO = \"1\"\n",
       "mcp_servers.zelmor.command = \"zelmor\"\nmcp_servers.zelmor.args = [\"mcp\"]\n"
       "mcp_servers.zelmor.env.FOO = \"1\"\n",
       ""},
      {"dotted arguments of the user's own", "[mcp_servers]\nzelmor.args = [\"--verbose\"]\n", "",
       "Error: .codex/config.toml already sets the zelmor server's args to something other than [\"mcp\"]; change "
       "them by hand\n"},
      {"inline server without a command", "mcp_servers = { zelmor = { env = {} } }\n", "",
       "Error: .codex/config.toml already defines the zelmor server in an inline table, which TOML closes to "
       "additions; add command = \"zelmor\" and args = [\"mcp\"] to it by hand\n"},
      {"inline server with empty arguments", "[mcp_servers]\nzelmor = { args = [] }\n", "",
       "Error: .codex/config.toml already sets the zelmor server's args to something other than [\"mcp\"]; change "
       "them by hand\n"},
      {"another server only", "model = \"o3\" # mine\n\n[mcp_servers.other]\ncommand = \"o\"\n", appended, ""},
      // Non-ASCII text is read soundly: after a line-ending backslash in a multi-line string,
      // in quoted keys and values, and as a bare key, which TOML does not allow.
      {"non-ASCII after a line-ending backslash",
       "note = \"\"\"\\\n\u00a7 kept\n\"\"\"\n[mcp_servers.other]\ncommand = \"o\"\n", appended, ""},
      {"non-ASCII quoted key and value",
       "[mcp_servers.other]\ncommand = \"o\"\n\"\u00e9t\u00e9\" = \"\u20ac \u2028\"\n", appended, ""},
      {"non-ASCII bare key", "\u00e9 = 1\n", "",
       "Error: .codex/config.toml already exists and isn't valid TOML: expected a key (line 1, column 1)\n"},
      {"not TOML", "model = o3\n", "",
       "Error: .codex/config.toml already exists and isn't valid TOML: expected a value (line 1, column 9)\n"},
      // A server known only by a sub-table gets the header that gives it its command.
      {"only a sub-table", "[mcp_servers.zelmor.env]\nK = \"v\"\n", appended, ""},
      // Files that crashed or stalled readers: refused whole, quickly, with the file as it was.
      {"invalid UTF-8 in a literal string",
       "x = 'a\xff"
       "b'\n",
       "", "Error: .codex/config.toml already exists and isn't valid TOML: invalid UTF-8 (line 1, column 7)\n"},
      {"invalid UTF-8 in a multi-line literal string",
       "x = '''a\xff"
       "b'''\n",
       "", "Error: .codex/config.toml already exists and isn't valid TOML: invalid UTF-8 (line 1, column 9)\n"},
      {"8,000 nested arrays", "x = " + std::string(8000, '[') + std::string(8000, ']') + "\n", "",
       "Error: .codex/config.toml already exists and isn't valid TOML: nested deeper than 100 levels (line 1, "
       "column 105)\n"},
      {"4,000 nested inline tables", "x = " + repeated("{a=", 4000) + "1" + std::string(4000, '}') + "\n", "",
       "Error: .codex/config.toml already exists and isn't valid TOML: nested deeper than 100 levels (line 1, "
       "column 303)\n"},
      {"a 20-digit integer", "n = 18446744073709551616\n", "",
       "Error: .codex/config.toml already exists and isn't valid TOML: integer 18446744073709551616 does not fit 64 "
       "bits (line 1, column 5)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    auto proj = home.makeDir("proj");
    ASSERT_TRUE(writeWholeFile(proj / ".codex/config.toml", c.before));
    auto r = runZelmor({.args = {"setup", "agent", "--agent", "codex", "--no-skill"}, .cwd = proj, .home = &home});
    const std::string after = readWholeFile(proj / ".codex/config.toml").value_or("<unreadable>");
    if (!c.error.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(after, c.before);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, wired(".codex/config.toml", "Codex CLI"));
    const std::string want = c.after == appended ? c.before + "\n" + kCodexBlock : c.after;
    EXPECT_EQ(after, want.empty() ? c.before : want);
    auto doc = agent::parseTOML(after);
    ASSERT_TRUE(doc) << doc.error().message() << "\n" << after;
    const agent::TomlValue* servers = agent::tomlAtPath(*doc, "mcp_servers");
    ASSERT_TRUE(servers && servers->isTable());
    const agent::TomlValue* command = agent::tomlAtPath(*servers, "zelmor.command");
    ASSERT_TRUE(command && command->kind == agent::TomlValue::Kind::kString);
    EXPECT_EQ(command->text, "zelmor");
    const agent::TomlValue* args = agent::tomlAtPath(*servers, "zelmor.args");
    ASSERT_TRUE(args && args->kind == agent::TomlValue::Kind::kArray && args->array.size() == 1);
    EXPECT_EQ(args->array[0]->text, "mcp");
    EXPECT_EQ(servers->table.size(), servers->find("other") ? 2u : 1u);
  }
}

// A wide inline table (10,000 keys on one line) is read and kept byte for byte, the server's
// block added after it. How long that takes is bench_json_bench's `codex` operation.
TEST(SetupAgent, WideCodexConfigurationIsKeptWhole) {
  TestHome home;
  auto proj = home.makeDir("proj");
  std::string wide = "t = {";
  for (int k = 0; k < 10000; ++k) wide += (k ? ", k" : " k") + std::to_string(k) + " = " + std::to_string(k);
  wide += " }\n";
  ASSERT_TRUE(writeWholeFile(proj / ".codex/config.toml", wide));
  auto r = runZelmor({.args = {"setup", "agent", "--agent", "codex", "--no-skill"}, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readWholeFile(proj / ".codex/config.toml"), wide + "\n" + kCodexBlock);
}

// Written back, a configuration holds the numbers the user wrote: an integer past what a
// double holds exactly is not rounded, a fraction is not turned into another.
TEST(SetupAgent, TheUsersNumbersAreWrittenBackAsTheyWere) {
  TestHome home;
  auto proj = home.makeDir("proj");
  ASSERT_TRUE(writeWholeFile(
      proj / ".mcp.json",
      R"({"limits": {"id": 18446744073709551616, "ratio": 1.50, "big": 123456789012345678901234567890}})"));
  auto r = runZelmor({.args = {"setup", "agent", "--agent", "claude-code", "--no-skill"}, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readWholeFile(proj / ".mcp.json"),
            "{\n"
            "  \"limits\": {\n"
            "    \"big\": 123456789012345678901234567890,\n"
            "    \"id\": 18446744073709551616,\n"
            "    \"ratio\": 1.50\n"
            "  },\n"
            "  \"mcpServers\": {\n" +
                kMcpServersEntry +
                "\n"
                "  }\n"
                "}\n");
}

// A configuration nested deeper than any agent's is refused before anything reads it deep,
// and nothing is written: not the file, not the skill.
TEST(SetupAgent, DeeplyNestedJSONConfigurationIsRefused) {
  TestHome home;
  auto proj = home.makeDir("proj");
  const std::string deep = "{\"a\": " + std::string(9998, '[') + std::string(9998, ']') + "}\n";
  ASSERT_TRUE(writeWholeFile(proj / ".mcp.json", deep));
  auto r = runZelmor({.args = {"setup", "agent", "--agent", "claude-code"}, .cwd = proj, .home = &home});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: .mcp.json already exists and nests deeper than 100 levels; refusing to rewrite it\n");
  EXPECT_EQ(readWholeFile(proj / ".mcp.json"), deep);
  EXPECT_EQ(filesUnder(proj), std::vector<std::string>{".mcp.json"});
}

// A server map that is not an object holds the user's servers in a form a merge cannot keep:
// the command fails naming the file and the key, and writes nothing.
TEST(SetupAgent, ServerMapsThatAreNotObjectsAreRefused) {
  struct Case {
    std::string agent, file, content, key;
  } cases[] = {
      {"claude-code", ".mcp.json", R"({"mcpServers": [{"name": "other", "command": "o"}]})", "mcpServers"},
      {"opencode", "opencode.json", R"({"mcp": []})", "mcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TestHome home;
    auto proj = home.makeDir("proj");
    ASSERT_TRUE(writeWholeFile(proj / c.file, c.content));
    auto r = runZelmor({.args = {"setup", "agent", "--agent", c.agent}, .cwd = proj, .home = &home});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.file + " already exists and its \"" + c.key +
                         "\" is an array, not a JSON object; refusing to replace it\n");
    EXPECT_EQ(readWholeFile(proj / c.file), c.content);
    EXPECT_EQ(filesUnder(proj), std::vector<std::string>{c.file}) << "no skill either";
  }
}

// Under the user's umask new files and directories are as private as the user asks; a file
// that exists keeps its mode.
TEST(SetupAgent, NewFilesFollowTheUmask) {
  TestHome home;
  auto proj = home.makeDir("proj");
  ASSERT_TRUE(writeWholeFile(proj / "opencode.json", "{}\n"));
  ASSERT_EQ(::chmod((proj / "opencode.json").c_str(), 0644), 0);
  {
    UmaskGuard mask(077);
    auto r = runZelmor({.args = {"setup", "agent"}, .cwd = proj, .home = &home});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  for (const auto& f : filesUnder(proj)) EXPECT_EQ(modeOf(proj / f), f == "opencode.json" ? 0644u : 0600u) << f;
  for (const char* d : {".cursor", ".codex", ".agents", ".vscode", ".devin", ".pi", ".claude", ".claude/skills",
                        ".claude/skills/use-zelmor"})
    EXPECT_EQ(modeOf(proj / d), 0700u) << d;
}

// Every entry under dir (links not followed) with its kind, mode and content: what "left
// as it was" means for a tree outside the project.
std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(stdfs::symlink_status(dir))) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string v = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) v += ":" + readWholeFile(e.path()).value_or("?");
    out[stdfs::relative(e.path(), dir).string()] = v;
  }
  return out;
}

// A link planted in the project, at a configuration file or at a directory on its way,
// never carries a write outside the project: the agent fails naming the link, the outside
// tree keeps every byte and mode, and a dangling link's target is never created.
TEST(SetupAgent, PlantedLinksLeadingOutsideAreRefused) {
  const std::string stale =
      "# old copy\n<!-- installed by the zelmor CLI v0.0.0-old. Re-run `zelmor setup agent` "
      "to reinstall. -->\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string link;     // planted in the project
    std::string target;   // link text; "@" stands for the outside directory
    std::string refused;  // the path the error names; "" when the command succeeds untouched
  } cases[] = {
      {"file link, existing target",
       {"setup", "agent", "--agent", "claude-code", "--no-skill"},
       ".mcp.json",
       "@/victim.json",
       ".mcp.json"},
      {"file link, relative, existing target",
       {"setup", "agent", "--agent", "opencode", "--no-skill"},
       "opencode.json",
       "../outside/victim.json",
       "opencode.json"},
      {"file link, dangling",
       {"setup", "agent", "--agent", "claude-code", "--no-skill"},
       ".mcp.json",
       "@/absent.json",
       ".mcp.json"},
      {"file link below a real directory",
       {"setup", "agent", "--agent", "codex", "--no-skill"},
       ".codex/config.toml",
       "@/victim.toml",
       ".codex/config.toml"},
      {"directory link, existing target",
       {"setup", "agent", "--agent", "cursor", "--no-skill"},
       ".cursor",
       "@/dir",
       ".cursor"},
      {"directory link, dangling",
       {"setup", "agent", "--agent", "copilot", "--no-skill"},
       ".vscode",
       "@/absent-dir",
       ".vscode"},
      {"skill: directory link, existing target", {"setup", "agent", "--skill-only"}, ".claude", "@/dir", ".claude"},
      {"skill: directory link, dangling", {"setup", "agent", "--skill-only"}, ".claude", "@/absent-dir", ".claude"},
      {"skill: deep directory link", {"setup", "agent", "--skill-only"}, ".claude/skills", "@/dir", ".claude/skills"},
      {"skill: file link, existing target", {"setup", "agent", "--skill-only"}, kSkillRel, "@/SKILL.md", kSkillRel},
      {"skill: file link, dangling", {"setup", "agent", "--skill-only"}, kSkillRel, "@/absent.md", kSkillRel},
      {"refresh leaves a linked stale copy alone", {"refresh-skills"}, kSkillRel, "@/SKILL.md", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    auto proj = home.makeDir("proj");
    auto outside = home.makeDir("outside");
    ASSERT_TRUE(writeWholeFile(outside / "victim.json", "{\"mine\": true}\n"));
    ASSERT_TRUE(writeWholeFile(outside / "victim.toml", "model = \"o3\"\n"));
    ASSERT_TRUE(writeWholeFile(outside / "SKILL.md", stale));
    ASSERT_TRUE(writeWholeFile(outside / "dir/mcp.json", "{}\n"));
    for (const char* f : {"victim.json", "victim.toml", "SKILL.md", "dir/mcp.json"})
      ::chmod((outside / f).c_str(), 0600);
    std::string target = c.target;
    if (target[0] == '@') target = outside.string() + target.substr(1);
    stdfs::create_directories((proj / c.link).parent_path());
    stdfs::create_symlink(target, proj / c.link);
    const auto before = snapshot(outside);

    auto r = runZelmor({.args = c.args, .cwd = proj, .home = &home});
    if (c.refused.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + c.refused +
                           " is a symbolic link leading outside the project; refusing to write through it\n");
    }
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_TRUE(stdfs::is_symlink(proj / c.link));
  }
}

// Links that stay inside the project are followed as before, and so are links under the
// home directory for a global skill install.
TEST(SetupAgent, LinksInsideTheProjectAndTheHomeKeepWorking) {
  TestHome home;
  auto proj = home.makeDir("proj");
  ASSERT_TRUE(writeWholeFile(proj / "config/claude.json", "{\"x\": 1}\n"));
  stdfs::create_symlink("config/claude.json", proj / ".mcp.json");
  stdfs::create_directories(proj / "shared/cursor");
  stdfs::create_symlink(proj / "shared/cursor", proj / ".cursor");  // absolute, still inside
  stdfs::create_directories(proj / "sub");
  stdfs::create_symlink("../config/new.json", proj / "sub/link");
  stdfs::create_symlink("sub/link", proj / "opencode.json");  // a chain to a file not there yet

  auto r = runZelmor({.args = {"setup", "agent", "--no-skill"}, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(stdfs::is_symlink(proj / ".mcp.json"));
  EXPECT_NE(readWholeFile(proj / "config/claude.json").value_or("").find("\"zelmor\""), std::string::npos);
  EXPECT_EQ(readWholeFile(proj / "shared/cursor/mcp.json"), kMcpServersFile);
  EXPECT_NE(readWholeFile(proj / "config/new.json").value_or("").find("\"$schema\""), std::string::npos);

  // A global skill goes through the user's own links under the home directory.
  auto dotfiles = home.makeDir("dotfiles/claude");
  stdfs::create_symlink(dotfiles, home.home() / ".claude");
  r = runZelmor({.args = {"setup", "agent", "--skill-only", "--global"}, .cwd = proj, .home = &home});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(endsWith(readWholeFile(dotfiles / "skills/use-zelmor/SKILL.md").value_or(""), markerLine()));
}

TEST(RefreshSkills, RewritesStaleCopiesAndLeavesTheUsersAlone) {
  TestHome home;
  auto proj = home.makeDir("proj");
  // Install both copies, then age the global one and make the project one the user's.
  ASSERT_EQ(runZelmor({.args = {"setup", "agent", "--skill-only"}, .cwd = proj, .home = &home}).status, 0);
  ASSERT_EQ(runZelmor({.args = {"setup", "agent", "--skill-only", "--global"}, .cwd = proj, .home = &home}).status, 0);
  const stdfs::path global = home.home() / kSkillRel;
  const std::string current = readWholeFile(global).value_or("");
  ASSERT_FALSE(current.empty());

  // Nothing stale: nothing printed.
  auto r = runZelmor({.args = {"refresh-skills"}, .cwd = proj, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  std::string stale = current;
  stale.replace(stale.rfind(" v"), 2, " v0.0.0-old");
  ASSERT_TRUE(writeWholeFile(global, stale));
  std::string mine = current.substr(0, current.rfind("<!--")) + "my notes\n";
  ASSERT_TRUE(writeWholeFile(proj / kSkillRel, mine));

  r = runZelmor({.args = {"refresh-skills", "ignored"}, .cwd = proj, .home = &home});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kOK + "Refreshed agent skill " + global.string() + "\n" + "\xE2\x80\xA2 Left " + kSkillRel +
                       " alone (it has local edits) \xE2\x80\x94 run `zelmor setup agent` to reinstall it\n");
  EXPECT_EQ(readWholeFile(global), current);
  EXPECT_EQ(readWholeFile(proj / kSkillRel), mine);

  // Nothing installed at all: silent success.
  TestHome empty;
  r = runZelmor({.args = {"refresh-skills"}, .cwd = empty.makeDir("p"), .home = &empty});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace zelmor::testsupport
