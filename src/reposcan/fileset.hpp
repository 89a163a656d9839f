#pragma once
// The read-only view through which the repository scanners see a source tree. The scanners
// never touch the disk themselves, so tests can hand them a tree held in memory.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs_walk.hpp"

namespace zelmor::reposcan {

// A path as a walk gives it: relative to the root, and with the directory the walk found it in,
// held open by FileSets on disk (null for others). Reading it through that directory needs no
// whole path, which could be longer than the system takes, and cannot be led elsewhere by a
// link put in the place of a directory on the way since.
struct WalkedFile {
  const std::string& rel;
  const zelmor::fs::DirRef& dir;
};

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
  // Walk, telling where each file was found; by default Walk with no directory. The error is
  // that of a part of the tree that the view was told it must list and could not (see
  // dirFileSet::mustList); the walk ends there.
  virtual Error walkFiles(const std::function<bool(const WalkedFile& file)>& fn) const;
  // ReadFile of a file walkFiles gave, read where the walk found it; by default ReadFile(rel).
  virtual std::optional<std::string> readWalked(const WalkedFile& file) const { return ReadFile(file.rel); }
  // Whether ReadFile and readWalked may be called from several threads at once, also while the
  // walk runs, and for files the walk has not reached yet (or that no one ends up wanting)
  // without any effect a caller could see. Only then does walkOnce read ahead of the walk's
  // order.
  virtual bool concurrentReads() const { return false; }
};

// dirFileSet reads no file larger than this (a file of exactly this size is read).
inline constexpr std::size_t kDirFileSetMaxRead = 1024 * 1024;

// The view over a directory on disk. A plain value: copy it freely.
//
// HasFile and ReadFile follow symbolic links; the path is resolved one element at a time from
// the root, so it may be of any length. Walk is depth-first with the entries of each directory
// sorted by name (bytewise); it never follows links (a link is reported as an entry, whatever
// it points at), never reports directories, and never reports what lies in a directory that
// the scanners pass over (scannersSkipDir: ".git", "node_modules", "vendor", ".zelmor") below
// the root. Entries that cannot be read are passed over, and so are directories that cannot
// be opened or listed unless mustList says otherwise. Each directory is opened from the one
// holding it, never through a link (fs::DirChain), and readWalked reads a file from the
// directory the walk listed it in (a link at the file itself is followed, as ReadFile follows
// it).
struct dirFileSet final : FileSet {
  std::string root;
  // When set, a directory of the tree that cannot be opened or listed (permission, an I/O
  // error, no descriptor left), or a regular file that cannot be opened for reading, for which
  // mustList(rel) holds ends the walk with that error ("open <shown root>/<rel>: permission
  // denied"; rel is "" for the root). A root, directory or file that is gone, or that something
  // else has taken the name of, is no error. Unset: every such directory and file is passed
  // over. What mustList names is walked whole, whether or not the scanners see it: a directory
  // they pass over is still entered (its files tested, never reported), and once the caller's
  // function said no, the walk goes on to the end without calling it again — unless the
  // process may read any file (CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH), which no test could
  // refuse: then the walk ends where the scanners' does. With more than one core the files'
  // tests run on helper threads: the error is still the first in walk order, but the caller may
  // have been handed a few files listed after it. mustList may be called from those threads.
  std::function<bool(const std::string& rel)> mustList;
  // How those errors name the root, when not by `root`: the caller's spelling of a directory
  // that was resolved before it was walked.
  std::string shownRoot;

  dirFileSet() = default;
  explicit dirFileSet(std::string dir) : root(std::move(dir)) {}

  bool HasFile(std::string_view rel) const override;
  std::optional<std::string> ReadFile(std::string_view rel) const override;
  void Walk(const std::function<bool(const std::string& rel)>& fn) const override;
  Error walkFiles(const std::function<bool(const WalkedFile& file)>& fn) const override;
  std::optional<std::string> readWalked(const WalkedFile& file) const override;
  bool concurrentReads() const override { return true; }
};

}  // namespace zelmor::reposcan
