#pragma once
// Credentials committed with the code (a top-level ".env", cloud and service tokens, private
// keys, long quoted values under secret-looking names) and two risky settings (wildcard CORS,
// debug mode). Findings never carry a secret, only a masked excerpt. The credential rules are
// the scanner's rows of the credential table (reposcan/credential_shapes.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "reposcan/read_ahead.hpp"

namespace zelmor::reposcan {

// One finding.
struct SecretFinding {
  std::string Rule;       // the rule that fired
  std::string File;       // relative to the tree's root
  std::int64_t Line = 0;  // counted from 1
  std::string Severity;   // "high" (a credential) or "review" (worth a look)
  std::string Redacted;   // masked excerpt; for the two setting rules, the trimmed line

  static constexpr auto fields() {
    using S = SecretFinding;
    return std::tuple{json::field("rule", &S::Rule), json::field("file", &S::File), json::field("line", &S::Line),
                      json::field("severity", &S::Severity), json::field("redacted", &S::Redacted)};
  }
};

// Budgets of the walk: it stops once more than kSecretScanBudget bytes have been scanned, and
// only the first kSecretScanFileCut bytes of each file are looked at.
inline constexpr std::size_t kSecretScanBudget = 8 * 1024 * 1024;
inline constexpr std::size_t kSecretScanFileCut = 512 * 1024;

// A top-level ".env" first ("committed_env_file"), then the findings of every scanned file in
// walk order. Never fails; empty when nothing is found.
std::vector<SecretFinding> ScanSecrets(const FileSet& files);

// ScanSecrets as one consumer of a shared walk: the committed-".env" check runs on
// construction, take() gives the findings once the walk is over.
class SecretScanner final : public FileScanner {
 public:
  explicit SecretScanner(const FileSet& files);
  bool done() const override;
  bool visit(const std::string& rel) override;
  bool mayWant(const std::string& rel) const override;
  std::unique_ptr<FileAnalysis> analyze(const std::string& rel, std::string_view content) const override;
  void accept(const std::string& rel, std::string_view content, std::unique_ptr<FileAnalysis> result) override;
  std::vector<SecretFinding> take() { return std::move(out_); }

 private:
  std::vector<SecretFinding> out_;
  std::size_t scanned_ = 0;
};

// The findings of one file's text, by line and within a line in rule order.
std::vector<SecretFinding> scanFileForSecrets(const std::string& path, std::string_view content);

// Masks a secret, counting bytes: up to 8 bytes become as many "*"; a longer text keeps its
// first 4 bytes followed by one "*" per remaining byte, at most 20.
std::string redact(std::string_view s);

}  // namespace zelmor::reposcan
