#pragma once
// URLs as the program's HTTP clients read them: an absolute URL taken apart, a redirect's
// Location read against the URL that answered with it, the origin a redirect may stay within,
// and the form a URL takes in an error text. Both followers of redirects, the transfer
// (base/http) and the probe of a deployed application's URL (diagnose), read a Location here,
// so that they go to the same place for the same header.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zelmor::url {

struct Parts {
  std::string scheme;  // lower case
  std::string host;    // as the URL writes it, an IPv6 address without its brackets; "" when none
};

// Which schemes parse: only those libcurl speaks (an unknown one fails with libcurl's "Unsupported
// URL scheme"), or any, for a caller that decides itself what it follows.
enum class Schemes { kKnown, kAny };

// Takes an absolute URL apart, its path read as written (dot segments are not removed). The
// error is libcurl's text for what is wrong ("Bad scheme", "Port number was not a decimal
// number between 0 and 65535" …).
Result<Parts> parse(std::string_view url, Schemes schemes);

// The absolute URL that `location` (a redirect's Location header) names, read against `base`
// (the URL that answered with it) as libcurl reads a Location it follows: a relative reference
// is joined to the base, the path is kept as written, blanks and bytes outside ASCII are
// percent-encoded, and any scheme is taken (the follower decides where it goes). The error is
// libcurl's text for why either URL does not parse.
Result<std::string> resolve(std::string_view base, std::string_view location);

// Scheme, host and port, lower-cased and joined, the port filled in from the scheme when the URL
// names none: two URLs of one origin give the same text. "" when the URL does not parse.
std::string originOf(std::string_view url);

// The reply statuses whose Location is followed: 301, 302, 303, 307 and 308.
bool isRedirectStatus(int status);

// The URL with the password of its user information (if any) replaced by "xxxxx".
std::string redact(std::string_view url);

// A URL quoted for an error text: quotes and backslashes escaped, control bytes (below 0x20, and
// 0x7f) as \xNN, every other byte as it is.
std::string quote(std::string_view url);

}  // namespace zelmor::url
