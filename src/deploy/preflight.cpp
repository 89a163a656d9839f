#include "deploy/preflight.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <vector>

#include "base/fs_lexical.hpp"
#include "base/text.hpp"
#include "deploy/archive.hpp"
#include "reposcan/envscan.hpp"
#include "reposcan/framework.hpp"
#include "reposcan/path_ext.hpp"
#include "reposcan/read_ahead.hpp"
#include "reposcan/secretscan.hpp"

namespace zelmor::deploy {
namespace {

using Findings = std::vector<preflightFinding>;

constexpr std::array<std::string_view, 15> kIgnoredEnv = {"PORT",         "NODE_ENV",   "HOME", "PATH",  "PWD",
                                                          "CI",           "HOSTNAME",   "TZ",   "DEBUG", "LOG_LEVEL",
                                                          "NODE_OPTIONS", "PYTHONPATH", "HOST", "USER",  "LANG"};

constexpr std::array<std::string_view, 4> kPythonDependencyFiles = {"requirements.txt", "pyproject.toml", "Pipfile",
                                                                    "setup.py"};

constexpr std::array<std::string_view, 3> kSqliteDeps = {"better-sqlite3", "sqlite3", "sqlite"};

// Patterns are compiled once and shared by concurrent tool calls (RE2 objects are
// thread-safe for matching).
const std::array<const RE2*, 3>& fixedPortPatterns() {
  static const RE2 listen(R"re(\.listen\(\s*(\d{2,5})\b)re");
  static const RE2 run(R"re(\.run\([^)]*\bport\s*=\s*(\d{2,5}))re");
  static const RE2 listenAndServe(R"re(ListenAndServe\(\s*"[^":]*:(\d{2,5})")re");
  static const std::array<const RE2*, 3> all = {&listen, &run, &listenAndServe};
  return all;
}

const std::array<const RE2*, 3>& loopbackPatterns() {
  static const RE2 listen(R"re(\.listen\([^)]*["'](?:localhost|127\.0\.0\.1)["'])re");
  static const RE2 host(R"re(\bhost\s*=\s*["'](?:localhost|127\.0\.0\.1)["'])re");
  static const RE2 listenAndServe(R"re(ListenAndServe\(\s*"(?:localhost|127\.0\.0\.1):\d+")re");
  static const std::array<const RE2*, 3> all = {&listen, &host, &listenAndServe};
  return all;
}

const RE2& scriptLoopbackPattern() {
  static const RE2 re(R"re((?:-H|--host|--hostname)[ =](?:localhost|127\.0\.0\.1)\b)re");
  return re;
}

const RE2& sqliteImportPattern() {
  static const RE2 re(R"re((?m)^\s*(?:import sqlite3|from sqlite3\b)|sqlite3\.connect\()re");
  return re;
}

const RE2& secretKeyNamePattern() {
  static const RE2 re(R"re((?i)(secret|token|password|passwd|api_?key|private_?key))re");
  return re;
}

const RE2& dotenvKeyPattern() {
  static const RE2 re(R"re((?m)^\s*(?:export\s+)?([A-Z][A-Z0-9_]*)\s*=)re");
  return re;
}

// RE2 in UTF-8 mode lets an invalid byte match neither "." nor a negated class; the checks
// read such a byte as U+FFFD, so patterns run over a sanitised copy (every group of interest
// is ASCII, so what they capture is unchanged).
std::string matchable(std::string_view s) {
  if (text::validUTF8(s)) return std::string(s);
  return text::sanitizeUTF8(s);
}

// Group 1 of the first pattern that matches, or "".
std::string firstMatch(re2::StringPiece s, const std::array<const RE2*, 3>& patterns) {
  for (const RE2* re : patterns) {
    re2::StringPiece group;
    if (RE2::PartialMatch(s, *re, &group)) return std::string(group.data() ? group.data() : "", group.size());
  }
  return "";
}

bool anyMatch(re2::StringPiece s, const std::array<const RE2*, 3>& patterns) {
  for (const RE2* re : patterns)
    if (RE2::PartialMatch(s, *re)) return true;
  return false;
}

// The source checks' patterns as one set: a single pass over a file tells whether any of them
// can match, and most files match none. Null when it cannot be built (every file is then
// matched pattern by pattern).
const RE2::Set* sourcePrefilter() {
  static const RE2::Set* set = [] {
    auto* s = new RE2::Set(RE2::DefaultOptions, RE2::UNANCHORED);
    std::vector<const RE2*> all(fixedPortPatterns().begin(), fixedPortPatterns().end());
    all.insert(all.end(), loopbackPatterns().begin(), loopbackPatterns().end());
    all.push_back(&sqliteImportPattern());
    for (const RE2* re : all)
      if (s->Add(re->pattern(), nullptr) < 0) return static_cast<RE2::Set*>(nullptr);
    if (!s->Compile()) return static_cast<RE2::Set*>(nullptr);
    return static_cast<RE2::Set*>(s);
  }();
  return set;
}

// False only when no source-check pattern matches anywhere in `src`.
bool mayMatchSourceCheck(re2::StringPiece src) {
  const RE2::Set* set = sourcePrefilter();
  if (!set) return true;
  RE2::Set::ErrorInfo info{};
  return set->Match(src, nullptr, &info) || info.kind != RE2::Set::kNoError;
}

template <class List>
bool contains(const List& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

preflightFinding sqliteFinding(std::string file) {
  return {"sqlite_on_ephemeral_disk", "warn", std::move(file),
          "The app uses SQLite. The container filesystem is replaced on every deploy, so the data would be lost.",
          "Use a managed Postgres add-on (zelmor_create_addon + zelmor_bind_addon), or keep the database file on a "
          "volume."};
}

void add(Findings& out, preflightFinding f) { out.push_back(std::move(f)); }

// Steps over package.json: start script, loopback scripts, SQLite dependency.
void checkPackage(const reposcan::FileSet& root, const deployConfig& config, bool dockerBuild, Findings& out) {
  auto content = root.ReadFile("package.json");
  if (!content) return;
  auto pkg = reposcan::parsePackageJSON(*content);
  if (!pkg) return;

  if (!dockerBuild && config.StartCommand.empty()) {
    auto start = pkg->scripts.find("start");
    if ((start == pkg->scripts.end() || start->second.empty()) && reposcan::DetectFramework(root) == "node")
      add(out, {"missing_start_script", "error", "package.json",
                "package.json has no \"start\" script, so the container has nothing to run.",
                "Add a \"start\" script (e.g. \"node server.js\"), or set start_command in zelmor.json."});
  }

  // Scripts are visited in name order, so the one named is the same on every run.
  for (const auto& [name, command] : pkg->scripts) {
    if (RE2::PartialMatch(matchable(command), scriptLoopbackPattern())) {
      add(out, {"bound_to_loopback", "warn", "package.json",
                text::format("Script %q binds to localhost, which the platform's router cannot reach.", name),
                "Bind to 0.0.0.0 (e.g. --hostname 0.0.0.0) and to the PORT environment variable."});
      break;
    }
  }

  for (auto dep : kSqliteDeps) {
    if (pkg->dependencies.count(std::string(dep))) {
      add(out, sqliteFinding("package.json"));
      break;
    }
  }
}

// What the source checks make of a path: a SQLite database or a Python file (both counted),
// and whether its content is read.
struct SourcePath {
  bool database = false;
  bool python = false;
  bool read = false;
};

SourcePath sourcePath(const std::string& rel) {
  const std::string lower = text::toLower(rel);
  const std::string_view ext = reposcan::detail::pathExt(lower);
  if (ext == ".db" || ext == ".sqlite" || ext == ".sqlite3") return {true, false, false};
  const bool python = ext == ".py";
  if (!python && ext != ".go" && ext != ".js" && ext != ".ts" && ext != ".cjs" && ext != ".mjs") return {};
  // Test files (app.test.js, tests/…, the other common test naming) are not what the service
  // runs: not read.
  return {false, python, lower.find("test") == std::string::npos && lower.find("spec") == std::string::npos};
}

// The walk over source files: fixed ports, loopback binds, SQLite use, Python files.
class SourceChecker final : public reposcan::FileScanner {
 public:
  explicit SourceChecker(Findings& out) : out_(out) {}

  bool done() const override { return bytes_ > kPreflightSourceBudget; }

  bool visit(const std::string& rel) override {
    const SourcePath path = sourcePath(rel);
    if (path.database) ++sqliteHits_;
    if (path.python) ++pythonFiles_;
    return path.read;
  }

  bool mayWant(const std::string& rel) const override { return sourcePath(rel).read; }

  std::unique_ptr<reposcan::FileAnalysis> analyze(const std::string&, std::string_view content) const override {
    std::string repaired;
    const bool valid = text::validUTF8(content);
    if (!valid) repaired = text::sanitizeUTF8(content);
    const re2::StringPiece src = valid ? re2::StringPiece(content.data(), content.size()) : re2::StringPiece(repaired);
    if (!mayMatchSourceCheck(src)) return nullptr;

    auto result = std::make_unique<Analysis>();
    result->port = firstMatch(src, fixedPortPatterns());
    if (content.find("PORT") != std::string::npos) result->port.clear();
    result->loopback = anyMatch(src, loopbackPatterns());
    result->sqlite = RE2::PartialMatch(src, sqliteImportPattern());
    return result;
  }

  void accept(const std::string& rel, std::string_view content,
              std::unique_ptr<reposcan::FileAnalysis> result) override {
    bytes_ += content.size();
    if (!result) return;
    const auto& found = static_cast<const Analysis&>(*result);
    if (!found.port.empty())
      add(out_, {"hardcoded_port", "warn", rel,
                 text::format("%s listens on a fixed port (%s) and never reads PORT.", rel, found.port),
                 "Listen on the PORT environment variable (process.env.PORT / os.environ[\"PORT\"] / "
                 "os.Getenv(\"PORT\")), or set port in zelmor.json to match."});
    if (found.loopback)
      add(out_, {"bound_to_loopback", "warn", rel,
                 text::format("%s binds to localhost/127.0.0.1, which the platform's router cannot reach.", rel),
                 "Bind to 0.0.0.0 instead."});
    if (found.sqlite) ++sqliteHits_;
  }

  // Adds the SQLite finding once the walk is over; the number of Python files seen.
  int finish() {
    if (sqliteHits_ > 0) add(out_, sqliteFinding(""));
    return pythonFiles_;
  }

 private:
  struct Analysis final : reposcan::FileAnalysis {
    std::string port;  // the fixed port of a file that never mentions PORT
    bool loopback = false;
    bool sqlite = false;
  };

  Findings& out_;
  std::size_t bytes_ = 0;
  int sqliteHits_ = 0;
  int pythonFiles_ = 0;
};

// The names given a value locally: the record's env map and the assignments of a top-level
// ".env".
std::set<std::string> knownNames(const reposcan::FileSet& root, const deployConfig& config) {
  std::set<std::string> known;
  for (const auto& [name, _] : config.Env) known.insert(name);
  if (auto dotenv = root.ReadFile(".env")) {
    // Match from a position inside the whole text (not a consumed remainder), so that "^"
    // still means the start of a line: in A=B=1 only A is a name.
    const std::string s = matchable(*dotenv);
    re2::StringPiece m[2];
    std::size_t pos = 0;
    while (pos <= s.size() && dotenvKeyPattern().Match(s, pos, s.size(), RE2::UNANCHORED, m, 2)) {
      known.insert(std::string(m[1].data(), m[1].size()));
      pos = static_cast<std::size_t>(m[0].data() - s.data()) + m[0].size();
    }
  }
  return known;
}

}  // namespace

int severityRank(std::string_view severity) {
  if (severity == "error") return 0;
  if (severity == "warn") return 1;
  return 2;
}

namespace {

Findings secretFindingsOf(const std::vector<reposcan::SecretFinding>& found) {
  Findings out;
  std::set<std::string> seen;
  for (const auto& s : found) {
    if (out.size() >= kPreflightMaxSecretFindings) break;
    if (s.Severity != "high") continue;
    if (!seen.insert(s.Rule + "|" + s.File).second) continue;
    if (s.Rule == "committed_env_file")
      add(out,
          {"committed_env_file", "warn", s.File, ".env is uploaded with the source and ends up in the build context.",
           "Set those values with zelmor_set_variable instead, and add .env to .zelmorignore (and .gitignore)."});
    else
      add(out,
          {"secret_in_source", "warn", s.File,
           text::format("%s looks like it contains a hard-coded credential (%s, line %d).", s.File, s.Rule, s.Line),
           "Move it to an environment variable (zelmor_set_variable, secret=true) and rotate the exposed value."});
  }
  return out;
}

// The checks, and the walk's error (reposcan::walkOnce): the findings then cover the files read
// before it.
Error checkTree(const reposcan::FileSet& root, const deployConfig& config, Findings& out) {
  const bool dockerBuild = root.HasFile("Dockerfile") || !config.Dockerfile.empty();

  checkPackage(root, config, dockerBuild, out);

  // One walk feeds the source checks and both scanners, each within its own budget; their
  // findings are added below in the order the checks are listed.
  Findings sourceFindings;
  SourceChecker sources(sourceFindings);
  reposcan::SecretScanner secrets(root);
  reposcan::EnvScanner envVars(root);
  const Error walkErr = reposcan::walkOnce(root, {&sources, &secrets, &envVars});

  const int pythonFiles = sources.finish();
  for (auto& f : sourceFindings) add(out, std::move(f));

  if (pythonFiles > 0 && !dockerBuild && config.StartCommand.empty()) {
    bool hasList = false;
    for (auto name : kPythonDependencyFiles) hasList = hasList || root.HasFile(name);
    if (!hasList)
      add(out, {"missing_python_requirements", "error", "",
                "Python files were found but there is no requirements.txt, pyproject.toml or Pipfile, so no "
                "dependencies will be installed.",
                "Add a requirements.txt listing every package the app imports (including the server, e.g. gunicorn "
                "or uvicorn)."});
  }

  for (auto& f : secretFindingsOf(secrets.take())) add(out, std::move(f));

  // The env map is visited in name order, so repeated runs list the same findings.
  for (const auto& [name, value] : config.Env) {
    if (!RE2::PartialMatch(matchable(name), secretKeyNamePattern()) || text::trimSpace(value).empty()) continue;
    add(out, {"secret_in_config", "warn", "zelmor.json",
              text::format("%s in zelmor.json looks like a secret, and that file is committed.", name),
              text::format("Remove it from zelmor.json and set it with zelmor_set_variable (secret=true); list %s in "
                           "env_required instead.",
                           name)});
  }

  const std::set<std::string> known = knownNames(root, config);
  for (const auto& name : config.EnvRequired) {
    if (known.count(name)) continue;
    add(out, {"required_env_unset", "warn", "zelmor.json",
              text::format("%s is listed in env_required but is not set locally.", name),
              text::format("Make sure %s exists on the service (zelmor_list_variables); set it with "
                           "zelmor_set_variable before deploying.",
                           name)});
  }

  std::set<std::string> undefined;  // byte order
  for (const auto& v : envVars.take()) {
    if (contains(kIgnoredEnv, v.Key) || known.count(v.Key) || contains(config.EnvRequired, v.Key)) continue;
    undefined.insert(v.Key);
  }
  if (!undefined.empty()) {
    std::vector<std::string> names;
    for (const auto& n : undefined) {
      if (names.size() == kPreflightMaxEnvNames) {
        names.push_back("\xE2\x80\xA6");  // …
        break;
      }
      names.push_back(n);
    }
    add(out, {"env_vars_referenced", "info", "",
              "The code reads environment variables that are not defined locally: " + text::join(names, ", ") + ".",
              "Unless each has a default in code, set it with zelmor_set_variable (or bind an add-on, which injects "
              "its connection variables) and list the essential ones in env_required."});
  }

  std::stable_sort(out.begin(), out.end(), [](const preflightFinding& a, const preflightFinding& b) {
    return severityRank(a.Severity) < severityRank(b.Severity);
  });
  if (out.size() > kPreflightMaxFindings) out.resize(kPreflightMaxFindings);
  return walkErr;
}

std::string checkedRoot(const std::string& dir, const deployConfig& config) {
  return config.RootDir.empty() ? dir : fs::join(dir, config.RootDir);
}

}  // namespace

Findings runPreflight(const reposcan::FileSet& root, const deployConfig& config) {
  Findings out;
  (void)checkTree(root, config, out);
  return out;
}

Findings runPreflight(const std::string& dir, const deployConfig& config) {
  return runPreflight(reposcan::dirFileSet(checkedRoot(dir, config)), config);
}

Result<Findings> checkPreflight(const std::string& dir, const deployConfig& config, const std::string& shownDir) {
  // An ignore file that cannot be read fails the deploy by itself; here it leaves out nothing.
  auto read = readArchiveScope(dir, shownDir);
  const reposcan::ArchiveScope scope = read ? std::move(*read) : reposcan::ArchiveScope{};
  const std::string& shown = shownDir.empty() ? dir : shownDir;
  // The checks read root_dir, the archive holds the whole directory: where root_dir lies in it
  // ("." for the directory itself), the paths of the walk are the archive's below it; one that
  // leads out of it is not packed at all.
  const std::string rootDir = fs::cleanPath(config.RootDir.empty() ? "." : config.RootDir);
  const bool rootDirInside = rootDir != ".." && !text::hasPrefix(rootDir, "../") && !text::hasPrefix(rootDir, "/");
  // The archive's part outside root_dir is no concern of the checks, but must be packable.
  if (rootDir != ".") {
    reposcan::dirFileSet outside(dir);
    outside.shownRoot = shown;
    outside.mustList = [&](const std::string& rel) {
      if (rootDirInside && (rel == rootDir || text::hasPrefix(rel, rootDir + "/"))) return false;
      return scope.holds(rel);
    };
    if (Error e = outside.walkFiles([](const reposcan::WalkedFile&) { return false; })) return e;
  }
  reposcan::dirFileSet tree(checkedRoot(dir, config));
  tree.shownRoot = checkedRoot(shown, config);
  tree.mustList = [&](const std::string& rel) {
    if (!rootDirInside) return false;
    return scope.holds(rootDir == "." ? rel : rel.empty() ? rootDir : rootDir + "/" + rel);
  };
  Findings out;
  if (Error e = checkTree(tree, config, out)) return e;
  return out;
}

}  // namespace zelmor::deploy
