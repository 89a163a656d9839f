#pragma once
// Text helpers shared by every layer: the program's printf (`format`), the
// "%q" quoting, padding by code points, Unicode-aware trimming and case
// handling, UTF-8 checks and the URL escapers.
//
// Strings are UTF-8 byte strings that may contain invalid bytes; every helper
// here treats an invalid byte as one code point of its own and never throws.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"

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

// Double-quoted, with \" \\ \a \b \f \n \r \t \v, \xNN for other control
// characters and invalid bytes, \uNNNN / \UNNNNNNNN for other non-printable
// code points; printable non-ASCII stays as it is.
std::string quote(std::string_view s);

size_t runeCount(std::string_view s);
// Blanks added on the right (left) up to `width` code points; never cuts.
std::string padRight(std::string_view s, size_t width);
std::string padLeft(std::string_view s, size_t width);

std::string trimSpace(std::string_view s);

// Whether s is empty or white space alone (isSpace).
bool isBlank(std::string_view s);
std::string toLower(std::string_view s);  // invalid bytes kept
std::string toUpper(std::string_view s);  // invalid bytes kept
// Equal under Unicode simple case folding ("Straße" vs "STRASSE" is not).
bool equalFold(std::string_view a, std::string_view b);
bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view sub);
std::string trimPrefix(std::string_view s, std::string_view prefix);
std::string trimSuffix(std::string_view s, std::string_view suffix);
// Every piece between `sep`s ("" gives {""}); an empty `sep` splits into code points.
std::vector<std::string> split(std::string_view s, std::string_view sep);
// The runs of non-white-space text.
std::vector<std::string> fields(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

bool validUTF8(std::string_view s);
// Each invalid byte replaced by U+FFFD.
std::string sanitizeUTF8(std::string_view s);

// A query component: space as "+", A-Za-z0-9-_.~ kept, all else %XX.
std::string queryEscape(std::string_view s);
// "k=v&k2=v2", keys sorted by bytes, pairs with equal keys kept in given order.
std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& params);
// One path segment: A-Za-z0-9-_.~ and $&+:=@ kept, all else (/ ; , ? space ...) %XX.
std::string pathSegmentEscape(std::string_view s);

// ---------------------------------------------------------------------------
// format: the program's printf.
//
// Verbs: %s (text; integers and errors too), %d (integer), %q (quoted text or
// error message), %v (natural form: text, error message, true/false, decimal
// integer, shortest float), %w (an error's message), %f with precision
// (%.0f, %.1f: exact halves go to the even neighbour), %g (shortest float),
// %x/%X (integer or text in hex), %%. Flags "-" (left-justify) and "0"
// (zero-pad numbers), a width (in code points; never cuts) and a precision
// (%.Ns keeps at most N code points). A verb that does not fit its argument
// shows as "%!d(string=x)", a missing argument as "%!d(MISSING)", extra
// arguments as "%!(EXTRA int=1)" — visible mistakes, never a crash.
//
// Arguments: std::string, std::string_view, const char*, integral types,
// enums, double/float, bool and zelmor::Error.
// ---------------------------------------------------------------------------
namespace detail {

struct Arg {
  enum class Kind { Str, Int, Uint, Float, Bool, Err };
  Kind kind = Kind::Str;
  std::string_view s;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  const Error* e = nullptr;
};

template <class T>
Arg makeArg(const T& v) {
  using U = std::remove_cv_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = Arg::Kind::Bool;
    a.b = v;
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char8_t> || std::is_same_v<U, char16_t> ||
                       std::is_same_v<U, char32_t> || std::is_same_v<U, wchar_t>) {
    static_assert(!sizeof(U), "format: pass a character as a string (std::string(1, c)) or cast it to int");
  } else if constexpr (std::is_enum_v<U>) {
    return makeArg(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = Arg::Kind::Int;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = Arg::Kind::Uint;
    a.u = static_cast<uint64_t>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = Arg::Kind::Float;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_base_of_v<Error, U>) {
    a.kind = Arg::Kind::Err;
    a.e = &v;
  } else if constexpr (std::is_pointer_v<U> && std::is_convertible_v<U, const char*>) {
    a.kind = Arg::Kind::Str;
    a.s = v ? std::string_view(v) : std::string_view();
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    a.kind = Arg::Kind::Str;
    a.s = std::string_view(v);
  } else {
    static_assert(!sizeof(U), "format: unsupported argument type");
  }
  return a;
}

std::string formatArgs(std::string_view fmt, std::span<const Arg> args);

}  // namespace detail

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::formatArgs(fmt, {});
  } else {
    const detail::Arg packed[] = {detail::makeArg(args)...};
    return detail::formatArgs(fmt, std::span<const detail::Arg>(packed, sizeof...(Args)));
  }
}

}  // namespace zelmor::text
