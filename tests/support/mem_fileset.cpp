/*
 * Serves a path-to-content map through the reposcan::FileSet interface. A nullopt entry, made by
 * addUnreadable, stands for a file that exists but cannot be read. ReadFile returns it like a
 * missing file, yet still logs the path in reads_. Walk sorts all paths with walkOrder before
 * calling back.
 */
#include "support/mem_fileset.hpp"

#include <algorithm>

namespace zelmor::testsupport {
namespace {

// Orders paths as a walk that sorts each directory's entries would meet them.
bool walkOrder(const std::string& a, const std::string& b) {
  // The first differing component decides bytewise, e.g. "a/b.txt" comes before "a.txt" since "a"
  // < "a.txt"; when one path ends on a shared component, it comes before the longer path.
  std::size_t i = 0, j = 0;
  for (;;) {
    std::size_t ea = a.find('/', i), eb = b.find('/', j);
    std::string_view ca = std::string_view(a).substr(i, ea == std::string::npos ? std::string::npos : ea - i);
    std::string_view cb = std::string_view(b).substr(j, eb == std::string::npos ? std::string::npos : eb - j);
    if (ca != cb) return ca < cb;
    if (ea == std::string::npos || eb == std::string::npos) return ea == std::string::npos && eb != std::string::npos;
    i = ea + 1;
    j = eb + 1;
  }
}

}  // namespace

MemFileSet::MemFileSet(std::initializer_list<std::pair<const std::string, std::string>> files) {
  for (const auto& [path, content] : files) add(path, content);
}

MemFileSet& MemFileSet::add(const std::string& path, std::string content) {
  files_[path] = std::move(content);
  return *this;
}

MemFileSet& MemFileSet::addUnreadable(const std::string& path) {
  files_[path] = std::nullopt;
  return *this;
}

bool MemFileSet::HasFile(std::string_view rel) const { return files_.count(std::string(rel)) != 0; }

std::optional<std::string> MemFileSet::ReadFile(std::string_view rel) const {
  reads_.emplace_back(rel);
  auto it = files_.find(std::string(rel));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

void MemFileSet::Walk(const std::function<bool(const std::string& rel)>& fn) const {
  std::vector<std::string> paths;
  for (const auto& [path, _] : files_) paths.push_back(path);
  std::sort(paths.begin(), paths.end(), walkOrder);
  // A false return from fn ends the walk.
  for (const auto& p : paths)
    if (!fn(p)) return;
}

}  // namespace zelmor::testsupport
