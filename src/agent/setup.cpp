#include "agent/setup.hpp"

#include <algorithm>
#include <cstdio>

#include "agent/toml_doc.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_beneath.hpp"
#include "base/fs_error.hpp"
#include "base/fs_read.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace zelmor::agent {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;

// Sets obj[key] = value. The object's keys are already in byte order (files are read with
// sorted keys), and a new key is put in its sorted place, so the file comes out sorted
// without re-sorting the inserted value itself, whose own key order may be deliberate.
void putSorted(json::Value& obj, const std::string& key, json::Value value) {
  if (auto it = obj.find(key); it != obj.end()) {
    *it = std::move(value);
    return;
  }
  // The keys are distinct: appended without a lookup each, so a wide file stays linear.
  json::Value out = json::objectWithRoom(obj.size() + 1);
  bool placed = false;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!placed && key < it.key()) {
      json::appendMember(out, key, std::move(value));  // NOLINT(bugprone-use-after-move): `placed` ends the moves
      placed = true;
    }
    json::appendMember(out, it.key(), std::move(it.value()));
  }
  if (!placed) json::appendMember(out, key, std::move(value));
  obj = std::move(out);
}

// The project is the working directory. Reads and writes go through the checks that keep
// a link planted in it from redirecting them outside.
constexpr const char* kProjectRoot = ".";

Result<std::string> readProjectFile(const std::string& path) { return fs::readFileBeneath(kProjectRoot, path); }

// The files stay the user's: created as any tool of theirs would create them, and rewritten
// without taking an existing one's owner, group or other names away.
Error writeConfigFile(const std::string& path, std::string_view data) {
  return fs::writeFileBeneath(kProjectRoot, path, data, fs::WriteOptions::projectFile(kFileMode), kDirMode);
}

// "an array", "a string": what a JSON value is, for a sentence.
std::string jsonKindPhrase(const json::Value& v) {
  const std::string kind = json::detail::jsonKind(v);
  if (kind == "bool") return "a boolean";
  return (kind == "array" || kind == "object" ? "an " : "a ") + kind;
}

// The same for a TOML value.
std::string tomlKindPhrase(const TomlValue& v) {
  switch (v.kind) {
    case TomlValue::Kind::kTable:
      return v.isInlineTable() ? "an inline table" : "a table";
    case TomlValue::Kind::kArray:
      return "an array";
    case TomlValue::Kind::kString:
      return "a string";
    case TomlValue::Kind::kInteger:
      return "an integer";
    case TomlValue::Kind::kFloat:
      return "a float";
    case TomlValue::Kind::kBoolean:
      return "a boolean";
    case TomlValue::Kind::kDateTime:
      break;
  }
  return "a date or time";
}

constexpr std::string_view kCodexTable = "mcp_servers.zelmor";

// No agent configuration nests more than a few dozen levels.
constexpr int kMaxJSONDepth = 100;

}  // namespace

// ---- the agent table -----------------------------------------------------------------------

const std::vector<agentTarget>& agentTargets() {
  static const std::vector<agentTarget> table = {
      {"claude-code", "Claude Code", ".mcp.json", upsertMCPServers, ""},
      {"cursor", "Cursor", ".cursor/mcp.json", upsertMCPServers, ""},
      {"codex", "Codex CLI", ".codex/config.toml", writeCodexTOML, ""},
      {"antigravity", "Gemini Antigravity", ".agents/mcp_config.json", upsertMCPServers, ""},
      {"opencode", "OpenCode", "opencode.json", writeOpenCodeConfig, ""},
      {"copilot", "GitHub Copilot (VS Code)", ".vscode/mcp.json", writeVSCodeConfig, ""},
      {"devin", "Devin", ".devin/mcp_config.json", upsertMCPServers, ""},
      {"pi", "Pi", ".pi/mcp.json", upsertMCPServers, ""},
      {"grok", "Grok", ".mcp.json", upsertMCPServers,
       "Grok reads .mcp.json and .cursor/mcp.json, so this is the same file Claude Code uses."},
  };
  return table;
}

std::vector<std::string> agentNames() {
  std::vector<std::string> names;
  for (const auto& t : agentTargets()) names.push_back(t.name);
  std::sort(names.begin(), names.end());
  names.push_back("print");
  return names;
}

std::string agentNamesText() { return text::join(agentNames(), ", "); }

const agentTarget* findAgentTarget(std::string_view name) {
  for (const auto& t : agentTargets())
    if (t.name == name) return &t;
  return nullptr;
}

std::vector<TargetGroup> targetGroups() {
  std::vector<TargetGroup> groups;
  for (const auto& t : agentTargets()) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const TargetGroup& g) { return g.path == t.path; });
    if (it == groups.end()) {
      groups.push_back(TargetGroup{t.path, {&t}});
    } else {
      it->targets.push_back(&t);
    }
  }
  return groups;
}

// ---- entries -------------------------------------------------------------------------------

mcpServerEntry zelmorMCPEntry() { return mcpServerEntry{"zelmor", {"mcp"}}; }

json::Value vscodeServerEntry() {
  json::Value e = json::Value::object();
  e["args"] = json::Value::array({"mcp"});
  e["command"] = "zelmor";
  e["type"] = "stdio";
  return e;
}

json::Value openCodeServerEntry() {
  json::Value e = json::Value::object();
  e["command"] = json::Value::array({"zelmor", "mcp"});
  e["enabled"] = true;
  e["type"] = "local";
  return e;
}

// ---- dialect writers -----------------------------------------------------------------------

Error upsertMCPServers(const std::string& path) {
  return upsertJSONConfig(path, "mcpServers", json::encode(zelmorMCPEntry()));
}

Error writeVSCodeConfig(const std::string& path) { return upsertJSONConfig(path, "servers", vscodeServerEntry()); }

Error writeOpenCodeConfig(const std::string& path) {
  if (auto err = upsertJSONConfig(path, "mcp", openCodeServerEntry())) return err;
  return ensureJSONKey(path, "$schema", json::Value(std::string(kOpenCodeSchemaURL)));
}

Error writeCodexTOML(const std::string& path) {
  std::string content;
  auto data = readProjectFile(path);
  if (data) {
    content = std::move(*data);
  } else if (!fs::isNotExist(data.error())) {
    return data.error();
  }
  // A file the agent cannot read would not read its new table either: it is the user's to fix.
  auto doc = parseTOML(content);
  if (!doc)
    return doc.error().wrapf(text::format("%s already exists and isn't valid TOML: %s", path, doc.error().message()));
  // Appending a second table of the same name would make the file invalid TOML, so an
  // existing one wins whatever it holds. One only named on the way to its own sub-tables
  // ("[mcp_servers.zelmor.env]") has no command yet, and a header may still define it.
  if (const TomlValue* zelmor = tomlAtPath(*doc, kCodexTable);
      zelmor && !(zelmor->isTable() && zelmor->origin == TomlValue::Origin::kImplicit))
    return {};
  // A header can add to a table, but not to an inline table or to a value of another kind.
  if (const TomlValue* servers = tomlAtPath(*doc, "mcp_servers");
      servers && (!servers->isTable() || servers->isInlineTable()))
    return Error(text::format(
        "%s already exists and its \"mcp_servers\" is %s, which a [mcp_servers.zelmor] table cannot extend; add "
        "the zelmor server to it by hand",
        path, tomlKindPhrase(*servers)));
  if (!content.empty() && content.back() != '\n') content += '\n';
  if (!content.empty()) content += '\n';
  content += kCodexTOMLBlock;
  // What is written must read back with the one table, whatever else the file holds.
  auto after = parseTOML(content);
  if (!after)
    return Error(
        text::format("%s: adding [mcp_servers.zelmor] would leave it invalid: %s", path, after.error().message()));
  const TomlValue* added = tomlAtPath(*after, kCodexTable);
  const TomlValue* command = added ? added->find("command") : nullptr;
  if (!command || command->kind != TomlValue::Kind::kString || command->text != "zelmor")
    return Error(text::format("%s: adding [mcp_servers.zelmor] would not define the table", path));
  return writeConfigFile(path, content);
}

// ---- JSON configuration files --------------------------------------------------------------

Result<json::Value> readJSONConfig(const std::string& path) {
  auto data = readProjectFile(path);
  if (!data) {
    if (fs::isNotExist(data.error())) return json::Value::object();
    return data.error();
  }
  if (text::trimSpace(*data).empty()) return json::Value::object();
  auto invalid = [&](const Error& cause) {
    return cause.wrapf(text::format("%s already exists and isn't valid JSON: %s", path, cause.message()));
  };
  // Rewriting sorts and indents by level: a document nested past what any agent reads is
  // refused before it is parsed, so that neither runs deep on a hostile file.
  if (json::nestedDeeperThan(*data, kMaxJSONDepth))
    return Error(
        text::format("%s already exists and nests deeper than %d levels; refusing to rewrite it", path, kMaxJSONDepth));
  // Written back, the user's numbers must read as they were, digit for digit.
  auto v = json::parseGeneric(*data, json::Numbers::kAsWritten);
  if (!v) return invalid(v.error());
  // A file holding only `null` has nothing to keep; it is treated like a blank one.
  if (v->is_null()) return json::Value::object();
  if (!v->is_object()) return invalid(json::detail::typeError(*v, "", "object"));
  return std::move(*v);
}

Error writeJSONConfig(const std::string& path, const json::Value& object) {
  json::WriteOptions opts;
  opts.indent = 2;
  auto encoded = json::write(object, opts);
  if (!encoded) return encoded.error();
  // Indentation can make a compact file many times larger: one the next run would refuse to
  // read is not written at all.
  if (encoded->size() + 1 > fs::kMaxConfigFile)
    return Error(text::format("%s would be larger than %d MiB once rewritten; nothing was written", path,
                              static_cast<int>(fs::kMaxConfigFile / (1024 * 1024))));
  return writeConfigFile(path, *encoded + "\n");
}

Error upsertJSONConfig(const std::string& path, const std::string& key, const json::Value& entry) {
  auto obj = readJSONConfig(path);
  if (!obj) return obj.error();
  json::Value inner = json::Value::object();
  if (auto it = obj->find(key); it != obj->end() && !it->is_null()) {
    // Whatever the user keeps there is theirs; replacing it by an object would lose it.
    if (!it->is_object())
      return Error(text::format("%s already exists and its \"%s\" is %s, not a JSON object; refusing to replace it",
                                path, key, jsonKindPhrase(*it)));
    inner = *it;
  }
  putSorted(inner, "zelmor", entry);
  putSorted(*obj, key, std::move(inner));
  return writeJSONConfig(path, *obj);
}

Error ensureJSONKey(const std::string& path, const std::string& key, const json::Value& value) {
  auto obj = readJSONConfig(path);
  if (!obj) return obj.error();
  if (obj->contains(key)) return {};
  putSorted(*obj, key, value);
  return writeJSONConfig(path, *obj);
}

// ---- print dialect -------------------------------------------------------------------------

std::string mcpSnippetText() {
  auto dialect = [](const char* key, json::Value entry) {
    json::Value inner = json::Value::object();
    inner["zelmor"] = std::move(entry);
    json::Value outer = json::Value::object();
    outer[key] = std::move(inner);
    return json::dumpIndent(outer);
  };

  std::string s;
  s += "`zelmor mcp` is a stdio MCP server. Configure your tool to run:\n";
  s += "\n";
  s += "  command: zelmor\n";
  s += "  args:    [\"mcp\"]\n";
  s += "\n";
  s += "In a hosted UI with no config file, that is the whole setup; on a\n";
  s += "headless machine set ZELMOR_TOKEN instead of running `zelmor login`.\n";
  s += "\n";
  s += "mcpServers dialect (Claude Code, Cursor, Grok, Antigravity, Devin, Pi):\n";
  s += dialect("mcpServers", json::encode(zelmorMCPEntry())) + "\n\n";
  s += "servers dialect (VS Code / GitHub Copilot):\n";
  s += dialect("servers", vscodeServerEntry()) + "\n\n";
  s += "mcp dialect (OpenCode):\n";
  s += dialect("mcp", openCodeServerEntry()) + "\n\n";
  s += "TOML dialect (Codex CLI, in .codex/config.toml):\n";
  s += kCodexTOMLBlock;
  return s;
}

}  // namespace zelmor::agent
