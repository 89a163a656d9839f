#pragma once
// What of a source tree a deploy uploads, and what of it the scanners read as the app's own
// code, said once: the packer (deploy::tarGzDir) leaves out what ArchiveScope leaves out, the
// checks of a tree test the readability of what it holds, and the scanners' walk
// (dirFileSet) passes over the directories kSkippedNames marks for them.
#include <array>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace zelmor::reposcan {

using NameSet = std::set<std::string, std::less<>>;

// A name passed over at any depth below a tree's root (compared byte for byte), and by whom.
struct SkippedName {
  std::string_view name;
  bool archive;   // left out of the archive, as a file or as a directory
  bool scanners;  // a directory of that name is not walked by the scanners
};

inline constexpr std::array<SkippedName, 5> kSkippedNames = {{
    {".git", true, true},          // version-control data
    {"node_modules", true, true},  // installed dependencies: the build installs them again
    {".zelmor", true, true},       // the program's own state (the service link)
    {".DS_Store", true, false},    // the desktop's metadata files
    {"vendor", false, true},       // vendored dependencies: built with the app, but not its code
}};

// Whether the scanners' walk passes over a directory of this name.
bool scannersSkipDir(std::string_view name);

// What a deploy's archive of a directory holds: every entry below it but those whose own name
// kSkippedNames leaves out of the archive and those whose path the directory's ignore file
// lists, each with everything beneath it. Paths are relative to the archived directory,
// elements joined by "/".
class ArchiveScope {
 public:
  ArchiveScope() = default;
  explicit ArchiveScope(NameSet ignored) : ignored_(std::move(ignored)) {}

  // Whether the entry at `rel` is left out by its own name or path (what lies below it is then
  // never looked at).
  bool leavesOut(std::string_view rel) const;
  // Whether the archive holds the entry at `rel`: neither it nor a directory above it is left
  // out. "" and "." are the archived directory itself; a path that leads out of it ("..",
  // "../x", an absolute one) is not held.
  bool holds(std::string_view rel) const;

 private:
  NameSet ignored_;
};

}  // namespace zelmor::reposcan
