/*
 * Names an application's stack from the marker files of a FileSet. DetectFramework tests root
 * files in a fixed priority and takes the first hit; it reaches package.json only when no Go,
 * Rust, Ruby, PHP or Python marker is found. detectNodeStack then weighs the merged dependencies
 * and the start script. PackageReader decodes package.json, keeping only scripts, dependencies and
 * devDependencies and failing on values of the wrong type.
 */
#include "reposcan/framework.hpp"

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"
#include "reposcan/path_ext.hpp"

namespace zelmor::reposcan {
namespace {

using Deps = std::map<std::string, std::string>;

constexpr std::array<std::string_view, 8> kServerFrameworkDeps = {
    "express", "fastify", "koa", "hono", "@hono/node-server", "@nestjs/core", "@hapi/hapi", "restify"};

constexpr std::array<std::string_view, 3> kNuxtConfigs = {"nuxt.config.ts", "nuxt.config.js", "nuxt.config.mjs"};

const RE2& nodeStartScriptPattern() {
  // Needs a runner word (node, tsx, ts-node, bun, nodemon) at the start or after whitespace or ; &
  // |, then a file path ending in a JS or TS extension such as .js, .mjs or .tsx before the next
  // separator. "NODE_ENV=production node dist/server.js" matches; "next start" does not.
  static const RE2 re(
      R"re((?:^|[\s;&|])(?:node|tsx|ts-node|bun|nodemon)\s(?:[^;&|]*\s)?[\w./-]+\.[cm]?[jt]sx?(?:\s|$|[;&|]))re");
  return re;
}

bool hasDep(const Deps& deps, std::string_view name) { return deps.find(std::string(name)) != deps.end(); }

// For a name in both maps, the devDependencies version wins; callers only test names.
Deps mergeDeps(const Deps& deps, const Deps& devDeps) {
  Deps all = deps;
  for (const auto& [k, v] : devDeps) all[k] = v;
  return all;
}

bool hasNuxtConfig(const FileSet& files) {
  for (auto name : kNuxtConfigs)
    if (files.HasFile(name)) return true;
  return false;
}

// The whole content is lowercased, so "Django==4" matches "django"; an absent file gives false.
bool lowerContains(const std::optional<std::string>& content, std::string_view needle) {
  return content && text::toLower(*content).find(needle) != std::string::npos;
}

// Reads package.json as a stream of parse events, so that keys arrive in document order and a
// repeated key merges into the same map, as a field-by-field decoder would do.
class PackageReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit PackageReader(bool withScripts) : withScripts_(withScripts) {}
  packageJSON pkg;

  bool null() override { return scalar(Kind::kNull, ""); }
  bool boolean(bool) override { return scalar(Kind::kOther, ""); }
  bool number_integer(number_integer_t) override { return scalar(Kind::kOther, ""); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::kOther, ""); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::kOther, ""); }
  bool string(string_t& s) override { return scalar(Kind::kString, s); }
  bool binary(binary_t&) override { return false; }

  // depth_ counts open containers: 1 is the document, 2 a top-level key's value. For
  // {"dependencies":{"a":{}}}, the inner {} opens at depth 3 and fails the parse.
  bool start_object(std::size_t) override {
    if (++depth_ > json::kMaxDepth) return false;
    if (skipping()) return true;
    if (depth_ == 1) return true;             // the document itself
    if (depth_ == 2 && target_) return true;  // one of the maps
    if (depth_ == 2) return beginSkip();      // an ignored key's value
    return false;                             // an object where a version belongs
  }
  bool end_object() override {
    --depth_;
    // skipDepth_ is the depth at which a skipped container opened; it is cleared only when that
    // container closes, not when a nested one does.
    if (skipDepth_ && depth_ < skipDepth_) skipDepth_ = 0;
    // After a map closes, no map is current until the next top-level key.
    if (depth_ == 1) target_ = nullptr;
    return true;
  }
  bool start_array(std::size_t) override {
    if (++depth_ > json::kMaxDepth) return false;
    if (skipping()) return true;
    // An array under an ignored key is skipped; "dependencies": [] or any deeper array fails.
    if (depth_ == 2 && !target_) return beginSkip();
    return false;  // a list for the document, a map or a version
  }
  bool end_array() override {
    --depth_;
    if (skipDepth_ && depth_ < skipDepth_) skipDepth_ = 0;
    return true;
  }
  // Top-level keys are matched case-insensitively. A repeated "dependencies" key writes into the
  // same map, and later entries replace earlier ones of the same name. Deeper keys name the entry
  // that the next scalar fills.
  bool key(string_t& k) override {
    if (skipping()) return true;
    if (depth_ == 1) {
      target_ = nullptr;
      if (withScripts_ && text::equalFold(k, "scripts"))
        target_ = &pkg.scripts;
      else if (text::equalFold(k, "dependencies"))
        target_ = &pkg.dependencies;
      else if (text::equalFold(k, "devDependencies"))
        target_ = &pkg.devDependencies;
      ignoredKey_ = target_ == nullptr;
    } else {
      entryKey_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { kNull, kString, kOther };

  bool skipping() const { return skipDepth_ != 0; }
  bool beginSkip() {
    skipDepth_ = depth_;
    return true;
  }

  // Every false return ends sax_parse, so parsePackageJSON gives nothing.
  bool scalar(Kind kind, const std::string& s) {
    if (skipping()) return true;
    // A bare scalar document: only null is accepted, and it gives an empty package.
    if (depth_ == 0) return kind == Kind::kNull;  // only null stands for an empty package
    if (depth_ == 1) {
      if (ignoredKey_) return true;
      // A null map also clears entries an earlier repeated key put there.
      if (kind == Kind::kNull) {  // a null map is no map
        target_->clear();
        target_ = nullptr;
        return true;
      }
      return false;
    }
    // depth 2: a map entry; null leaves the version empty.
    if (kind == Kind::kOther) return false;
    (*target_)[entryKey_] = s;
    return true;
  }

  bool withScripts_;
  int depth_ = 0;
  int skipDepth_ = 0;
  bool ignoredKey_ = false;
  Deps* target_ = nullptr;
  std::string entryKey_;
};

}  // namespace

std::optional<packageJSON> parsePackageJSON(std::string_view content, bool withScripts) {
  // A leading UTF-8 byte-order mark is rejected, not skipped.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The parser takes a NUL byte for the end of its input; in JSON text it is an error wherever
  // it stands, and the bytes after it are still part of the file.
  if (content.find('\0') != std::string_view::npos) return std::nullopt;
  // Invalid bytes inside strings read as U+FFFD; outside strings they are a syntax error
  // either way.
  std::string clean = text::sanitizeUTF8(content);
  PackageReader reader(withScripts);
  try {
    // The strict flag makes trailing text after the value an error; a reader that returns false
    // makes sax_parse return false.
    if (!nlohmann::json::sax_parse(clean, &reader, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(reader.pkg);
}

// With an empty prefix, true for any non-empty map.
bool hasDepPrefix(const Deps& deps, std::string_view prefix) {
  for (const auto& [name, _] : deps)
    if (std::string_view(name).substr(0, prefix.size()) == prefix) return true;
  return false;
}

bool runsOwnServer(std::string_view startScript, const Deps& deps) {
  // Sanitized so RE2 is given valid UTF-8; a missing script is empty and never matches.
  std::string script = text::sanitizeUTF8(startScript);
  if (!RE2::PartialMatch(script, nodeStartScriptPattern())) return false;
  for (auto fw : kServerFrameworkDeps)
    if (hasDep(deps, fw)) return true;
  return false;
}

// Order decides mixed trees. A project with both next and react is "nextjs". A start script "node
// server.js" with express and react gives "node", because runsOwnServer is checked before vue and
// react.
std::string detectNodeStack(const FileSet& files) {
  auto content = files.ReadFile("package.json");
  if (!content) return "node";
  auto pkg = parsePackageJSON(*content);
  if (!pkg) return "node";
  const Deps deps = mergeDeps(pkg->dependencies, pkg->devDependencies);

  if (hasDep(deps, "next")) return "nextjs";
  if (hasDep(deps, "astro") || hasDepPrefix(deps, "@astrojs/")) return "astro";
  if (hasDep(deps, "@sveltejs/kit") || hasDep(deps, "svelte")) return "svelte";
  if (hasDep(deps, "nuxt") || hasDep(deps, "nuxt3") || hasNuxtConfig(files)) return "vue";
  auto start = pkg->scripts.find("start");
  if (runsOwnServer(start == pkg->scripts.end() ? std::string_view() : std::string_view(start->second), deps))
    return "node";
  if (hasDep(deps, "vue") || hasDep(deps, "@vitejs/plugin-vue")) return "vue";
  if (hasDep(deps, "react") || hasDep(deps, "react-scripts") || hasDep(deps, "@vitejs/plugin-react")) return "react";
  return "node";
}

bool looseTopLevelPython(const FileSet& files) {
  bool python = false, html = false;
  files.Walk([&](const std::string& rel) {
    // Nested files are passed over, but the walk goes on, since top-level files may follow them in
    // walk order.
    if (rel.find('/') != std::string::npos) return true;
    // The extension is lowercased, so "App.PY" counts. The first top-level HTML page ends the
    // walk, because the answer is then false.
    std::string ext = text::toLower(detail::pathExt(rel));
    if (ext == ".py") python = true;
    if (ext == ".htm" || ext == ".html") {
      html = true;
      return false;
    }
    return true;
  });
  return python && !html;
}

std::string DetectFramework(const FileSet& files) {
  // The first marker wins: a tree with go.mod and package.json is "go".
  if (files.HasFile("go.mod")) return "go";
  if (files.HasFile("Cargo.toml")) return "rust";
  if (files.HasFile("Gemfile")) return "ruby";
  if (files.HasFile("composer.json")) {
    auto composer = files.ReadFile("composer.json");
    // This test is case-sensitive, unlike the Django test below.
    return composer && composer->find("laravel/framework") != std::string::npos ? "laravel" : "php";
  }
  if (files.HasFile("manage.py")) return "django";
  // Any of the three files mentioning django gives "django" before any of them counts as plain
  // Python.
  for (auto name : {"requirements.txt", "Pipfile", "pyproject.toml"})
    if (lowerContains(files.ReadFile(name), "django")) return "django";
  for (auto name : {"requirements.txt", "Pipfile", "pyproject.toml"})
    if (files.HasFile(name)) return "python";
  if (files.HasFile("package.json")) return detectNodeStack(files);
  // yarn.lock with no package.json still counts as Node.
  if (files.HasFile("yarn.lock")) return "node";
  if (hasNuxtConfig(files)) return "vue";
  if (looseTopLevelPython(files)) return "python";
  return "static";
}

}  // namespace zelmor::reposcan
