#pragma once
// The account: logging in (password, or the device flow a browser approves), whose token is
// in use, the further CLI tokens, and billing (rate card, plans, balance, credit and usage).
// The login requests are made with a client that carries no token.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/records_project.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/rfc3339.hpp"

namespace zelmor::api {

// ---- logging in ------------------------------------------------------------------------------

// The body of POST /api/auth/cli/login; `name` labels the token the login creates.
struct passwordLoginRequest {
  std::string identifier, name, password;
  static constexpr auto fields() {
    using S = passwordLoginRequest;
    return std::tuple{json::field("identifier", &S::identifier), json::field("name", &S::name),
                      json::field("password", &S::password)};
  }
};

// The reply of POST /api/auth/cli/login.
struct loginResponse {
  std::string token;
  static constexpr auto fields() { return std::tuple{json::field("token", &loginResponse::token)}; }
};

// The body of POST /api/auth/cli/device; `name` labels the token an approval creates.
struct deviceLoginRequest {
  std::string name;
  static constexpr auto fields() { return std::tuple{json::field("name", &deviceLoginRequest::name)}; }
};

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

// The body of POST /api/auth/cli/device/token.
struct deviceTokenRequest {
  std::string device_code;
  static constexpr auto fields() { return std::tuple{json::field("device_code", &deviceTokenRequest::device_code)}; }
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

// POST /api/auth/cli/login.
Error passwordLogin(const client& c, const passwordLoginRequest& body, loginResponse& out);
// POST /api/auth/cli/device: a device code and the code the user confirms in the browser.
Error startDeviceLogin(const client& c, const deviceLoginRequest& body, deviceAuthStart& out);
// POST /api/auth/cli/device/token: one look at whether the device code was approved.
Error readDeviceLogin(const client& c, const deviceTokenRequest& body, deviceAuthPoll& out);

// ---- the account in use ----------------------------------------------------------------------

// The reply of GET /api/auth/me as the client reads it.
struct accountUser {
  std::string email;
  static constexpr auto fields() { return std::tuple{json::field("email", &accountUser::email)}; }
};

struct accountResponse {
  accountUser user;
  static constexpr auto fields() { return std::tuple{json::field("user", &accountResponse::user)}; }
};

// The e-mail address of the logged-in account (GET /api/auth/me); empty is no error.
Result<std::string> currentAccountEmail(const client& c);

// ---- CLI tokens ------------------------------------------------------------------------------

// The body of POST /api/cli-tokens. A limit not asked for is left out: no project, no cap.
struct tokenCreateRequest {
  std::string name;
  std::optional<std::string> project_id;
  std::string scope;  // "read" or "full"
  std::optional<double> spend_cap_toman;
  static constexpr auto fields() {
    using S = tokenCreateRequest;
    return std::tuple{json::field("name", &S::name), json::field("project_id", &S::project_id, json::omitempty),
                      json::field("scope", &S::scope),
                      json::field("spend_cap_toman", &S::spend_cap_toman, json::omitempty)};
  }
};

// GET /api/cli-tokens: the active tokens, never with their values.
Error listTokens(const client& c, List<tokenRow>& out, std::string* raw = nullptr);
// POST /api/cli-tokens; the reply is the one place where the new token's value appears.
Error createToken(const client& c, const tokenCreateRequest& body, createdToken& out);
// DELETE /api/cli-tokens/{id}.
Error revokeToken(const client& c, std::string_view id);

// ---- billing ---------------------------------------------------------------------------------

// One container plan of GET /api/services/plans.
struct planRow {
  std::string slug, name;
  double vcpu = 0;
  int64_t ram_mb = 0, disk_gb = 0;
  double hourly_price = 0;
  static constexpr auto fields() {
    using S = planRow;
    return std::tuple{json::field("slug", &S::slug),       json::field("name", &S::name),
                      json::field("vcpu", &S::vcpu),       json::field("ram_mb", &S::ram_mb),
                      json::field("disk_gb", &S::disk_gb), json::field("hourly_price", &S::hourly_price)};
  }
};

// A credit grant; time stamps are read and written back in the platform's own form.
struct creditGrant {
  std::string code;
  double remaining = 0, amount = 0;
  std::optional<RFC3339Time> expires_at;  // none: the grant does not expire
  RFC3339Time redeemed_at;
  static constexpr auto fields() {
    using S = creditGrant;
    return std::tuple{json::field("code", &S::code, json::omitempty), json::field("remaining", &S::remaining),
                      json::field("amount", &S::amount), json::field("expires_at", &S::expires_at, json::omitempty),
                      json::field("redeemed_at", &S::redeemed_at)};
  }
};

// One row of GET /api/billing/credits.
struct creditGrantRow {
  creditGrant grant;
  std::string status;
  static constexpr auto fields() {
    using S = creditGrantRow;
    return std::tuple{json::embed(&S::grant), json::field("status", &S::status)};
  }
};

// One service's month-to-date usage in GET /api/billing/usage-by-service.
struct spendingService {
  std::string name, slug, type;
  bool deleted = false;
  double amount = 0;
  static constexpr auto fields() {
    using S = spendingService;
    return std::tuple{json::field("name", &S::name), json::field("slug", &S::slug), json::field("type", &S::type),
                      json::field("deleted", &S::deleted), json::field("amount", &S::amount)};
  }
};

// GET /api/billing/summary.
struct billingSummaryReply {
  double balance = 0, paas_credit = 0;
  static constexpr auto fields() {
    using S = billingSummaryReply;
    return std::tuple{json::field("balance", &S::balance), json::field("paas_credit", &S::paas_credit)};
  }
};

// GET /api/billing/credits.
struct creditsReply {
  std::vector<creditGrantRow> grants;
  static constexpr auto fields() { return std::tuple{json::field("grants", &creditsReply::grants)}; }
};

// GET /api/billing/usage-overview.
struct usageOverviewReply {
  std::string month_start;
  double month_total = 0;
  std::map<std::string, double> by_service;
  static constexpr auto fields() {
    using S = usageOverviewReply;
    return std::tuple{json::field("month_start", &S::month_start), json::field("month_total", &S::month_total),
                      json::field("by_service", &S::by_service)};
  }
};

// GET /api/billing/usage-by-service.
struct usageByServiceReply {
  std::vector<spendingService> services;
  static constexpr auto fields() { return std::tuple{json::field("services", &usageByServiceReply::services)}; }
};

// GET /api/billing/usage-pricing: the rate card, an object of entries by name, decoded into
// the caller's map; which entries count, and how, is the reader's affair.
Error getUsagePricingWith(const client& c, const client::OutDecoder& out);
template <class RateCard>
Error getUsagePricing(const client& c, RateCard& out) {
  return getUsagePricingWith(c, client::decoderFor(&out));
}

// GET /api/services/plans.
Error listPlans(const client& c, List<planRow>& out);
// GET /api/billing/summary.
Error getBillingSummary(const client& c, billingSummaryReply& out);
// GET /api/billing/credits.
Error getCredits(const client& c, creditsReply& out);
// GET /api/billing/usage-overview.
Error getUsageOverview(const client& c, usageOverviewReply& out);
// GET /api/billing/usage-by-service.
Error getUsageByService(const client& c, usageByServiceReply& out);

}  // namespace zelmor::api
