/*
 * These tests cover the secret scanner at three levels: redact() masking a matched string,
 * scanFileForSecrets() turning one file's text into ordered findings, and ScanSecrets() walking a
 * MemFileSet. The walk adds a committed-.env check, an extension filter, a per-file cut and a
 * total read budget. Most expectations are rule:redacted strings built by summary(), so one vector
 * comparison checks both which rules fired and their order. MemFileSet also records each path it
 * hands out, which lets the budget test see where the walk stopped.
 */
#include "reposcan/secretscan.hpp"

#include <gtest/gtest.h>

#include "support/mem_fileset.hpp"

namespace zelmor::reposcan {
namespace {

using testsupport::MemFileSet;

// Credential-shaped test values are assembled from pieces so that this file itself does not
// look like it holds credentials.
const std::string kAws = std::string("AKIA") + "IOSFODNN7EXAMPLE";                      // 20 characters
const std::string kStripe = std::string("sk_") + "live_" + "4eC39HqLyjWDarjtT1zdp7dc";  // 32 characters
const std::string kSlack = std::string("xox") + "b-1234567890-abcdefghij";
const std::string kGitlab = std::string("glp") + "at-" + "abcdefghij0123456789_-";
// At forty characters this reaches the twenty-star cap after the four kept characters.
const std::string kGithub = std::string("gh") + "p_" + std::string(36, 'a');  // 40 characters
const std::string kOpenai = std::string("sk") + "-" + "abcdefghijklmnopqrstuvwx";
// Its first and last segments are longer than the nine characters that the rule table shows being
// rejected.
const std::string kJwt = std::string("ey") + "JhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.abcdefghij_-";

// rule:redacted per finding, for compact expectations.
std::vector<std::string> summary(const std::vector<SecretFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.Rule + ":" + f.Redacted);
  return out;
}

TEST(Redact, CountsBytes) {
  struct Case {
    std::string in, want;
  };
  // Inputs of up to eight bytes are fully starred, one star per byte. From nine bytes on, the
  // first four bytes stay and the rest are starred, capped at twenty stars. So 9 bytes give 4+5,
  // the 20-character AWS key 4+16, and both 24 and 25 bytes 4+20.
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "***"},
      {"12345678", "********"},
      {"123456789", "1234*****"},
      {kAws, "AKIA" + std::string(16, '*')},
      {kGithub, "ghp_" + std::string(20, '*')},
      {std::string(24, 'x'), "xxxx" + std::string(20, '*')},
      {std::string(25, 'x'), "xxxx" + std::string(20, '*')},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", "******"},  // six bytes, three characters
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.want) << c.in;
}

TEST(ScanFileForSecrets, RuleTable) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const std::string begin = "-----BEGIN ", end = "PRIVATE KEY-----";
  // Each rule needs its full shape. The AWS key needs sixteen characters after AKIA and fails with
  // a lowercase last one. The private-key header takes no word or exactly one of RSA, OPENSSH and
  // ENCRYPTED. Shortened Stripe, Slack, GitLab, GitHub, OpenAI and JWT values go unreported.
  const std::vector<Case> cases = {
      {"aws_access_key_id = " + kAws, {"aws_access_key_id:AKIA****************"}},
      {"id=AKIA" + std::string(15, 'A'), {}},
      {"id=AKIA" + std::string(15, 'A') + "a", {}},
      {begin + end, {"private_key:----********************"}},
      {begin + "RSA " + end, {"private_key:----********************"}},
      {begin + "OPENSSH " + end, {"private_key:----********************"}},
      {begin + "ENCRYPTED " + end, {"private_key:----********************"}},
      {begin + "PGP PRIVATE KEY BLOCK-----", {}},
      {begin + "RSA EC " + end, {}},
      {begin + "PUBLIC KEY-----", {}},
      {"key: " + kStripe, {"stripe_live_key:sk_l********************"}},
      {std::string("sk_") + "live_" + "abc", {}},
      {"SLACK=" + kSlack, {"slack_token:xoxb********************"}},
      {std::string("xox") + "c-1234567890", {}},
      {"t " + kGitlab, {"gitlab_token:glpa********************"}},
      {"t " + std::string("glp") + "at-" + std::string(19, 'a'), {}},
      {"t " + kGithub, {"github_token:ghp_********************"}},
      {"t " + std::string("gh") + "x_" + std::string(36, 'a'), {}},
      {"t " + kOpenai, {"openai_key:sk-a********************"}},
      {"t " + std::string("sk") + "-" + std::string(19, 'a'), {}},
      {"Authorization: Bearer " + kJwt, {"jwt:eyJh********************"}},
      {"ey" + std::string("JhbGciO.eyJzdWIiOiIx.abcdefghij"), {}},  // first segment of 9
      {"ey" + std::string("JhbGciOi.eyJzdWIiOiIx.abcdefghi"), {}},  // last segment of 9
      // Shapes the redaction alone hides are no findings of the scanner.
      {"t " + std::string("sk") + "-proj-" + std::string(40, 'a'), {}},
      {"t " + std::string("sk") + "_test_" + std::string(24, 'a'), {}},
      {"t " + std::string("AI") + "za" + std::string(35, 'a'), {}},
      {"t " + std::string("np") + "m_" + std::string(36, 'a'), {}},
      {"t " + std::string("AS") + "IAIOSFODNN7EXAMPLE", {}},
      // Two kinds on one line, in table order; the same kind twice gives one finding.
      {kGithub + " " + kAws, {"aws_access_key_id:AKIA****************", "github_token:ghp_********************"}},
      {kAws + " " + std::string("AKIA") + "ZZZZZZZZZZZZZZZZ", {"aws_access_key_id:AKIA****************"}},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(scanFileForSecrets("f.txt", c.line)), c.want) << c.line;
}

TEST(ScanFileForSecrets, AssignmentAndSettingRules) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  // v24 is exactly long enough, since the 23-character case below goes unreported.
  const std::string v24(24, 'A'), v30 = "Zq3" + std::string(27, 'x');
  // An assignment is reported for a quoted value of at least 24 characters, which may contain
  // +/=_-, under a credential-like name. Name matching is not by whole word: MONKEY_NAME is
  // reported, but NAME is not. Values opening with changeme, example, test, your_, your-, xxx,
  // dummy or placeholder, in varied case, are dropped; yours is not. The finding reads
  // name=redacted value.
  const std::vector<Case> cases = {
      {"API_TOKEN = \"" + v30 + "\"", {"high_entropy_assignment:API_TOKEN=Zq3x********************"}},
      {"client_secret: '" + v24 + "'", {"high_entropy_assignment:client_secret=AAAA********************"}},
      {"dbPassword='abc+/=_-" + std::string(16, 'q') + "'",
       {"high_entropy_assignment:dbPassword=abc+********************"}},
      {"MY_SECRET=\"" + std::string(23, 'A') + "\"", {}},
      {"MY_SECRET=" + v24, {}},
      {"MONKEY_NAME=\"" + v24 + "\"", {"high_entropy_assignment:MONKEY_NAME=AAAA********************"}},
      {"NAME=\"" + v24 + "\"", {}},
      {"SECRET=\"changeme" + std::string(20, 'x') + "\"", {}},
      {"SECRET=\"EXAMPLE" + std::string(20, 'x') + "\"", {}},
      {"SECRET=\"Test" + std::string(20, 'x') + "\"", {}},
      {"SECRET=\"your_" + std::string(20, 'x') + "\"", {}},
      {"SECRET=\"your-" + std::string(20, 'x') + "\"", {}},
      {"SECRET=\"xxx" + std::string(21, 'a') + "\"", {}},
      {"SECRET=\"dummy" + std::string(20, 'x') + "\"", {}},
      {"SECRET=\"placeholder" + std::string(20, 'x') + "\"", {}},
      {"SECRET=\"yours" + std::string(20, 'x') + "\"", {"high_entropy_assignment:SECRET=your********************"}},
      {"  Access-Control-Allow-Origin: *  \r", {"cors_wildcard:Access-Control-Allow-Origin: *"}},
      {"res.setHeader('access-control-allow-origin', '*')", {}},
      {"headers: {\"Access-Control-Allow-Origin\": \"*\"}",
       {"cors_wildcard:headers: {\"Access-Control-Allow-Origin\": \"*\"}"}},
      {"Access-Control-Allow-Origin: https://example.com", {}},
      {"DEBUG = True", {"debug_enabled:DEBUG = True"}},
      {"debug: true", {"debug_enabled:debug: true"}},
      {"DEBUG=1", {"debug_enabled:DEBUG=1"}},
      {"Debug: TRUE", {"debug_enabled:Debug: TRUE"}},
      {"DEBUG=0", {}},
      {"DEBUG=10", {}},
      {"XDEBUG=1", {}},
      {"APP_DEBUG=true", {}},
      {"DEBUG=trueish", {}},
  };
  // CORS and debug findings carry the line itself, trimmed of surrounding spaces and the carriage
  // return. XDEBUG, APP_DEBUG, 0, 10 and trueish are not reported as debug settings.
  for (const auto& c : cases) EXPECT_EQ(summary(scanFileForSecrets("f.txt", c.line)), c.want) << c.line;
}

TEST(ScanFileForSecrets, SettingLinesNeverCarryACredentialInTheClear) {
  const auto found = scanFileForSecrets("app.py", "DEBUG = True; KEY = '" + kGithub + "'");
  // Rule-table findings come first, then the assignment, then the setting, and the echoed debug
  // line has the token masked in place.
  ASSERT_EQ(summary(found), (std::vector<std::string>{"github_token:ghp_********************",
                                                      "high_entropy_assignment:KEY=ghp_********************",
                                                      "debug_enabled:DEBUG = True; KEY = 'ghp_********************'"}));
  // No finding may hold the token's body past its four-character prefix.
  for (const auto& f : found) EXPECT_EQ(f.Redacted.find(kGithub.substr(4)), std::string::npos);
}

TEST(ScanFileForSecrets, FindingsCarryPathLineAndSeverity) {
  const std::string text = "x\n" + kAws + "\nDEBUG=1\n\n" + kJwt + "\n";
  const auto found = scanFileForSecrets("config/app.yml", text);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].File, "config/app.yml");
  EXPECT_EQ(found[0].Line, 2);
  EXPECT_EQ(found[0].Severity, "high");
  EXPECT_EQ(found[1].Line, 3);
  EXPECT_EQ(found[1].Severity, "review");
  EXPECT_EQ(found[2].Rule, "jwt");
  EXPECT_EQ(found[2].Line, 5);
  EXPECT_EQ(found[2].Severity, "review");

  // Lines are counted at line feeds only; a CRLF file numbers its lines the same.
  std::string crlf;
  // Because Redacted must match as well, the carriage return is also kept out of the echoed debug
  // line.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto again = scanFileForSecrets("config/app.yml", crlf);
  ASSERT_EQ(again.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(again[i].Line, found[i].Line);
    EXPECT_EQ(again[i].Redacted, found[i].Redacted);
  }
  // A lone carriage return does not end a line.
  EXPECT_EQ(scanFileForSecrets("f.txt", "a\rb\r" + kAws)[0].Line, 1);
}

TEST(ScanFileForSecrets, InvalidBytesDoNotHideCredentials) {
  // Stray bytes before the key and an incomplete UTF-8 sequence after it do not stop the AWS
  // match. An invalid byte on an echoed setting line comes out as U+FFFD, encoded EF BF BD.
  const auto found = scanFileForSecrets("f.txt", "\xff\xfe" + kAws + "\xC3\nDEBUG=1 \xff");
  ASSERT_EQ(summary(found),
            (std::vector<std::string>{"aws_access_key_id:AKIA****************", "debug_enabled:DEBUG=1 \xEF\xBF\xBD"}));
}

TEST(ScanSecrets, NothingToReport) {
  EXPECT_TRUE(ScanSecrets(MemFileSet{}).empty());
  EXPECT_TRUE(ScanSecrets(MemFileSet{{"app.js", "console.log('hi')"}}).empty());
}

TEST(ScanSecrets, CommittedEnvFileFirstThenFilesInWalkOrder) {
  MemFileSet files{
      {"z.js", "const k = '" + kAws + "';"},
      {".env", "GITHUB=" + kGithub + "\n"},
      {"a/.env", kStripe},
      {"a.ts", "DEBUG=1"},
  };
  const auto found = ScanSecrets(files);
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].Rule, "committed_env_file");
  EXPECT_EQ(found[0].File, ".env");
  EXPECT_EQ(found[0].Line, 1);
  EXPECT_EQ(found[0].Severity, "high");
  EXPECT_EQ(found[0].Redacted, ".env");
  std::vector<std::string> order;
  for (const auto& f : found) order.push_back(f.File + ":" + f.Rule);
  EXPECT_EQ(order, (std::vector<std::string>{".env:committed_env_file", ".env:github_token", "a/.env:stripe_live_key",
                                             "a.ts:debug_enabled", "z.js:aws_access_key_id"}));

  // An empty top-level .env is still reported; one below the top level is not.
  EXPECT_EQ(summary(ScanSecrets(MemFileSet{{".env", ""}})), (std::vector<std::string>{"committed_env_file:.env"}));
  // A top-level .env that cannot be read is still reported.
  EXPECT_TRUE(ScanSecrets(MemFileSet{{"sub/.env", "A=1"}}).empty());
  EXPECT_EQ(summary(ScanSecrets(MemFileSet().addUnreadable(".env"))),
            (std::vector<std::string>{"committed_env_file:.env"}));
}

TEST(ScanSecrets, OnlyKnownExtensionsAreScanned) {
  const std::string secret = "k=" + kAws;
  for (const char* name : {"a.js", "a.ts", "a.jsx", "a.tsx", "a.mjs", "a.cjs", "a.py", "a.rb", "a.go", "a.php",
                           "a.json", "a.yml", "config.yaml", "prod.env", "a.toml", "a.ini", "notes.txt"})
    EXPECT_EQ(ScanSecrets(MemFileSet{{name, secret}}).size(), 1u) << name;
  // Extension matching is case-sensitive and uses the file's own name, so .YAML, .JS, .env.local,
  // extensionless names and a file under dir.txt are skipped.
  for (const char* name : {"settings.YAML", "Dockerfile", "id_rsa", "a.md", ".env.local", "dir.txt/file", "a.JS"})
    EXPECT_TRUE(ScanSecrets(MemFileSet{{name, secret}}).empty()) << name;
}

TEST(ScanSecrets, CutAndBudget) {
  // The filler puts the AWS key's last byte exactly at kSecretScanFileCut. The key is found, while
  // the GitHub token on the next line lies past the cut.
  std::string big(kSecretScanFileCut - kAws.size(), ' ');
  big += kAws + "\n" + kGithub;
  EXPECT_EQ(summary(ScanSecrets(MemFileSet{{"big.txt", big}})),
            (std::vector<std::string>{"aws_access_key_id:AKIA****************"}));

  // Sixteen files of 512 KiB reach 8 MiB exactly and the walk goes on; the seventeenth passes
  // the budget; the eighteenth is never opened.
  MemFileSet files;
  const std::string filler(kSecretScanFileCut, ' ');
  // Each file is the key plus a full cut of filler, so it is longer than the cut, yet only
  // cut-sized reads count toward the budget.
  for (int i = 0; i < 18; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    files.add(name, kAws + filler);
  }
  EXPECT_EQ(ScanSecrets(files).size(), 17u);
  // reads() shows f17.txt was never opened, not opened and discarded.
  EXPECT_EQ(files.reads().size(), 17u);
  EXPECT_EQ(files.reads().back(), "f16.txt");
}

}  // namespace
}  // namespace zelmor::reposcan
