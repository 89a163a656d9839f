#pragma once
// Escaping for people ("%q" quoting) and for URLs (query strings, path segments).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::text {

// Double-quoted, with \" \\ \a \b \f \n \r \t \v, \xNN for other control
// characters and invalid bytes, \uNNNN / \UNNNNNNNN for other non-printable
// code points; printable non-ASCII stays as it is.
std::string quote(std::string_view s);

// A query component: space as "+", A-Za-z0-9-_.~ kept, all else %XX.
std::string queryEscape(std::string_view s);
// "k=v&k2=v2", keys sorted by bytes, pairs with equal keys kept in given order.
std::string encodeQuery(const std::vector<std::pair<std::string, std::string>>& params);
// One path segment: A-Za-z0-9-_.~ and $&+:=@ kept, all else (/ ; , ? space ...) %XX.
std::string pathSegmentEscape(std::string_view s);

}  // namespace zelmor::text
