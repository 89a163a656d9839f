// The agent configuration writers: JSON merges that keep the user's settings and numbers,
// refusing files that are not JSON objects or whose server map is not one, the TOML append
// that recognises the table in any spelling, modes, and the agent table.
#include "agent/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/toml_doc.hpp"
#include "support/agent_configs.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::agent {
namespace {

using testsupport::kCodexBlock;
using testsupport::kMcpServersEntry;
using testsupport::kMcpServersFile;
using testsupport::kOpenCodeMember;
using testsupport::modeOf;
using testsupport::readWholeFile;
using testsupport::writeWholeFile;

// Runs each test in a fresh empty working directory, since the writers take paths
// relative to it.
class InProject : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = home_.makeDir("proj");
    std::filesystem::current_path(dir_);
  }
  void TearDown() override { std::filesystem::current_path(old_); }

  testsupport::TestHome home_;
  std::filesystem::path old_, dir_;
};

TEST(AgentTable, NamesAndGroups) {
  EXPECT_EQ(agentNamesText(), "antigravity, claude-code, codex, copilot, cursor, devin, grok, opencode, pi, print");
  EXPECT_EQ(findAgentTarget("print"), nullptr);
  EXPECT_EQ(findAgentTarget("Cursor"), nullptr);  // the caller lower-cases
  ASSERT_NE(findAgentTarget("grok"), nullptr);
  EXPECT_EQ(findAgentTarget("grok")->path, ".mcp.json");

  std::vector<std::string> paths, firstLabels;
  for (const auto& g : targetGroups()) paths.push_back(g.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{".mcp.json", ".cursor/mcp.json", ".codex/config.toml", ".agents/mcp_config.json",
                                      "opencode.json", ".vscode/mcp.json", ".devin/mcp_config.json", ".pi/mcp.json"}));
  const auto groups = targetGroups();
  ASSERT_EQ(groups.front().targets.size(), 2u);
  EXPECT_EQ(groups.front().targets[0]->label, "Claude Code");
  EXPECT_EQ(groups.front().targets[1]->label, "Grok");
}

TEST_F(InProject, MergesIntoExistingJSONKeepingOtherKeys) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"blank file", " \n\t\n", kMcpServersFile},
      {"null file", "null\n", kMcpServersFile},
      {"other servers and keys are kept, keys sorted, strings re-encoded",
       R"({"x": 1.0, "mcpServers": {"other": {"command": "o", "env": {"B": "<&>", "A": 2e3}}}, "a": [true, null]})",
       "{\n"
       "  \"a\": [\n"
       "    true,\n"
       "    null\n"
       "  ],\n"
       "  \"mcpServers\": {\n"
       "    \"other\": {\n"
       "      \"command\": \"o\",\n"
       "      \"env\": {\n"
       "        \"A\": 2e3,\n"
       "        \"B\": \"\\u003c\\u0026\\u003e\"\n"
       "      }\n"
       "    },\n" +
           kMcpServersEntry +
           "\n"
           "  },\n"
           "  \"x\": 1.0\n"
           "}\n"},
      {"an old zelmor entry is replaced whole; a later server stays after it",
       R"({"mcpServers": {"zz": {}, "zelmor": {"command": "old", "env": {"K": "v"}}}})",
       "{\n"
       "  \"mcpServers\": {\n" +
           kMcpServersEntry +
           ",\n"
           "    \"zz\": {}\n"
           "  }\n"
           "}\n"},
      {"a key holding null is replaced", R"({"mcpServers": null, "z": "keep"})",
       "{\n"
       "  \"mcpServers\": {\n" +
           kMcpServersEntry +
           "\n"
           "  },\n"
           "  \"z\": \"keep\"\n"
           "}\n"},
      {"every number is kept as written",
       R"({"big": 18446744073709551616, "neg": -9223372036854775808, "half": 1.50, "tiny": 1E-9,
           "huge": 123456789012345678901234567890, "mcpServers": {}})",
       "{\n"
       "  \"big\": 18446744073709551616,\n"
       "  \"half\": 1.50,\n"
       "  \"huge\": 123456789012345678901234567890,\n"
       "  \"mcpServers\": {\n" +
           kMcpServersEntry +
           "\n"
           "  },\n"
           "  \"neg\": -9223372036854775808,\n"
           "  \"tiny\": 1E-9\n"
           "}\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writeWholeFile(".cursor/mcp.json", c.before));
    ASSERT_FALSE(upsertMCPServers(".cursor/mcp.json")) << c.name;
    EXPECT_EQ(readWholeFile(".cursor/mcp.json").value_or(""), c.after) << c.name;
  }
}

TEST_F(InProject, RefusesFilesThatAreNotJSONObjects) {
  struct Case {
    const char* content;
    const char* reason;
  } cases[] = {
      {"// my servers\n{\"servers\": {}}\n", nullptr},  // the parser words its own complaint
      {"{\"servers\": {},}", nullptr},
      {"[1, 2]", "json: cannot unmarshal array into value of type object"},
      {"\"text\"", "json: cannot unmarshal string into value of type object"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writeWholeFile(".vscode/mcp.json", c.content));
    Error err = writeVSCodeConfig(".vscode/mcp.json");
    ASSERT_TRUE(err) << c.content;
    const std::string prefix = ".vscode/mcp.json already exists and isn't valid JSON: ";
    EXPECT_EQ(err.message().substr(0, prefix.size()), prefix) << err.message();
    if (c.reason) {
      EXPECT_EQ(err.message(), prefix + c.reason);
    }
    EXPECT_EQ(readWholeFile(".vscode/mcp.json").value_or(""), c.content);
  }
}

// A server map that is not an object holds the user's entries in a form the merge cannot keep:
// the file is refused, naming the key, and stays as it was.
TEST_F(InProject, RefusesServerMapsThatAreNotObjects) {
  struct Case {
    const char* path;
    ConfigWriter write;
    const char* content;
    const char* want;
  } cases[] = {
      {".mcp.json", upsertMCPServers, R"({"mcpServers": [{"command": "other"}]})",
       ".mcp.json already exists and its \"mcpServers\" is an array, not a JSON object; refusing to replace it"},
      {"opencode.json", writeOpenCodeConfig, R"({"mcp": []})",
       "opencode.json already exists and its \"mcp\" is an array, not a JSON object; refusing to replace it"},
      {".vscode/mcp.json", writeVSCodeConfig, R"({"servers": "zelmor"})",
       ".vscode/mcp.json already exists and its \"servers\" is a string, not a JSON object; refusing to replace it"},
      {".pi/mcp.json", upsertMCPServers, R"({"mcpServers": 0})",
       ".pi/mcp.json already exists and its \"mcpServers\" is a number, not a JSON object; refusing to replace it"},
      {".pi/mcp.json", upsertMCPServers, R"({"mcpServers": false})",
       ".pi/mcp.json already exists and its \"mcpServers\" is a boolean, not a JSON object; refusing to replace it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(writeWholeFile(c.path, c.content));
    EXPECT_EQ(c.write(c.path).message(), c.want);
    EXPECT_EQ(readWholeFile(c.path).value_or(""), c.content);
  }
}

// A configuration is nested only a few levels deep and holds a few servers: one nested past
// 100 levels, or one that indentation would swell past what the next run reads, is refused
// with nothing written. Brackets inside strings are text, not nesting.
TEST_F(InProject, DeepOrSwellingConfigurationsAreRefused) {
  auto nested = [](int levels) {
    std::string s = "{\"k\": ";
    for (int k = 1; k < levels; ++k) s += "[";
    for (int k = 1; k < levels; ++k) s += "]";
    return s + "}";
  };
  std::string wide = "{\"a\": [";
  for (int k = 0; k < 140000; ++k) wide += k ? ",[0]" : "[0]";
  wide += "]}";
  const std::string deep = ".mcp.json already exists and nests deeper than 100 levels; refusing to rewrite it";
  struct Case {
    const char* name;
    std::string content;
    std::string want;  // "" when it is merged
  } cases[] = {
      {"100 levels", nested(100), ""},
      {"101 levels", nested(101), deep},
      {"9,999 levels", nested(9999), deep},
      {"9,999 unclosed", std::string(9999, '['), deep},
      {"brackets in a string", "{\"k\": \"" + std::string(5000, '[') + "\"}", ""},
      {"swells past 1 MiB", wide, ".mcp.json would be larger than 1 MiB once rewritten; nothing was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeWholeFile(".mcp.json", c.content));
    Error err = upsertMCPServers(".mcp.json");
    const std::string after = readWholeFile(".mcp.json").value_or("");
    if (c.want.empty()) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_NE(after.find("\"zelmor\""), std::string::npos);
      continue;
    }
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(after, c.content);
  }
}

TEST_F(InProject, OpenCodeSchemaIsAddedOnceAndNeverChanged) {
  ASSERT_FALSE(writeOpenCodeConfig("opencode.json"));
  EXPECT_EQ(readWholeFile("opencode.json").value_or(""),
            "{\n"
            "  \"$schema\": \"https://opencode.ai/config.json\",\n" +
                kOpenCodeMember + "\n}\n");

  for (const char* existing : {"null", "\"\"", "\"https://example.test/schema.json\""}) {
    const std::string before = std::string("{\"$schema\": ") + existing + "}";
    ASSERT_TRUE(writeWholeFile("opencode.json", before));
    ASSERT_FALSE(writeOpenCodeConfig("opencode.json"));
    auto after = readWholeFile("opencode.json").value_or("");
    EXPECT_NE(after.find(std::string("\"$schema\": ") + existing + ",\n"), std::string::npos) << after;
  }
}

// The Codex table is found however the document spells it, and only where TOML puts it: not
// in a comment, a string or a table of another name. Found and complete, the file stays as it
// is; not found, the table is appended.
TEST_F(InProject, CodexTableIsFoundInEverySpelling) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"[mcp_servers.zelmor]\ncommand = \"zelmor\"\nargs = [\"mcp\"]", true},
      {"x = 1\n  [mcp_servers.zelmor]  \nargs = [ 'mcp' ] # ours\ncommand = \"zelmor\"\n", true},
      {"[mcp_servers.zelmor]\r\ncommand = \"zelmor\"\r\nargs = [\"mcp\"]\r\n", true},
      {"[ mcp_servers . 'zelmor' ]\ncommand = \"\"\"zelmor\"\"\"\nargs = [\n  \"mcp\",\n]\n", true},
      {"[mcp_servers]\nzelmor = { command = \"zelmor\", args = [\"mcp\"], env = {} }\n", true},
      {"mcp_servers.zelmor.command = \"zelmor\"\nmcp_servers.zelmor.args = [\"mcp\"]", true},
      {"mcp_servers = { zelmor = { command = \"zelmor\", args = [\"mcp\"] } }", true},
      {"", false},
      {"[mcp_servers.zelmor-old]", false},
      {"[\"mcp_servers.zelmor\"]", false},
      {"# [mcp_servers.zelmor]", false},
      {"note = \"\"\"\n[mcp_servers.zelmor]\n\"\"\"\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(writeWholeFile(".codex/config.toml", c.text));
    ASSERT_FALSE(writeCodexTOML(".codex/config.toml"));
    const std::string after = readWholeFile(".codex/config.toml").value_or("<none>");
    if (c.want)
      EXPECT_EQ(after, c.text);
    else
      EXPECT_TRUE(after.starts_with(c.text) && after.ends_with(kCodexBlock)) << after;
  }
}

TEST_F(InProject, CodexTableIsAppendedOnce) {
  struct Case {
    const char* name;
    std::string before;  // "-" = no file
    std::string after;
  } cases[] = {
      {"no file", "-", kCodexBlock},
      {"empty file", "", kCodexBlock},
      {"no final newline", "model = \"x\"", "model = \"x\"\n\n" + kCodexBlock},
      {"final newline", "model = \"x\"\n", "model = \"x\"\n\n" + kCodexBlock},
      {"other servers as dotted keys", "mcp_servers.other.command = \"o\"",
       "mcp_servers.other.command = \"o\"\n\n" + kCodexBlock},
      {"other servers under [mcp_servers]", "[mcp_servers]\nother = { command = \"o\" }\n",
       "[mcp_servers]\nother = { command = \"o\" }\n\n" + kCodexBlock},
      {"a header in a multi-line string", "note = \"\"\"\n[mcp_servers.zelmor]\n\"\"\"",
       "note = \"\"\"\n[mcp_servers.zelmor]\n\"\"\"\n\n" + kCodexBlock},
      {"only a sub-table", "[mcp_servers.zelmor.env]\nK = \"v\"\n",
       "[mcp_servers.zelmor.env]\nK = \"v\"\n\n" + kCodexBlock},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(".codex");
    if (c.before != "-") {
      ASSERT_TRUE(writeWholeFile(".codex/config.toml", c.before));
    }
    ASSERT_FALSE(writeCodexTOML(".codex/config.toml")) << c.name;
    EXPECT_EQ(readWholeFile(".codex/config.toml").value_or("<none>"), c.after) << c.name;
    ASSERT_FALSE(writeCodexTOML(".codex/config.toml")) << c.name;
    EXPECT_EQ(readWholeFile(".codex/config.toml").value_or("<none>"), c.after) << c.name << " (second run)";
  }
}

// A zelmor server the file already defines without its command or arguments gets the missing
// lines where TOML lets them be added: under its header, or as dotted keys spelled like the
// ones that made it, in their section. Each result reads back as `zelmor mcp`, and a second
// run leaves it be.
TEST_F(InProject, CodexServerWithoutItsCommandIsCompleted) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty header at the end", "[mcp_servers.zelmor]",
       "[mcp_servers.zelmor]\ncommand = \"zelmor\"\nargs = [\"mcp\"]\n"},
      {"header with a command, CR LF", "[mcp_servers.\"zelmor\"] # ours\r\ncommand = \"zelmor\"\r\nx = 1\r\n",
       "[mcp_servers.\"zelmor\"] # ours\r\nargs = [\"mcp\"]\ncommand = \"zelmor\"\r\nx = 1\r\n"},
      {"header with arguments, another table after",
       "[mcp_servers.zelmor]\nargs = [\"mcp\"]\n[mcp_servers.other]\ncommand = \"o\"\n",
       "[mcp_servers.zelmor]\ncommand = \"zelmor\"\nargs = [\"mcp\"]\n[mcp_servers.other]\ncommand = \"o\"\n"},
      {"dotted keys under [mcp_servers]", "[mcp_servers]\nzelmor.env.K = \"v\"\n",
       "[mcp_servers]\nzelmor.command = \"zelmor\"\nzelmor.args = [\"mcp\"]\nzelmor.env.K = \"v\"\n"},
      {"dotted keys at the root", "model = \"o3\"\nmcp_servers.zelmor.env.FOO = \"1\"\n[profiles.a]\nx = 1\n",
       "model = \"o3\"\nmcp_servers.zelmor.command = \"zelmor\"\nmcp_servers.zelmor.args = [\"mcp\"]\n"
       "mcp_servers.zelmor.env.FOO = \"1\"\n[profiles.a]\nx = 1\n"},
      {"quoted, indented dotted key", "[mcp_servers]\n  \"zelmor\" . command = 'zelmor'\n",
       "[mcp_servers]\n  \"zelmor\".args = [\"mcp\"]\n  \"zelmor\" . command = 'zelmor'\n"},
      {"dotted key after a byte-order mark", bom + "mcp_servers.zelmor.command = \"zelmor\"",
       bom + "mcp_servers.zelmor.args = [\"mcp\"]\nmcp_servers.zelmor.command = \"zelmor\""},
      {"dotted server with a sub-table header", "[mcp_servers]\nzelmor.env.K = \"v\"\n[mcp_servers.zelmor.tools]\n",
       "[mcp_servers]\nzelmor.command = \"zelmor\"\nzelmor.args = [\"mcp\"]\nzelmor.env.K = \"v\"\n"
       "[mcp_servers.zelmor.tools]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeWholeFile(".codex/config.toml", c.before));
    ASSERT_FALSE(writeCodexTOML(".codex/config.toml"));
    const std::string after = readWholeFile(".codex/config.toml").value_or("<none>");
    EXPECT_EQ(after, c.after);
    auto started = serverCommandIn(Dialect::kToml, after);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(*started, zelmorServerCommand());
    ASSERT_FALSE(writeCodexTOML(".codex/config.toml"));
    EXPECT_EQ(readWholeFile(".codex/config.toml").value_or("<none>"), c.after) << "second run";
  }
}

// A server of the user's that would start something else, or that TOML closes to additions,
// is theirs to mend: refused, and the file stays as it was.
TEST_F(InProject, CodexServerThatCannotBeCompletedIsRefused) {
  const std::string command =
      ".codex/config.toml already sets the zelmor server's command to something other than \"zelmor\"; change it by "
      "hand";
  const std::string args =
      ".codex/config.toml already sets the zelmor server's args to something other than [\"mcp\"]; change them by "
      "hand";
  const std::string inlineTable =
      ".codex/config.toml already defines the zelmor server in an inline table, which TOML closes to additions; add "
      "command = \"zelmor\" and args = [\"mcp\"] to it by hand";
  struct Case {
    const char* content;
    std::string want;
  } cases[] = {
      {"[mcp_servers]\nzelmor.args = [\"--verbose\"]\n", args},
      {"[mcp_servers.zelmor]\ncommand = \"other\"\n", command},
      {"mcp_servers.zelmor.command = \"z\"\n", command},
      {"[mcp_servers.zelmor]\ncommand = [\"zelmor\"]\nargs = [\"mcp\"]\n", command},
      {"[mcp_servers.zelmor]\ncommand = \"zelmor\"\nargs = [\"mcp\", \"--verbose\"]\n", args},
      {"[mcp_servers]\nzelmor = { args = [] }\n", args},
      {"mcp_servers = { zelmor = { env = {} } }\n", inlineTable},
      {"[mcp_servers]\nzelmor = { command = \"zelmor\" }\n", inlineTable},
      {"mcp_servers = { zelmor.args = [\"mcp\"] }\n", inlineTable},
      {"[mcp_servers]\nzelmor = \"zelmor mcp\"\n",
       ".codex/config.toml already exists and its \"mcp_servers.zelmor\" is a string, not a table; replace it by hand "
       "with a [mcp_servers.zelmor] table"},
      // A sub-table of that name is no list of arguments.
      {"[mcp_servers.zelmor]\ncommand = \"zelmor\"\n[mcp_servers.zelmor.args]\nx = 1\n", args},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(writeWholeFile(".codex/config.toml", c.content));
    EXPECT_EQ(writeCodexTOML(".codex/config.toml").message(), c.want);
    EXPECT_EQ(readWholeFile(".codex/config.toml").value_or(""), c.content);
  }
}

// A server known only by its sub-tables gets its command from the appended header, and keeps
// what its sub-tables hold.
TEST_F(InProject, CodexServerKnownBySubTablesGetsItsCommand) {
  struct Case {
    const char* before;
    const char* kept;  // a path under mcp_servers.zelmor that must still be there
  } cases[] = {
      {"[mcp_servers.zelmor.env]\nK = \"v\"\n", "env.K"},
      {"[[mcp_servers.zelmor.tools]]\nname = \"t\"\n[mcp_servers.zelmor.env]\nK = \"v\"", "env.K"},
      {"[mcp_servers.zelmor.env]\n[mcp_servers.other]\ncommand = \"o\"\n", "env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    ASSERT_TRUE(writeWholeFile(".codex/config.toml", c.before));
    ASSERT_FALSE(writeCodexTOML(".codex/config.toml"));
    auto doc = parseTOML(readWholeFile(".codex/config.toml").value_or(""));
    ASSERT_TRUE(doc) << doc.error().message();
    const TomlValue* zelmor = tomlAtPath(*doc, "mcp_servers.zelmor");
    ASSERT_NE(zelmor, nullptr);
    const TomlValue* command = zelmor->find("command");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text, "zelmor");
    ASSERT_NE(zelmor->find("args"), nullptr);
    EXPECT_EQ(zelmor->find("args")->array.at(0)->text, "mcp");
    EXPECT_NE(tomlAtPath(*zelmor, c.kept), nullptr);
  }
}

// What the TOML writer cannot add to without breaking the file is refused with the file left
// as it was: text that is not TOML, and a "mcp_servers" that a table header cannot extend.
TEST_F(InProject, CodexFilesTheTableCannotJoin) {
  struct Case {
    const char* content;
    const char* want;
  } cases[] = {
      {"model = \"o3\"\nmodel = \"o4\"\n",
       ".codex/config.toml already exists and isn't valid TOML: \"model\" is already defined (line 2, column 1)"},
      {"[mcp_servers.zelmor\n",
       ".codex/config.toml already exists and isn't valid TOML: expected \"]\" (line 1, column 20)"},
      // The reason quotes the key as it decoded it: the escape character it holds is written
      // out, so that a cloned file cannot drive the terminal that shows the error.
      {"\"a\\u001b[31mb\" = 1\n\"a\\u001b[31mb\" = 2\n",
       ".codex/config.toml already exists and isn't valid TOML: \"a\\u001b[31mb\" is already defined (line 2, "
       "column 1)"},
      // Files a reader could not read soundly: text that is not UTF-8, nesting past the bound,
      // an integer past 64 bits.
      {"x = 'a\xff"
       "b'\n",
       ".codex/config.toml already exists and isn't valid TOML: invalid UTF-8 (line 1, column 7)"},
      {"n = 18446744073709551616\n",
       ".codex/config.toml already exists and isn't valid TOML: integer 18446744073709551616 does not fit 64 bits "
       "(line 1, column 5)"},
      // A sub-table the appended header would collide with: the server cannot get its command.
      {"[mcp_servers.zelmor.command]\nx = 1\n",
       ".codex/config.toml: adding [mcp_servers.zelmor] would leave it invalid: \"command\" is already defined "
       "(line 5, column 1)"},
      {"mcp_servers = { other = { command = \"o\" } }\n",
       ".codex/config.toml already exists and its \"mcp_servers\" is an inline table, which a [mcp_servers.zelmor] "
       "table cannot extend; add the zelmor server to it by hand"},
      {"[[mcp_servers]]\nname = \"o\"\n",
       ".codex/config.toml already exists and its \"mcp_servers\" is an array, which a [mcp_servers.zelmor] table "
       "cannot extend; add the zelmor server to it by hand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(writeWholeFile(".codex/config.toml", c.content));
    EXPECT_EQ(writeCodexTOML(".codex/config.toml").message(), c.want);
    EXPECT_EQ(readWholeFile(".codex/config.toml").value_or(""), c.content);
  }
}

// New files and directories take the umask off 0644 and 0755, as the user's other tools'
// would; an existing file keeps the mode it has.
TEST_F(InProject, ModesOfNewAndRewrittenFiles) {
  const mode_t old = ::umask(077);
  ASSERT_FALSE(upsertMCPServers(".devin/mcp_config.json"));
  ASSERT_FALSE(writeCodexTOML(".codex/config.toml"));
  ::umask(old);
  EXPECT_EQ(modeOf(".devin"), 0700u);
  EXPECT_EQ(modeOf(".devin/mcp_config.json"), 0600u);
  EXPECT_EQ(modeOf(".codex"), 0700u);
  EXPECT_EQ(modeOf(".codex/config.toml"), 0600u);

  const mode_t older = ::umask(022);
  ASSERT_FALSE(upsertMCPServers(".pi/mcp.json"));
  ::umask(older);
  EXPECT_EQ(modeOf(".pi"), 0755u);
  EXPECT_EQ(modeOf(".pi/mcp.json"), 0644u);

  ASSERT_EQ(::chmod(".devin/mcp_config.json", 0600), 0);
  ASSERT_FALSE(upsertMCPServers(".devin/mcp_config.json"));
  EXPECT_EQ(modeOf(".devin/mcp_config.json"), 0600u);
}

TEST_F(InProject, UnreadableConfigIsAnErrorAndNothingIsWritten) {
  // A directory where the file should be cannot be read as a file.
  std::filesystem::create_directories(".pi/mcp.json");
  Error err = upsertMCPServers(".pi/mcp.json");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().find("already exists"), std::string::npos) << err.message();
  EXPECT_TRUE(std::filesystem::is_directory(".pi/mcp.json"));
  EXPECT_TRUE(std::filesystem::is_empty(".pi/mcp.json"));
}

// What each dialect's "zelmor" entry starts, as the door reads it back: the command and its
// arguments where the dialect keeps them, and a reason where a file starts nothing.
TEST(ServerCommandIn, ReadsTheEntryOfEachDialect) {
  struct Case {
    Dialect dialect;
    const char* text;
    std::string want;  // the command line, or the reason it starts nothing
  } cases[] = {
      {Dialect::kMcpServers, R"({"mcpServers": {"zelmor": {"args": ["mcp"], "command": "zelmor"}}})", "zelmor mcp"},
      {Dialect::kMcpServers, R"({"mcpServers": {"zelmor": {"command": "zelmor"}}})", "zelmor"},
      {Dialect::kMcpServers, R"({"servers": {"zelmor": {"command": "zelmor", "args": ["mcp"]}}})",
       "it has no \"zelmor\" object under \"mcpServers\""},
      {Dialect::kMcpServers, R"({"mcpServers": {"zelmor": {"command": ["zelmor"]}}})",
       "its \"command\" is an array, not a string"},
      {Dialect::kServers, R"({"servers": {"zelmor": {"command": "zelmor", "args": ["mcp", 1]}}})",
       "its \"args\" holds a number"},
      {Dialect::kServers, R"({"servers": {"zelmor": {"args": ["mcp"]}}})", "its zelmor server has no command"},
      {Dialect::kMcp, R"({"mcp": {"zelmor": {"command": ["zelmor", "mcp"], "type": "local"}}})", "zelmor mcp"},
      {Dialect::kMcp, R"({"mcp": {"zelmor": {"command": "zelmor mcp"}}})", "its \"command\" is a string, not an array"},
      {Dialect::kMcp, R"({"mcp": {"zelmor": {"command": []}}})", "its zelmor server's command is empty"},
      {Dialect::kMcpServers, "{\"mcpServers\": {}}\n{}", "it isn't valid JSON: "},
      {Dialect::kToml, "[mcp_servers.zelmor]\ncommand = \"zelmor\"\nargs = [\"mcp\"]\n", "zelmor mcp"},
      {Dialect::kToml, "mcp_servers = { zelmor = { command = 'zelmor', args = ['mcp', '-v'] } }", "zelmor mcp -v"},
      {Dialect::kToml, "[mcp_servers.zelmor]\nargs = [\"mcp\"]\n", "its zelmor server has no command"},
      {Dialect::kToml, "[mcp_servers.zelmor.env]\n", "its zelmor server has no command"},
      {Dialect::kToml, "[mcp_servers]\nzelmor = 1\n", "its mcp_servers.zelmor is an integer"},
      {Dialect::kToml, "[mcp_servers.zelmor]\ncommand = \"zelmor\"\nargs = \"mcp\"\n",
       "its \"args\" is a string, not an array"},
      {Dialect::kToml, "[mcp_servers.other]\ncommand = \"zelmor\"\n", "it has no [mcp_servers.zelmor] table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = serverCommandIn(c.dialect, c.text);
    if (!got) {
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
      continue;
    }
    std::string line = got->command;
    for (const auto& a : got->args) line += " " + a;
    EXPECT_EQ(line, c.want);
  }
}

// The door every configuration goes through: each agent's writer leaves a file that starts
// `zelmor mcp`, and a writer that leaves anything else is caught when the file is read again.
TEST_F(InProject, WiringSucceedsOnlyWhenTheFileStartsTheServer) {
  for (const auto& target : agentTargets()) {
    SCOPED_TRACE(target.name);
    EXPECT_FALSE(wireTarget(target));
  }

  const auto extraArgument = [](const std::string& path) -> Error {
    return writeWholeFile(path, R"({"mcpServers": {"zelmor": {"command": "zelmor", "args": ["mcp", "--x"]}}})")
               ? Error()
               : Error("cannot write");
  };
  const auto noEntry = [](const std::string& path) -> Error {
    return writeWholeFile(path, "{}") ? Error() : Error("cannot write");
  };
  const auto failing = [](const std::string&) { return Error("disk full"); };
  struct Case {
    ConfigWriter write;
    Dialect dialect;
    const char* want;
  } cases[] = {
      {extraArgument, Dialect::kMcpServers,
       "w.json was written, but an agent would start \"zelmor mcp --x\" from it, not \"zelmor mcp\""},
      {extraArgument, Dialect::kServers,
       "w.json was written, but an agent would not start the zelmor server from it: it has no \"zelmor\" object "
       "under \"servers\""},
      {noEntry, Dialect::kMcp,
       "w.json was written, but an agent would not start the zelmor server from it: it has no \"zelmor\" object "
       "under \"mcp\""},
      {failing, Dialect::kMcpServers, "disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(wireTarget(agentTarget{"w", "W", "w.json", c.write, c.dialect, ""}).message(), c.want);
  }
}

TEST(McpSnippet, EndsWithTheTomlBlock) {
  const std::string s = mcpSnippetText();
  EXPECT_EQ(s.substr(0, 64), "`zelmor mcp` is a stdio MCP server. Configure your tool to run:\n");
  EXPECT_EQ(s.find("$schema"), std::string::npos);
  const std::string tail = "TOML dialect (Codex CLI, in .codex/config.toml):\n" + std::string(kCodexTOMLBlock);
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

}  // namespace
}  // namespace zelmor::agent
