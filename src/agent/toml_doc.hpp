#pragma once
// TOML documents as this program reads them (the Codex configuration). The parser is toml11,
// header-only, which reports a refused document by throwing: parseTOML catches at this edge,
// so that a failure comes back as a value like every other error. Every source that reads
// TOML does it through this header.
#include <map>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "base/error.hpp"

namespace zelmor::agent {

using TomlValue = toml::basic_value<toml::discard_comments, std::map, std::vector>;

// The document's root table, or the parser's reason for refusing it on one line with the
// place it names: "<reason> (line L, column C)", anything unprintable escaped.
Result<TomlValue> parseTOML(std::string_view text);

// What the dotted path of bare names ("mcp_servers.zelmor") names inside nested tables, or
// nullptr. A name holding a dot written as one quoted key is not a path of two.
const TomlValue* tomlAtPath(const TomlValue& doc, std::string_view dotted);

// Whether a table was written inline ("{ … }"), which a [header] cannot extend.
bool tomlIsInlineTable(const TomlValue& v);

}  // namespace zelmor::agent
