#pragma once
// format: the program's printf, over the text helpers' notion of a code point.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.hpp"

namespace zelmor::text {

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
  enum class Kind { kStr, kInt, kUint, kFloat, kBool, kErr };
  Kind kind = Kind::kStr;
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
    a.kind = Arg::Kind::kBool;
    a.b = v;
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char8_t> || std::is_same_v<U, char16_t> ||
                       std::is_same_v<U, char32_t> || std::is_same_v<U, wchar_t>) {
    static_assert(!sizeof(U), "format: pass a character as a string (std::string(1, c)) or cast it to int");
  } else if constexpr (std::is_enum_v<U>) {
    return makeArg(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = Arg::Kind::kInt;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = Arg::Kind::kUint;
    a.u = static_cast<uint64_t>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = Arg::Kind::kFloat;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_base_of_v<Error, U>) {
    a.kind = Arg::Kind::kErr;
    a.e = &v;
  } else if constexpr (std::is_pointer_v<U> && std::is_convertible_v<U, const char*>) {
    a.kind = Arg::Kind::kStr;
    a.s = v ? std::string_view(v) : std::string_view();
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    a.kind = Arg::Kind::kStr;
    a.s = std::string_view(v);
  } else {
    static_assert(!sizeof(U), "format: unsupported argument type");
  }
  return a;
}

// With `escapeText`, every text and error message an argument brings is passed through
// escapeControls before it is padded (%q and %x show it their own way already).
std::string formatArgs(std::string_view fmt, std::span<const Arg> args, bool escapeText = false);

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

// `format` for a line shown to a person that carries outside text (names, statuses, file
// names, error texts from the platform or a cloned tree): each text argument has its control
// characters escaped (escapeControls), so none of them can drive the terminal, while the
// format itself is written as it is. Widths count the escaped text.
template <class... Args>
std::string formatEscaped(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return detail::formatArgs(fmt, {}, true);
  } else {
    const detail::Arg packed[] = {detail::makeArg(args)...};
    return detail::formatArgs(fmt, std::span<const detail::Arg>(packed, sizeof...(Args)), true);
  }
}

// The program's success line: "✓ ", the text formatted as formatEscaped does, and a line
// feed. Every "✓" line is built here, whichever layer prints it and to whichever stream.
template <class... Args>
std::string okLine(std::string_view fmt, const Args&... args) {
  return "\xE2\x9C\x93 " + formatEscaped(fmt, args...) + "\n";
}

}  // namespace zelmor::text
