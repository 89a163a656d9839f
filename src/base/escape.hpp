#pragma once
// Escaping for people ("%q" quoting, terminal-safe text) and for URLs (query strings, path
// segments).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::text {

// Double-quoted, with \" \\ \a \b \f \n \r \t \v, \xNN for other control
// characters and invalid bytes, \uNNNN / \UNNNNNNNN for other non-printable
// code points; printable non-ASCII stays as it is.
std::string quote(std::string_view s);

// Whether an escaped text keeps its line feeds: a value shown inside a line escapes them,
// a text shown whole as several lines (an error message, a reply printed as it came) keeps
// them.
enum class LineFeeds { kEscape, kKeep };

// Text that came from outside (the platform, a cloned tree) made safe to write to a
// terminal: C0 controls other than tab (ESC among them), DEL, C1 controls (the 8-bit CSI
// among them) and invalid bytes are written as `quote` writes them (\x1b, \r, \u009b, \xff), with no
// surrounding quotes; everything else, backslashes and printable non-ASCII included, stays
// as it is, so ordinary text comes out unchanged.
std::string escapeControls(std::string_view s, LineFeeds lineFeeds = LineFeeds::kEscape);

// A query component: space as "+", A-Za-z0-9-_.~ kept, all else %XX.
std::string queryEscape(std::string_view s);
// "k=v&k2=v2", keys sorted by bytes, pairs with equal keys kept in given order.
std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& params);
// One path segment: A-Za-z0-9-_.~ and $&+:=@ kept, all else (/ ; , ? space ...) %XX.
std::string pathSegmentEscape(std::string_view s);

}  // namespace zelmor::text
