#pragma once
// Directory walks in a stable order, by directory handles.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace zelmor::fs {

// A walk opens each directory from the one holding it, by name and never through a symbolic
// link, and never by a whole path: a directory swapped for a link while the walk runs cannot
// lead it out of the tree, and a tree may be nested deeper than the longest path the system
// takes.

// A directory held open. Shared between a walk and whoever still opens entries the walk
// listed in it after the walk has moved on.
class OpenDir {
 public:
  explicit OpenDir(Fd fd) noexcept : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};
using DirRef = std::shared_ptr<const OpenDir>;

// A name listed in a directory, with the type the listing gave (DT_UNKNOWN when the file
// system gives none).
struct DirEntry {
  std::string name;
  unsigned char type = 0;
};

// The entries of the directory open at dirFd, "." and ".." left out, in byte order of their
// names. On a failure part-way ("readdirent <shown>: ...") `out` keeps what was read. The
// descriptor is read from its start and left at its end; nothing else about it changes.
Error listDir(int dirFd, std::vector<DirEntry>& out, const std::string& shown);

// The directories from a walk's root down to the one it is in, each opened from the one
// holding it. Only the innermost ones are held open, since a tree may be nested deeper than
// a process has descriptors: an outer one is opened again through the ".." of the one below it
// when the walk comes back up to it, and must then be the directory it was. After an error
// of leave() the chain is of no further use.
class DirChain {
 public:
  // Starts at the directory `path`. Links on the way to it are followed, and one at the path
  // itself when followLink. When `listed` is given, what is opened must be that directory
  // (device and inode). Errors as for enter(), naming `shown` (the path when empty).
  Error openRoot(const std::string& path, bool followLink, const struct stat* listed = nullptr,
                 const std::string& shown = {});
  // Opens the directory `name` of the innermost one, never through a link, as the new
  // innermost; `shown` names it in errors. When `listed` is given, what is opened must be that
  // directory. Errors: "open <shown>: ..." (PathError; ENOENT once it is gone), and, with
  // `listed`, "<shown>: directory was replaced during the walk" when something else (a link,
  // a file, another directory) has taken its name.
  Error enter(const std::string& name, const std::string& shown, const struct stat* listed = nullptr);
  // Back to the directory holding the innermost one, which `shown` names in errors
  // ("<shown>: directory was moved during the walk").
  Error leave(const std::string& shown);

  int fd() const { return levels_.back().dir->fd(); }
  const DirRef& innermost() const { return levels_.back().dir; }

 private:
  struct Level {
    DirRef dir;  // null once let go
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;  // dev and ino were taken
  };
  Error push(Fd fd, const std::string& shown, const struct stat* listed);
  std::vector<Level> levels_;
};

struct WalkEntry {
  const std::string& path;  // the root joined with rel: for messages, since it may be longer
                            // than a path the system takes
  const std::string& rel;   // "." for the root itself, else elements joined with "/"
  const struct stat* st;    // lstat of the entry; null when it could not be examined
  int dirFd;                // the directory holding the entry, open (AT_FDCWD for the root)
  const std::string& name;  // the entry's name there (the root: its path); open it this way

  bool isDir() const { return st && S_ISDIR(st->st_mode); }
  bool isRegular() const { return st && S_ISREG(st->st_mode); }
};

// Called once per entry, parents before their children. `err` is set when the entry
// could not be examined (st is null) or, for a directory, could not be opened or listed (st
// set). Returning skipDir() from a directory's call leaves its contents out; any other error
// stops the walk and is returned by walk().
using WalkFn = std::function<Error(const WalkEntry& entry, const Error& err)>;
const Error& skipDir();

// Whether the entry at `rel` (below the root) is left out of a walk altogether: it is not
// examined, a directory is not opened, and the callback never sees it.
using PruneFn = std::function<bool(const std::string& rel)>;

// Walks the tree under root depth-first without following symbolic links (the root
// itself is taken as named, not resolved). Each directory is listed in full before its
// callback runs and its children are visited in byte order of their names, which gives
// a/, a/b.txt, a.txt, b/. Children for which `prune` holds are passed over before they are
// looked at, so an unreadable one costs nothing. Every entry is examined and every directory
// opened through the directory holding it (a DirChain); a directory opened must be the one
// examined, and one whose name something else has taken since is reported to its callback
// ("<path>: directory was replaced during the walk"). An entry removed before it is examined
// or opened is left out without a call, as an archiver leaves out what vanished while it
// ran. Entries' paths, and errors, start with `shownRoot` instead of root when it is given: a
// caller that walks a resolved path names it as its own caller spelled it.
Error walk(const std::string& root, const WalkFn& fn, const PruneFn& prune = {}, const std::string& shownRoot = {});

}  // namespace zelmor::fs
