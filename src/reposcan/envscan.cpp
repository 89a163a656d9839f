#include "reposcan/envscan.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <memory>

#include "base/text.hpp"
#include "reposcan/path_ext.hpp"

namespace zelmor::reposcan {
namespace {

constexpr std::array<std::string_view, 4> kEnvExampleFiles = {".env.example", ".env.sample", ".env.template",
                                                              ".env.dist"};

constexpr std::array<std::string_view, 10> kEnvScanExtensions = {".js",  ".ts", ".jsx", ".tsx", ".mjs",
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

// All the reference patterns in one automaton, so that a file that mentions no variable costs
// one pass. Null when the set cannot be built.
const RE2::Set* refPrefilter() {
  static const RE2::Set* set = [] {
    auto* s = new RE2::Set(RE2::DefaultOptions, RE2::UNANCHORED);
    for (const RE2& re : envRefPatterns())
      if (s->Add(re.pattern(), nullptr) < 0) return static_cast<RE2::Set*>(nullptr);
    if (!s->Compile()) return static_cast<RE2::Set*>(nullptr);
    return static_cast<RE2::Set*>(s);
  }();
  return set;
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

struct EnvScanner::Index {
  EnvVarFinding& get(const std::string& name) {
    auto it = pos.find(name);
    if (it != pos.end()) return list[it->second];
    pos.emplace(name, list.size());
    list.push_back(EnvVarFinding{name, {}, {}, {}});
    return list.back();
  }
  std::map<std::string, std::size_t> pos;
  std::vector<EnvVarFinding> list;
};

EnvScanner::EnvScanner(const FileSet& files) : index_(std::make_unique<Index>()) {
  for (auto example : kEnvExampleFiles) {
    auto content = files.ReadFile(example);
    if (!content) continue;
    const std::string source(example);
    parseEnvExample(*content, [&](const std::string& name, const std::string& value, const std::string& hint) {
      EnvVarFinding& f = index_->get(name);
      if (f.ExampleValue.empty()) f.ExampleValue = value;
      if (f.Hint.empty()) f.Hint = hint;
      appendSource(f, source);
    });
  }
}

EnvScanner::~EnvScanner() = default;

bool EnvScanner::done() const { return scanned_ > kEnvScanBudget; }

bool EnvScanner::visit(const std::string& rel) { return hasScannableExt(rel); }

bool EnvScanner::mayWant(const std::string& rel) const { return hasScannableExt(rel); }

namespace {

// The names a file mentions, pattern by pattern and by position (repeats kept).
struct EnvAnalysis final : FileAnalysis {
  std::vector<std::string> names;
};

std::string_view envScanPart(std::string_view content) { return content.substr(0, kEnvScanFileCut); }

}  // namespace

std::unique_ptr<FileAnalysis> EnvScanner::analyze(const std::string&, std::string_view content) const {
  content = envScanPart(content);
  std::string repaired;
  const bool valid = text::validUTF8(content);
  if (!valid) repaired = text::sanitizeUTF8(content);
  const std::string_view clean = valid ? content : std::string_view(repaired);
  const re2::StringPiece whole(clean.data(), clean.size());

  const auto& patterns = envRefPatterns();
  constexpr int n = 9;
  bool live[n];
  std::fill(std::begin(live), std::end(live), true);
  if (const RE2::Set* set = refPrefilter()) {
    std::vector<int> hits;
    RE2::Set::ErrorInfo info{};
    if (set->Match(whole, &hits, &info) || info.kind == RE2::Set::kNoError) {
      std::fill(std::begin(live), std::end(live), false);
      for (int i : hits) live[i] = true;
    }
  }
  std::unique_ptr<EnvAnalysis> result;
  for (int p = 0; p < n; ++p) {
    if (!live[p]) continue;
    const RE2& re = patterns[p];
    std::size_t at = 0;
    re2::StringPiece m[2];
    while (at <= clean.size() && re.Match(whole, at, clean.size(), RE2::UNANCHORED, m, 2)) {
      std::string name(m[1].data(), m[1].size());
      if (looksLikeEnvKey(name)) {
        if (!result) result = std::make_unique<EnvAnalysis>();
        result->names.push_back(std::move(name));
      }
      std::size_t next = static_cast<std::size_t>(m[0].data() - clean.data()) + m[0].size();
      at = next > at ? next : at + 1;
    }
  }
  return result;
}

void EnvScanner::accept(const std::string& rel, std::string_view content, std::unique_ptr<FileAnalysis> result) {
  scanned_ += envScanPart(content).size();
  if (!result) return;
  for (const std::string& name : static_cast<EnvAnalysis&>(*result).names) appendSource(index_->get(name), rel);
}

std::vector<EnvVarFinding> EnvScanner::take() { return std::move(index_->list); }

std::vector<EnvVarFinding> ScanEnvVars(const FileSet& files) {
  EnvScanner scanner(files);
  (void)walkOnce(files, {&scanner});
  return scanner.take();
}

}  // namespace zelmor::reposcan
