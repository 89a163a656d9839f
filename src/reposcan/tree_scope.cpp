/*
 * Matches names against kSkippedNames and tests a relative path against ArchiveScope one leading
 * part at a time.
 */
#include "reposcan/tree_scope.hpp"

#include <algorithm>

namespace zelmor::reposcan {

namespace {

// Linear search for an exact byte match; null when the name is not listed.
const SkippedName* skippedName(std::string_view name) {
  auto it =
      std::find_if(kSkippedNames.begin(), kSkippedNames.end(), [name](const SkippedName& s) { return s.name == name; });
  return it == kSkippedNames.end() ? nullptr : &*it;
}

std::string_view lastElement(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

}  // namespace

bool scannersSkipDir(std::string_view name) {
  const SkippedName* s = skippedName(name);
  return s != nullptr && s->scanners;
}

bool ArchiveScope::leavesOut(std::string_view rel) const {
  // The table is matched on the last element only, the ignore list on the whole path.
  const SkippedName* s = skippedName(lastElement(rel));
  return (s != nullptr && s->archive) || ignored_.count(rel) > 0;
}

bool ArchiveScope::holds(std::string_view rel) const {
  if (rel.empty() || rel == ".") return true;
  if (rel.front() == '/' || rel == ".." || rel.substr(0, 3) == "../") return false;
  // Tests each prefix in turn: "src/node_modules/x" is refused at "src/node_modules"; the round
  // with end at npos tests the whole path.
  for (std::size_t end = rel.find('/');; end = rel.find('/', end + 1)) {
    if (leavesOut(rel.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
  }
}

}  // namespace zelmor::reposcan
