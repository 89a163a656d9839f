#pragma once
// Text helpers shared by every layer: padding by code points, Unicode-aware
// trimming and splitting, prefixes and suffixes. This header also brings in
// the rest of the text family, so that one include serves a caller:
//   base/utf8.hpp       decoding, encoding, validity, sanitising
//   base/case_fold.hpp  case mapping and folding
//   base/escape.hpp     "%q" quoting and the URL escapers
//   base/format.hpp     the program's printf (`format`)
//
// Strings are UTF-8 byte strings that may contain invalid bytes; every helper
// here treats an invalid byte as one code point of its own and never throws.
#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/case_fold.hpp"
#include "base/escape.hpp"
#include "base/format.hpp"
#include "base/utf8.hpp"

namespace zelmor::text {

std::string trimSpace(std::string_view s);

// Whether s is empty or white space alone (isSpace).
bool isBlank(std::string_view s);
// The first of `texts` that is not blank, as given (untrimmed); "" when all are blank.
std::string firstNonBlank(std::initializer_list<std::string_view> texts);
// s without the "/" it ends in, however many ("https://h//" gives "https://h"): the form in
// which base URLs are kept, so that a path is appended to them with one slash.
std::string trimTrailingSlashes(std::string_view s);
bool hasPrefix(std::string_view s, std::string_view prefix);
bool contains(std::string_view s, std::string_view sub);
// Every piece between `sep`s ("" gives {""}); an empty `sep` splits into code points.
std::vector<std::string> split(std::string_view s, std::string_view sep);
// The runs of non-white-space text.
std::vector<std::string> fields(std::string_view s);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Whole seconds as "1h2m3s", "4m0s" or "5s" (a leading "-" when negative): the larger units
// appear only when they are not zero, and the smaller ones follow them even when zero.
std::string formatDuration(std::chrono::seconds d);

}  // namespace zelmor::text
