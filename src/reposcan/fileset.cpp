#include "reposcan/fileset.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zelmor::reposcan {
namespace {

namespace fs = std::filesystem;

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

// Walks `dir` (already known to be a directory). Returns false when the callback asked to stop.
bool walkDir(const fs::path& dir, const std::string& relPrefix,
             const std::function<bool(const std::string&)>& fn) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return true;  // unreadable directory: passed over
  struct Entry {
    std::string name;
    fs::file_type type;
  };
  std::vector<Entry> entries;
  // A failure part-way keeps the entries read so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code tec;
    fs::file_status st = it->symlink_status(tec);
    if (tec) continue;  // vanished since it was listed
    entries.push_back({it->path().filename().native(), st.type()});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  for (const Entry& e : entries) {
    std::string rel = relPrefix.empty() ? e.name : relPrefix + "/" + e.name;
    if (e.type == fs::file_type::directory) {
      if (std::find(kSkipDirs.begin(), kSkipDirs.end(), e.name) != kSkipDirs.end()) continue;
      if (!walkDir(dir / e.name, rel, fn)) return false;
      continue;
    }
    if (!fn(rel)) return false;
  }
  return true;
}

}  // namespace

bool dirFileSet::HasFile(std::string_view rel) const {
  auto p = joinPath(root, rel);
  struct stat st;
  return p && regularFile(*p, st);
}

std::optional<std::string> dirFileSet::ReadFile(std::string_view rel) const {
  auto p = joinPath(root, rel);
  if (!p) return std::nullopt;
  struct stat st;
  // Look before opening: opening a pipe would block, and an oversized file is never read.
  if (!regularFile(*p, st) || static_cast<std::uint64_t>(st.st_size) > dirFileSetMaxRead) return std::nullopt;

  int fd = ::open(p->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  // The path may have been replaced between the look and the open: check what was opened.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= dirFileSetMaxRead) {
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[64 * 1024];
    bool ok = true;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > dirFileSetMaxRead) {  // grew while being read
        ok = false;
        break;
      }
    }
    if (ok) out = std::move(data);
  }
  ::close(fd);
  return out;
}

void dirFileSet::Walk(const std::function<bool(const std::string& rel)>& fn) const {
  // The root is taken through a link, unlike the entries below it: a tree reached through a
  // symbolic link is still that tree. A root that is not a directory gives no calls.
  std::error_code ec;
  fs::path dir = root.empty() ? fs::path() : fs::path(root);
  if (root.empty() || !fs::is_directory(dir, ec)) return;
  walkDir(dir, "", fn);
}

}  // namespace zelmor::reposcan
