// The repository scanners over a tree held in memory. The input is a list of path and content
// pairs, separated by NUL bytes; paths a directory walk could not produce are dropped.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "deploy/config.hpp"
#include "deploy/preflight.hpp"
#include "deploy/stack.hpp"
#include "reposcan/envscan.hpp"
#include "reposcan/framework.hpp"
#include "reposcan/secretscan.hpp"
#include "sandbox.hpp"
#include "support/mem_fileset.hpp"

using namespace zelmor;

namespace {
// Accepts only a relative path made of non-empty parts, none of them "." or "..", with no leading
// or trailing slash: "src/app.js" passes, while "a//b", "./a" and "a/" are refused.
bool walkablePath(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = p.find('/', start);
    // When no slash is left, the part runs to the end of the path.
    std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}
}  // namespace

// The sandbox is set up here, before any input is run.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::sandbox(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzz::splitNul(data, size);
  testsupport::MemFileSet files;
  // Parts are taken as path and content pairs, so with five parts only (0,1) and (2,3) are read
  // and the odd last part adds no file.
  for (size_t i = 0; i + 1 < parts.size(); i += 2)
    if (walkablePath(parts[i])) files.add(std::string(parts[i]), std::string(parts[i + 1]));

  // The detected framework feeds the first stack description; the second call always asks for
  // "auto" with a Dockerfile.
  const std::string framework = reposcan::DetectFramework(files);
  (void)reposcan::detectNodeStack(files);
  (void)reposcan::looseTopLevelPython(files);
  (void)deploy::describeStack(files, framework, "");
  (void)deploy::describeStack(files, "auto", "Dockerfile");

  // Every finding names files of the tree.
  for (const auto& f : reposcan::ScanEnvVars(files)) {
    if (f.Key.empty() || f.Sources.empty()) std::abort();
    for (const std::string& src : f.Sources)
      if (!files.HasFile(src)) std::abort();
  }
  for (const auto& f : reposcan::ScanSecrets(files))
    if (!files.HasFile(f.File)) std::abort();
  (void)deploy::runPreflight(files, deploy::deployConfig{});

  // The last part, whether it was a path, a content or left unpaired, also goes straight to the
  // single-text parsers.
  if (!parts.empty()) {
    (void)reposcan::parsePackageJSON(parts.back());
    (void)reposcan::scanFileForSecrets("config.js", parts.back());
    (void)reposcan::redact(parts.back());
  }
  return 0;
}
