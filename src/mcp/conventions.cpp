#include "mcp/conventions.hpp"

#include <cctype>

#include "base/json.hpp"
#include "base/text.hpp"
#include "reposcan/credential_shapes.hpp"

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

// Where a URL written inside a longer value may begin: after a blank or a control, "=", a
// quote or an opening bracket, as in `--db postgres://…`, `url="postgres://…"` or `-u=…`.
bool startsWord(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' || u == 0x7F || u >= 0x80 || c == '=' || c == '"' || c == '\'' || c == '`' || c == '(' || c == '<' ||
         c == '[' || c == '{' || c == ',' || c == ';';
}

// Whether `value` holds a URL whose authority carries user information
// ("scheme://user:password@host" or "//user@host"), as the whole value or anywhere inside it
// (a command line, "url= postgres://…"). Only the shape is looked at: a credential-bearing
// authority counts even when the URL is no valid one (an odd scheme, a bad port, a blank in
// the password), since showing it still leaks the credential. A password may hold "/", "?"
// or "#" unescaped ("redis://u:pa/ss@cache"), which hides the "@" from the authority as a
// parser reads it; so a ":" between the "//" and the value's last "@" counts too. That hides
// the odd harmless value ("https://host:8443/@scope", or prose naming a URL and an e-mail
// address), which is the safe way to be wrong.
//
// One pass over the value: every "//" is looked at once, and the last "@" with the last ":"
// before it are found once for all of them.
bool holdsUserInfo(std::string_view v) {
  const size_t lastAt = v.rfind('@');
  if (lastAt == std::string_view::npos) return false;
  const size_t lastColon = lastAt == 0 ? std::string_view::npos : v.rfind(':', lastAt - 1);
  for (size_t slashes = v.find("//"); slashes != std::string_view::npos && slashes < lastAt;
       slashes = v.find("//", slashes + 1)) {
    if (slashes > 0 && v[slashes - 1] == ':') {
      // "scheme://": the scheme runs back to where a word begins and is never empty.
      const size_t sep = slashes - 1;
      size_t start = sep;
      while (start > 0 && !startsWord(v[start - 1]) && v[start - 1] != '/' && v[start - 1] != '?' &&
             v[start - 1] != '#' && v[start - 1] != '@')
        --start;
      if (start == sep) continue;
    } else if (slashes > 0 && !startsWord(v[slashes - 1])) {
      continue;  // "a//b": inside a path, not a network-path reference
    }
    const size_t rest = slashes + 2;
    const size_t authorityEnd = v.find_first_of("/?#@", rest);
    if (authorityEnd != std::string_view::npos && v[authorityEnd] == '@') return true;
    if (lastColon != std::string_view::npos && lastColon >= rest) return true;
  }
  return false;
}

bool isNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' || u == 0x7F;
}

bool isMailto(std::string_view word) {
  constexpr std::string_view kMailto = "mailto:";
  if (word.size() < kMailto.size()) return false;
  for (size_t i = 0; i < kMailto.size(); ++i)
    if ((word[i] | 0x20) != kMailto[i]) return false;
  return true;
}

// Whether a word of `v` reads "user:password@host" without a scheme, as a Go or MySQL DSN
// writes it ("app:s3cret@tcp(db:3306)/app"): a ":" with something after it, then an "@" with
// something after it, in one run of non-blank bytes. A word holding "://" before its "@" is a
// URL, which holdsUserInfo judges. An image by digest ("registry:5000/app@sha256:…") or a
// "12:00@room" is hidden too (an address after "mailto:" is not): over-hiding is the safe way to be wrong.
//
// One pass over each word, which a value read from a cloned tree can make a megabyte long: the
// last ":" is carried along and the "://" found once, rather than both looked for again at
// each "@" (a word of "@"s alone would take minutes).
bool holdsBareUserInfo(std::string_view v) {
  for (size_t start = 0; start < v.size();) {
    if (isBlank(v[start])) {
      ++start;
      continue;
    }
    size_t end = start;
    while (end < v.size() && !isBlank(v[end])) ++end;
    const std::string_view word = v.substr(start, end - start);
    start = end;
    if (isMailto(word)) continue;
    // An "@" after the word's first "://" belongs to a URL; the last byte of a word has no host after it.
    const size_t scheme = word.find("://");
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i + 1 < word.size() && i <= scheme; ++i) {
      if (word[i] == ':')
        colon = i;
      else if (word[i] == '@' && colon != std::string_view::npos && colon + 1 < i)
        return true;
    }
  }
  return false;
}

// Whether `v` holds a password given with its name: a key=value pair of a libpq string
// ("host=db password=s3cret"), an ODBC or ADO.NET one ("Server=db;Pwd=s3cret;"), a query
// ("?user=app&password=s3cret", or "password%3Ds3cret" encoded once more), a JSON or YAML
// entry ("{"db_password":"s3cret"}", "password: s3cret") or a command line
// ("--password=s3cret", "--password s3cret"). The name is "password", "passwd" or "pwd" in
// any letter case; quotes and blanks may stand around the "=" or ":" (blanks alone after a
// flag's name), quotes escaped for JSON inside a string too ({\"password\":\"s3cret\"}), and
// the value is not empty. "PWD=/app" is the shell's working directory, not a password.
bool holdsPasswordPair(std::string_view v) {
  const std::string upper = text::toUpper(v);
  const auto skipQuotesAndBlanks = [&upper](size_t i) {
    while (i < upper.size() &&
           (upper[i] == ' ' || upper[i] == '\t' || upper[i] == '\'' || upper[i] == '"' || upper[i] == '\\'))
      ++i;
    return i;
  };
  const auto isWorkingDirectory = [v](size_t at, size_t valueAt) {
    return v.compare(at, 3, "PWD") == 0 && (at == 0 || !isNameByte(v[at - 1])) && valueAt < v.size() &&
           v[valueAt] == '/';
  };
  for (const std::string_view name : {"PASSWORD", "PASSWD", "PWD"}) {
    for (size_t at = upper.find(name); at != std::string::npos; at = upper.find(name, at + 1)) {
      const size_t end = at + name.size();
      size_t i = skipQuotesAndBlanks(end);
      if (i < upper.size() && (upper[i] == '=' || upper[i] == ':'))
        ++i;
      else if (upper.compare(i, 3, "%3D") == 0 || upper.compare(i, 3, "%3A") == 0)
        i += 3;
      else if (!(i > end && at > 0 && upper[at - 1] == '-'))
        continue;
      i = skipQuotesAndBlanks(i);
      if (i < upper.size() && !isBlank(upper[i]) && upper[i] != ';' && upper[i] != '&' && upper[i] != ',' &&
          upper[i] != '}' && !isWorkingDirectory(at, i))
        return true;
    }
  }
  return false;
}

bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool hasSensitiveFragment(std::string_view upperName) {
  for (const char* f : kSensitiveFragments)
    if (upperName.find(f) != std::string_view::npos) return true;
  return false;
}

// Query parameters that carry a credential under a name without a sensitive fragment: API
// keys ("?key=", Google's) and the signatures of pre-signed links.
constexpr std::string_view kCredentialParameters[] = {"KEY",       "APIKEY",          "SIG",
                                                      "SIGNATURE", "X-AMZ-SIGNATURE", "X-GOOG-SIGNATURE"};

// Values that only switch a setting on or off: "secret=true" names a flag, not a secret.
bool isSwitchWord(std::string_view upperWord) {
  for (std::string_view w : {"TRUE", "FALSE", "YES", "NO", "ON", "OFF", "NONE", "NULL", "NIL", "UNDEFINED"})
    if (upperWord == w) return true;
  return false;
}

// Whether `v` assigns a value to a name that gives the value away, inside a longer value: a
// command line's environment ("AWS_SECRET_ACCESS_KEY=… ./run", "API_TOKEN=… node server.js"), a
// flag ("--auth-token=…") or a URL's query ("?client_secret=…", "&access_token=…", "?key=…"). The
// name (letters, digits, "_", "-", ".") holds one of the sensitive fragments of a variable's
// name, or is a credential parameter of a query. The value, a quote aside, is not empty, not a
// reference to another variable ("$TOKEN", "${TOKEN}") and not a mere switch ("secret=true").
// "PWD=/app" names no fragment and stays visible.
bool holdsSensitiveAssignment(std::string_view v) {
  for (size_t eq = v.find('='); eq != std::string_view::npos; eq = v.find('=', eq + 1)) {
    size_t start = eq;
    while (start > 0 && (isNameByte(v[start - 1]) || v[start - 1] == '-' || v[start - 1] == '.')) --start;
    if (start == eq) continue;
    const std::string name = text::toUpper(v.substr(start, eq - start));
    bool sensitive = hasSensitiveFragment(name);
    if (!sensitive && start > 0 && (v[start - 1] == '?' || v[start - 1] == '&'))
      for (std::string_view p : kCredentialParameters) sensitive = sensitive || name == p;
    if (!sensitive) continue;
    size_t i = eq + 1;
    if (i < v.size() && (v[i] == '"' || v[i] == '\'')) ++i;
    size_t end = i;
    while (end < v.size() && !isBlank(v[end]) && std::string_view("&;,\"')").find(v[end]) == std::string_view::npos)
      ++end;
    if (end == i) continue;
    const std::string_view value = v.substr(i, end - i);
    if (value[0] == '$' && value.size() > 1 &&
        (value[1] == '{' || value[1] == '_' || std::isalpha(static_cast<unsigned char>(value[1]))))
      continue;
    if (isSwitchWord(text::toUpper(value))) continue;
    return true;
  }
  return false;
}

// Whether `v` holds an opaque token after an HTTP authorization scheme ("Bearer …", "Basic …",
// any letter case). A word after the scheme counts when it is at least 8 characters of a
// token's alphabet and does not read as prose: it holds a digit, a symbol of the alphabet, a
// capital after its first letter, or runs 20 characters or more ("Basic dXNlcjpwYXNz" is hidden,
// "Basic authentication" is not).
bool holdsAuthorizationToken(std::string_view v) {
  const std::string upper = text::toUpper(v);
  for (const std::string_view scheme : {"BEARER", "BASIC"}) {
    for (size_t at = upper.find(scheme); at != std::string::npos; at = upper.find(scheme, at + 1)) {
      if (at > 0 && isAsciiAlnum(v[at - 1])) continue;
      size_t i = at + scheme.size();
      const size_t afterScheme = i;
      while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
      if (i == afterScheme) continue;
      size_t end = i;
      bool telling = false;
      while (end < v.size() &&
             (isAsciiAlnum(v[end]) || std::string_view("._~+/-=").find(v[end]) != std::string_view::npos)) {
        const char c = v[end];
        if (!std::isalpha(static_cast<unsigned char>(c)) || (end > i && c >= 'A' && c <= 'Z')) telling = true;
        ++end;
      }
      const size_t length = end - i;
      if (length >= 8 && (telling || length >= 20)) return true;
    }
  }
  return false;
}

}  // namespace

bool holdsCredential(std::string_view value) {
  return holdsUserInfo(value) || holdsBareUserInfo(value) || holdsPasswordPair(value) ||
         holdsSensitiveAssignment(value) || holdsAuthorizationToken(value) || reposcan::holdsCredentialShape(value);
}

bool isPrivateEnvVar(std::string_view key, std::string_view value) {
  if (hasSensitiveFragment(text::toUpper(text::trimSpace(key)))) return true;
  return holdsCredential(value);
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

void redactStrings(json::Value& value) {
  std::vector<json::Value*> todo{&value};
  while (!todo.empty()) {
    json::Value* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      if (holdsCredential(v->get_ref<const std::string&>())) *v = kRedacted;
    } else if (v->is_structured()) {
      for (auto& item : *v) todo.push_back(&item);
    }
  }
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
  a.Host = h;
  a.Port = port;
  a.Peers = peers;
  if (port > 0) a.URL = text::format("http://%s:%d", h, port);
  a.Note = kInternalAddressNote;
  return a;
}

}  // namespace zelmor::mcp
