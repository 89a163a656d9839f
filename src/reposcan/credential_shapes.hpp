#pragma once
// Credentials known by their shape alone: vendor tokens, private keys, JSON Web Tokens and
// secret webhook links. One table, read two ways: the secret scanner reports the rows that
// carry a severity, in table order, as its rules; the agent server's redaction hides a value
// that any row matches.
#include <cstddef>
#include <span>
#include <string_view>

namespace zelmor::reposcan {

struct CredentialShape {
  const char* name;     // the scanner's rule name for a scanner row; else what the shape is
  const char* pattern;  // RE2, case-sensitive, unanchored
  // "high" (a credential) or "review" (worth a look) for a row the scanner reports; nullptr
  // for a shape only the redaction hides (the scanner's findings stay what they are).
  const char* scanSeverity;
};

// Every row; the scanner's rows come first, in the order it tries them.
std::span<const CredentialShape> credentialShapes();

// How many rows, from the first, the scanner reports.
inline constexpr std::size_t kScannedShapeCount = 8;

// Whether any row matches somewhere in `text`.
bool holdsCredentialShape(std::string_view text);

}  // namespace zelmor::reposcan
