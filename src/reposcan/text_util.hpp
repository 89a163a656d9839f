#pragma once
// Small text helpers private to the scanners. They follow the rules the rest of the program
// uses for untrusted text (each invalid UTF-8 byte stands for U+FFFD; white space includes the
// Unicode spaces) and can be folded into the shared text helpers once those settle.
#include <string>
#include <string_view>

namespace zelmor::reposcan::detail {

// A copy of `s` with each byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
// Patterns run on this copy so that a stray byte behaves like any other non-ASCII character.
std::string sanitizeUTF8(std::string_view s);

// `s` without leading and trailing white space (ASCII and Unicode spaces).
std::string_view trimSpace(std::string_view s);

// ASCII lower-casing; every other byte is kept.
std::string asciiLower(std::string_view s);

// The extension of the last path component: from its last "." to the end, or "" when the
// component has no ".".
std::string_view pathExt(std::string_view path);

// Key comparison of the JSON reader: equal under simple Unicode case folding, where `name` is
// ASCII (so only ASCII letters, U+017F and U+212A can fold onto it).
bool keyFoldEquals(std::string_view key, std::string_view name);

}  // namespace zelmor::reposcan::detail
