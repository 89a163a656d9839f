#include "reposcan/secretscan.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"
#include "reposcan/credential_shapes.hpp"
#include "reposcan/path_ext.hpp"

namespace zelmor::reposcan {
namespace {

constexpr std::array<std::string_view, 17> kSecretScanExtensions = {".js",   ".ts",  ".jsx",  ".tsx", ".mjs",  ".cjs",
                                                                    ".py",   ".rb",  ".go",   ".php", ".json", ".yml",
                                                                    ".yaml", ".env", ".toml", ".ini", ".txt"};

struct secretRule {
  const char* name;
  RE2 pattern;
  const char* severity;
};

// The scanner's rows of the credential table, compiled once, in table order.
using SecretRules = std::array<secretRule, kScannedShapeCount>;
template <std::size_t... I>
SecretRules compileRules(std::index_sequence<I...>) {
  const auto shapes = credentialShapes();
  return {{{shapes[I].name, RE2(shapes[I].pattern), shapes[I].scanSeverity}...}};
}
const SecretRules& secretRules() {
  static const SecretRules rules = compileRules(std::make_index_sequence<kScannedShapeCount>());
  return rules;
}

const RE2& highEntropyAssignmentPattern() {
  static const RE2 re(
      R"re((?i)([A-Z0-9_]*(?:KEY|SECRET|TOKEN|PASSWORD)[A-Z0-9_]*)\s*[:=]\s*['\"]([A-Za-z0-9+/=_-]{24,})['\"])re");
  return re;
}
const RE2& placeholderPattern() {
  static const RE2 re(R"re((?i)^(your[_-]|xxx|changeme|example|placeholder|<.*>|\$\{|test|dummy))re");
  return re;
}
const RE2& corsWildcardPattern() {
  static const RE2 re(R"re((?i)access-control-allow-origin['"]?\s*[:=]\s*['"]?\*)re");
  return re;
}
const RE2& debugEnabledPattern() {
  static const RE2 re(R"re((?i)\bDEBUG\s*[:=]\s*(True|true|1)\b)re");
  return re;
}

// Every pattern that may fire on a line, in one automaton: the rules in order, then the
// assignment, CORS and debug patterns. Null when the set cannot be built.
constexpr int kSetSize = static_cast<int>(kScannedShapeCount) + 3;
constexpr int kAssignIndex = kSetSize - 3, kCorsIndex = kSetSize - 2, kDebugIndex = kSetSize - 1;
const RE2::Set* prefilter() {
  static const RE2::Set* set = [] {
    auto* s = new RE2::Set(RE2::DefaultOptions, RE2::UNANCHORED);
    for (const secretRule& rule : secretRules())
      if (s->Add(rule.pattern.pattern(), nullptr) < 0) return static_cast<RE2::Set*>(nullptr);
    for (const RE2* re : {&highEntropyAssignmentPattern(), &corsWildcardPattern(), &debugEnabledPattern()})
      if (s->Add(re->pattern(), nullptr) < 0) return static_cast<RE2::Set*>(nullptr);
    if (!s->Compile()) return static_cast<RE2::Set*>(nullptr);
    return static_cast<RE2::Set*>(s);
  }();
  return set;
}

// Which of the kSetSize patterns match somewhere in `text`.
void livePatterns(std::string_view text, bool (&live)[kSetSize]) {
  const auto& rules = secretRules();
  if (const RE2::Set* set = prefilter()) {
    std::vector<int> hits;
    RE2::Set::ErrorInfo info{};
    if (set->Match(re2::StringPiece(text.data(), text.size()), &hits, &info) || info.kind == RE2::Set::kNoError) {
      std::fill(std::begin(live), std::end(live), false);
      for (int i : hits) live[i] = true;
      return;
    }
  }
  // The automaton ran out of memory: one pass per pattern.
  const re2::StringPiece sp(text.data(), text.size());
  for (std::size_t i = 0; i < rules.size(); ++i) live[i] = RE2::PartialMatch(sp, rules[i].pattern);
  live[kAssignIndex] = RE2::PartialMatch(sp, highEntropyAssignmentPattern());
  live[kCorsIndex] = RE2::PartialMatch(sp, corsWildcardPattern());
  live[kDebugIndex] = RE2::PartialMatch(sp, debugEnabledPattern());
}

bool hasExt(std::string_view path) {
  auto ext = detail::pathExt(path);
  return !ext.empty() &&
         std::find(kSecretScanExtensions.begin(), kSecretScanExtensions.end(), ext) != kSecretScanExtensions.end();
}

std::string piece(const re2::StringPiece& p) { return p.data() ? std::string(p.data(), p.size()) : std::string(); }

// Replaces, left to right, the part of every match of `re` (group `group`, 0 for the whole
// match) with its masked form.
std::string maskAll(const std::string& text, const RE2& re, int group) {
  std::string out;
  std::size_t at = 0, copied = 0;
  re2::StringPiece m[3];
  const re2::StringPiece whole(text);
  while (at <= text.size() && re.Match(whole, at, text.size(), RE2::UNANCHORED, m, group + 1)) {
    const re2::StringPiece& g = m[group];
    if (g.data()) {
      std::size_t gs = static_cast<std::size_t>(g.data() - text.data());
      out.append(text, copied, gs - copied);
      out += redact(std::string_view(g.data(), g.size()));
      copied = gs + g.size();
    }
    std::size_t next = static_cast<std::size_t>(m[0].data() - text.data()) + m[0].size();
    at = next > at ? next : at + 1;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// The excerpt of a setting finding is the line itself; a credential that shares the line is
// masked in it, so that no finding carries a secret in the clear.
std::string settingExcerpt(std::string_view line) {
  std::string out = text::trimSpace(line);
  for (const secretRule& rule : secretRules()) out = maskAll(out, rule.pattern, 0);
  return maskAll(out, highEntropyAssignmentPattern(), 2);
}

}  // namespace

std::string redact(std::string_view s) {
  if (s.size() <= 8) return std::string(s.size(), '*');
  return std::string(s.substr(0, 4)) + std::string(std::min<std::size_t>(s.size() - 4, 20), '*');
}

std::vector<SecretFinding> scanFileForSecrets(const std::string& path, std::string_view content) {
  std::vector<SecretFinding> out;
  // Every pattern and capture is ASCII, so matching on the repaired copy finds the same
  // credentials, and line feeds (hence line numbers) are where they were.
  std::string repaired;
  const bool valid = text::validUTF8(content);
  if (!valid) repaired = text::sanitizeUTF8(content);
  const std::string_view clean = valid ? content : std::string_view(repaired);

  // A pattern that matches nowhere in the text matches on no line of it: one pass of all the
  // patterns together over the whole text spares the line-by-line work for the patterns
  // (usually all) that cannot fire.
  const auto& rules = secretRules();
  bool live[kSetSize];
  livePatterns(clean, live);
  const bool* ruleLive = live;
  const bool assignLive = live[kAssignIndex], corsLive = live[kCorsIndex], debugLive = live[kDebugIndex];
  if (std::find(std::begin(live), std::end(live), true) == std::end(live)) return out;

  std::int64_t lineNo = 0;
  std::size_t pos = 0;
  for (;;) {
    ++lineNo;
    std::size_t nl = clean.find('\n', pos);
    const std::string_view line = clean.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    const re2::StringPiece sp(line.data(), line.size());

    re2::StringPiece m[3];
    for (std::size_t i = 0; i < rules.size(); ++i)
      if (ruleLive[i] && rules[i].pattern.Match(sp, 0, sp.size(), RE2::UNANCHORED, m, 1))
        out.push_back(
            {rules[i].name, path, lineNo, rules[i].severity, redact(std::string_view(m[0].data(), m[0].size()))});

    if (assignLive && highEntropyAssignmentPattern().Match(sp, 0, sp.size(), RE2::UNANCHORED, m, 3)) {
      const std::string name = piece(m[1]), value = piece(m[2]);
      if (!RE2::PartialMatch(value, placeholderPattern()))
        out.push_back({"high_entropy_assignment", path, lineNo, "review", name + "=" + redact(value)});
    }
    if (corsLive && RE2::PartialMatch(sp, corsWildcardPattern()))
      out.push_back({"cors_wildcard", path, lineNo, "review", settingExcerpt(line)});
    if (debugLive && RE2::PartialMatch(sp, debugEnabledPattern()))
      out.push_back({"debug_enabled", path, lineNo, "review", settingExcerpt(line)});

    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

SecretScanner::SecretScanner(const FileSet& files) {
  if (files.HasFile(".env")) out_.push_back({"committed_env_file", ".env", 1, "high", ".env"});
}

bool SecretScanner::done() const { return scanned_ > kSecretScanBudget; }

bool SecretScanner::visit(const std::string& rel) { return hasExt(rel); }

bool SecretScanner::mayWant(const std::string& rel) const { return hasExt(rel); }

namespace {

struct SecretAnalysis final : FileAnalysis {
  std::vector<SecretFinding> found;
};

std::string_view secretScanPart(std::string_view content) { return content.substr(0, kSecretScanFileCut); }

}  // namespace

std::unique_ptr<FileAnalysis> SecretScanner::analyze(const std::string& rel, std::string_view content) const {
  auto found = scanFileForSecrets(rel, secretScanPart(content));
  if (found.empty()) return nullptr;
  auto result = std::make_unique<SecretAnalysis>();
  result->found = std::move(found);
  return result;
}

void SecretScanner::accept(const std::string&, std::string_view content, std::unique_ptr<FileAnalysis> result) {
  scanned_ += secretScanPart(content).size();
  if (!result) return;
  auto& found = static_cast<SecretAnalysis&>(*result).found;
  out_.insert(out_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

std::vector<SecretFinding> ScanSecrets(const FileSet& files) {
  SecretScanner scanner(files);
  (void)walkOnce(files, {&scanner});
  return scanner.take();
}

}  // namespace zelmor::reposcan
