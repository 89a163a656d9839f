#include "agent/toml_doc.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>

#include "base/text.hpp"

namespace zelmor::agent {

namespace {

// The text with anything unprintable escaped: the file may come from a cloned tree, and the
// message ends up on a terminal.
std::string printable(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const text::Rune r = text::decodeRune(s.substr(i));
    char esc[16];
    if (!r.valid) {
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += esc;
    } else if (!text::isPrint(r.rune)) {
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(r.rune));
      out += esc;
    } else {
      out.append(s, i, r.width);
    }
    i += r.width;
  }
  return out;
}

// toml11 describes a refused document over several lines: "[error] <function>: <reason>",
// then the lines concerned, each " N | <text>" followed by "   | <marks>" under the part it
// means ("^---" or "~~~~"). One line is kept: the reason, without the function's name, and
// the last place marked (for a key defined twice, the second definition).
std::string describe(const std::string& what) {
  std::istringstream in(what);
  std::string line, reason;
  std::getline(in, reason);
  if (text::hasPrefix(reason, "[error] ")) reason.erase(0, 8);
  // "toml::parse_key_value_pair: …", "parse_ml_basic_string: …": the function, not the reason.
  if (size_t colon = reason.find(": "); colon != std::string::npos) {
    const std::string_view head = std::string_view(reason).substr(0, colon);
    bool name = !head.empty();
    for (char c : head) name = name && (c == '_' || c == ':' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    if (name) reason.erase(0, colon + 2);
  }
  long lineNo = 0, pendingLine = 0;
  size_t column = 0;
  while (std::getline(in, line)) {
    const size_t bar = line.find(" | ");
    if (bar == std::string::npos) continue;
    const std::string num = text::trimSpace(std::string_view(line).substr(0, bar));
    if (!num.empty()) {
      pendingLine = std::strtol(num.c_str(), nullptr, 10);
      continue;
    }
    const size_t mark = line.find_first_of("^~", bar + 3);
    if (pendingLine > 0 && mark != std::string::npos) {
      lineNo = pendingLine;
      column = mark - (bar + 3) + 1;
    }
  }
  reason = text::trimSpace(reason);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  reason = printable(reason);
  if (lineNo == 0) return reason;
  return text::format("%s (line %d, column %d)", reason, static_cast<int>(lineNo), static_cast<int>(column));
}

}  // namespace

Result<TomlValue> parseTOML(std::string_view text) {
  try {
    std::istringstream in{std::string(text)};
    return toml::parse<toml::discard_comments, std::map, std::vector>(in, "config.toml");
  } catch (const std::exception& e) {
    return Error(describe(e.what()));
  } catch (...) {
    return Error("unreadable TOML");
  }
}

const TomlValue* tomlAtPath(const TomlValue& doc, std::string_view dotted) {
  const TomlValue* at = &doc;
  for (const std::string& name : text::split(dotted, ".")) {
    if (!at->is_table()) return nullptr;
    const auto& table = at->as_table(std::nothrow);
    auto it = table.find(name);
    if (it == table.end()) return nullptr;
    at = &it->second;
  }
  return at;
}

bool tomlIsInlineTable(const TomlValue& v) {
  if (!v.is_table()) return false;
  const toml::source_location where = v.location();
  const std::string& line = where.line_str();
  return where.column() >= 1 && where.column() <= line.size() && line[where.column() - 1] == '{';
}

}  // namespace zelmor::agent
