#pragma once
// login, logout and whoami: obtaining a bearer token (browser approval through the device
// flow, e-mail or phone and password, or a token the user already has), storing it with the
// API base URL, removing it, and showing whose it is.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "api/account.hpp"
#include "api/client.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace zelmor::cli {

// The waits of the device flow.
inline constexpr std::chrono::seconds kDefaultPollInterval{1};
inline constexpr std::chrono::seconds kDefaultLoginExpiry{600};
// Repeated 429 replies double the interval up to this (a longer interval the server names
// itself is still taken as it is).
inline constexpr std::chrono::seconds kMaxBackoffInterval{60};

// `login [--api url] [--no-browser] [--password] [--token t]`; positional arguments are ignored.
Error cmdLogin(const std::vector<std::string>& args);
// Removes the stored login; succeeds when there is none. Takes no flags.
Error cmdLogout(const std::vector<std::string>& args);
// "email: <address>" of the account the token in effect belongs to. Takes no flags.
Error cmdWhoami(const std::vector<std::string>& args);

// The three ways in. `baseURL` is the API base URL in effect, stored with the new token.
Error loginWithToken(const std::string& baseURL, const std::string& token);
Error loginWithPassword(const std::string& baseURL);
Error loginWithBrowser(const std::string& baseURL, bool noBrowser);
Error loginWithBrowser(const std::string& baseURL, bool noBrowser, const Waiter& waiter);

// The device flow's wait after the code was shown: polls POST /api/auth/cli/device/token
// under the progress line "Waiting for approval in the browser" until the code is approved
// with a token (returned), refused with a 4xx other than 429 (that apiError, unchanged) or
// the deadline from `start.ExpiresIn` passes ("login timed out — run `zelmor login`
// again"). No sleep runs past the deadline.
Result<std::string> waitForDeviceApproval(const api::client& c, const api::deviceAuthStart& start,
                                          const Waiter& waiter);

}  // namespace zelmor::cli
