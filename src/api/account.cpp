#include "api/account.hpp"

#include "api/client_json.hpp"

namespace zelmor::api {

namespace {

constexpr std::string_view kTokens = "/api/cli-tokens";

}  // namespace

Error passwordLogin(const client& c, const passwordLoginRequest& body, loginResponse& out) {
  return c.post("/api/auth/cli/login", body, out);
}

Error startDeviceLogin(const client& c, const deviceLoginRequest& body, deviceAuthStart& out) {
  return c.post("/api/auth/cli/device", body, out);
}

Error readDeviceLogin(const client& c, const deviceTokenRequest& body, deviceAuthPoll& out) {
  return c.post("/api/auth/cli/device/token", body, out);
}

Result<std::string> currentAccountEmail(const client& c) {
  accountResponse acct;
  if (Error e = c.get("/api/auth/me", acct)) return e;
  return acct.User.Email;
}

Error listTokens(const client& c, List<tokenRow>& out, std::string* raw) { return c.fetch(kTokens, out, raw); }

Error createToken(const client& c, const tokenCreateRequest& body, createdToken& out) {
  return c.post(kTokens, body, out);
}

Error revokeToken(const client& c, std::string_view id) {
  auto path = objectPath("cli-tokens", id);
  if (!path) return path.error();
  return c.del(*path);
}

Error getUsagePricing(const client& c, std::map<std::string, json::Value>& out) {
  return c.get("/api/billing/usage-pricing", out);
}

Error listPlans(const client& c, List<planRow>& out) { return c.get("/api/services/plans", out); }

Error getBillingSummary(const client& c, billingSummaryReply& out) { return c.get("/api/billing/summary", out); }

Error getCredits(const client& c, creditsReply& out) { return c.get("/api/billing/credits", out); }

Error getUsageOverview(const client& c, usageOverviewReply& out) { return c.get("/api/billing/usage-overview", out); }

Error getUsageByService(const client& c, usageByServiceReply& out) {
  return c.get("/api/billing/usage-by-service", out);
}

}  // namespace zelmor::api
