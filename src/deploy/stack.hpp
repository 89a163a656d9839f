#pragma once
// The stack line of a deploy: with what the platform is expected to build the directory,
// as a display label ("Next.js 14", "Go 1.22", "Dockerfile") and whether the program worked
// it out itself ("Detected ...") or the user chose it ("Using ..."). Informative only: it
// changes nothing that is uploaded or sent. Prints nothing.
#include <string>
#include <string_view>

#include "reposcan/fileset.hpp"

namespace zelmor::deploy {

struct StackDescription {
  std::string label;      // "Next.js 14", "Dockerfile (docker/Dockerfile.prod)", ...
  bool detected = false;  // true: worked out from the directory; false: the user's choice

  // "Detected <label>" or "Using <label>" (the caller adds the "→ " prefix).
  std::string line() const;
};

// `dir` is the deploy directory, or its root-dir subdirectory when one was given;
// `framework` and `dockerfile` are the deploy's values as the user gave them.
StackDescription describeStack(const std::string& dir, std::string_view framework, std::string_view dockerfile);
// The same over a tree already opened at that directory.
StackDescription describeStack(const reposcan::FileSet& files, std::string_view framework, std::string_view dockerfile);

// The display label of a stack id (the id itself when it has none), with " " and the
// version the directory declares appended where one is found (go.mod's go line; the major
// version of next, react, vue, svelte or astro in package.json).
std::string stackLabel(std::string_view id, const reposcan::FileSet& files);

// The major version of a package in package.json ("dependencies" first, then
// "devDependencies") as ASCII digits, or "" when it cannot be told ("latest", "*", ranges
// with blanks, workspace references, an unreadable or malformed file).
std::string packageMajor(const reposcan::FileSet& files, std::string_view name);

}  // namespace zelmor::deploy
