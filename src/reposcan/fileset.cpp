#include "reposcan/fileset.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/fs.hpp"

namespace zelmor::reposcan {
namespace {

// Directories that hold version-control data, installed dependencies or our own state: never
// part of what the scanners should read, and often huge.
constexpr std::array<std::string_view, 4> kSkipDirs = {".git", "node_modules", "vendor", ".zelmor"};

// Joins by plain concatenation: an absolute `rel` must stay below the root, which
// std::filesystem's operator/ would not do.
std::optional<std::string> joinPath(const std::string& root, std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  if (root.empty()) return std::string(rel);
  std::string p = root;
  if (p.back() != '/') p += '/';
  p.append(rel);
  return p;
}

bool regularFile(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the entry `name` of the open directory `dir` is itself a directory (not a link to
// one). The type the listing gave is used when it gave one; only then is the entry examined.
bool isDirEntry(DIR* dir, const struct dirent* e, bool& gone) {
  gone = false;
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    gone = true;  // vanished since it was listed
    return false;
  }
  return S_ISDIR(st.st_mode);
}

// Walks `dir` (already known to be a directory). Returns false when the callback asked to stop.
bool walkDir(const std::string& dir, const std::string& relPrefix, const std::function<bool(const std::string&)>& fn) {
  struct Entry {
    std::string name;
    bool isDir;
  };
  std::vector<Entry> entries;
  {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return true;  // unreadable directory: passed over
    // A failure part-way keeps the entries read so far.
    while (const struct dirent* e = ::readdir(d)) {
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      bool gone;
      bool isDir = isDirEntry(d, e, gone);
      if (gone) continue;
      entries.push_back({std::string(name), isDir});
    }
    ::closedir(d);
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  std::string rel;
  for (const Entry& e : entries) {
    rel = relPrefix.empty() ? e.name : relPrefix + "/" + e.name;
    if (e.isDir) {
      if (std::find(kSkipDirs.begin(), kSkipDirs.end(), e.name) != kSkipDirs.end()) continue;
      std::string sub = dir;
      if (sub.back() != '/') sub += '/';
      sub += e.name;
      if (!walkDir(sub, rel, fn)) return false;
      continue;
    }
    if (!fn(rel)) return false;
  }
  return true;
}

}  // namespace

void walkOnce(const FileSet& files, const std::vector<FileScanner*>& scanners) {
  std::vector<bool> wanted(scanners.size());
  files.Walk([&](const std::string& rel) {
    bool active = false, any = false;
    for (std::size_t i = 0; i < scanners.size(); ++i) {
      wanted[i] = false;
      if (scanners[i]->done()) continue;
      active = true;
      any |= wanted[i] = scanners[i]->visit(rel);
    }
    if (!active) return false;
    if (!any) return true;
    auto content = files.ReadFile(rel);
    if (!content) return true;
    for (std::size_t i = 0; i < scanners.size(); ++i)
      if (wanted[i]) scanners[i]->file(rel, *content);
    return true;
  });
}

bool dirFileSet::HasFile(std::string_view rel) const {
  auto p = joinPath(root, rel);
  struct stat st;
  return p && regularFile(*p, st);
}

std::optional<std::string> dirFileSet::ReadFile(std::string_view rel) const {
  auto p = joinPath(root, rel);
  if (!p) return std::nullopt;
  // A pipe, a device or an oversized file is passed over, as a missing one is.
  auto data = zelmor::fs::readFile(*p, dirFileSetMaxRead);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

void dirFileSet::Walk(const std::function<bool(const std::string& rel)>& fn) const {
  // The root is taken through a link, unlike the entries below it: a tree reached through a
  // symbolic link is still that tree. A root that is not a directory gives no calls.
  struct stat st;
  if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  walkDir(root, "", fn);
}

}  // namespace zelmor::reposcan
