#include "base/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zelmor::text {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Rune decodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1, true};
  const Rune bad{kRuneError, 1, false};
  // The second byte's allowed range depends on the first: this rules out
  // overlong forms, surrogates and values past U+10FFFF in one place.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t need;
  char32_t r;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (s.size() < need) {
    // Still one bad byte at a time, whatever follows.
    return bad;
  }
  if (p[1] < lo || p[1] > hi) return bad;
  r = (r << 6) | (p[1] & 0x3F);
  for (size_t k = 2; k < need; ++k) {
    if (!isContinuation(p[k])) return bad;
    r = (r << 6) | (p[k] & 0x3F);
  }
  return {r, need, true};
}

void appendRune(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool isPrint(char32_t r) {
  if (r == ' ') return true;
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const Rune d = decodeRune(s);
    if (!d.valid) {
      const auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out += kLowerHex[b >> 4];
      out += kLowerHex[b & 0xF];
      s.remove_prefix(1);
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      out.append(s.substr(0, d.width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            out += kLowerHex[r >> 4];
            out += kLowerHex[r & 0xF];
          } else if (r < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out += kLowerHex[(r >> sh) & 0xF];
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out += kLowerHex[(r >> sh) & 0xF];
          }
      }
    }
    s.remove_prefix(d.width);
  }
  out += '"';
  return out;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decodeRune(s).width);
    ++n;
  }
  return n;
}

std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  const size_t n = runeCount(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string padLeft(std::string_view s, size_t width) {
  const size_t n = runeCount(s);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out.append(s);
  return out;
}

std::string trimSpace(std::string_view s) {
  size_t start = s.size(), end = 0;
  size_t i = 0;
  while (i < s.size()) {
    const Rune d = decodeRune(s.substr(i));
    if (!d.valid || !isSpace(d.rune)) {
      if (start == s.size()) start = i;
      end = i + d.width;
    }
    i += d.width;
  }
  if (start >= end) return std::string();
  return std::string(s.substr(start, end - start));
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

namespace {

template <class Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Rune d = decodeRune(s);
    if (!d.valid) {
      out += s[0];
    } else {
      appendRune(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(d.rune))));
    }
    s.remove_prefix(d.width);
  }
  return out;
}

// Whether two code points are in the same simple case-folding orbit.
bool foldEqual(char32_t a, char32_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) {
    auto lower = [](char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    return lower(a) == lower(b);
  }
  // Dotted capital I and dotless small i fold only to themselves, although
  // their case mappings lead into the ASCII i/I pair.
  if (a == 0x130 || a == 0x131 || b == 0x130 || b == 0x131) return false;
  const auto ia = static_cast<utf8proc_int32_t>(a), ib = static_cast<utf8proc_int32_t>(b);
  return utf8proc_tolower(ia) == utf8proc_tolower(ib) || utf8proc_toupper(ia) == utf8proc_toupper(ib);
}

}  // namespace

std::string toLower(std::string_view s) { return mapRunes(s, utf8proc_tolower); }
std::string toUpper(std::string_view s) { return mapRunes(s, utf8proc_toupper); }

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const Rune ra = decodeRune(a), rb = decodeRune(b);
    if (!foldEqual(ra.rune, rb.rune)) return false;
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
  }
  return a.empty() && b.empty();
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool hasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

std::string trimPrefix(std::string_view s, std::string_view prefix) {
  if (hasPrefix(s, prefix)) s.remove_prefix(prefix.size());
  return std::string(s);
}
std::string trimSuffix(std::string_view s, std::string_view suffix) {
  if (hasSuffix(s, suffix)) s.remove_suffix(suffix.size());
  return std::string(s);
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    while (!s.empty()) {
      const size_t w = decodeRune(s).width;
      out.emplace_back(s.substr(0, w));
      s.remove_prefix(w);
    }
    return out;
  }
  size_t pos;
  while ((pos = s.find(sep)) != std::string_view::npos) {
    out.emplace_back(s.substr(0, pos));
    s.remove_prefix(pos + sep.size());
  }
  out.emplace_back(s);
  return out;
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, start = 0;
  bool inField = false;
  while (i < s.size()) {
    const Rune d = decodeRune(s.substr(i));
    const bool space = d.valid && isSpace(d.rune);
    if (space && inField) {
      out.emplace_back(s.substr(start, i - start));
      inField = false;
    } else if (!space && !inField) {
      start = i;
      inField = true;
    }
    i += d.width;
  }
  if (inField) out.emplace_back(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out += parts[i];
  }
  return out;
}

bool validUTF8(std::string_view s) {
  while (!s.empty()) {
    const Rune d = decodeRune(s);
    if (!d.valid) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

std::string sanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Rune d = decodeRune(s);
    if (d.valid) {
      out.append(s.substr(0, d.width));
    } else {
      out += "\xEF\xBF\xBD";
    }
    s.remove_prefix(d.width);
  }
  return out;
}

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void appendPercent(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 0xF];
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& params) {
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(params.size());
  for (const auto& p : params) sorted.push_back(&p);
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* p : sorted) {
    if (!out.empty()) out += '&';
    out += queryEscape(p->first);
    out += '=';
    out += queryEscape(p->second);
  }
  return out;
}

std::string pathSegmentEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += ch;
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// format
// ---------------------------------------------------------------------------
namespace detail {

namespace {

struct Directive {
  bool minus = false;
  bool zero = false;
  bool plus = false;
  int width = -1;
  int prec = -1;
};

// Shortest round-trip digits with %e for exponents below -4 or from 6 up
// (as "%v" prints a float: 0.5, 100000, 1e+06, 1.5e-05).
std::string shortestFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int ae = exp < 0 ? -exp : exp;
    if (ae < 10) out += '0';
    out += std::to_string(ae);
    return out;
  }
  const int dp = exp + 1;  // digits before the decimal point
  const int nd = static_cast<int>(digits.size());
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    out += digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(dp));
    out += '.';
    out.append(digits, static_cast<size_t>(dp));
  }
  return out;
}

std::string cFloat(double v, char verb, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  const char fmt[] = {'%', '.', '*', verb, '\0'};
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, fmt, prec, v);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt, prec, v);
  big.resize(static_cast<size_t>(n));
  return big;
}

std::string hexBytes(std::string_view s, const char* digits) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::string hexNumber(uint64_t u, const char* digits) {
  if (u == 0) return "0";
  std::string out;
  while (u) {
    out += digits[u & 0xF];
    u >>= 4;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

const char* typeName(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::Str: return "string";
    case Arg::Kind::Int: return "int";
    case Arg::Kind::Uint: return "uint";
    case Arg::Kind::Float: return "float64";
    case Arg::Kind::Bool: return "bool";
    case Arg::Kind::Err: return "error";
  }
  return "?";
}

std::string plainValue(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::Str: return std::string(a.s);
    case Arg::Kind::Int: return std::to_string(a.i);
    case Arg::Kind::Uint: return std::to_string(a.u);
    case Arg::Kind::Float: return shortestFloat(a.d);
    case Arg::Kind::Bool: return a.b ? "true" : "false";
    case Arg::Kind::Err: return a.e->message();
  }
  return std::string();
}

std::string badVerb(char32_t verb, const Arg& a) {
  std::string out = "%!";
  appendRune(out, verb);
  out += '(';
  out += typeName(a);
  out += '=';
  out += plainValue(a);
  out += ')';
  return out;
}

bool isInteger(const Arg& a) { return a.kind == Arg::Kind::Int || a.kind == Arg::Kind::Uint; }

// The integer's magnitude in decimal or hex, and whether it is negative.
std::pair<std::string, bool> integerDigits(const Arg& a, int base, const char* hexDigits) {
  bool neg = false;
  uint64_t mag;
  if (a.kind == Arg::Kind::Int) {
    neg = a.i < 0;
    mag = neg ? (~static_cast<uint64_t>(a.i) + 1) : static_cast<uint64_t>(a.i);
  } else {
    mag = a.u;
  }
  return {base == 16 ? hexNumber(mag, hexDigits) : std::to_string(mag), neg};
}

// Pads `body` to the directive's width. Numbers may be zero-padded after their sign.
void appendPadded(std::string& out, const std::string& body, const Directive& dir, bool numeric) {
  const size_t n = runeCount(body);
  const size_t width = dir.width < 0 ? 0 : static_cast<size_t>(dir.width);
  if (n >= width) {
    out += body;
    return;
  }
  const size_t fill = width - n;
  if (dir.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (dir.zero && numeric) {
    size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out.append(body, 0, signLen);
    out.append(fill, '0');
    out.append(body, signLen);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string signedText(std::pair<std::string, bool> digits, const Directive& dir) {
  if (digits.second) return "-" + digits.first;
  if (dir.plus) return "+" + digits.first;
  return digits.first;
}

std::string floatWithSign(std::string s, const Directive& dir) {
  if (dir.plus && !s.empty() && s[0] != '-' && s[0] != '+') s.insert(s.begin(), '+');
  return s;
}

// Appends one conversion; returns false when the verb does not fit the argument.
bool convert(std::string& out, char32_t verb, const Directive& dir, const Arg& a) {
  std::string body;
  bool numeric = false;
  switch (verb) {
    case 's':
    case 'v':
      if (a.kind == Arg::Kind::Str || a.kind == Arg::Kind::Err) {
        body = plainValue(a);
        if (dir.prec >= 0) {
          std::string_view rest = body;
          size_t bytes = 0;
          for (int k = 0; k < dir.prec && bytes < rest.size(); ++k) bytes += decodeRune(rest.substr(bytes)).width;
          body.resize(bytes);
        }
      } else if (isInteger(a)) {
        body = signedText(integerDigits(a, 10, kLowerHex), dir);
        numeric = true;
      } else if (verb == 'v' && a.kind == Arg::Kind::Bool) {
        body = plainValue(a);
      } else if (verb == 'v' && a.kind == Arg::Kind::Float) {
        body = floatWithSign(dir.prec >= 0 ? cFloat(a.d, 'g', dir.prec) : shortestFloat(a.d), dir);
        numeric = true;
      } else {
        return false;
      }
      break;
    case 'd':
      if (!isInteger(a)) return false;
      body = signedText(integerDigits(a, 10, kLowerHex), dir);
      numeric = true;
      break;
    case 'x':
    case 'X': {
      const char* digits = verb == 'x' ? kLowerHex : kUpperHex;
      if (isInteger(a)) {
        body = signedText(integerDigits(a, 16, digits), dir);
        numeric = true;
      } else if (a.kind == Arg::Kind::Str || a.kind == Arg::Kind::Err) {
        body = hexBytes(plainValue(a), digits);
      } else {
        return false;
      }
      break;
    }
    case 'q':
      if (a.kind != Arg::Kind::Str && a.kind != Arg::Kind::Err) return false;
      body = quote(plainValue(a));
      break;
    case 'w':
      if (a.kind != Arg::Kind::Err) return false;
      body = plainValue(a);
      break;
    case 'f':
    case 'F':
      if (a.kind != Arg::Kind::Float) return false;
      body = floatWithSign(cFloat(a.d, 'f', dir.prec < 0 ? 6 : dir.prec), dir);
      numeric = true;
      break;
    case 'g':
      if (a.kind != Arg::Kind::Float) return false;
      body = floatWithSign(dir.prec >= 0 ? cFloat(a.d, 'g', dir.prec) : shortestFloat(a.d), dir);
      numeric = true;
      break;
    default:
      return false;
  }
  appendPadded(out, body, dir, numeric);
  return true;
}

}  // namespace

std::string formatArgs(std::string_view fmt, std::span<const Arg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    const size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    Directive dir;
    for (; i < fmt.size(); ++i) {
      const char c = fmt[i];
      if (c == '-') {
        dir.minus = true;
      } else if (c == '0') {
        dir.zero = true;
      } else if (c == '+') {
        dir.plus = true;
      } else if (c == ' ' || c == '#') {
        // accepted and ignored
      } else {
        break;
      }
    }
    auto readNumber = [&](int& target) {
      if (i >= fmt.size() || fmt[i] < '0' || fmt[i] > '9') return false;
      int n = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        if (n < 100000) n = n * 10 + (fmt[i] - '0');
        ++i;
      }
      target = n;
      return true;
    };
    readNumber(dir.width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (!readNumber(dir.prec)) dir.prec = 0;
    }
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const Rune vr = decodeRune(fmt.substr(i));
    i += vr.width;
    const char32_t verb = vr.rune;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      appendRune(out, verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    if (!convert(out, verb, dir, a)) out += badVerb(verb, a);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += typeName(args[k]);
      out += '=';
      out += plainValue(args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace detail

}  // namespace zelmor::text
