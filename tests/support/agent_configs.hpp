#pragma once
// The agent configuration texts `zelmor setup agent` writes, spelled out byte for byte apart
// from the program, and the members they are made of: the writers' tests and the command's
// end-to-end tests check against this one copy. Header-only.
#include <string>

namespace zelmor::testsupport {

// The zelmor member of an "mcpServers" map, indented as the map holds it. No line end: a
// comma or the map's end follows.
inline const std::string kMcpServersEntry =
    "    \"zelmor\": {\n"
    "      \"command\": \"zelmor\",\n"
    "      \"args\": [\n"
    "        \"mcp\"\n"
    "      ]\n"
    "    }";

// A new file of the mcpServers dialect (.mcp.json, .cursor/mcp.json and the others like them).
inline const std::string kMcpServersFile = "{\n  \"mcpServers\": {\n" + kMcpServersEntry + "\n  }\n}\n";

// The "mcp" member of an OpenCode file that holds only zelmor. No line end, as above.
inline const std::string kOpenCodeMember =
    "  \"mcp\": {\n"
    "    \"zelmor\": {\n"
    "      \"command\": [\n"
    "        \"zelmor\",\n"
    "        \"mcp\"\n"
    "      ],\n"
    "      \"enabled\": true,\n"
    "      \"type\": \"local\"\n"
    "    }\n"
    "  }";

// A new .vscode/mcp.json.
inline const std::string kVSCodeFile =
    "{\n"
    "  \"servers\": {\n"
    "    \"zelmor\": {\n"
    "      \"args\": [\n"
    "        \"mcp\"\n"
    "      ],\n"
    "      \"command\": \"zelmor\",\n"
    "      \"type\": \"stdio\"\n"
    "    }\n"
    "  }\n"
    "}\n";

// The table a Codex configuration gains, and the whole of a new one.
inline const std::string kCodexBlock = "[mcp_servers.zelmor]\ncommand = \"zelmor\"\nargs = [\"mcp\"]\n";

}  // namespace zelmor::testsupport
