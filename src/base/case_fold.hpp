#pragma once
// Unicode simple case mapping and folding; invalid bytes pass through unchanged.
#include <string>
#include <string_view>

namespace zelmor::text {

std::string toLower(std::string_view s);  // invalid bytes kept
std::string toUpper(std::string_view s);  // invalid bytes kept
// Equal under Unicode simple case folding ("Straße" vs "STRASSE" is not).
bool equalFold(std::string_view a, std::string_view b);

}  // namespace zelmor::text
