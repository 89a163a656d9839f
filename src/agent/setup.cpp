#include "agent/setup.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/text.hpp"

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
  json::Value out = json::Value::object();
  bool placed = false;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!placed && key < it.key()) {
      out[key] = std::move(value);  // NOLINT(bugprone-use-after-move): `placed` ends the moves
      placed = true;
    }
    out[it.key()] = std::move(it.value());
  }
  if (!placed) out[key] = std::move(value);
  obj = std::move(out);
}

// The project is the working directory. Reads and writes go through the checks that keep
// a link planted in it from redirecting them outside.
constexpr const char* kProjectRoot = ".";

Result<std::string> readProjectFile(const std::string& path) { return fs::readFileBeneath(kProjectRoot, path); }

Error writeConfigFile(const std::string& path, std::string_view data) {
  fs::WriteOptions opts;
  opts.mode = kFileMode;
  opts.keepMode = true;
  return fs::writeFileBeneath(kProjectRoot, path, data, opts, kDirMode);
}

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
  // Appending a second table of the same name would make the file invalid TOML, so an
  // existing one wins whatever it holds.
  if (tomlHasTable(content, "mcp_servers.zelmor")) return {};
  if (!content.empty() && content.back() != '\n') content += '\n';
  if (!content.empty()) content += '\n';
  content += kCodexTOMLBlock;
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
  auto v = json::parseGeneric(*data);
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
  return writeConfigFile(path, *encoded + "\n");
}

Error upsertJSONConfig(const std::string& path, const std::string& key, const json::Value& entry) {
  auto obj = readJSONConfig(path);
  if (!obj) return obj.error();
  json::Value inner = json::Value::object();
  if (auto it = obj->find(key); it != obj->end() && it->is_object()) inner = *it;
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

// ---- TOML ----------------------------------------------------------------------------------

bool tomlHasTable(std::string_view text, std::string_view name) {
  const std::string header = "[" + std::string(name) + "]";
  for (const auto& line : text::split(text, "\n"))
    if (text::trimSpace(line) == header) return true;
  return false;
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
