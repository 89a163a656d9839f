/*
 * Decodes UTF-8 a rune at a time under strict sequence rules (no overlong forms, surrogates or
 * values above U+10FFFF); sanitizeUTF8, trimSpace and keyFoldEquals walk text with that decoder,
 * while pathExt and asciiLower work on bytes alone.
 */
#include "reposcan/text_util.hpp"

#include <cstdint>

namespace zelmor::reposcan::detail {
namespace {

// Decodes one rune at s[i]. Returns its length and sets r; an invalid or truncated sequence
// gives length 1 and r = U+FFFD, the same reading a byte-wise decoder of untrusted input uses.
std::size_t decodeRune(std::string_view s, std::size_t i, char32_t& r) {
  // No bounds check here: callers pass i < s.size(), and cont() checks k against the bytes left
  // before it reads.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  const std::size_t left = s.size() - i;
  // Every early return below keeps this value, so a rejected byte reads as length 1 and U+FFFD.
  r = 0xFFFD;
  if (c < 0x80) {
    r = c;
    return 1;
  }
  const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < left && b(k) >= lo && b(k) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 1;
    r = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
    if (!cont(1, lo, hi) || !cont(2)) return 1;
    // Example: E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    r = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return 1;
    r = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
        (b(3) & 0x3F);
    return 4;
  }
  return 1;
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string sanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy ASCII runs without decoding.
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.substr(i, j - i));
    i = j;
    if (i >= s.size()) break;
    char32_t r;
    std::size_t n = decodeRune(s, i, r);
    // Only a rejected byte is replaced, which turns one byte into three; a well-formed EF BF BD
    // has length 3 and is copied, and a truncated E2 82 at the end gives two replacements.
    if (r == 0xFFFD && n == 1)
      out.append("\xEF\xBF\xBD");
    else
      out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  std::size_t start = std::string_view::npos, end = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t r;
    std::size_t n = decodeRune(s, i, r);
    if (!isSpace(r)) {
      if (start == std::string_view::npos) start = i;
      end = i + n;
    }
    i += n;
  }
  // Empty or all-space input gives an empty view at the start of s; any result points into s.
  if (start == std::string_view::npos) return s.substr(0, 0);
  return s.substr(start, end - start);
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view pathExt(std::string_view path) {
  // Stops at the first '/' from the end: "a.d/file" has no extension, "x.tar.gz" gives ".gz", and
  // ".env" gives ".env".
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

bool keyFoldEquals(std::string_view key, std::string_view name) {
  const auto lower = [](char32_t c) -> char32_t { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  std::size_t i = 0, k = 0;
  while (i < key.size() && k < name.size()) {
    char32_t r;
    // One rune of key must match one byte of name, so the three-byte KELVIN SIGN equals "k".
    i += decodeRune(key, i, r);
    char32_t want = lower(static_cast<unsigned char>(name[k++]));
    if (r == 0x017F) r = 's';       // LATIN SMALL LETTER LONG S folds with s
    else if (r == 0x212A) r = 'k';  // KELVIN SIGN folds with k
    if (lower(r) != want) return false;
  }
  return i == key.size() && k == name.size();
}

}  // namespace zelmor::reposcan::detail
