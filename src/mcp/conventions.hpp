#pragma once
// What every agent tool has in common beyond the protocol: the three annotation kinds, the
// hiding of secret-looking environment values and the private in-project address of a service.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_fields.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// The annotation kinds: read-only sets only readOnlyHint (true); non-destructive and
// destructive set only destructiveHint (false, true). A tool of the fourth kind is registered
// with no annotations at all (std::nullopt).
ToolAnnotations readOnlyAnnotations();
ToolAnnotations nonDestructiveAnnotations();
ToolAnnotations destructiveAnnotations();

// The text that takes the place of a hidden value.
inline constexpr const char* kRedacted = "[redacted]";

// Whether a value shows a credential anywhere in it: a URL whose authority carries user
// information (a user name, a password or both before the host), such as a command line
// `node server.js --db postgres://app:pw@db/app`, judged by its shape so that a
// credential-bearing value that is no valid URL still counts; a "user:password@host" without a
// scheme; a password given with its name ("password=", "pwd:", "--password x",
// {\"password\":\"x\"} ...), though not the shell's "PWD=/app"; a value assigned to a name that
// gives it away ("API_TOKEN=x node server.js", "?client_secret=x"); an opaque token after
// "Bearer " or "Basic "; or any shape of reposcan's credential table (vendor tokens, private
// keys, JWTs, chat webhook links).
bool holdsCredential(std::string_view value);

// Whether a variable holds a secret: its trimmed, upper-cased name contains a sensitive
// fragment ("PASSWORD", "TOKEN", "AUTH", ...), or holdsCredential of its value.
bool isPrivateEnvVar(std::string_view key, std::string_view value);

// A copy of `env` with the value of every secret entry replaced by "[redacted]". An absent
// map gives an empty one, never none.
std::map<std::string, std::string> redactEnvValues(const std::map<std::string, std::string>& env);
std::map<std::string, std::string> redactEnvValues(const std::optional<std::map<std::string, std::string>>& env);

// Replaces every string of `value`, at any depth (object keys aside), that holdsCredential
// judges to hold one by "[redacted]".
void redactStrings(json::Value& value);

// The private in-project address of a service.
struct internalAddress {
  std::string Host;
  int64_t Port = 0;
  std::string URL;
  std::vector<std::string> Peers;  // never null: [] when there are none
  std::string Note;

  static constexpr auto fields() {
    using S = internalAddress;
    return std::tuple{json::field("host", &S::Host), json::field("port", &S::Port, json::kOmitEmpty),
                      json::field("url", &S::URL, json::kOmitEmpty), json::field("peers", &S::Peers),
                      json::field("note", &S::Note)};
  }
};

// The fixed "note" of every internalAddress.
extern const char* const kInternalAddressNote;

// None when the host is blank after trimming; otherwise the address with the trimmed host,
// the port, the peers and, when the port is above 0, "http://<host>:<port>" as its url.
std::optional<internalAddress> buildInternalAddress(std::string_view host, int64_t port,
                                                    const std::vector<std::string>& peers);

}  // namespace zelmor::mcp
