/*
 * Wraps libcurl's URL API. Each function parses into a fresh CURLU handle that UrlDeleter frees on
 * every return. part() reads a component back and gives "" for a missing part or any libcurl
 * error. resolve sets the base and then the Location on the same handle, so libcurl joins a
 * relative reference to the base. redact, quote and isRedirectStatus work on the text alone.
 */
#include "base/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace zelmor::url {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed URL; "" when the URL has none.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* p = nullptr;
  // libcurl allocates the returned copy, so it is copied into a std::string and then released with
  // curl_free.
  if (curl_url_get(u, which, &p, flags) != CURLUE_OK || !p) return "";
  std::string s = p;
  curl_free(p);
  return s;
}

void lowerASCII(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

Result<Parts> parse(std::string_view url, Schemes schemes) {
  Handle u(curl_url());
  if (!u) return Error("out of memory");
  const std::string text(url);
  // CURLU_NON_SUPPORT_SCHEME is added only for kAny, so kKnown rejects schemes libcurl does not
  // speak. CURLU_PATH_AS_IS keeps dot segments.
  const unsigned flags = CURLU_PATH_AS_IS | (schemes == Schemes::kAny ? CURLU_NON_SUPPORT_SCHEME : 0U);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), flags); rc != CURLUE_OK)
    return Error(curl_url_strerror(rc));
  Parts p;
  p.scheme = part(u.get(), CURLUPART_SCHEME);
  lowerASCII(p.scheme);
  p.host = part(u.get(), CURLUPART_HOST);
  // A bracketed host such as "[::1]" becomes "::1".
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
  return p;
}

Result<std::string> resolve(std::string_view base, std::string_view location) {
  Handle u(curl_url());
  if (!u) return Error("out of memory");
  const std::string baseText(base), locationText(location);
  if (CURLUcode rc =
          curl_url_set(u.get(), CURLUPART_URL, baseText.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return Error(curl_url_strerror(rc));
  // The flags libcurl itself reads a Location with when it follows one, and any scheme.
  const unsigned flags = CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME;
  // Setting a URL on a handle that already holds the base joins a relative location to it, while
  // an absolute location replaces it.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, locationText.c_str(), flags); rc != CURLUE_OK)
    return Error(curl_url_strerror(rc));
  std::string out = part(u.get(), CURLUPART_URL);
  // An empty result is reported as malformed input, so a success never carries "".
  if (out.empty()) return Error(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  return out;
}

std::string originOf(std::string_view url) {
  Handle u(curl_url());
  if (!u) return "";
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return "";
  std::string out;
  for (CURLUPart which : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    std::string v = part(u.get(), which, which == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0);
    if (v.empty()) return "";
    lowerASCII(v);
    out += v;
    out += '\n';
  }
  return out;
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string redact(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  auto at = authority.rfind('@');
  // A URL without user information, or with a user name and no ':', comes back unchanged.
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "xxxxx";
  out += url.substr(start + at);
  return out;
}

std::string quote(std::string_view url) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : url) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace zelmor::url
