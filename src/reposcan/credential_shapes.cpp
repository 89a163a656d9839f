#include "reposcan/credential_shapes.hpp"

#include <re2/re2.h>

#include <array>
#include <string>

namespace zelmor::reposcan {
namespace {

// Vendor prefixes are the ones each vendor publishes for the credential kind.
constexpr std::array<CredentialShape, 20> kShapes = {{
    // What the scanner reports, in its order.
    {"aws_access_key_id", R"re(AKIA[0-9A-Z]{16})re", "high"},
    {"private_key", R"re(-----BEGIN (?:(?:RSA|EC|OPENSSH|PGP|DSA|ENCRYPTED) )?PRIVATE KEY-----)re", "high"},
    {"stripe_live_key", R"re(sk_live_[0-9A-Za-z]{16,})re", "high"},
    {"slack_token", R"re(xox[baprs]-[0-9A-Za-z-]{10,})re", "high"},
    {"gitlab_token", R"re(glpat-[0-9A-Za-z_-]{20,})re", "high"},
    {"github_token", R"re(gh[pousr]_[0-9A-Za-z]{20,})re", "high"},
    {"openai_key", R"re(sk-[0-9A-Za-z]{20,})re", "high"},
    // "eyJ" is how every base64url-encoded JSON object with a quoted key begins.
    {"jwt", R"re(eyJ[0-9A-Za-z_-]{7,}\.[0-9A-Za-z_-]{10,}\.[0-9A-Za-z_-]{10,})re", "review"},

    // Shapes a finding would be noise for in a tree (test keys, short-lived keys) or that the
    // scanner's rows leave out, but which no agent should be shown.
    // A JWT shorter than the scanner's row asks, or unsigned ("alg":"none", empty signature):
    // its claims are still what a server trusts.
    {"jwt_short_or_unsigned", R"re(eyJ[0-9A-Za-z_-]{5,}\.[0-9A-Za-z_-]{5,}\.)re", nullptr},
    // Any armoured private key, PGP's "PRIVATE KEY BLOCK" among them.
    {"private_key_any_label", R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY)re", nullptr},
    {"github_fine_grained_token", R"re(github_pat_[0-9A-Za-z_]{10,})re", nullptr},
    {"stripe_test_or_restricted_key", R"re((?:sk_test|rk_live|rk_test)_[0-9A-Za-z]{10,})re", nullptr},
    {"aws_temporary_access_key_id", R"re(ASIA[0-9A-Z]{16})re", nullptr},
    {"slack_app_token", R"re(xapp-[0-9A-Za-z-]{10,})re", nullptr},
    // Project, service-account and admin keys carry a "-" after "sk-", which openai_key does not take.
    {"openai_scoped_key", R"re(sk-(?:proj|svcacct|admin)-[0-9A-Za-z_-]{20,})re", nullptr},
    {"anthropic_key", R"re(sk-ant-[0-9A-Za-z_-]{20,})re", nullptr},
    {"google_api_key", R"re(AIza[0-9A-Za-z_-]{35})re", nullptr},
    {"npm_token", R"re(npm_[0-9A-Za-z]{36})re", nullptr},
    // An incoming-webhook link of a chat service is its own credential: whoever holds it posts.
    {"chat_webhook_url",
     R"re(hooks\.slack\.com/(?:services|workflows|triggers)/[0-9A-Za-z_/-]{10,})re"
     R"re(|discord(?:app)?\.com/api/webhooks/[0-9]+/[0-9A-Za-z_-]{10,})re"
     R"re(|\.webhook\.office\.com/webhookb2/[0-9A-Za-z@/_-]{10,})re",
     nullptr},
    // Google Chat's link carries its key and token as query parameters, which the redaction's
    // parameter rule hides; this row keeps the link hidden even when they are renamed.
    {"google_chat_webhook_url", R"re(chat\.googleapis\.com/v1/spaces/[0-9A-Za-z_-]+/messages\?)re", nullptr},
}};

constexpr bool scannerRowsLead() {
  for (std::size_t i = 0; i < kShapes.size(); ++i)
    if ((kShapes[i].scanSeverity != nullptr) != (i < kScannedShapeCount)) return false;
  return true;
}
static_assert(scannerRowsLead(), "the scanner's rows come first, and only they carry a severity");

std::string everyShapePattern() {
  std::string all;
  for (const CredentialShape& s : kShapes) {
    if (!all.empty()) all += '|';
    all += "(?:";
    all += s.pattern;
    all += ')';
  }
  return all;
}

// Every row in one automaton: a value is judged in one pass.
const RE2& anyShape() {
  static const RE2 re(everyShapePattern());
  return re;
}

}  // namespace

std::span<const CredentialShape> credentialShapes() { return kShapes; }

bool holdsCredentialShape(std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), anyShape());
}

}  // namespace zelmor::reposcan
