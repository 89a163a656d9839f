#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding), through OpenSSL.
#include <optional>
#include <string>
#include <string_view>

namespace zelmor {

std::string base64Encode(std::string_view s);
// The bytes of a padded standard-alphabet text, whose length is a non-zero multiple of four
// and whose "=" stand only at its end (one or two); none for anything else, white space
// included. Bits left over past the last byte are not checked.
std::optional<std::string> base64Decode(std::string_view s);

}  // namespace zelmor
