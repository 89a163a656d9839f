#include "mcp/conventions.hpp"

#include "base/text.hpp"

namespace zelmor::mcp {

ToolAnnotations readOnlyAnnotations() {
  ToolAnnotations a;
  a.readOnlyHint = true;
  return a;
}

ToolAnnotations nonDestructiveAnnotations() {
  ToolAnnotations a;
  a.destructiveHint = false;
  return a;
}

ToolAnnotations destructiveAnnotations() {
  ToolAnnotations a;
  a.destructiveHint = true;
  return a;
}

namespace {

constexpr const char* kSensitiveFragments[] = {
    "PASSWORD",   "PASSWD",      "SECRET", "TOKEN",        "CREDENTIAL",   "API_KEY",
    "ACCESS_KEY", "PRIVATE_KEY", "AUTH",   "DATABASE_URL", "DATABASE_URI", "CONNECTION_STRING",
};

// Whether `value` carries user information in a URL authority ("scheme://user:password@host" or
// "//user@host"). Only the shape is looked at, after trimming white space: a credential-bearing
// authority counts even when the value is no valid URL (an odd scheme, a bad port, a blank in
// the password), since showing such a value still leaks the credential. A password may hold
// "/", "?" or "#" unescaped ("redis://u:pa/ss@cache"), which hides the "@" from the authority
// as a parser reads it; so a ":" anywhere before the last "@" counts too. That hides the odd
// harmless value ("https://host:8443/@scope"), which is the safe way to be wrong.
bool authorityHasUserInfo(std::string_view value) {
  const std::string trimmed = text::trimSpace(value);
  std::string_view v = trimmed;
  std::string_view rest;
  if (v.substr(0, 2) == "//") {
    rest = v.substr(2);
  } else {
    const size_t sep = v.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    for (char c : v.substr(0, sep))
      if (c == '/' || c == '?' || c == '#' || c == '@' || static_cast<unsigned char>(c) <= ' ') return false;
    rest = v.substr(sep + 3);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return true;
  const size_t lastAt = rest.rfind('@');
  return lastAt != std::string_view::npos && rest.substr(0, lastAt).find(':') != std::string_view::npos;
}

}  // namespace

bool isPrivateEnvVar(std::string_view key, std::string_view value) {
  std::string k = text::toUpper(text::trimSpace(key));
  for (const char* f : kSensitiveFragments)
    if (k.find(f) != std::string::npos) return true;
  return authorityHasUserInfo(value);
}

std::map<std::string, std::string> redactEnvValues(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : env) out[k] = isPrivateEnvVar(k, v) ? std::string(kRedacted) : v;
  return out;
}

std::map<std::string, std::string> redactEnvValues(const std::optional<std::map<std::string, std::string>>& env) {
  if (!env) return {};
  return redactEnvValues(*env);
}

const char* const kInternalAddressNote =
    "Other services in the same project reach this one at this host over the private network. Use it instead "
    "of the public URL for service-to-service calls: it stays inside the project, incurs no egress, and works "
    "for private services that have no public URL.";

std::optional<internalAddress> buildInternalAddress(std::string_view host, int64_t port,
                                                    const std::vector<std::string>& peers) {
  std::string h = text::trimSpace(host);
  if (h.empty()) return std::nullopt;
  internalAddress a;
  a.host = h;
  a.port = port;
  a.peers = peers;
  if (port > 0) a.url = text::format("http://%s:%d", h, port);
  a.note = kInternalAddressNote;
  return a;
}

}  // namespace zelmor::mcp
