#pragma once
// The stored login: which API the program talks to and with which bearer token.
// "config.json" in the "zelmor" directory under the user's configuration directory;
// ZELMOR_API and ZELMOR_TOKEN override it for one run.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

// The built-in API base URL (fixed when the executable is built).
const std::string& defaultAPIBase();

struct config {
  std::string BaseURL;  // "base_url": scheme, host and optional path prefix, no trailing "/"
  std::string Token;    // "token": the bearer token; empty when nobody is logged in

  static constexpr auto fields() {
    return std::tuple{json::field("base_url", &config::BaseURL), json::field("token", &config::Token)};
  }

  // defaultAPIBase() when BaseURL is blank; otherwise BaseURL without its trailing "/"s.
  std::string baseURLOrDefault() const;
};

// The user's configuration directory: on macOS "$HOME/Library/Application Support",
// elsewhere $XDG_CONFIG_HOME when it is an absolute path, else "$HOME/.config".
// Fails with "$HOME is not defined" (or "neither $XDG_CONFIG_HOME nor $HOME are defined").
Result<std::string> userConfigDir();
// The program's own directory inside it ("<userConfigDir>/zelmor"), which also holds the
// update-check state.
Result<std::string> configDir();
// "<configDir>/config.json".
Result<std::string> configPath();

// Never fails: the file (unreadable or invalid counts as empty), then the environment, then
// the built-in address for an empty URL; trailing "/" removed.
config loadConfig();
// Writes the file atomically with two-space indentation and no final line feed. A new file
// gets mode 0600; an existing one keeps its mode when that grants nothing to group or
// others and becomes 0600 otherwise. Missing directories are created with mode 0700.
Error saveConfig(const config& cfg);
// Removes the file; a file that does not exist is success.
Error clearConfig();
// loadConfig, failing with "not logged in — run `zelmor login` first" when the token is
// blank, and with checkCredential's error when the token or the API base URL holds a
// control character (naming where it came from: ZELMOR_TOKEN, ZELMOR_API or the stored
// login). Touches no network.
Result<config> requireToken();

// A token or API base URL holding a control character (a line break would smuggle a header
// into every request) fails: "<what> holds a control character; refusing to use it".
// `what` names the value's source, e.g. "ZELMOR_TOKEN" or "the token".
Error checkCredential(std::string_view value, std::string_view what);
// checkCredential of the API base URL (and, withToken, of the token) loadConfig would
// give, each named by where it came from.
Error checkLoadedConfig(bool withToken = true);

}  // namespace zelmor::api
