#pragma once
// login, logout and whoami: obtaining a bearer token (browser approval through the device
// flow, e-mail or phone and password, or a token the user already has), storing it with the
// API base URL, removing it, and showing whose it is.
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace zelmor::cli {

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
// The browser login with its wait (api::waitForDeviceApproval) read and spent through `waiter`,
// drawn as the progress line "Waiting for approval in the browser".
Error loginWithBrowser(const std::string& baseURL, bool noBrowser, const Waiter& waiter);

}  // namespace zelmor::cli
