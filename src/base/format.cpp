/*
 * Formats a printf-style string one directive at a time. formatArgs copies literal text, reads
 * each "%" directive's flags, width and precision into a Directive, and hands the next Arg with
 * the verb to convert. convert builds the body text with the number and text helpers below, then
 * pads it. Arguments are used in order, one for each verb other than "%%". A verb that does not
 * fit its argument, a missing argument and any leftover arguments are written into the output as
 * marked text rather than failing.
 */
#include "base/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/escape.hpp"
#include "base/utf8.hpp"

namespace zelmor::text {

namespace detail {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// The flags may come in any order and may repeat; a width or precision of -1 means the directive
// gave none.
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
  // With no precision, to_chars in scientific form gives the shortest digits that read back as the
  // same double, e.g. "1.5e-05" or "-1e+06".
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
  // The "+" is skipped because from_chars does not accept a leading plus sign; "-" is left for it
  // to parse.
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
    // The exponent always has at least two digits, so 1e6 prints as "1e+06".
    if (ae < 10) out += '0';
    out += std::to_string(ae);
    return out;
  }
  // For example, 0.5 has digits "5" and exp -1, so dp is 0 and the text is "0.5". 100000 has
  // digits "1" and exp 5, so dp is 6 and five zeros follow. 12.5 has digits "125" and exp 1, so
  // the point goes after "12".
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
  // The verb is chosen at run time, so the format is assembled here and the precision is passed
  // through "*".
  const char fmt[] = {'%', '.', '*', verb, '\0'};
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, fmt, prec, v);
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // The first call returned the full length needed, so a second call into a buffer of exactly n+1
  // bytes (room for the terminator) cannot cut the text.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt, prec, v);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Each byte becomes two digits, high nibble first, so "A" (0x41) gives "41".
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
  // The digits are produced low nibble first and then reversed; for example 255 gives "ff".
  while (u) {
    out += digits[u & 0xF];
    u >>= 4;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// These names label the argument in "%!verb(type=value)" and in the EXTRA list.
const char* typeName(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::kStr:
      return "string";
    case Arg::Kind::kInt:
      return "int";
    case Arg::Kind::kUint:
      return "uint";
    case Arg::Kind::kFloat:
      return "float64";
    case Arg::Kind::kBool:
      return "bool";
    case Arg::Kind::kErr:
      return "error";
  }
  return "?";
}

std::string plainValue(const Arg& a) {
  switch (a.kind) {
    case Arg::Kind::kStr:
      return std::string(a.s);
    case Arg::Kind::kInt:
      return std::to_string(a.i);
    case Arg::Kind::kUint:
      return std::to_string(a.u);
    case Arg::Kind::kFloat:
      return shortestFloat(a.d);
    case Arg::Kind::kBool:
      return a.b ? "true" : "false";
    case Arg::Kind::kErr:
      return a.e->message();
  }
  return std::string();
}

// The argument's natural text, escaped when the format asks for it.
std::string shownValue(const Arg& a, bool escapeText) {
  std::string v = plainValue(a);
  return escapeText ? escapeControls(v) : v;
}

std::string badVerb(char32_t verb, const Arg& a, bool escapeText) {
  std::string out = "%!";
  appendRune(out, verb);
  out += '(';
  out += typeName(a);
  out += '=';
  out += shownValue(a, escapeText);
  out += ')';
  return out;
}

bool isInteger(const Arg& a) { return a.kind == Arg::Kind::kInt || a.kind == Arg::Kind::kUint; }

// The integer's magnitude in decimal or hex, and whether it is negative.
std::pair<std::string, bool> integerDigits(const Arg& a, int base, const char* hexDigits) {
  bool neg = false;
  uint64_t mag;
  if (a.kind == Arg::Kind::kInt) {
    neg = a.i < 0;
    // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, where -a.i would
    // overflow: that value yields 9223372036854775808 with neg set.
    mag = neg ? (~static_cast<uint64_t>(a.i) + 1) : static_cast<uint64_t>(a.i);
  } else {
    mag = a.u;
  }
  return {base == 16 ? hexNumber(mag, hexDigits) : std::to_string(mag), neg};
}

// Pads `body` to the directive's width. Numbers may be zero-padded after their sign.
void appendPadded(std::string& out, const std::string& body, const Directive& dir, bool numeric) {
  // Width counts code points, not bytes, so "é" fills one column; a body that is already wide
  // enough is never cut.
  const size_t n = runeCount(body);
  const size_t width = dir.width < 0 ? 0 : static_cast<size_t>(dir.width);
  if (n >= width) {
    out += body;
    return;
  }
  const size_t fill = width - n;
  // "-" takes precedence over "0", so the padding goes on the right with spaces.
  if (dir.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (dir.zero && numeric) {
    // Zeros go after a leading sign: "-42" at width 5 becomes "-0042".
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
  // A "+" is added only to a non-negative value; a negative one already carries "-".
  if (dir.plus) return "+" + digits.first;
  return digits.first;
}

std::string floatWithSign(std::string s, const Directive& dir) {
  if (dir.plus && !s.empty() && s[0] != '-' && s[0] != '+') s.insert(s.begin(), '+');
  return s;
}

// Appends one conversion; returns false when the verb does not fit the argument.
bool convert(std::string& out, char32_t verb, const Directive& dir, const Arg& a, bool escapeText) {
  std::string body;
  bool numeric = false;
  switch (verb) {
    case 's':
    case 'v':
      if (a.kind == Arg::Kind::kStr || a.kind == Arg::Kind::kErr) {
        body = plainValue(a);
        if (dir.prec >= 0) {
          std::string_view rest = body;
          size_t bytes = 0;
          // The precision counts code points by summing decoded rune widths, so "héllo" with %.2s
          // keeps 3 bytes, "hé".
          for (int k = 0; k < dir.prec && bytes < rest.size(); ++k) bytes += decodeRune(rest.substr(bytes)).width;
          body.resize(bytes);
        }
        // Escaping happens after the cut, so precision counts the original text while padding
        // counts the escaped text.
        if (escapeText) body = escapeControls(body);
      } else if (isInteger(a)) {
        body = signedText(integerDigits(a, 10, kLowerHex), dir);
        numeric = true;
      } else if (verb == 'v' && a.kind == Arg::Kind::kBool) {
        body = plainValue(a);
      } else if (verb == 'v' && a.kind == Arg::Kind::kFloat) {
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
      } else if (a.kind == Arg::Kind::kStr || a.kind == Arg::Kind::kErr) {
        // Text in hex is not numeric, so a "0" flag pads it with spaces, not zeros.
        body = hexBytes(plainValue(a), digits);
      } else {
        return false;
      }
      break;
    }
    case 'q':
      if (a.kind != Arg::Kind::kStr && a.kind != Arg::Kind::kErr) return false;
      body = quote(plainValue(a));
      break;
    case 'w':
      if (a.kind != Arg::Kind::kErr) return false;
      body = shownValue(a, escapeText);
      break;
    case 'f':
    case 'F':
      if (a.kind != Arg::Kind::kFloat) return false;
      // Without a precision, %f uses six decimals, as printf does.
      body = floatWithSign(cFloat(a.d, 'f', dir.prec < 0 ? 6 : dir.prec), dir);
      numeric = true;
      break;
    case 'g':
      if (a.kind != Arg::Kind::kFloat) return false;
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

std::string formatArgs(std::string_view fmt, std::span<const Arg> args, bool escapeText) {
  std::string out;
  // This is only a size guess; the string still grows as needed.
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
    // Digits past the cap are consumed but no longer accumulated, so an overlong width or
    // precision stays below 1,000,000 instead of overflowing.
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
      // A bare "." as in "%.f" sets precision 0, as printf does.
      if (!readNumber(dir.prec)) dir.prec = 0;
    }
    // A format ending inside a directive, such as "%" or "%5", reports NOVERB and stops; no
    // argument is used.
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb is decoded as a whole code point, so an unknown multibyte verb is reported intact.
    const Rune vr = decodeRune(fmt.substr(i));
    i += vr.width;
    const char32_t verb = vr.rune;
    // "%%" uses no argument; any flags or width before it are dropped.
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
    if (!convert(out, verb, dir, a, escapeText)) out += badVerb(verb, a, escapeText);
  }
  // Leftover arguments are listed after everything else, for example "%!(EXTRA int=1, string=x)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += typeName(args[k]);
      out += '=';
      out += shownValue(args[k], escapeText);
    }
    out += ')';
  }
  return out;
}

}  // namespace detail

}  // namespace zelmor::text
