/*
 * Decodes and encodes UTF-8 by hand and asks utf8proc only for general categories. decodeRune
 * alone decides validity. The other routines walk their input by the width it returns, which is at
 * least 1 for non-empty input, so invalid bytes are stepped over one at a time and every loop
 * advances. The result of decoding, a Rune, carries the code point, its byte width and whether it
 * was valid.
 */
#include "base/utf8.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstring>

namespace zelmor::text {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Rune decodeRune(std::string_view s) {
  // Width 0 only for empty input; callers loop while their input is non-empty.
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
  // Lead bytes outside C2 to F4, and stray continuation bytes, fail as one bad byte.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    // Example: ED A0 80 would be U+D800, a surrogate, and fails because A0 is above 9F.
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
    // The third and fourth bytes only need to be continuation bytes, since the second byte's range
    // already bounds the value.
    if (!isContinuation(p[k])) return bad;
    r = (r << 6) | (p[k] & 0x3F);
  }
  // E2 82 AC: r starts at 2, becomes 130, then (130 << 6) | 0x2C = 8364, which is U+20AC, with
  // width 3.
  return {r, need, true};
}

void appendRune(std::string& out, char32_t r) {
  // Surrogates and values past U+10FFFF are written as U+FFFD, so the output is always valid
  // UTF-8.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // U+00E9: 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29, giving C3 A9.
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
  // ASCII space is the only separator counted as printable. Other space separators, such as
  // U+00A0, fall outside the listed categories and give false, as do controls and unassigned code
  // points.
  if (r == ' ') return true;
  // Values past U+10FFFF are excluded before the category lookup.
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
      // U+2000 to U+200A are the spaces that do not get cases of their own above.
      return r >= 0x2000 && r <= 0x200A;
  }
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    // An invalid byte counts as one code point.
    s.remove_prefix(decodeRune(s).width);
    ++n;
  }
  return n;
}
bool validUTF8(std::string_view s) {
  while (!s.empty()) {
    // Source text is mostly ASCII: skip it eight bytes at a time before decoding a rune.
    std::uint64_t word;
    while (s.size() >= sizeof word) {
      // memcpy avoids an unaligned read. Any byte with its top bit set stops the fast path and
      // leaves that word to the byte-wise loop.
      std::memcpy(&word, s.data(), sizeof word);
      if (word & 0x8080808080808080ULL) break;
      s.remove_prefix(sizeof word);
    }
    while (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80) s.remove_prefix(1);
    if (s.empty()) break;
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
      // Each invalid byte becomes one U+FFFD (EF BF BD), so "\xFF\xFE" gives two of them.
      out += "\xEF\xBF\xBD";
    }
    s.remove_prefix(d.width);
  }
  return out;
}
}  // namespace zelmor::text
