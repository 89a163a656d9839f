#pragma once
// Stack detection: names the kind of application a source tree holds from its marker files.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "reposcan/fileset.hpp"

namespace zelmor::reposcan {

// The part of a package.json that is read. Every map is name -> text.
struct packageJSON {
  std::map<std::string, std::string> scripts;
  std::map<std::string, std::string> dependencies;
  std::map<std::string, std::string> devDependencies;
};

// Decodes package.json text. Keys are matched without regard to letter case, other keys are
// ignored, a null map stays empty. Nothing on malformed JSON (or a leading byte-order mark)
// and on a value of the wrong type, such as a list for "dependencies" or a number for a
// version. With `withScripts` false, "scripts" counts as an unknown key and is not checked.
std::optional<packageJSON> parsePackageJSON(std::string_view text, bool withScripts = true);

// One of "go", "rust", "ruby", "laravel", "php", "django", "python", "nextjs", "astro",
// "svelte", "vue", "node", "react", "static". Never fails: unreadable files count as absent.
std::string DetectFramework(const FileSet& files);

// The steps of the detection, exposed for tests.
std::string detectNodeStack(const FileSet& files);
// Whether the start script runs a script file directly and a Node server framework is a
// dependency.
bool runsOwnServer(std::string_view startScript, const std::map<std::string, std::string>& deps);
// Whether any dependency name begins with `prefix` (bytewise).
bool hasDepPrefix(const std::map<std::string, std::string>& deps, std::string_view prefix);
// At least one top-level Python file and no top-level HTML page.
bool looseTopLevelPython(const FileSet& files);

}  // namespace zelmor::reposcan
