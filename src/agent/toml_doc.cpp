/*
 * Parses TOML text into a tree of TomlValue nodes and reports the first fault with its line and
 * column. parseTOML builds a Reader, whose run() first checks that the whole text is valid UTF-8
 * and then walks it once. document() goes line by line: header() points section_ at the table a
 * "[…]" or "[[…]]" names, keyValue() inserts into that table, and value() hands off to the string,
 * array, inline table, number and date readers. Every step returns false after fail() records an
 * offset and a message, which run() turns into an Error. Each node's origin decides whether a
 * later header or dotted key may reopen it, and its depth is held to kTomlMaxDepth; find and
 * tomlAtPath look up the finished tree.
 */
#include "agent/toml_doc.hpp"

#include <cstdio>
#include <limits>
#include <utility>

#include "base/text.hpp"
#include "base/utf8.hpp"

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

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isOctal(int c) { return c >= '0' && c <= '7'; }
bool isBinary(int c) { return c == '0' || c == '1'; }
bool isBare(int c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; }
// Callers pass only characters isHex, isOctal or isBinary accepted, so the same function serves
// bases 16, 8 and 2.
int hexValue(int c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Control characters other than tab, which no string or comment may hold as they are.
bool isControl(int c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; }

struct KeyPart {
  std::string name;
  size_t at;       // where it starts, for the message that names it
  size_t end = 0;  // just past it
};

// Joins the first n names with dots, with n clamped to the number of parts, then escapes and
// quotes them; for parts a, b, c and n = 2 the result is "a.b" in quotes.
std::string dotted(const std::vector<KeyPart>& parts, size_t n) {
  std::string out;
  for (size_t k = 0; k < n && k < parts.size(); ++k) {
    if (k > 0) out += '.';
    out += parts[k].name;
  }
  std::string quoted(1, '"');
  quoted += printable(out);
  quoted += '"';
  return quoted;
}

// One pass over the text: every function consumes what it recognises and reports the first
// fault with the byte offset it concerns. Nothing recurses deeper than kTomlMaxDepth.
class Reader {
 public:
  // Keeps only a view, so the text must outlive the Reader.
  explicit Reader(std::string_view s) : s_(s) {}

  // run() moves root_ out, so it serves a single call; parseTOML makes a fresh Reader each time.
  Result<TomlValue> run() {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    // The check starts at byte 0, so a byte-order mark is checked too, and offsets in messages
    // count it. Once this passes, later steps can copy bytes of 0x80 and above without decoding
    // them.
    for (size_t k = 0; k < s_.size();) {
      const text::Rune r = text::decodeRune(s_.substr(k));
      if (!r.valid) return failure(k, "invalid UTF-8");
      k += r.width;
    }
    if (!document()) return failure(at_, why_);
    return std::move(root_);
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  // Nodes are held by unique_ptr, so section_ and the raw pointers taken while walking stay valid
  // as the maps grow.
  TomlValue root_;
  TomlValue* section_ = &root_;  // the table the current section's keys go into
  size_t at_ = 0;
  std::string why_;

  Error failure(size_t at, const std::string& why) const {
    long line = 1;
    size_t lineStart = 0;
    for (size_t k = 0; k < at && k < s_.size(); ++k)
      if (s_[k] == '\n') {
        ++line;
        lineStart = k + 1;
      }
    const size_t column = text::runeCount(s_.substr(lineStart, at - lineStart)) + 1;
    return Error(text::format("%s (line %d, column %d)", why, static_cast<int>(line), static_cast<int>(column)));
  }

  // Always returns false, so a caller can write `return fail(...)`.
  bool fail(size_t at, std::string why) {
    at_ = at;
    why_ = std::move(why);
    return false;
  }

  bool eof() const { return i_ >= s_.size(); }
  // The byte k places ahead as 0–255, or -1 past the end.
  int at(size_t k = 0) const { return i_ + k < s_.size() ? static_cast<unsigned char>(s_[i_ + k]) : -1; }
  // A lone '\r' is not a line break, so it falls to the control-character checks.
  bool atNewline() const { return at() == '\n' || (at() == '\r' && at(1) == '\n'); }
  // Only valid where atNewline() holds; CRLF is stepped over as two bytes.
  void skipNewline() { i_ += at() == '\r' ? 2 : 1; }
  void skipBlanks() {
    while (at() == ' ' || at() == '\t') ++i_;
  }

  // Entered on '#'. It stops before the line break so the caller consumes it; tab is allowed
  // because isControl excludes it.
  bool comment() {
    ++i_;  // '#'
    while (!eof() && !atNewline()) {
      if (isControl(at())) return fail(i_, "control character in a comment");
      ++i_;
    }
    return true;
  }

  // Blanks and a comment, then a line break or the end of the text.
  bool endOfLine() {
    // After a header or key/value pair this refuses anything else on the line, so "a = 1 b = 2"
    // fails at "b".
    skipBlanks();
    if (at() == '#' && !comment()) return false;
    if (eof()) return true;
    if (!atNewline()) return fail(i_, "expected the end of the line");
    skipNewline();
    return true;
  }

  // Blanks, comments and line breaks, as arrays allow between their values.
  bool skipSpace() {
    // Only array() uses this, which is why arrays may span lines; inline tables use skipBlanks and
    // must stay on one line.
    for (;;) {
      skipBlanks();
      if (at() == '#') {
        if (!comment()) return false;
      } else if (atNewline()) {
        skipNewline();
      } else {
        return true;
      }
    }
  }

  bool document() {
    while (!eof()) {
      skipBlanks();
      if (eof()) break;
      if (atNewline()) {
        skipNewline();
        continue;
      }
      if (at() == '#') {
        if (!comment()) return false;
        continue;
      }
      if (at() == '[') {
        if (!header()) return false;
      } else if (!keyValue(*section_)) {
        return false;
      }
      if (!endOfLine()) return false;
    }
    return true;
  }

  // ---- keys ---------------------------------------------------------------------------

  bool key(std::vector<KeyPart>& parts) {
    for (;;) {
      skipBlanks();
      // `at` is taken after the blanks, so messages point at the key itself.
      KeyPart part{"", i_};
      if (at() == '"') {
        if (at(1) == '"' && at(2) == '"') return fail(i_, "a key cannot be a multi-line string");
        if (!basicString(part.name)) return false;
      } else if (at() == '\'') {
        if (at(1) == '\'' && at(2) == '\'') return fail(i_, "a key cannot be a multi-line string");
        if (!literalString(part.name)) return false;
      } else if (isBare(at())) {
        const size_t start = i_;
        while (isBare(at())) ++i_;
        part.name.assign(s_.substr(start, i_ - start));
      } else {
        return fail(i_, "expected a key");
      }
      part.end = i_;
      parts.push_back(std::move(part));
      // A key with more parts than kTomlMaxDepth is refused here, before any table is made for it.
      if (parts.size() > static_cast<size_t>(kTomlMaxDepth))
        return fail(parts.back().at, text::format("nested deeper than %d levels", kTomlMaxDepth));
      skipBlanks();
      if (at() != '.') return true;
      ++i_;
    }
  }

  static std::unique_ptr<TomlValue> newTable(const TomlValue& parent, TomlValue::Origin origin) {
    auto t = std::make_unique<TomlValue>();
    t->origin = origin;
    t->depth = parent.depth + 1;
    return t;
  }

  // Returns true after recording the fault, so callers write `if (tooDeep(...)) return false`; a
  // child of a node already at kTomlMaxDepth is refused.
  bool tooDeep(const TomlValue& parent, size_t where) {
    if (parent.depth + 1 <= kTomlMaxDepth) return false;
    return !fail(where, text::format("nested deeper than %d levels", kTomlMaxDepth));
  }

  // "[a.b]" or "[[a.b]]": the tables on the way are made or entered, the last one defined.
  bool header() {
    // The offset of the opening bracket is both the position for "already defined" messages and
    // the offset stored on the table.
    const size_t start = i_;
    const bool array = at(1) == '[';
    i_ += array ? 2 : 1;
    std::vector<KeyPart> parts;
    if (!key(parts)) return false;
    if (at() != ']' || (array && at(1) != ']')) return fail(i_, array ? "expected \"]]\"" : "expected \"]\"");
    i_ += array ? 2 : 1;
    TomlValue* t = &root_;
    // Every part but the last is walked, and missing ones are made as implicit tables.
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      auto it = t->table.find(parts[k].name);
      if (it == t->table.end()) {
        if (tooDeep(*t, parts[k].at)) return false;
        it = t->table.emplace(parts[k].name, newTable(*t, TomlValue::Origin::kImplicit)).first;
      }
      TomlValue* next = it->second.get();
      // Through an array of tables the header enters its latest element, so "[[fruit]]" then
      // "[fruit.info]" adds to the last fruit.
      if (next->kind == TomlValue::Kind::kArray && next->tableArray) next = next->array.back().get();
      if (!next->isTable()) return fail(parts[k].at, dotted(parts, k + 1) + " is not a table");
      // Inline tables are complete once written; a header may not add to them.
      if (next->isInlineTable())
        return fail(parts[k].at, dotted(parts, k + 1) + " is an inline table, which is closed");
      t = next;
    }
    const KeyPart& last = parts.back();
    auto it = t->table.find(last.name);
    if (array) {
      // The first "[[a]]" makes the array; each later one appends a fresh table to it.
      if (it == t->table.end()) {
        if (tooDeep(*t, last.at)) return false;
        auto a = std::make_unique<TomlValue>();
        a->kind = TomlValue::Kind::kArray;
        a->tableArray = true;
        a->depth = t->depth + 1;
        it = t->table.emplace(last.name, std::move(a)).first;
      }
      TomlValue& a = *it->second;
      if (a.kind != TomlValue::Kind::kArray || !a.tableArray)
        return fail(start,
                    dotted(parts, parts.size()) + " is already defined as something other than an array of tables");
      // The new element sits one level below the array, so its depth is checked separately.
      if (tooDeep(a, last.at)) return false;
      a.array.push_back(newTable(a, TomlValue::Origin::kHeader));
      a.array.back()->offset = start;
      section_ = a.array.back().get();
      return true;
    }
    // A plain header may only take over a table that was made implicitly on the way to another.
    // Thus "[a.b]" then "[a]" succeeds, but "[a]" twice fails, and so does a header for a table
    // made by dotted keys.
    if (it == t->table.end()) {
      if (tooDeep(*t, last.at)) return false;
      it = t->table.emplace(last.name, newTable(*t, TomlValue::Origin::kHeader)).first;
    } else if (!it->second->isTable() || it->second->origin != TomlValue::Origin::kImplicit) {
      return fail(start, "table " + dotted(parts, parts.size()) + " is already defined");
    }
    // The origin becomes header, so any later header for the same name fails.
    it->second->origin = TomlValue::Origin::kHeader;
    it->second->offset = start;
    section_ = it->second.get();
    return true;
  }

  // "a.b = value" into `into`: the tables of a dotted key are made, or entered when dotted
  // keys of the same table made them.
  bool keyValue(TomlValue& into) {
    // `into` is the current section, or the inline table being read.
    std::vector<KeyPart> parts;
    if (!key(parts)) return false;
    if (at() != '=') return fail(i_, "expected \"=\" after a key");
    ++i_;
    skipBlanks();
    TomlValue* t = &into;
    // Intermediate tables made here are marked dotted and record where the whole key starts and
    // where this part ends.
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      auto it = t->table.find(parts[k].name);
      if (it == t->table.end()) {
        if (tooDeep(*t, parts[k].at)) return false;
        auto made = newTable(*t, TomlValue::Origin::kDotted);
        made->offset = parts.front().at;
        made->keyEnd = parts[k].end;
        it = t->table.emplace(parts[k].name, std::move(made)).first;
      } else if (!it->second->isTable() || it->second->origin != TomlValue::Origin::kDotted) {
        return fail(parts[k].at, dotted(parts, k + 1) + " is already defined");
      }
      t = it->second.get();
    }
    const KeyPart& last = parts.back();
    // A repeated key fails, and so does "a = 3" after "a.b = 1", since "a" already exists.
    if (t->table.contains(last.name)) return fail(last.at, dotted(parts, parts.size()) + " is already defined");
    if (tooDeep(*t, last.at)) return false;
    auto v = std::make_unique<TomlValue>();
    v->depth = t->depth + 1;
    // The value is read before insertion, so a failed value never enters the tree.
    if (!value(*v)) return false;
    t->table.emplace(last.name, std::move(v));
    return true;
  }

  // ---- values -------------------------------------------------------------------------

  bool value(TomlValue& v) {
    const int c = at();
    if (c == '"' || c == '\'') {
      v.kind = TomlValue::Kind::kString;
      // Three equal quotes open a multi-line string; otherwise the single-line reader matching the
      // quote kind is used.
      if (at(1) == c && at(2) == c) return multiLineString(v.text, c == '"');
      return c == '"' ? basicString(v.text) : literalString(v.text);
    }
    if (c == '[') return array(v);
    if (c == '{') return inlineTable(v);
    // This is a prefix match, so in "trueish" only "true" is taken and endOfLine then rejects
    // "ish".
    if (s_.substr(i_).starts_with("true") || s_.substr(i_).starts_with("false")) {
      v.kind = TomlValue::Kind::kBoolean;
      v.text = c == 't' ? "true" : "false";
      i_ += v.text.size();
      return true;
    }
    // Four digits and '-' start a date, while two digits and ':' start a local time; everything
    // else that may begin a number, including 'i' and 'n' for inf and nan, goes to number().
    if (isDigit(c) && isDigit(at(1)) && isDigit(at(2)) && isDigit(at(3)) && at(4) == '-') return dateTime(v);
    if (isDigit(c) && isDigit(at(1)) && at(2) == ':') return localTime(v);
    if (c == '+' || c == '-' || c == 'i' || c == 'n' || isDigit(c)) return number(v);
    return fail(i_, "expected a value");
  }

  // A trailing comma is accepted: in "[1, 2,]" the ',' is consumed and the next pass sees ']'.
  // Elements of different kinds may be mixed.
  bool array(TomlValue& v) {
    v.kind = TomlValue::Kind::kArray;
    ++i_;
    for (;;) {
      if (!skipSpace()) return false;
      if (at() == ']') break;
      if (tooDeep(v, i_)) return false;
      auto e = std::make_unique<TomlValue>();
      e->depth = v.depth + 1;
      if (!value(*e)) return false;
      v.array.push_back(std::move(e));
      if (!skipSpace()) return false;
      if (at() == ',') {
        ++i_;
        continue;
      }
      if (at() != ']') return fail(i_, "expected \",\" or \"]\" in an array");
      break;
    }
    ++i_;
    return true;
  }

  // A trailing comma is refused: in "{a = 1,}" the loop goes back to keyValue, whose key() fails
  // with "expected a key" at '}'.
  bool inlineTable(TomlValue& v) {
    v.kind = TomlValue::Kind::kTable;
    v.origin = TomlValue::Origin::kInline;
    ++i_;
    skipBlanks();
    if (at() == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      if (!keyValue(v)) return false;
      skipBlanks();
      if (at() == ',') {
        ++i_;
        continue;
      }
      if (at() != '}') return fail(i_, "expected \",\" or \"}\" in an inline table");
      ++i_;
      return true;
    }
  }

  // ---- strings ------------------------------------------------------------------------

  bool escape(std::string& out) {
    const size_t start = i_;
    ++i_;  // '\\'
    const int c = at();
    ++i_;
    switch (c) {
      case 'b':
        out += '\b';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'r':
        out += '\r';
        return true;
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case 'u':
      case 'U': {
        const int n = c == 'u' ? 4 : 8;
        uint32_t r = 0;
        for (int k = 0; k < n; ++k) {
          if (!isHex(at())) return fail(start, "invalid escape in a string");
          r = (r << 4) | static_cast<uint32_t>(hexValue(at()));
          ++i_;
        }
        if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) return fail(start, "escape of no Unicode character");
        text::appendRune(out, static_cast<char32_t>(r));
        return true;
      }
      default:
        return fail(start, "invalid escape in a string");
    }
  }

  // Appends to `out` without clearing it. A line break before the closing quote is reported at the
  // opening quote.
  bool basicString(std::string& out) {
    const size_t start = i_;
    ++i_;
    for (;;) {
      const int c = at();
      if (c < 0 || c == '\n' || (c == '\r' && at(1) == '\n')) return fail(start, "unterminated string");
      if (c == '"') break;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (isControl(c)) return fail(i_, "control character in a string");
      out += static_cast<char>(c);
      ++i_;
    }
    ++i_;
    return true;
  }

  // Nothing is escaped here. `start` is the first byte after the quote, so faults are reported at
  // start - 1, the quote itself.
  bool literalString(std::string& out) {
    const size_t start = ++i_;
    for (;;) {
      const int c = at();
      if (c < 0 || c == '\n' || (c == '\r' && at(1) == '\n')) return fail(start - 1, "unterminated string");
      if (c == '\'') break;
      if (isControl(c)) return fail(i_, "control character in a string");
      ++i_;
    }
    out.assign(s_.substr(start, i_ - start));
    ++i_;
    return true;
  }

  // """…""" or '''…''': a line break right after the opening quotes is not part of the text,
  // and up to two quotes may stand just before the closing ones.
  bool multiLineString(std::string& out, bool basic) {
    const size_t start = i_;
    const char quote = basic ? '"' : '\'';
    i_ += 3;
    // Here the line break right after the opening quotes is dropped.
    if (atNewline()) skipNewline();
    for (;;) {
      const int c = at();
      if (c < 0) return fail(start, "unterminated string");
      // Three quotes always close the string, and any extra quotes in the run go into the text:
      // five quotes give two quote characters and then the end. Six or more fail.
      if (c == quote && at(1) == quote && at(2) == quote) {
        size_t run = 3;
        while (at(run) == quote) ++run;
        if (run > 5) return fail(i_, "too many quotes at the end of a string");
        out.append(run - 3, quote);
        i_ += run;
        return true;
      }
      // CRLF inside the text is stored as a single '\n'.
      if (atNewline()) {
        out += '\n';
        skipNewline();
        continue;
      }
      if (basic && c == '\\') {
        // A backslash ending a line takes the line break and the blanks after it away.
        size_t k = 1;
        while (at(k) == ' ' || at(k) == '\t') ++k;
        // The lookahead skips blanks after the backslash; only if a line break follows are the
        // break, later blanks and any blank lines dropped. Otherwise the backslash is read as an
        // escape.
        if (at(k) == '\n' || (at(k) == '\r' && at(k + 1) == '\n')) {
          i_ += k;
          for (;;) {
            skipBlanks();
            if (!atNewline()) break;
            skipNewline();
          }
          continue;
        }
        if (!escape(out)) return false;
        continue;
      }
      if (isControl(c)) return fail(i_, "control character in a string");
      out += static_cast<char>(c);
      ++i_;
    }
  }

  // ---- numbers, dates and times -------------------------------------------------------

  // Digits with single underscores between them, from the current place; false when there
  // are none or an underscore stands elsewhere.
  bool digitRun(bool (*digit)(int), std::string& out) {
    // Underscores are left out of `out`: "1_000" gives "1000", while "1__0" and "1_" fail because
    // the byte after an underscore must be a digit.
    if (!digit(at())) return false;
    for (;;) {
      out += static_cast<char>(at());
      ++i_;
      if (at() == '_') {
        if (!digit(at(1))) return false;
        ++i_;
      } else if (!digit(at())) {
        return true;
      }
    }
  }

  bool number(TomlValue& v) {
    const size_t start = i_;
    // The span the message quotes, running from the sign over bare characters, dots and '+', so
    // the whole bad literal is shown.
    auto literal = [&] {
      size_t end = i_;
      while (end < s_.size() && (isBare(static_cast<unsigned char>(s_[end])) || s_[end] == '.' || s_[end] == '+'))
        ++end;
      return s_.substr(start, end - start);
    };
    const int sign = at() == '+' || at() == '-' ? at() : 0;
    if (sign) ++i_;
    // Accepts "inf" and "nan" with an optional sign, stored as a float in the text as written,
    // such as "+inf".
    for (std::string_view word : {"inf", "nan"}) {
      if (s_.substr(i_).starts_with(word)) {
        i_ += 3;
        v.kind = TomlValue::Kind::kFloat;
        v.text.assign(s_.substr(start, i_ - start));
        return true;
      }
    }
    // Prefixed integers may not carry a sign, and a bare character after the digits ("0x1g") makes
    // them invalid.
    if (!sign && at() == '0' && (at(1) == 'x' || at(1) == 'o' || at(1) == 'b')) {
      const int base = at(1) == 'x' ? 16 : (at(1) == 'o' ? 8 : 2);
      i_ += 2;
      std::string digits;
      bool (*digit)(int) = base == 16 ? isHex : (base == 8 ? isOctal : isBinary);
      if (!digitRun(digit, digits) || isBare(at())) return fail(start, "invalid integer " + printable(literal()));
      uint64_t n = 0;
      for (char d : digits) {
        const auto x = static_cast<uint64_t>(hexValue(static_cast<unsigned char>(d)));
        // The limit is the largest int64, not uint64, so "0x7FFFFFFFFFFFFFFF" fits and
        // "0x8000000000000000" fails.
        if (n > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - x) / static_cast<uint64_t>(base))
          return fail(start, "integer " + printable(literal()) + " does not fit 64 bits");
        n = n * static_cast<uint64_t>(base) + x;
      }
      v.kind = TomlValue::Kind::kInteger;
      v.integer = static_cast<int64_t>(n);
      v.text.assign(s_.substr(start, i_ - start));
      return true;
    }
    std::string digits;
    if (!digitRun(isDigit, digits)) return fail(start, "invalid number " + printable(literal()));
    // "012" fails, while "0", "-0" and "0.5" pass because their integer digits are just "0".
    if (digits.size() > 1 && digits[0] == '0') return fail(start, "leading zero in number " + printable(literal()));
    bool isFloat = false;
    // A fraction needs digits, so "1." fails; an exponent alone, as in "1e5", also makes a float.
    if (at() == '.') {
      ++i_;
      std::string frac;
      if (!digitRun(isDigit, frac)) return fail(start, "invalid float " + printable(literal()));
      isFloat = true;
    }
    if (at() == 'e' || at() == 'E') {
      ++i_;
      if (at() == '+' || at() == '-') ++i_;
      std::string exp;
      if (!digitRun(isDigit, exp)) return fail(start, "invalid float " + printable(literal()));
      isFloat = true;
    }
    // Trailing bytes such as in "1.2.3" or "12abc" make the whole literal invalid.
    if (isBare(at()) || at() == '.') return fail(start, "invalid number " + printable(literal()));
    // The text keeps the sign and underscores as written; floats are kept only as text.
    v.text.assign(s_.substr(start, i_ - start));
    if (isFloat) {
      v.kind = TomlValue::Kind::kFloat;
      return true;
    }
    // Accumulated negatively, so that the most negative integer fits too.
    int64_t n = 0;
    for (char d : digits) {
      const int x = d - '0';
      // Checks that n * 10 - x stays at or above the int64 minimum before computing it.
      // "-9223372036854775808" fits, while "9223372036854775808" also reaches the minimum and is
      // refused below when negated.
      if (n < (std::numeric_limits<int64_t>::min() + x) / 10)
        return fail(start, "integer " + printable(v.text) + " does not fit 64 bits");
      n = n * 10 - x;
    }
    if (sign != '-') {
      if (n == std::numeric_limits<int64_t>::min())
        return fail(start, "integer " + printable(v.text) + " does not fit 64 bits");
      n = -n;
    }
    v.kind = TomlValue::Kind::kInteger;
    v.integer = n;
    return true;
  }

  // `n` digits as a number, or -1.
  int fixed(int n) {
    int x = 0;
    for (int k = 0; k < n; ++k) {
      if (!isDigit(at())) return -1;
      x = x * 10 + (at() - '0');
      ++i_;
    }
    return x;
  }

  // HH:MM:SS with an optional fraction of a second.
  bool time(size_t start) {
    const int h = fixed(2);
    if (h < 0 || h > 23 || at() != ':') return fail(start, "invalid time");
    ++i_;
    const int m = fixed(2);
    if (m < 0 || m > 59 || at() != ':') return fail(start, "invalid time");
    ++i_;
    const int sec = fixed(2);
    // Sixty is allowed for a leap second. A fraction needs at least one digit and may be any
    // length.
    if (sec < 0 || sec > 60) return fail(start, "invalid time");
    if (at() == '.') {
      ++i_;
      if (!isDigit(at())) return fail(start, "invalid time");
      while (isDigit(at())) ++i_;
    }
    return true;
  }

  // A local time shares the date-time kind; only the stored text tells them apart.
  bool localTime(TomlValue& v) {
    const size_t start = i_;
    if (!time(start)) return false;
    v.kind = TomlValue::Kind::kDateTime;
    v.text.assign(s_.substr(start, i_ - start));
    return true;
  }

  bool dateTime(TomlValue& v) {
    const size_t start = i_;
    // The caller has already seen four digits, so y is never -1 here.
    const int y = fixed(4);
    ++i_;  // '-', seen by the caller
    const int mo = fixed(2);
    // The month is checked before it indexes kDays, and a failed fixed() read gives -1, which
    // fails the checks.
    if (mo < 1 || mo > 12 || at() != '-') return fail(start, "invalid date");
    ++i_;
    const int d = fixed(2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024-02-29 passes; 1900-02-29 fails because 1900 divides by 100 but not by 400.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d < 1 || d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return fail(start, "invalid date");
    // A space separates a time only when HH: follows, so a date followed by blanks and a comment
    // is left to endOfLine.
    const bool timeFollows =
        at() == 'T' || at() == 't' || (at() == ' ' && isDigit(at(1)) && isDigit(at(2)) && at(3) == ':');
    if (timeFollows) {
      ++i_;
      if (!time(start)) return false;
      // The offset is Z or ±HH:MM; without one the value is a local date or date-time.
      if (at() == 'Z' || at() == 'z') {
        ++i_;
      } else if (at() == '+' || at() == '-') {
        ++i_;
        const int oh = fixed(2);
        if (oh < 0 || oh > 23 || at() != ':') return fail(start, "invalid time offset");
        ++i_;
        const int om = fixed(2);
        if (om < 0 || om > 59) return fail(start, "invalid time offset");
      }
    }
    v.kind = TomlValue::Kind::kDateTime;
    v.text.assign(s_.substr(start, i_ - start));
    return true;
  }
};

}  // namespace

// Gives null both for a missing key and when this node is not a table.
const TomlValue* TomlValue::find(std::string_view key) const {
  if (!isTable()) return nullptr;
  auto it = table.find(key);
  return it == table.end() ? nullptr : it->second.get();
}

Result<TomlValue> parseTOML(std::string_view text) { return Reader(text).run(); }

// Splits the path at dots and descends one table per name, giving null at the first miss, so a key
// whose own name holds a dot cannot be reached this way.
const TomlValue* tomlAtPath(const TomlValue& doc, std::string_view dotted) {
  const TomlValue* at = &doc;
  for (const std::string& name : text::split(dotted, ".")) {
    at = at->find(name);
    if (!at) return nullptr;
  }
  return at;
}

}  // namespace zelmor::agent
