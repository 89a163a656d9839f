#pragma once
// login, logout and whoami: obtaining a bearer token (browser approval through the device
// flow, e-mail or phone and password, or a token the user already has), storing it with the
// API base URL, removing it, and showing whose it is.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace zelmor::cli {

// The reply of POST /api/auth/cli/device.
struct deviceAuthStart {
  std::string device_code;
  std::string user_code;
  std::string verification_url;
  int64_t expires_in = 0;  // seconds
  int64_t interval = 0;    // seconds
  static constexpr auto fields() {
    using S = deviceAuthStart;
    return std::tuple{json::field("device_code", &S::device_code), json::field("user_code", &S::user_code),
                      json::field("verification_url", &S::verification_url), json::field("expires_in", &S::expires_in),
                      json::field("interval", &S::interval)};
  }
};

// The reply of POST /api/auth/cli/device/token.
struct deviceAuthPoll {
  std::string status;  // "approved" ends the wait
  std::string token;
  int64_t interval = 0;  // seconds
  static constexpr auto fields() {
    using S = deviceAuthPoll;
    return std::tuple{json::field("status", &S::status), json::field("token", &S::token),
                      json::field("interval", &S::interval)};
  }
};

// The reply of POST /api/auth/cli/login.
struct loginResponse {
  std::string token;
  static constexpr auto fields() { return std::tuple{json::field("token", &loginResponse::token)}; }
};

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
// the deadline from `start.expires_in` passes ("login timed out — run `zelmor login`
// again"). No sleep runs past the deadline.
Result<std::string> waitForDeviceApproval(const api::client& c, const deviceAuthStart& start, const Waiter& waiter);

}  // namespace zelmor::cli
