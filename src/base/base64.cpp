#include "base/base64.hpp"

#include <openssl/evp.h>

#include <climits>

namespace zelmor {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Encode(std::string_view s) {
  if (s.empty()) return std::string();
  // EVP_EncodeBlock writes four characters per three bytes (or part of them) and a NUL.
  std::string out((s.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view s) {
  // EVP_DecodeBlock is lenient (white space at either end, "=" anywhere) and keeps the
  // padding's zero bytes: the form is checked here and the padding taken off after.
  if (s.empty() || s.size() % 4 != 0 || s.size() > INT_MAX) return std::nullopt;
  const size_t pad = s.ends_with("==") ? 2 : s.ends_with('=') ? 1 : 0;
  if (s.substr(0, s.size() - pad).find_first_not_of(kAlphabet) != std::string_view::npos) return std::nullopt;
  std::string out(s.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace zelmor
