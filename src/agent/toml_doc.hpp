#pragma once
// TOML documents as this program reads them (the Codex configuration): a small reader of
// TOML 1.0 that checks the whole grammar and the rules on defining tables, and keeps what
// the setup writer asks of a document — which tables exist, how each came to be, and the
// kind of every value. The files come from cloned trees, so the reader is bounded: the text
// must be UTF-8, nesting stops at kTomlMaxDepth levels, integers must fit 64 bits, and the
// time is linear in the size of the text. Every source that reads TOML does it through here.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zelmor::agent {

// Tables and arrays nested deeper than this are refused; a header or dotted key of more
// parts than this counts as that deep too.
inline constexpr int kTomlMaxDepth = 100;

struct TomlValue {
  enum class Kind { kTable, kArray, kString, kInteger, kFloat, kBoolean, kDateTime };
  // How a table came to be. An implicit one was only named on the way to a deeper header
  // ("[a.b]" makes "a"), and a header of its own may still define it later; the others are
  // defined once and for all.
  enum class Origin { kImplicit, kHeader, kDotted, kInline };

  Kind kind = Kind::kTable;
  Origin origin = Origin::kImplicit;  // tables only
  bool tableArray = false;            // arrays only: made by "[[…]]" headers
  int depth = 0;                      // the root table is 0
  // Tables made by a header or a dotted key: the byte where that header or key-value line
  // begins, so that a writer can add to the table where TOML lets it.
  size_t offset = 0;
  // Tables made by a dotted key: where the key's parts up to this table end. The text from
  // `offset` to here ("zelmor", "mcp_servers . 'zelmor'") names the table again from the
  // same section.
  size_t keyEnd = 0;
  std::string text;     // a string decoded; the literal of any other scalar
  int64_t integer = 0;  // integers only
  std::map<std::string, std::unique_ptr<TomlValue>, std::less<>> table;
  std::vector<std::unique_ptr<TomlValue>> array;

  bool isTable() const { return kind == Kind::kTable; }
  bool isInlineTable() const { return isTable() && origin == Origin::kInline; }
  // The member named `key` of a table, or nullptr.
  const TomlValue* find(std::string_view key) const;
};

// The document's root table, or why it was refused on one line with the place it names:
// "<reason> (line L, column C)", the column counted in characters, anything unprintable
// escaped.
Result<TomlValue> parseTOML(std::string_view text);

// What the dotted path of bare names ("mcp_servers.zelmor") names inside nested tables, or
// nullptr. A name holding a dot written as one quoted key is not a path of two.
const TomlValue* tomlAtPath(const TomlValue& doc, std::string_view dotted);

}  // namespace zelmor::agent
