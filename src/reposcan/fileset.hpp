#pragma once
// The read-only view through which the repository scanners see a source tree. The scanners
// never touch the disk themselves, so tests can hand them a tree held in memory.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::reposcan {

// Paths given to and reported by a FileSet are relative to the tree's root, with "/" between
// components. No operation reports an error: what cannot be had counts as absent.
class FileSet {
 public:
  virtual ~FileSet() = default;

  // Whether `rel` names a regular file.
  virtual bool HasFile(std::string_view rel) const = 0;
  // The whole content of a regular file, or nothing when it cannot be had.
  virtual std::optional<std::string> ReadFile(std::string_view rel) const = 0;
  // Calls `fn` with the path of every file of the tree, in walk order, until `fn` returns false.
  virtual void Walk(const std::function<bool(const std::string& rel)>& fn) const = 0;
};

// One consumer of a shared walk (walkOnce): several scanners see the files of one walk, and a
// file that more than one of them wants is read once.
class FileScanner {
 public:
  virtual ~FileScanner() = default;
  // True once the scanner wants no more paths (its byte budget is spent).
  virtual bool done() const = 0;
  // Called with every path of the walk, in walk order, while not done(); whether the file's
  // content is wanted.
  virtual bool visit(const std::string& rel) = 0;
  // The content of a file visit() asked for; not called when it cannot be read.
  virtual void file(const std::string& rel, std::string_view content) = 0;
};

// Walks `files` once for all the scanners, ending when every one of them is done. Each scanner
// sees exactly what a walk of its own would have shown it.
void walkOnce(const FileSet& files, const std::vector<FileScanner*>& scanners);

// dirFileSet reads no file larger than this (a file of exactly this size is read).
inline constexpr std::size_t dirFileSetMaxRead = 1024 * 1024;

// The view over a directory on disk. A plain value: copy it freely.
//
// HasFile and ReadFile follow symbolic links. Walk is depth-first with the entries of each
// directory sorted by name (bytewise); it never follows links (a link is reported as an entry,
// whatever it points at), never reports directories, and never enters ".git", "node_modules",
// "vendor" or ".zelmor" below the root. Entries that cannot be read are passed over.
struct dirFileSet final : FileSet {
  std::string root;

  dirFileSet() = default;
  explicit dirFileSet(std::string root) : root(std::move(root)) {}

  bool HasFile(std::string_view rel) const override;
  std::optional<std::string> ReadFile(std::string_view rel) const override;
  void Walk(const std::function<bool(const std::string& rel)>& fn) const override;
};

}  // namespace zelmor::reposcan
