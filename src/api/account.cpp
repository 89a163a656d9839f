#include "api/account.hpp"

#include <algorithm>
#include <vector>

#include "api/client_json.hpp"
#include "api/operation.hpp"
#include "base/text.hpp"

namespace zelmor::api {

namespace {

constexpr std::string_view kTokens = "/api/cli-tokens";

// How to clean up by hand when the program could not revoke an unlimited token itself.
std::string manualRevokeAdvice(const std::string& name) {
  return text::format(
      "An unlimited token named %q may exist: find it with 'zelmor token list' and revoke it with 'zelmor token "
      "revoke <id>'.",
      name);
}

}  // namespace

Result<loginResponse> passwordLogin(const client& c, const passwordLoginRequest& body) {
  loginResponse out;
  if (Error e = c.post("/api/auth/cli/login", body, out)) return e;
  return out;
}

Result<deviceAuthStart> startDeviceLogin(const client& c, const deviceLoginRequest& body) {
  deviceAuthStart out;
  if (Error e = c.post("/api/auth/cli/device", body, out)) return e;
  return out;
}

Result<deviceAuthPoll> readDeviceLogin(const client& c, const deviceTokenRequest& body) {
  deviceAuthPoll out;
  if (Error e = c.post("/api/auth/cli/device/token", body, out)) return e;
  return out;
}

namespace {

// Server-given waits are taken as they come, but bounded so that the time arithmetic
// cannot overflow on an absurd value.
constexpr std::chrono::seconds kMaxServerSeconds = std::chrono::hours(24);

std::chrono::seconds serverSeconds(int64_t n, std::chrono::seconds fallback) {
  if (n <= 0) return fallback;
  return std::min(std::chrono::seconds(n), kMaxServerSeconds);
}

}  // namespace

Result<std::string> waitForDeviceApproval(const client& c, const deviceAuthStart& start, const Waiter& waiter,
                                          WaitObserver& observer) {
  const deviceTokenRequest body{.DeviceCode = start.DeviceCode};
  std::string token;
  Error err = waitUntil(
      Deadline::after(waiter, serverSeconds(start.ExpiresIn, kDefaultLoginExpiry)),
      {.interval = serverSeconds(start.Interval, kDefaultPollInterval),
       .test = DeadlineTest::kBeforeAttempt,
       .pauseFirst = true,
       // An expired code ends the wait on time.
       .pauseWithinDeadline = true},
      [&](WaitPass& pass) -> std::optional<Error> {
        observer.polling();
        auto poll = readDeviceLogin(c.withDeadline(pass.deadline), body);
        if (poll) {
          if (poll->Status == "approved" && !poll->Token.empty()) {
            token = poll->Token;
            return Error();
          }
          if (poll->Interval > 0) pass.interval = serverSeconds(poll->Interval, kDefaultPollInterval);
          return std::nullopt;
        }
        // The one rule of every wait: a failure that says nothing of the code (a breakdown on
        // the way, 429, 5xx) is polled past; any other, a reply that cannot be read among them,
        // would be met again and ends the wait.
        const Error& pollErr = poll.error();
        if (!isPassingFailure(pollErr)) return pollErr;
        if (const auto* ae = pollErr.find<apiError>(); ae && ae->status == 429) {
          // Back off, but not beyond the cap, so the wait still sees the code expire.
          pass.interval =
              std::min(pass.interval * 2, std::max(pass.interval, std::chrono::milliseconds(kMaxBackoffInterval)));
        }
        return std::nullopt;
      },
      Error("login timed out — run `zelmor login` again"));
  if (err) return err;
  return token;
}

Result<std::string> currentAccountEmail(const client& c) {
  accountResponse acct;
  if (Error e = c.get("/api/auth/me", acct)) return e;
  return acct.User.Email;
}

Result<List<tokenRow>> listTokens(const client& c, std::string* raw) {
  List<tokenRow> out;
  if (Error e = c.fetch(kTokens, out, raw)) return e;
  return out;
}

Result<createdToken> createToken(const client& c, const tokenCreateRequest& body) {
  createdToken out;
  if (Error e = c.post(kTokens, body, out)) return e;
  return out;
}

Error revokeToken(const client& c, std::string_view id) {
  auto path = objectPath("cli-tokens", id);
  if (!path) return path.error();
  return c.del(*path);
}

namespace {

// The first limit of the request that the creation reply does not show gives "The API does
// not support limited tokens yet (is it older than this CLI?)."; none when every requested
// limit came back.
std::optional<std::string> tokenLimitMismatch(const tokenCreateRequest& requested, const createdToken& created) {
  static const std::string kMessage = "The API does not support limited tokens yet (is it older than this CLI?).";
  if (requested.Scope == "read" && created.Scope != "read") return kMessage;
  if (requested.ProjectID && created.ProjectID != *requested.ProjectID) return kMessage;
  if (requested.SpendCapToman && (!created.SpendCapToman || *created.SpendCapToman != *requested.SpendCapToman))
    return kMessage;
  return std::nullopt;
}

// Revokes the token just created: the one id in GET /api/cli-tokens that was not in
// `idsBefore` (the ids listed before the creation) and carries `name`. Revokes nothing and
// fails when that token cannot be told apart (none or several such ids, or the listing
// fails); returns the DELETE's error when that fails.
Error revokeJustCreated(const client& c, const std::string& name, const std::set<std::string>& idsBefore) {
  auto listed = listTokens(c);
  if (!listed) {
    const Error& e = listed.error();
    return e.wrapf(text::format("Listing the tokens to revoke the one just created failed: %v. ", e) +
                   manualRevokeAdvice(name));
  }
  const List<tokenRow>& rows = *listed;

  // The creation reply carries no id: the new token is the one id that was not there before.
  // Any doubt (none, or several new tokens of that name) revokes nothing rather than
  // someone else's token.
  std::vector<const tokenRow*> fresh;
  if (rows)
    for (const auto& r : *rows)
      if (!idsBefore.contains(r.ID) && r.Name == name) fresh.push_back(&r);
  // So does one whose id cannot be a path segment ("", ".", ".."): a DELETE could not name it.
  if (fresh.size() != 1 || !pathSegment(fresh.front()->ID))
    return Error("The token that was just created could not be identified, so it was not revoked. " +
                 manualRevokeAdvice(name));

  const std::string& id = fresh.front()->ID;
  if (Error e = revokeToken(c, id))
    return e.wrapf(
        text::format("Revoking the token that was just created failed: %v. An unlimited token may exist: "
                     "revoke it with 'zelmor token revoke %s'.",
                     e, id));
  return {};
}

}  // namespace

Result<createdToken> createGuardedToken(const client& c, const tokenCreateRequest& body) {
  const bool limited = body.Scope == "read" || body.ProjectID || body.SpendCapToman;
  std::set<std::string> idsBefore;
  if (limited) {
    auto before = listTokens(c);
    if (!before) return before.error();
    if (*before)
      for (const auto& r : **before) idsBefore.insert(r.ID);
  }

  auto created = createToken(c, body);
  if (!created) return created.error();

  if (auto mismatch = tokenLimitMismatch(body, *created)) {
    if (Error e = revokeJustCreated(c, body.Name, idsBefore)) return e.wrapf(*mismatch + " " + e.message());
    return Error(*mismatch + " The token that was just created has been revoked; no limited token exists.");
  }
  return created;
}

namespace {

template <class Out>
Result<Out> getFrom(const client& c, std::string_view path) {
  Out out{};
  if (Error e = c.get(path, out)) return e;
  return out;
}

}  // namespace

Result<std::map<std::string, json::Value>> getUsagePricing(const client& c) {
  return getFrom<std::map<std::string, json::Value>>(c, "/api/billing/usage-pricing");
}

Result<List<planRow>> listPlans(const client& c) { return getFrom<List<planRow>>(c, "/api/services/plans"); }

Result<billingSummaryReply> getBillingSummary(const client& c) {
  return getFrom<billingSummaryReply>(c, "/api/billing/summary");
}

Result<creditsReply> getCredits(const client& c) { return getFrom<creditsReply>(c, "/api/billing/credits"); }

Result<usageOverviewReply> getUsageOverview(const client& c) {
  return getFrom<usageOverviewReply>(c, "/api/billing/usage-overview");
}

Result<usageByServiceReply> getUsageByService(const client& c) {
  return getFrom<usageByServiceReply>(c, "/api/billing/usage-by-service");
}

}  // namespace zelmor::api
