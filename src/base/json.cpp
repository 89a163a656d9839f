#include "base/json.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/utf8.hpp"

namespace zelmor::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at s[i], or -1.
int32_t escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t u = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    u = (u << 4) | h;
  }
  return u;
}

// A "\uD8xx" escape without its low half, or a lone "\uDCxx", stands for U+FFFD: servers
// that escape every non-ASCII character emit them for text cut inside a pair, and the
// parser would otherwise refuse the whole reply.
std::string replaceLoneSurrogateEscapes(std::string_view s) {
  if (s.find("\\u") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (!inString) {
      if (c == '"') inString = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      ++i;
      continue;
    }
    const int32_t u = escapedUnit(s, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      const int32_t low = escapedUnit(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(s.substr(i, 2));  // any other escape: its first two characters, unchanged
      i += 2;
    }
  }
  return out;
}

// ASCII bytes written as they are: runs of them are copied at once.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) t[c] = false;
  return t;
}();

void writeString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t run = i;
    while (run < s.size() && kPlainBytes[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:  // "<", ">", "&" and the other control characters: plain bytes were copied above
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    const text::Rune r = text::decodeRune(s.substr(i));
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  out += '"';
}

// Rewrites the shortest scientific form ("-1.2345e+03") as plain decimal ("-1234.5"), so
// that the digits stay the shortest ones that round-trip.
std::string fixedFromScientific(const std::string& sci) {
  bool neg = !sci.empty() && sci[0] == '-';
  std::string_view body(sci);
  if (neg) body.remove_prefix(1);
  size_t e = body.find('e');
  std::string mant(body.substr(0, e));
  int exp = std::stoi(std::string(body.substr(e + 1)));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  // value = 0.digits * 10^(exp+1)
  int point = exp + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  if (out == "0" || out.find_first_not_of("0.") == std::string::npos) out = "0";
  return neg ? "-" + out : out;
}

Error writeNumber(std::string& out, const Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out += std::to_string(v.get<int64_t>());
    return {};
  }
  if (v.is_number_unsigned()) {
    out += std::to_string(v.get<uint64_t>());
    return {};
  }
  double d = v.get<double>();
  if (std::isnan(d) || std::isinf(d)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return Error("json: unsupported value: " + std::string(buf, r.ptr));
  }
  double a = std::fabs(d);
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  if (sci) {
    // "1e-07" -> "1e-7", as a shortest form should read
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && (s[n - 3] == '-' || s[n - 3] == '+') && s[n - 2] == '0') s.erase(n - 2, 1);
  } else {
    s = fixedFromScientific(s);
  }
  out += s;
  return {};
}

void newline(std::string& out, int indent, int level) {
  out += '\n';
  out.append(static_cast<size_t>(indent * level), ' ');
}

Error writeValue(std::string& out, const Value& v, const WriteOptions& o, int level) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return {};
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return writeNumber(out, v);
    case Value::value_t::string:
      writeString(out, v.get_ref<const std::string&>());
      return {};
    case Value::value_t::binary:
      if (const auto* literal = numberText(v)) {
        out.append(literal->begin(), literal->end());
        return {};
      }
      return Error("json: unsupported binary value");
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return {};
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (o.indent >= 0) newline(out, o.indent, level + 1);
        if (auto err = writeValue(out, e, o, level + 1)) return err;
      }
      if (o.indent >= 0) newline(out, o.indent, level);
      out += ']';
      return {};
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return {};
      }
      std::vector<const std::pair<const std::string, Value>*> items;
      items.reserve(v.size());
      for (const auto& kv : v.get_ref<const Value::object_t&>()) items.push_back(&kv);
      if (o.sortKeys)
        std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (auto* kv : items) {
        if (!first) out += ',';
        first = false;
        if (o.indent >= 0) newline(out, o.indent, level + 1);
        writeString(out, kv->first);
        out += o.indent >= 0 ? ": " : ":";
        if (auto err = writeValue(out, kv->second, o, level + 1)) return err;
      }
      if (o.indent >= 0) newline(out, o.indent, level);
      out += '}';
      return {};
    }
  }
  return {};
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string quoteChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", u);
  return buf;
}

// Calls visit(i) for each byte from `from` on that lies outside string literals (their
// quotes and escapes are skipped here); visit may move i on past what it consumed and
// returns false to stop the scan.
template <class Visit>
void scanOutsideStrings(std::string_view s, size_t from, Visit visit) {
  bool inString = false;
  for (size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (!visit(i)) return;
  }
}

// A leading byte-order mark is refused, as the first byte of no JSON value.
bool startsWithBOM(std::string_view s) { return s.substr(0, 3) == "\xEF\xBB\xBF"; }
Error errBOM() { return Error("invalid character 'ï' looking for beginning of value"); }

// Input that ends inside a value: the end of input came too early, so the error is found as
// errEOF() through Error::is while its text says what happened.
Error errUnexpectedEOF() { return errEOF().wrapf("unexpected EOF"); }

bool deeperThan(std::string_view s, int levels) {
  int depth = 0;
  bool tooDeep = false;
  scanOutsideStrings(s, 0, [&](size_t& i) {
    const char c = s[i];
    if (c == '{' || c == '[') {
      if (++depth > levels) tooDeep = true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
    return !tooDeep;
  });
  return tooDeep;
}

// Nesting deeper than kMaxDepth is refused before parsing so that a hostile reply cannot
// exhaust the stack.
Error checkDepth(std::string_view s) {
  if (deeperThan(s, kMaxDepth)) return Error("exceeded max depth");
  return {};
}

bool startsNumber(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool inNumber(char c) { return startsNumber(c) || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The number literals of a document in the order they stand: outside strings, only numbers
// hold a digit or a minus sign, so these are the tokens the parser reads as numbers.
std::vector<std::string_view> numberLiterals(std::string_view s) {
  std::vector<std::string_view> out;
  scanOutsideStrings(s, 0, [&](size_t& i) {
    if (!startsNumber(s[i])) return true;
    size_t end = i;
    while (end < s.size() && inNumber(s[end])) ++end;
    out.push_back(s.substr(i, end - i));
    i = end - 1;
    return true;
  });
  return out;
}

// Whether `s` is one number as JSON writes them: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumberLiteral(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0')
    ++i;
  else if (!digits())
    return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Whether a valid literal stands for a magnitude no double holds: only an exponent or some
// 309 digits can say so, so most literals are judged without converting them.
bool overflowsDouble(std::string_view literal) {
  if (literal.find_first_of("eE") == std::string_view::npos && literal.size() < 300) return false;
  errno = 0;
  const std::string copy(literal);
  const double d = std::strtod(copy.c_str(), nullptr);
  return errno == ERANGE && std::isinf(d);
}

using Members = std::vector<std::pair<std::string, Value>>;

// A repeated key keeps the place of its first appearance and the value of its last.
void mergeRepeatedKeys(Members& members) {
  const size_t n = members.size();
  bool repeated = false;
  if (n <= 16) {
    for (size_t i = 1; i < n && !repeated; ++i)
      for (size_t j = 0; j < i && !repeated; ++j) repeated = members[i].first == members[j].first;
  } else {
    std::unordered_set<std::string_view> seen;
    seen.reserve(n);
    for (size_t i = 0; i < n && !repeated; ++i) repeated = !seen.insert(members[i].first).second;
  }
  if (!repeated) return;
  Members merged;
  merged.reserve(n);
  std::unordered_map<std::string, size_t> placeOf;
  placeOf.reserve(n);
  for (auto& [key, value] : members) {
    auto [it, fresh] = placeOf.try_emplace(key, merged.size());
    if (fresh)
      merged.emplace_back(std::move(key), std::move(value));
    else
      merged[it->second].second = std::move(value);
  }
  members = std::move(merged);
}

// An object of the given members, whose keys are distinct: appended in one pass, since the
// object's own insertion looks every earlier key up.
Value objectOf(Members&& members) {
  Value o = objectWithRoom(members.size());
  auto& out = o.get_ref<Value::object_t&>();
  for (auto& [key, value] : members) out.emplace_back(std::move(key), std::move(value));
  return o;
}

bool keyBefore(const std::pair<std::string, Value>& a, const std::pair<std::string, Value>& b) {
  return a.first < b.first;
}

// Builds the document from the parser's events in time linear in the input: each object's
// members are gathered in a plain vector and become an object once it closes, repeated keys
// merged then. With Numbers::kAsWritten every number becomes its literal text: the parser
// hands the text over for fractions and for integers past 64 bits, but not for the integers
// it holds, so the literals are taken in document order from a scan beside it.
class TreeBuilder {
 public:
  struct Options {
    bool sortKeys = false;
    bool doubles = false;  // every number as a double
    const std::vector<std::string_view>* literals = nullptr;
  };
  explicit TreeBuilder(Options opts) : opts_(opts) {}

  Value take() { return std::move(root_); }

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(Value::number_integer_t v) {
    if (opts_.literals) return literal();
    return opts_.doubles ? put(Value(static_cast<double>(v))) : put(Value(v));
  }
  bool number_unsigned(Value::number_unsigned_t v) {
    if (opts_.literals) return literal();
    return opts_.doubles ? put(Value(static_cast<double>(v))) : put(Value(v));
  }
  bool number_float(Value::number_float_t v, const std::string& /*unused*/) {
    return opts_.literals ? literal() : put(Value(v));
  }
  bool string(std::string& v) { return put(Value(std::move(v))); }
  bool binary(Value::binary_t& v) { return put(Value(std::move(v))); }
  bool start_object(std::size_t /*unused*/) {
    open_.push_back(Frame{true, {}, {}});
    return true;
  }
  bool key(std::string& k) {
    open_.back().members.emplace_back(std::move(k), Value());
    return true;
  }
  bool end_object() {
    Members members = std::move(open_.back().members);
    open_.pop_back();
    mergeRepeatedKeys(members);
    if (opts_.sortKeys && !std::is_sorted(members.begin(), members.end(), keyBefore))
      std::sort(members.begin(), members.end(), keyBefore);
    return put(objectOf(std::move(members)));
  }
  bool start_array(std::size_t /*unused*/) {
    open_.push_back(Frame{false, {}, {}});
    return true;
  }
  bool end_array() {
    Value a = Value::array();
    a.get_ref<Value::array_t&>() = std::move(open_.back().items);
    open_.pop_back();
    return put(std::move(a));
  }
  template <class Exception>
  bool parse_error(std::size_t /*unused*/, const std::string& /*unused*/, const Exception& ex) {
    throw ex;
  }

 private:
  struct Frame {
    bool object;
    Members members;
    std::vector<Value> items;
  };
  Options opts_;
  Value root_;
  std::vector<Frame> open_;
  size_t next_ = 0;

  bool put(Value&& v) {
    if (open_.empty())
      root_ = std::move(v);
    else if (open_.back().object)
      open_.back().members.back().second = std::move(v);
    else
      open_.back().items.push_back(std::move(v));
    return true;
  }

  bool literal() {
    const auto& all = *opts_.literals;
    const std::string_view text = next_ < all.size() ? all[next_] : std::string_view("0");
    ++next_;
    return put(Value(Value::binary_t(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberTextSubtype)));
  }
};

// Offset of the first number outside strings whose magnitude no double can hold, or npos.
size_t overflowingNumberAt(const std::string& s) {
  size_t found = std::string::npos;
  scanOutsideStrings(s, 0, [&](size_t& i) {
    const char c = s[i];
    if (c != '-' && (c < '0' || c > '9')) return true;
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(s.c_str() + i, &end);
    if (errno == ERANGE && std::isinf(d)) {
      found = i;
      return false;
    }
    if (end > s.c_str() + i) i = static_cast<size_t>(end - s.c_str()) - 1;
    return true;
  });
  return found;
}

struct ParseOptions {
  bool emptyIsEOF = false;
  bool sortKeys = false;
  Numbers numbers = Numbers::kDoubles;
  bool allDoubles = false;  // kDoubles: every number as a double, not only fractions
};

Result<Value> parseWhole(std::string_view text, ParseOptions o) {
  if (startsWithBOM(text)) return errBOM();
  size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  if (start == text.size()) return o.emptyIsEOF ? errEOF() : Error("unexpected end of JSON input");
  if (auto e = checkDepth(text)) return e;
  std::string clean = replaceLoneSurrogateEscapes(text::sanitizeUTF8(text));
  TreeBuilder::Options build{.sortKeys = o.sortKeys, .doubles = o.allDoubles};
  std::vector<std::string_view> literals;
  // Kept as written, a number past a double's range is as valid as any other: the parser,
  // which would refuse it, reads a zero padded to the same length in its place.
  std::optional<std::string> patched;
  if (o.numbers == Numbers::kAsWritten) {
    literals = numberLiterals(clean);
    build.literals = &literals;
    for (std::string_view lit : literals) {
      if (!isNumberLiteral(lit) || !overflowsDouble(lit)) continue;
      if (!patched) patched = clean;
      const auto at = static_cast<size_t>(lit.data() - clean.data());
      patched->replace(at, lit.size(), "0" + std::string(lit.size() - 1, ' '));
    }
  }
  const std::string& input = patched ? *patched : clean;
  try {
    TreeBuilder builder(build);
    // The parser takes a NUL byte for the end of its input, so a value followed by one reads
    // as the whole document; the NUL and whatever follows it are looked at here.
    Value::sax_parse(input, &builder);
    if (size_t nul = input.find('\0'); nul != std::string::npos)
      return Error("invalid character " + quoteChar('\0') + " at offset " + std::to_string(nul));
    return builder.take();
  } catch (const nlohmann::json::parse_error& e) {
    size_t pos = e.byte == 0 ? 0 : e.byte - 1;
    if (pos >= input.size()) return o.emptyIsEOF ? errUnexpectedEOF() : Error("unexpected end of JSON input");
    return Error("invalid character " + quoteChar(input[pos]) + " at offset " + std::to_string(pos));
  } catch (const nlohmann::json::out_of_range&) {
    // The library's only range failure while parsing: a number beyond a double.
    if (size_t at = overflowingNumberAt(input); at != std::string::npos)
      return Error("json: number out of range at offset " + std::to_string(at));
    return Error("json: number out of range");
  } catch (const std::bad_alloc&) {
    // Nothing wrong with the input: too little memory to hold it parsed.
    return Error("json: out of memory");
  } catch (const std::exception&) {
    // The library's own texts ("[json.exception...]") are not messages for users.
    return Error("json: invalid input");
  }
}

// Length of the first JSON value at the start of s (after leading white space), or npos
// when the text ends inside it.
size_t firstValueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  char c = s[i];
  if (c == '{' || c == '[') {
    int depth = 0;
    size_t end = std::string_view::npos;
    scanOutsideStrings(s, i, [&](size_t& k) {
      const char d = s[k];
      if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        end = k + 1;
        return false;
      }
      return true;
    });
    return end;
  }
  if (c == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] == '\\')
        ++i;
      else if (s[i] == '"')
        return i + 1;
    }
    return std::string_view::npos;
  }
  bool number = c == '-' || (c >= '0' && c <= '9');
  size_t j = i;
  while (j < s.size()) {
    char d = s[j];
    bool ok = number ? (d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E' || (d >= '0' && d <= '9'))
                     : (d >= 'a' && d <= 'z');
    if (!ok) break;
    ++j;
  }
  if (j == i) return i + 1;  // a stray character: let the parser name it
  return j;
}

}  // namespace

Result<std::string> write(const Value& v, WriteOptions opts) {
  std::string out;
  if (auto err = writeValue(out, v, opts, 0)) return err;
  return out;
}

std::string dump(const Value& v) {
  auto r = write(v);
  return r ? std::move(r).value() : std::string("null");
}

std::string dumpIndent(const Value& v) {
  auto r = write(v, {.indent = 2});
  return r ? std::move(r).value() : std::string("null");
}

Result<Value> parse(std::string_view text) { return parseWhole(text, {}); }

Result<Value> parseFirst(std::string_view text) {
  size_t i = 0;
  if (startsWithBOM(text)) return errBOM();
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i == text.size()) return errEOF();
  size_t end = firstValueEnd(text, i);
  if (end == std::string_view::npos) return errUnexpectedEOF();
  return parseWhole(text.substr(i, end - i), {.emptyIsEOF = true});
}

Result<Value> parseGeneric(std::string_view text, Numbers numbers) {
  return parseWhole(text, {.sortKeys = true, .numbers = numbers, .allDoubles = numbers == Numbers::kDoubles});
}

const std::vector<std::uint8_t>* numberText(const Value& v) {
  if (!v.is_binary()) return nullptr;
  const auto& bytes = v.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kNumberTextSubtype) return nullptr;
  return &bytes;
}

bool nestedDeeperThan(std::string_view text, int levels) { return deeperThan(text, levels); }

namespace detail {

std::string jsonKind(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    default:
      return "number";
  }
}

Error typeError(const Value& v, std::string_view where, std::string_view type) {
  std::string what = jsonKind(v);
  if (v.is_number() || numberText(v)) what = "number " + dump(v);
  if (where.empty()) return Error("json: cannot unmarshal " + what + " into value of type " + std::string(type));
  return Error("json: cannot unmarshal " + what + " into field \"" + std::string(where) + "\" of type " +
               std::string(type));
}

bool keyMatches(std::string_view want, std::string_view got, bool exact) {
  if (exact || want.size() != got.size()) return want == got;
  for (size_t i = 0; i < want.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(want[i]), b = static_cast<unsigned char>(got[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

Error unknownField(std::string_view key) { return Error("json: unknown field \"" + std::string(key) + "\""); }

Error decodeInt(const Value& v, int64_t& out, int64_t lo, uint64_t hi, std::string_view where, std::string_view type) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > hi) return typeError(v, where, type);
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < lo || (i > 0 && static_cast<uint64_t>(i) > hi)) return typeError(v, where, type);
    out = i;
    return {};
  }
  return typeError(v, where, type);
}

}  // namespace detail

}  // namespace zelmor::json
