#include "base/case_fold.hpp"

#include <utf8proc.h>

#include "base/utf8.hpp"

namespace zelmor::text {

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

}  // namespace zelmor::text
