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

// No agent configuration nests more than a few dozen levels: JSON ones are held to the same
// limit as TOML ones.
constexpr int kMaxJSONDepth = kTomlMaxDepth;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

bool isTomlString(const TomlValue* v, std::string_view want) {
  return v && v->kind == TomlValue::Kind::kString && v->text == want;
}

// A list of strings, as a command's arguments are given.
Result<std::vector<std::string>> tomlStrings(const TomlValue& v, std::string_view key) {
  if (v.kind != TomlValue::Kind::kArray)
    return Error(text::format("its \"%s\" is %s, not an array", key, tomlKindPhrase(v)));
  std::vector<std::string> out;
  for (const auto& e : v.array) {
    if (e->kind != TomlValue::Kind::kString) return Error(text::format("its \"%s\" holds %s", key, tomlKindPhrase(*e)));
    out.push_back(e->text);
  }
  return out;
}

Result<std::vector<std::string>> jsonStrings(const json::Value& v, std::string_view key) {
  if (!v.is_array()) return Error(text::format("its \"%s\" is %s, not an array", key, jsonKindPhrase(v)));
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return Error(text::format("its \"%s\" holds %s", key, jsonKindPhrase(e)));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<ServerCommand> tomlServerCommand(std::string_view text) {
  auto doc = parseTOML(text);
  if (!doc) return Error(text::format("it isn't valid TOML: %s", doc.error().message()));
  const TomlValue* zelmor = tomlAtPath(*doc, kCodexTable);
  if (!zelmor) return Error("it has no [mcp_servers.zelmor] table");
  if (!zelmor->isTable()) return Error(text::format("its mcp_servers.zelmor is %s", tomlKindPhrase(*zelmor)));
  ServerCommand out;
  const TomlValue* command = zelmor->find("command");
  if (!command) return Error("its zelmor server has no command");
  if (command->kind != TomlValue::Kind::kString)
    return Error(text::format("its \"command\" is %s, not a string", tomlKindPhrase(*command)));
  out.command = command->text;
  if (const TomlValue* args = zelmor->find("args")) {
    auto list = tomlStrings(*args, "args");
    if (!list) return list.error();
    out.args = std::move(*list);
  }
  return out;
}

Result<ServerCommand> jsonServerCommand(Dialect dialect, std::string_view text) {
  if (json::nestedDeeperThan(text, kMaxJSONDepth))
    return Error(text::format("it nests deeper than %d levels", kMaxJSONDepth));
  auto doc = json::parseGeneric(text, json::Numbers::kAsWritten);
  if (!doc) return Error(text::format("it isn't valid JSON: %s", doc.error().message()));
  const char* key = dialect == Dialect::kServers ? "servers" : dialect == Dialect::kMcp ? "mcp" : "mcpServers";
  const json::Value* entry = nullptr;
  if (doc->is_object())
    if (auto servers = doc->find(key); servers != doc->end() && servers->is_object())
      if (auto it = servers->find("zelmor"); it != servers->end()) entry = &*it;
  if (!entry || !entry->is_object()) return Error(text::format("it has no \"zelmor\" object under \"%s\"", key));
  auto command = entry->find("command");
  if (command == entry->end()) return Error("its zelmor server has no command");
  ServerCommand out;
  if (dialect == Dialect::kMcp) {
    // This dialect spells the program and its arguments as one list.
    auto list = jsonStrings(*command, "command");
    if (!list) return list.error();
    if (list->empty()) return Error("its zelmor server's command is empty");
    out.command = list->front();
    out.args.assign(list->begin() + 1, list->end());
    return out;
  }
  if (!command->is_string())
    return Error(text::format("its \"command\" is %s, not a string", jsonKindPhrase(*command)));
  out.command = command->get<std::string>();
  if (auto args = entry->find("args"); args != entry->end()) {
    auto list = jsonStrings(*args, "args");
    if (!list) return list.error();
    out.args = std::move(*list);
  }
  return out;
}

// The command line as a person would type it, quoted so that no part of it can drive a
// terminal.
std::string commandLine(const ServerCommand& c) {
  std::vector<std::string> words{c.command};
  words.insert(words.end(), c.args.begin(), c.args.end());
  return text::format("%q", text::join(words, " "));
}

// The file with the lines the zelmor server lacks added where TOML allows it, or the file as
// it is when the server already starts `zelmor mcp`. A command or arguments of the user's own
// are never replaced, and an inline table is closed to any addition.
Result<std::string> completeCodexServer(const std::string& path, const std::string& content, const TomlValue& servers,
                                        const TomlValue& zelmor) {
  if (!zelmor.isTable())
    return Error(
        text::format("%s already exists and its \"mcp_servers.zelmor\" is %s, not a table; replace it by "
                     "hand with a [mcp_servers.zelmor] table",
                     path, tomlKindPhrase(zelmor)));
  const TomlValue* command = zelmor.find("command");
  const TomlValue* args = zelmor.find("args");
  if (command && !isTomlString(command, "zelmor"))
    return Error(text::format(
        "%s already sets the zelmor server's command to something other than \"zelmor\"; change it by hand", path));
  if (args &&
      !(args->kind == TomlValue::Kind::kArray && args->array.size() == 1 && isTomlString(args->array[0].get(), "mcp")))
    return Error(text::format(
        "%s already sets the zelmor server's args to something other than [\"mcp\"]; change them by hand", path));
  if (command && args) return content;
  if (servers.isInlineTable() || zelmor.isInlineTable())
    return Error(
        text::format("%s already defines the zelmor server in an inline table, which TOML closes to "
                     "additions; add command = \"zelmor\" and args = [\"mcp\"] to it by hand",
                     path));
  // A table made by a header takes keys on the lines after it; one made by dotted keys takes
  // more dotted keys in the same section, so ours go just before the first of them, spelled
  // with the same key and indented alike.
  std::string prefix, indent;
  size_t at = 0;
  std::string out = content;
  if (zelmor.origin == TomlValue::Origin::kDotted) {
    const size_t newline = content.rfind('\n', zelmor.offset);
    at = newline == std::string::npos ? 0 : newline + 1;
    if (at == 0 && content.starts_with(kByteOrderMark)) at = kByteOrderMark.size();
    indent = content.substr(at, zelmor.offset - at);
    prefix = content.substr(zelmor.offset, zelmor.keyEnd - zelmor.offset) + ".";
  } else {
    const size_t newline = content.find('\n', zelmor.offset);
    if (newline == std::string::npos) {
      out += '\n';
      at = out.size();
    } else {
      at = newline + 1;
    }
  }
  std::string lines;
  if (!command) lines += indent + prefix + "command = \"zelmor\"\n";
  if (!args) lines += indent + prefix + "args = [\"mcp\"]\n";
  out.insert(at, lines);
  return out;
}

}  // namespace

// ---- the agent table -----------------------------------------------------------------------

const std::vector<agentTarget>& agentTargets() {
  static const std::vector<agentTarget> table = {
      {"claude-code", "Claude Code", ".mcp.json", upsertMCPServers, Dialect::kMcpServers, ""},
      {"cursor", "Cursor", ".cursor/mcp.json", upsertMCPServers, Dialect::kMcpServers, ""},
      {"codex", "Codex CLI", ".codex/config.toml", writeCodexTOML, Dialect::kToml, ""},
      {"antigravity", "Gemini Antigravity", ".agents/mcp_config.json", upsertMCPServers, Dialect::kMcpServers, ""},
      {"opencode", "OpenCode", "opencode.json", writeOpenCodeConfig, Dialect::kMcp, ""},
      {"copilot", "GitHub Copilot (VS Code)", ".vscode/mcp.json", writeVSCodeConfig, Dialect::kServers, ""},
      {"devin", "Devin", ".devin/mcp_config.json", upsertMCPServers, Dialect::kMcpServers, ""},
      {"pi", "Pi", ".pi/mcp.json", upsertMCPServers, Dialect::kMcpServers, ""},
      {"grok", "Grok", ".mcp.json", upsertMCPServers, Dialect::kMcpServers,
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

ServerCommand zelmorServerCommand() { return ServerCommand{"zelmor", {"mcp"}}; }

Result<ServerCommand> serverCommandIn(Dialect dialect, std::string_view text) {
  if (dialect == Dialect::kToml) return tomlServerCommand(text);
  return jsonServerCommand(dialect, text);
}

Error wireTarget(const agentTarget& target) {
  if (Error e = target.write(target.path)) return e;
  auto data = readProjectFile(target.path);
  if (!data)
    return data.error().wrapf(
        text::format("%s was written, but reading it again failed: %s", target.path, data.error().message()));
  auto started = serverCommandIn(target.dialect, *data);
  if (!started)
    return Error(text::format("%s was written, but an agent would not start the zelmor server from it: %s", target.path,
                              started.error().message()));
  if (*started != zelmorServerCommand())
    return Error(text::format("%s was written, but an agent would start %s from it, not \"zelmor mcp\"", target.path,
                              commandLine(*started)));
  return {};
}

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
  // A header can add to a table, but not to an inline table or to a value of another kind.
  const TomlValue* servers = tomlAtPath(*doc, "mcp_servers");
  if (servers && !servers->isTable())
    return Error(text::format(
        "%s already exists and its \"mcp_servers\" is %s, which a [mcp_servers.zelmor] table cannot extend; add "
        "the zelmor server to it by hand",
        path, tomlKindPhrase(*servers)));
  const TomlValue* zelmor = servers ? servers->find("zelmor") : nullptr;
  std::string updated;
  std::string_view change;
  // One only named on the way to its own sub-tables ("[mcp_servers.zelmor.env]") is not
  // defined yet, and its header may still be appended.
  if (!zelmor || (zelmor->isTable() && zelmor->origin == TomlValue::Origin::kImplicit)) {
    if (servers && servers->isInlineTable())
      return Error(text::format(
          "%s already exists and its \"mcp_servers\" is %s, which a [mcp_servers.zelmor] table cannot extend; add "
          "the zelmor server to it by hand",
          path, tomlKindPhrase(*servers)));
    updated = content;
    if (!updated.empty() && updated.back() != '\n') updated += '\n';
    if (!updated.empty()) updated += '\n';
    updated += kCodexTOMLBlock;
    change = "adding [mcp_servers.zelmor]";
  } else {
    auto completed = completeCodexServer(path, content, *servers, *zelmor);
    if (!completed) return completed.error();
    if (*completed == content) return {};
    updated = std::move(*completed);
    change = "completing [mcp_servers.zelmor]";
  }
  // What is written must read back with the server, whatever else the file holds.
  if (auto after = parseTOML(updated); !after)
    return Error(text::format("%s: %s would leave it invalid: %s", path, change, after.error().message()));
  if (auto started = tomlServerCommand(updated); !started || *started != zelmorServerCommand())
    return Error(text::format("%s: %s would not define the server", path, change));
  return writeConfigFile(path, updated);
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
