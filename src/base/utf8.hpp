#pragma once
// UTF-8 decoding, encoding and checks. An invalid or truncated sequence counts as one
// code point per bad byte, everywhere: the decoder is the one place that decides.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelmor::text {

inline constexpr char32_t kRuneError = 0xFFFD;

// One decoded code point. An invalid or truncated sequence decodes as
// {kRuneError, 1}, so that scanning on by `width` visits each bad byte once.
struct Rune {
  char32_t rune;
  size_t width;  // bytes consumed; 0 only for an empty input
  bool valid;    // false for an invalid byte (the encoded U+FFFD itself is valid)
};
Rune decodeRune(std::string_view s);
// Appends the UTF-8 encoding of `r` (surrogates and values past U+10FFFF as U+FFFD).
void appendRune(std::string& out, char32_t r);

// Unicode letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r);
// ASCII \t \n \v \f \r and space, U+0085, U+00A0 and the other Unicode spaces.
bool isSpace(char32_t r);

size_t runeCount(std::string_view s);

bool validUTF8(std::string_view s);
// Each invalid byte replaced by U+FFFD.
std::string sanitizeUTF8(std::string_view s);

}  // namespace zelmor::text
