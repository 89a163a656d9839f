#pragma once
// The account: logging in (password, or the device flow a browser approves), whose token is
// in use, the further CLI tokens, and billing (rate card, plans, balance, credit and usage).
// The login requests are made with a client that carries no token.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/records_project.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"
#include "base/rfc3339.hpp"

namespace zelmor::api {

// ---- logging in ------------------------------------------------------------------------------

// The body of POST /api/auth/cli/login; `name` labels the token the login creates.
struct passwordLoginRequest {
  std::string Identifier, Name, Password;
  static constexpr auto fields() {
    using S = passwordLoginRequest;
    return std::tuple{json::field("identifier", &S::Identifier), json::field("name", &S::Name),
                      json::field("password", &S::Password)};
  }
};

// The reply of POST /api/auth/cli/login.
struct loginResponse {
  std::string Token;
  static constexpr auto fields() { return std::tuple{json::field("token", &loginResponse::Token)}; }
};

// The body of POST /api/auth/cli/device; `name` labels the token an approval creates.
struct deviceLoginRequest {
  std::string Name;
  static constexpr auto fields() { return std::tuple{json::field("name", &deviceLoginRequest::Name)}; }
};

// The reply of POST /api/auth/cli/device.
struct deviceAuthStart {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURL;
  int64_t ExpiresIn = 0;  // seconds
  int64_t Interval = 0;   // seconds
  static constexpr auto fields() {
    using S = deviceAuthStart;
    return std::tuple{json::field("device_code", &S::DeviceCode), json::field("user_code", &S::UserCode),
                      json::field("verification_url", &S::VerificationURL), json::field("expires_in", &S::ExpiresIn),
                      json::field("interval", &S::Interval)};
  }
};

// The body of POST /api/auth/cli/device/token.
struct deviceTokenRequest {
  std::string DeviceCode;
  static constexpr auto fields() { return std::tuple{json::field("device_code", &deviceTokenRequest::DeviceCode)}; }
};

// The reply of POST /api/auth/cli/device/token.
struct deviceAuthPoll {
  std::string Status;  // "approved" ends the wait
  std::string Token;
  int64_t Interval = 0;  // seconds
  static constexpr auto fields() {
    using S = deviceAuthPoll;
    return std::tuple{json::field("status", &S::Status), json::field("token", &S::Token),
                      json::field("interval", &S::Interval)};
  }
};

// POST /api/auth/cli/login.
Result<loginResponse> passwordLogin(const client& c, const passwordLoginRequest& body);
// POST /api/auth/cli/device: a device code and the code the user confirms in the browser.
Result<deviceAuthStart> startDeviceLogin(const client& c, const deviceLoginRequest& body);
// POST /api/auth/cli/device/token: one look at whether the device code was approved.
Result<deviceAuthPoll> readDeviceLogin(const client& c, const deviceTokenRequest& body);

// The waits of the device flow.
inline constexpr std::chrono::seconds kDefaultPollInterval{1};
inline constexpr std::chrono::seconds kDefaultLoginExpiry{600};
// Repeated 429 replies double the interval up to this (a longer interval the server names
// itself is still taken as it is).
inline constexpr std::chrono::seconds kMaxBackoffInterval{60};

// The device flow's wait after the code was shown: polls readDeviceLogin, the first time one
// interval (`start.Interval`, else kDefaultPollInterval) after the start, until the code is
// approved with a token (returned), a poll fails in a way that ends every wait (any failure
// but isPassingFailure's: a 4xx other than 429, a reply that does not decode or whose header is
// too large; that error, unchanged) or the deadline from `start.ExpiresIn` (else
// kDefaultLoginExpiry) passes ("login timed out — run `zelmor login` again"). A 429 doubles
// the interval, a reply's own interval replaces it, and the other passing failures (5xx, a
// transport error) keep polling. No pause runs past the deadline, and each poll is limited to the time left
// (client::withDeadline). `observer` hears of each pause (polling), after it and before its poll.
Result<std::string> waitForDeviceApproval(const client& c, const deviceAuthStart& start, const Waiter& waiter,
                                          WaitObserver& observer);

// ---- the account in use ----------------------------------------------------------------------

// The reply of GET /api/auth/me as the client reads it.
struct accountUser {
  std::string Email;
  static constexpr auto fields() { return std::tuple{json::field("email", &accountUser::Email)}; }
};

struct accountResponse {
  accountUser User;
  static constexpr auto fields() { return std::tuple{json::field("user", &accountResponse::User)}; }
};

// The e-mail address of the logged-in account (GET /api/auth/me); empty is no error.
Result<std::string> currentAccountEmail(const client& c);

// ---- CLI tokens ------------------------------------------------------------------------------

// The body of POST /api/cli-tokens. A limit not asked for is left out: no project, no cap.
struct tokenCreateRequest {
  std::string Name;
  std::optional<std::string> ProjectID;
  std::string Scope;  // "read" or "full"
  std::optional<double> SpendCapToman;
  static constexpr auto fields() {
    using S = tokenCreateRequest;
    return std::tuple{json::field("name", &S::Name), json::field("project_id", &S::ProjectID, json::kOmitEmpty),
                      json::field("scope", &S::Scope),
                      json::field("spend_cap_toman", &S::SpendCapToman, json::kOmitEmpty)};
  }
};

// GET /api/cli-tokens: the active tokens, never with their values.
// With `raw` the reply's bytes are kept there instead (see client::fetch).
Result<List<tokenRow>> listTokens(const client& c, std::string* raw = nullptr);
// POST /api/cli-tokens; the reply is the one place where the new token's value appears.
Result<createdToken> createToken(const client& c, const tokenCreateRequest& body);
// DELETE /api/cli-tokens/{id}.
Error revokeToken(const client& c, std::string_view id);

// POST /api/cli-tokens behind the guard of a limited token: a platform that ignores a limit
// would hand out an unlimited token, so a reply that does not show every limit asked for gets
// the new token revoked again and fails with "The API does not support limited tokens yet (is it
// older than this CLI?)." followed by
// " The token that was just created has been revoked; no limited token exists." (or, when
// revoking fails, by that failure). A limited request lists the tokens before the creation,
// so that only the new one can be told apart afterwards; an unlimited one is a single POST.
Result<createdToken> createGuardedToken(const client& c, const tokenCreateRequest& body);

// ---- billing ---------------------------------------------------------------------------------

// One container plan of GET /api/services/plans.
struct planRow {
  std::string Slug, Name;
  double VCPU = 0;
  int64_t RAMMB = 0, DiskGB = 0;
  double HourlyPrice = 0;
  static constexpr auto fields() {
    using S = planRow;
    return std::tuple{json::field("slug", &S::Slug),      json::field("name", &S::Name),
                      json::field("vcpu", &S::VCPU),      json::field("ram_mb", &S::RAMMB),
                      json::field("disk_gb", &S::DiskGB), json::field("hourly_price", &S::HourlyPrice)};
  }
};

// A credit grant; time stamps are read and written back in the platform's own form.
struct creditGrant {
  std::string Code;
  double Remaining = 0, Amount = 0;
  std::optional<RFC3339Time> ExpiresAt;  // none: the grant does not expire
  RFC3339Time RedeemedAt;
  static constexpr auto fields() {
    using S = creditGrant;
    return std::tuple{json::field("code", &S::Code, json::kOmitEmpty), json::field("remaining", &S::Remaining),
                      json::field("amount", &S::Amount), json::field("expires_at", &S::ExpiresAt, json::kOmitEmpty),
                      json::field("redeemed_at", &S::RedeemedAt)};
  }
};

// One row of GET /api/billing/credits.
struct creditGrantRow {
  creditGrant Grant;
  std::string Status;
  static constexpr auto fields() {
    using S = creditGrantRow;
    return std::tuple{json::embed(&S::Grant), json::field("status", &S::Status)};
  }
};

// One service's month-to-date usage in GET /api/billing/usage-by-service.
struct spendingService {
  std::string Name, Slug, Type;
  bool Deleted = false;
  double Amount = 0;
  static constexpr auto fields() {
    using S = spendingService;
    return std::tuple{json::field("name", &S::Name), json::field("slug", &S::Slug), json::field("type", &S::Type),
                      json::field("deleted", &S::Deleted), json::field("amount", &S::Amount)};
  }
};

// GET /api/billing/summary.
struct billingSummaryReply {
  double Balance = 0, PaasCredit = 0;
  static constexpr auto fields() {
    using S = billingSummaryReply;
    return std::tuple{json::field("balance", &S::Balance), json::field("paas_credit", &S::PaasCredit)};
  }
};

// GET /api/billing/credits.
struct creditsReply {
  std::vector<creditGrantRow> Grants;
  static constexpr auto fields() { return std::tuple{json::field("grants", &creditsReply::Grants)}; }
};

// GET /api/billing/usage-overview.
struct usageOverviewReply {
  std::string MonthStart;
  double MonthTotal = 0;
  std::map<std::string, double> ByService;
  static constexpr auto fields() {
    using S = usageOverviewReply;
    return std::tuple{json::field("month_start", &S::MonthStart), json::field("month_total", &S::MonthTotal),
                      json::field("by_service", &S::ByService)};
  }
};

// GET /api/billing/usage-by-service.
struct usageByServiceReply {
  std::vector<spendingService> Services;
  static constexpr auto fields() { return std::tuple{json::field("services", &usageByServiceReply::Services)}; }
};

// GET /api/billing/usage-pricing: the rate card, an object of entries by name, decoded into
// a map; which entries count, and how, is the reader's affair.
Result<std::map<std::string, json::Value>> getUsagePricing(const client& c);

// GET /api/services/plans.
Result<List<planRow>> listPlans(const client& c);
// GET /api/billing/summary.
Result<billingSummaryReply> getBillingSummary(const client& c);
// GET /api/billing/credits.
Result<creditsReply> getCredits(const client& c);
// GET /api/billing/usage-overview.
Result<usageOverviewReply> getUsageOverview(const client& c);
// GET /api/billing/usage-by-service.
Result<usageByServiceReply> getUsageByService(const client& c);

}  // namespace zelmor::api
