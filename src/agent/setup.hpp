#pragma once
// The writers behind `zelmor setup agent`: they wire `zelmor mcp` into the configuration
// files that coding agents read from a project directory.
//
// Four dialects exist. Three are JSON files that may already hold the user's own settings:
// they are read as generic objects, the "zelmor" entry is merged under the dialect's key and
// the whole file is written back (keys sorted, two-space indentation, numbers as written). A
// file that exists but is not a JSON object, or whose server map is not an object, is never
// overwritten, nor is one nested deeper than 100 levels, nor one whose rewrite would exceed
// what the reader takes (1 MiB). The fourth is Codex's TOML file: it is parsed and added to
// as text, so the user's comments and layout stay: the table is appended when the file has
// none (or only names it on the way to its sub-tables), and a table the file already has gets
// the command or arguments it lacks where TOML lets them be added.
//
// A configuration counts as wired only when the agent would start `zelmor mcp` from it:
// wireTarget reads every file again after its writer ran, whatever the dialect.
//
// The files are the user's: a new one gets 0644 and a new directory 0755, less the umask; an
// existing one keeps its mode, owner, group and hard links.
//
// Nothing here prints; the command line reports what was written.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::agent {

// A dialect writer: merges or appends the server entry into the file at `path`.
using ConfigWriter = Error (*)(const std::string& path);

// How a configuration file names its servers: where the "zelmor" entry stands and how it
// spells the command the agent starts.
enum class Dialect {
  kMcpServers,  // "mcpServers" → "zelmor" → {"command": "zelmor", "args": ["mcp"]}
  kServers,     // "servers" → "zelmor" → {"command": "zelmor", "args": ["mcp"], …}
  kMcp,         // "mcp" → "zelmor" → {"command": ["zelmor", "mcp"], …}
  kToml,        // mcp_servers.zelmor with command = "zelmor", args = ["mcp"]
};

// One agent the command can configure.
struct agentTarget {
  std::string name;   // the --agent value that selects it, lower-case
  std::string label;  // display name in the success line
  std::string path;   // configuration file, relative to the working directory
  ConfigWriter write = nullptr;
  Dialect dialect = Dialect::kMcpServers;
  std::string note;  // printed under the success line when this agent is chosen by name
};

// The nine agents, in the order "all" writes them.
const std::vector<agentTarget>& agentTargets();
// The nine names sorted by bytes, then "print". ("all" is accepted but not listed.)
std::vector<std::string> agentNames();
// agentNames() joined with ", ".
std::string agentNamesText();
// The first target named exactly `name`, or nullptr.
const agentTarget* findAgentTarget(std::string_view name);

// One configuration file and the agents that read it, in table order.
struct TargetGroup {
  std::string path;
  std::vector<const agentTarget*> targets;
};
// The targets grouped by path, each path in the order of its first appearance.
std::vector<TargetGroup> targetGroups();

// What an agent starts for a server: the program and its arguments.
struct ServerCommand {
  std::string command;
  std::vector<std::string> args;
  bool operator==(const ServerCommand&) const = default;
};
// `zelmor mcp`, what every configuration written here must start.
ServerCommand zelmorServerCommand();
// What the "zelmor" entry of a configuration in `dialect` starts, read from the file's text;
// fails with why it starts nothing: the text does not parse, there is no entry, or its
// command or arguments are not text. Absent arguments read as none.
Result<ServerCommand> serverCommandIn(Dialect dialect, std::string_view text);

// The one door through which a configuration is written: runs the target's writer on its
// path, then reads the file again, and succeeds only when the agent would start `zelmor mcp`
// from it ("<path> was written, but …" otherwise).
Error wireTarget(const agentTarget& target);

// The entry of the "mcpServers" dialect.
struct mcpServerEntry {
  std::string Command;
  std::vector<std::string> Args;
  static constexpr auto fields() {
    using S = mcpServerEntry;
    return std::tuple{json::field("command", &S::Command), json::field("args", &S::Args)};
  }
};
mcpServerEntry zelmorMCPEntry();

// The entries of the other two JSON dialects (generic objects, keys sorted).
json::Value vscodeServerEntry();    // {"args": ["mcp"], "command": "zelmor", "type": "stdio"}
json::Value openCodeServerEntry();  // {"command": ["zelmor", "mcp"], "enabled": true, "type": "local"}

// The JSON Schema address OpenCode publishes for "opencode.json".
inline constexpr std::string_view kOpenCodeSchemaURL = "https://opencode.ai/config.json";

// ---- dialect writers -------------------------------------------------------------------

Error upsertMCPServers(const std::string& path);     // "mcpServers" → "zelmor"
Error writeVSCodeConfig(const std::string& path);    // "servers" → "zelmor"
Error writeOpenCodeConfig(const std::string& path);  // "mcp" → "zelmor", then "$schema" if absent
Error writeCodexTOML(const std::string& path);       // appends or completes [mcp_servers.zelmor]

// ---- JSON configuration files ----------------------------------------------------------

// Sets object[key]["zelmor"] = entry. A `key` member that holds null counts as absent; one
// that holds anything else but an object (the user's servers in a form this cannot merge into)
// fails with "<path> already exists and its "<key>" is an array, not a JSON object; refusing
// to replace it", and nothing is written.
Error upsertJSONConfig(const std::string& path, const std::string& key, const json::Value& entry);
// Sets object[key] = value only when the key is absent; an existing value is never touched.
Error ensureJSONKey(const std::string& path, const std::string& key, const json::Value& value);
// The file as a generic object with sorted keys, every number kept as the text it was
// written with. A missing file, a blank one or one holding only `null` reads as an empty
// object; one nested deeper than 100 levels fails with "<path> already exists and nests
// deeper than 100 levels; refusing to rewrite it"; anything else that is not a JSON object
// fails with "<path> already exists and isn't valid JSON: <reason>".
Result<json::Value> readJSONConfig(const std::string& path);
// Two-space indented, one final line feed, mode 0644 less the umask for a new file (an
// existing one keeps its mode, owner, group and links); missing directories are created with
// mode 0755 less the umask. A text larger than readJSONConfig takes (1 MiB) is not written:
// "<path> would be larger than 1 MiB once rewritten; nothing was written".
Error writeJSONConfig(const std::string& path, const json::Value& object);

// ---- TOML ------------------------------------------------------------------------------

// The block appended to ".codex/config.toml" that has no zelmor server. One that has a
// server without a command or arguments gets the missing line where TOML allows it: after its
// table's header, or beside the dotted keys that made it ("zelmor.command = …"). A server whose
// command or arguments differ, or that stands in an inline table (closed to additions), is
// refused with the file left as it was.
inline constexpr std::string_view kCodexTOMLBlock = "[mcp_servers.zelmor]\ncommand = \"zelmor\"\nargs = [\"mcp\"]\n";

// ---- print dialect ---------------------------------------------------------------------

// What `setup agent --agent print` shows: the server command and each dialect's snippet.
std::string mcpSnippetText();

}  // namespace zelmor::agent
