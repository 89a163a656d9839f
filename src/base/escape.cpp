/*
 * Escapes text for a terminal or a URL. quote and escapeControls read UTF-8 with decodeRune and
 * share appendEscapedRune for runes that are not shown as themselves. The URL escapers work on raw
 * bytes and write uppercase %XX. Invalid UTF-8 never stops either text escaper: each bad byte
 * becomes \xNN and decoding goes on at the next byte.
 */
#include "base/escape.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace zelmor::text {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// One invalid byte as \xNN.
void appendByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kLowerHex[b >> 4];
  out += kLowerHex[b & 0xF];
}

// A code point that is not shown as itself: the C escapes, \xNN for the other ASCII
// controls, \uNNNN or \UNNNNNNNN beyond ASCII.
void appendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    appendByte(out, static_cast<unsigned char>(r));
  } else if (r < 0x10000) {
    out += "\\u";
    // Exactly four zero-padded hex digits below U+10000, eight at or above it.
    for (int sh = 12; sh >= 0; sh -= 4) out += kLowerHex[(r >> sh) & 0xF];
  } else {
    out += "\\U";
    for (int sh = 28; sh >= 0; sh -= 4) out += kLowerHex[(r >> sh) & 0xF];
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const Rune d = decodeRune(s);
    if (!d.valid) {
      // An invalid byte is escaped alone and decoding restarts after it, so one bad byte does not
      // swallow the valid text that follows.
      appendByte(out, static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrint(r)) {
      // Copies the original bytes of the rune, not a re-encoding of it.
      out.append(s.substr(0, d.width));
    } else {
      appendEscapedRune(out, r);
    }
    s.remove_prefix(d.width);
  }
  out += '"';
  return out;
}

std::string escapeControls(std::string_view s, LineFeeds lineFeeds) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    // Printable ASCII, the bulk of any text, is copied in runs.
    size_t run = 0;
    while (run < s.size()) {
      const auto c = static_cast<unsigned char>(s[run]);
      // The run stops at a control byte other than tab (and line feed when kept) and at any byte
      // from 0x7F up. DEL and all non-ASCII therefore go through the decoder below.
      if ((c < ' ' && c != '\t' && (c != '\n' || lineFeeds == LineFeeds::kEscape)) || c >= 0x7F) break;
      ++run;
    }
    out.append(s.substr(0, run));
    s.remove_prefix(run);
    if (s.empty()) break;
    const Rune d = decodeRune(s);
    if (!d.valid) {
      appendByte(out, static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    const char32_t r = d.rune;
    // Only the controls that broke the run reach this test, along with DEL and C1; every rune from
    // U+00A0 up is copied as it came.
    if (r < ' ' || (r >= 0x7F && r <= 0x9F))
      appendEscapedRune(out, r);
    else
      out.append(s.substr(0, d.width));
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
      // A space becomes '+' and anything not unreserved becomes %XX, so "a b&c" gives "a+b%26c".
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
  // Pointers are sorted so the pairs are not copied. stable_sort keeps equal keys in their given
  // order: {b=2, a=1, b=1} gives "a=1&b=2&b=1".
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
    // Keeps the sub-delimiters a path segment may hold; '/' and space are escaped, so "a/b c"
    // gives "a%2Fb%20c".
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += ch;
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}
}  // namespace zelmor::text
