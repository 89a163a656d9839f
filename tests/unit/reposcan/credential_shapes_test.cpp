/*
 * Tests the table of credential shapes that credentialShapes() returns. Each row's pattern must
 * compile under RE2 and match its own sample from kOnePerRow, both alone and inside other text.
 * The first kScannedShapeCount rows must keep the scanner's order and severities. Lookalike names,
 * slugs and prose must not count as credentials. Samples are joined from two pieces at run time.
 */
#include "reposcan/credential_shapes.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <set>
#include <string>

namespace zelmor::reposcan {
namespace {

// Credential-shaped test values are assembled from pieces so that this file itself does not
// look like it holds credentials.
std::string joined(std::string a, const std::string& b) { return a + b; }

// One value of each shape, by row name: every row must still match what it is there for.
const std::map<std::string, std::string> kOnePerRow = {
    {"aws_access_key_id", joined("AK", "IAIOSFODNN7EXAMPLE")},
    {"private_key", joined("-----BEGIN RSA ", "PRIVATE KEY-----")},
    {"stripe_live_key", joined("sk_", "live_4eC39HqLyjWDarjtT1zdp7dc")},
    {"slack_token", joined("xo", "xb-1234567890-abcdefghij")},
    {"gitlab_token", joined("gl", "pat-abcdefghij0123456789_-")},
    {"github_token", joined("gh", "p_" + std::string(36, 'a'))},
    {"openai_key", joined("sk", "-abcdefghijklmnopqrstuvwx")},
    {"jwt", joined("ey", "JhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.abcdefghij_-")},
    {"jwt_short_or_unsigned", joined("ey", "JhbGciOiJub25lIn0.eyJzdWIiOiJhcHAifQ.")},
    {"private_key_any_label", joined("-----BEGIN PGP ", "PRIVATE KEY BLOCK-----")},
    {"github_fine_grained_token", joined("github", "_pat_11ABCDEFG0123456789_abcdef")},
    {"stripe_test_or_restricted_key", joined("sk", "_test_4eC39HqLyjWDarjtT1zdp7dc")},
    {"aws_temporary_access_key_id", joined("AS", "IAIOSFODNN7EXAMPLE")},
    {"slack_app_token", joined("xa", "pp-1-A0123456789-1234567890123-abcdef")},
    {"openai_scoped_key", joined("sk", "-proj-" + std::string(20, 'A') + "_" + std::string(20, 'b'))},
    {"anthropic_key", joined("sk", "-ant-api03-" + std::string(40, 'x'))},
    {"google_api_key", joined("AI", "zaSyD-" + std::string(31, 'k'))},
    {"npm_token", joined("np", "m_" + std::string(36, '7'))},
    {"chat_webhook_url", joined("https://hooks.slack", ".com/services/T0000/B0000/XXXXXXXXXXXXXXXX")},
    {"google_chat_webhook_url", joined("https://chat.googleapis", ".com/v1/spaces/AAAA/messages?k=1")},
};

// The set of row names, checked against the map's size at the end, makes a sample without a row
// fail as well as a row without a sample.
TEST(CredentialShapes, EveryRowMatchesItsOwnShape) {
  std::set<std::string> named;
  for (const CredentialShape& row : credentialShapes()) {
    named.insert(row.name);
    auto sample = kOnePerRow.find(row.name);
    ASSERT_NE(sample, kOnePerRow.end()) << "no sample for " << row.name;
    // Compiled and checked for ok() first, so a broken pattern is reported by its row name rather
    // than as a failed match.
    RE2 re(row.pattern);
    ASSERT_TRUE(re.ok()) << row.name << ": " << re.error();
    EXPECT_TRUE(RE2::PartialMatch(sample->second, re)) << row.name;
    // Surrounding text must not hide a shape, so the patterns match inside a value and not only
    // the whole of it.
    EXPECT_TRUE(holdsCredentialShape("x " + sample->second + " y")) << row.name;
  }
  // A map key naming no row, or two rows sharing a name, leaves the counts unequal.
  EXPECT_EQ(named.size(), kOnePerRow.size());
}

TEST(CredentialShapes, TheScannersRowsLeadInItsOrder) {
  const auto rows = credentialShapes();
  // Guards the rows[i] reads in the loop below.
  ASSERT_GE(rows.size(), kScannedShapeCount);
  const char* order[] = {"aws_access_key_id", "private_key",  "stripe_live_key", "slack_token",
                         "gitlab_token",      "github_token", "openai_key",      "jwt"};
  for (std::size_t i = 0; i < kScannedShapeCount; ++i) {
    EXPECT_STREQ(rows[i].name, order[i]);
    // `i + 1 == kScannedShapeCount` picks the last scanned row, jwt in the order above; it is
    // marked "review" while all earlier ones are "high".
    EXPECT_STREQ(rows[i].scanSeverity, i + 1 == kScannedShapeCount ? "review" : "high");
  }
}

// What looks near a shape and is none: names, slugs and prose stay visible.
TEST(CredentialShapes, LookalikesAreNoCredential) {
  // These fall just short of a shape. The npm value has 35 characters where its sample has 36, the
  // webhook URL has no path, and the sk_test value is far shorter than its sample.
  for (const std::string& v : {
           std::string("task-manager-service-long-name"),  // "sk-" inside a slug
           std::string("npm_config_cache"),
           std::string("sk-less build"),
           std::string("ASIA-PACIFIC rollout"),
           joined("AI", "zaShort"),
           joined("np", "m_" + std::string(35, '7')),
           std::string("https://hooks.slack.com/"),
           joined("sk", "_test_abc"),
       })
    EXPECT_FALSE(holdsCredentialShape(v)) << v;
}

}  // namespace
}  // namespace zelmor::reposcan
