#pragma once
// The environment variables a source tree expects: the entries of its example env files and
// the names its code reads through the usual idioms of JavaScript/TypeScript, Python, Go, Ruby
// and PHP.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.hpp"
#include "reposcan/read_ahead.hpp"

namespace zelmor::reposcan {

// One variable the tree expects.
struct EnvVarFinding {
  std::string Key;
  std::string ExampleValue;          // first non-empty value in an example env file
  std::string Hint;                  // first non-empty comment written above it there
  std::vector<std::string> Sources;  // files that mention it, first-seen order, no duplicates

  static constexpr auto fields() {
    using S = EnvVarFinding;
    return std::tuple{json::field("key", &S::Key), json::field("example_value", &S::ExampleValue, json::kOmitEmpty),
                      json::field("hint", &S::Hint, json::kOmitEmpty), json::field("sources", &S::Sources)};
  }
};

// Budgets of the source walk: it stops once more than kEnvScanBudget bytes have been scanned,
// and only the first kEnvScanFileCut bytes of each file are looked at.
inline constexpr std::size_t kEnvScanBudget = 4 * 1024 * 1024;
inline constexpr std::size_t kEnvScanFileCut = 512 * 1024;

// Lists the variables of the tree: example-file entries first (file by file, line by line),
// then names only the code mentions (file by file in walk order, pattern by pattern, by
// position). Never fails; empty when nothing is found.
std::vector<EnvVarFinding> ScanEnvVars(const FileSet& files);

// ScanEnvVars as one consumer of a shared walk: the example files are read on construction,
// take() gives the findings once the walk is over.
class EnvScanner final : public FileScanner {
 public:
  explicit EnvScanner(const FileSet& files);
  ~EnvScanner() override;
  bool done() const override;
  bool visit(const std::string& rel) override;
  bool mayWant(const std::string& rel) const override;
  std::unique_ptr<FileAnalysis> analyze(const std::string& rel, std::string_view content) const override;
  void accept(const std::string& rel, std::string_view content, std::unique_ptr<FileAnalysis> result) override;
  std::vector<EnvVarFinding> take();

 private:
  struct Index;
  std::unique_ptr<Index> index_;
  std::size_t scanned_ = 0;
};

// Reports each entry of an example env file as (name, value, hint). A line longer than
// 65,535 bytes ends the parse; the entries before it have been reported.
void parseEnvExample(
    std::string_view content,
    const std::function<void(const std::string& name, const std::string& value, const std::string& hint)>& fn);

// A name worth reporting: at least 2 bytes and none of the variables every platform sets.
bool looksLikeEnvKey(std::string_view name);

}  // namespace zelmor::reposcan
