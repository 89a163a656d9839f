#include "reposcan/envscan.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/text.hpp"
#include "reposcan/path_ext.hpp"

namespace zelmor::reposcan {
namespace {

constexpr std::array<std::string_view, 4> kEnvExampleFiles = {".env.example", ".env.sample", ".env.template",
                                                              ".env.dist"};

constexpr std::array<std::string_view, 10> kEnvScanExtensions = {".js", ".ts",  ".jsx", ".tsx", ".mjs",
                                                                 ".cjs", ".py", ".rb",  ".go",  ".php"};

constexpr std::size_t kMaxExampleLine = 65535;

// Group 1 of each is the variable's name.
const RE2 (&envRefPatterns())[9] {
  static const RE2 patterns[9] = {
      R"re(process\.env\.([A-Z][A-Z0-9_]*))re",
      R"re(process\.env\[['"]([A-Z][A-Z0-9_]*)['"]\])re",
      R"re(import\.meta\.env\.([A-Z][A-Z0-9_]*))re",
      R"re(os\.environ(?:\.get)?\(\s*['"]([A-Z][A-Z0-9_]*)['"])re",
      R"re(os\.environ\[\s*['"]([A-Z][A-Z0-9_]*)['"]\s*\])re",
      R"re(os\.Getenv\(\s*\"([A-Z][A-Z0-9_]*)\")re",
      R"re(ENV\[\s*['"]([A-Z][A-Z0-9_]*)['"]\s*\])re",
      R"re(\benv\(\s*['"]([A-Z][A-Z0-9_]*)['"])re",
      R"re(getenv\(\s*['"]([A-Z][A-Z0-9_]*)['"])re",
  };
  return patterns;
}

bool hasScannableExt(std::string_view path) {
  auto ext = detail::pathExt(path);
  return std::find(kEnvScanExtensions.begin(), kEnvScanExtensions.end(), ext) != kEnvScanExtensions.end();
}

void appendSource(EnvVarFinding& f, const std::string& file) {
  if (std::find(f.Sources.begin(), f.Sources.end(), file) == f.Sources.end()) f.Sources.push_back(file);
}

std::string trimQuotes(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == '"' || s[b] == '\'')) ++b;
  while (e > b && (s[e - 1] == '"' || s[e - 1] == '\'')) --e;
  return std::string(s.substr(b, e - b));
}

// Findings by name, in the order the names were first seen.
class Index {
 public:
  EnvVarFinding& get(const std::string& name) {
    auto it = pos_.find(name);
    if (it != pos_.end()) return list_[it->second];
    pos_.emplace(name, list_.size());
    list_.push_back(EnvVarFinding{name, {}, {}, {}});
    return list_.back();
  }
  std::vector<EnvVarFinding> take() { return std::move(list_); }

 private:
  std::map<std::string, std::size_t> pos_;
  std::vector<EnvVarFinding> list_;
};

}  // namespace

bool looksLikeEnvKey(std::string_view name) {
  return name.size() >= 2 && name != "CI" && name != "PATH" && name != "PORT" && name != "NODE_ENV";
}

void parseEnvExample(std::string_view content,
                     const std::function<void(const std::string&, const std::string&, const std::string&)>& fn) {
  std::string hint;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view raw = content.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? content.size() : nl + 1;
    if (raw.size() > kMaxExampleLine) return;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    const std::string line = text::trimSpace(text::sanitizeUTF8(raw));
    if (line.empty()) continue;
    if (line.front() == '#') {
      hint = text::trimSpace(std::string_view(line).substr(1));
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string_view head = std::string_view(line).substr(0, eq);
    if (head.substr(0, 7) == "export ") head.remove_prefix(7);
    const std::string name = text::trimSpace(head);
    if (!looksLikeEnvKey(name)) {
      hint.clear();
      continue;
    }
    const std::string value = trimQuotes(text::trimSpace(std::string_view(line).substr(eq + 1)));
    fn(name, value, hint);
    hint.clear();
  }
}

std::vector<EnvVarFinding> ScanEnvVars(const FileSet& files) {
  Index index;

  for (auto example : kEnvExampleFiles) {
    auto content = files.ReadFile(example);
    if (!content) continue;
    const std::string source(example);
    parseEnvExample(*content, [&](const std::string& name, const std::string& value, const std::string& hint) {
      EnvVarFinding& f = index.get(name);
      if (f.ExampleValue.empty()) f.ExampleValue = value;
      if (f.Hint.empty()) f.Hint = hint;
      appendSource(f, source);
    });
  }

  std::size_t scanned = 0;
  files.Walk([&](const std::string& rel) {
    if (scanned > envScanBudget) return false;
    if (!hasScannableExt(rel)) return true;
    auto content = files.ReadFile(rel);
    if (!content) return true;
    std::string_view kept(*content);
    if (kept.size() > envScanFileCut) kept = kept.substr(0, envScanFileCut);
    scanned += kept.size();

    const std::string clean = text::sanitizeUTF8(kept);
    const re2::StringPiece whole(clean);
    for (const RE2& re : envRefPatterns()) {
      std::size_t at = 0;
      re2::StringPiece m[2];
      while (at <= clean.size() && re.Match(whole, at, clean.size(), RE2::UNANCHORED, m, 2)) {
        const std::string name(m[1].data(), m[1].size());
        if (looksLikeEnvKey(name)) appendSource(index.get(name), rel);
        std::size_t next = static_cast<std::size_t>(m[0].data() - clean.data()) + m[0].size();
        at = next > at ? next : at + 1;
      }
    }
    return true;
  });

  return index.take();
}

}  // namespace zelmor::reposcan
