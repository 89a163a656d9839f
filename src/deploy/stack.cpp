/*
 * Builds the one-line stack description shown for a deploy. A Dockerfile named in the settings
 * wins, then a Dockerfile at the root, then the framework given, or the detected one when it is
 * empty or "auto". A framework id becomes a display label plus a version: go.mod's go line for Go,
 * or a package's major version from package.json for some Node frameworks. The detected flag picks
 * "Detected" or "Using" in line().
 */
#include "deploy/stack.hpp"

#include <map>

#include "base/text.hpp"
#include "reposcan/framework.hpp"

namespace zelmor::deploy {
namespace {

// std::less<> lets a string_view id be looked up without building a string; an id missing here is
// shown as it stands.
const std::map<std::string, std::string, std::less<>>& stackLabels() {
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"nextjs", "Next.js"},  {"react", "React"},
      {"vue", "Vue"},         {"svelte", "SvelteKit"},
      {"astro", "Astro"},     {"static", "static site"},
      {"node", "Node.js"},    {"python", "Python"},
      {"django", "Django"},   {"go", "Go"},
      {"rust", "Rust"},       {"ruby", "Ruby"},
      {"laravel", "Laravel"}, {"php", "PHP"},
  };
  return labels;
}

// The package whose major version a Node stack shows.
std::string_view versionPackage(std::string_view id) {
  if (id == "nextjs") return "next";
  if (id == "react" || id == "vue" || id == "svelte" || id == "astro") return id;
  return {};
}

// The rest of go.mod's first "go " line, or "".
std::string goVersion(const reposcan::FileSet& files) {
  auto mod = files.ReadFile("go.mod");
  if (!mod) return "";
  for (const auto& raw : text::split(*mod, "\n")) {
    std::string line = text::trimSpace(raw);
    // The line is trimmed first, so "  go 1.22 " gives "1.22"; only the first such line counts.
    if (text::hasPrefix(line, "go ")) return text::trimSpace(std::string_view(line).substr(3));
  }
  return "";
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string StackDescription::line() const { return (detected ? "Detected " : "Using ") + label; }

std::string packageMajor(const reposcan::FileSet& files, std::string_view name) {
  auto content = files.ReadFile("package.json");
  if (!content) return "";
  auto pkg = reposcan::parsePackageJSON(*content, /*withScripts=*/false);
  if (!pkg) return "";

  const std::string key(name);
  std::string version;
  // dependencies is searched before devDependencies, so a package listed in both takes the
  // dependencies version.
  if (auto it = pkg->dependencies.find(key); it != pkg->dependencies.end())
    version = it->second;
  else if (auto dev = pkg->devDependencies.find(key); dev != pkg->devDependencies.end())
    version = dev->second;
  else
    return "";

  std::string_view v;
  std::string trimmed = text::trimSpace(version);
  v = trimmed;
  while (!v.empty() && std::string_view("^~>=<v ").find(v.front()) != std::string_view::npos) v.remove_prefix(1);
  v = v.substr(0, v.find('.'));
  return allDigits(v) ? std::string(v) : "";
}

std::string stackLabel(std::string_view id, const reposcan::FileSet& files) {
  const auto& labels = stackLabels();
  auto it = labels.find(id);
  std::string label = it != labels.end() ? it->second : std::string(id);

  std::string version;
  if (id == "go")
    version = goVersion(files);
  else if (auto pkg = versionPackage(id); !pkg.empty())
    version = packageMajor(files, pkg);
  // Example: "nextjs" with next at "^14.1.0" gives "Next.js 14"; with no version it stays
  // "Next.js".
  return version.empty() ? label : label + " " + version;
}

StackDescription describeStack(const reposcan::FileSet& files, std::string_view framework,
                               std::string_view dockerfile) {
  // A Dockerfile named in the settings counts as chosen, not detected, so line() reads "Using
  // Dockerfile (...)".
  if (std::string df = text::trimSpace(dockerfile); !df.empty()) return {"Dockerfile (" + df + ")", false};
  if (files.HasFile("Dockerfile")) return {"Dockerfile", true};
  const std::string fw = text::toLower(text::trimSpace(framework));
  // The framework is trimmed and lowercased first, so "NextJS" finds the "nextjs" label.
  if (fw.empty() || fw == "auto") return {stackLabel(reposcan::DetectFramework(files), files), true};
  return {stackLabel(fw, files), false};
}

StackDescription describeStack(const std::string& dir, std::string_view framework, std::string_view dockerfile) {
  return describeStack(reposcan::dirFileSet(dir), framework, dockerfile);
}

}  // namespace zelmor::deploy
