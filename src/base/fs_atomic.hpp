#pragma once
// Replacing a file: the one writer of the program (AtomicFile), the judgement of what may be
// written and how, and directories made with exact modes.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace zelmor::fs {

// How a file is written. The presets below are the kinds of file the program writes; the
// fields are what they are made of.
struct WriteOptions {
  mode_t mode = 0644;       // mode of the file, exactly (the umask is not applied unless `masked`)
  bool keepMode = true;     // an existing regular file keeps its own mode instead
  bool noSymlinks = false;  // fail when the file or its directory is a symbolic link;
                            // otherwise a link at the path is resolved and its target replaced
  // A new file (and a directory writeFileBeneath creates) gets its mode less the process's
  // umask, as open(2) and mkdir(2) give it: for files written into a user's own tree.
  bool masked = false;
  // An existing regular file stays the user's: the new file gets its owner and group before it
  // takes the name (when the process may give them, as root may; otherwise it stays the
  // writer's), and a file with more than one hard link is rewritten in place (when `inPlace`
  // allows), so that every name sees the new content. A file that cannot be opened for
  // writing then fails with "open <path>: permission denied".
  bool keepOwnerAndLinks = false;
  // A rewrite in place may serve: for a file with other hard links, and when the directory
  // takes no new file (permission, read-only) but the file itself may be written. It holds
  // the bytes until commit; off where it cannot serve: a running executable, a download too
  // large to hold (a file with other names is then replaced and parts from them).
  bool inPlace = true;
  // The path is one the user named as an output: it is taken as opening it for writing
  // would take it. An existing file must be writable, a trailing "/" names a directory, a
  // device, FIFO or socket there (/dev/null) is written into directly instead of refused, and
  // an entry of a descriptor table in /proc, however it is spelled or reached through links,
  // is written into, never replaced: one of the process's own (/dev/stdout, /dev/fd/N,
  // /proc/self/fd/N, /proc/<own pid>/fd/N, /proc/thread-self/fd/N) as the descriptor stands,
  // another process's by opening that entry. A regular file is still replaced whole at
  // commit().
  bool userNamed = false;
  // The file must stay inside a tree its caller names (writeFileBeneath): a write by path
  // alone (judgeWrite, AtomicFile::create, writeFileAtomic) refuses it, so that a file meant
  // for a project is never written through a link that leads out of it.
  bool confined = false;
  // The staging names beside the target, "*" standing for "<pid>-<random>"; "" gives
  // ".<name>.*.tmp". Leftovers of this pattern whose process is gone are removed.
  std::string_view stagingPattern;

  // The program's own state (the stored login, the update state): exactly `mode`, whatever
  // the file had, and never written through a link.
  static WriteOptions ownFile(mode_t mode);
  // A file of the user's own tree, where the user's links lead (a download under the remote
  // file's name, the skill's copy under the home directory): created with `mode` less the
  // umask; an existing one keeps its mode, owner, group and other names. Anything but a
  // regular file is refused.
  static WriteOptions userFile(mode_t mode);
  // The same for a file the program puts into a project (an agent configuration, the skill's
  // project copy), confined to it: written only through writeFileBeneath, which follows no
  // link out of the project.
  static WriteOptions projectFile(mode_t mode);
  // The program's own record kept in the user's tree (the service link): a new one gets
  // exactly `mode`, an existing one stays the user's as a project file does, and it is never
  // written through a link.
  static WriteOptions ownFileInProject(mode_t mode);
  // An output the user named (-o): created with 0666 less the umask, an existing one keeps
  // its mode; a device, FIFO or open descriptor of that name takes the bytes as they come.
  // Never held in memory.
  static WriteOptions userOutput();
  // The program's executable: mode 0755, staged under `stagingPattern` and renamed over the
  // old one, which may be running, so never rewritten in place.
  static WriteOptions executable(std::string_view stagingPattern);

  // The same without a rewrite in place, which would hold every byte until commit: for a
  // download, which may be larger than memory.
  WriteOptions streamed() const;
};

// How a writer puts its bytes where they go, as judgeWrite decides it.
enum class WriteWay {
  kReplace,         // a new file takes the target's name in one rename at commit()
  kRewriteInPlace,  // the target's own inode takes the bytes at commit(), its other names with it
  kIntoDevice,      // a device, FIFO or another process's open file the user named is opened and
                    // takes the bytes as they come
  kIntoDescriptor,  // one of the process's open descriptors the user named takes them as they come
};

// The judgement on a target: the way to write it and what the written file is to be.
struct WritePlan {
  WriteWay way = WriteWay::kReplace;
  Fd dir;                  // the directory holding the target (for kIntoDescriptor, none)
  std::string base;        // the target's name in dir
  std::string shown;       // the target in messages (a link resolved)
  mode_t mode = 0644;      // of the written file (kReplace, kRewriteInPlace)
  bool masked = false;     // a new file: created with `mode` and the umask taken off by the system
  bool keepOwner = false;  // give the new file `owner` and `group`
  uid_t owner = 0;
  gid_t group = 0;
  bool inPlaceOnRefusal = false;  // kReplace: a directory that takes no new file gives kRewriteInPlace
  bool append = false;            // kIntoDevice: opened to append, not truncated
  // kIntoDescriptor: a duplicate of the descriptor named, taken when the plan was made, so
  // that the number being closed or reused later (a connection opened since) cannot matter.
  Fd descriptor;
  std::string pattern;  // of staging names (kReplace)
};

// The way to write path, judged from what is there before anything is created or opened
// for writing (a FIFO is never opened here). A symbolic link at the path is resolved through
// its whole chain, as opening it would be; a chain that ends in a missing directory fails
// with "open <path>: no such file or directory". Refusals as for AtomicFile. A user-named
// output that leads to a descriptor table in /proc is judged here once and for all: one of
// the process's own descriptors that is not open for writing fails with "open <path>: bad
// file descriptor", and an open one is duplicated into the plan; another process's open file
// (a pipe, a device, a regular file) is opened by that entry when the plan is carried out and
// written into: a regular file from its start, truncated, unless that process appends to it,
// which the download then does too. Errors name path as given.
Result<WritePlan> judgeWrite(const std::string& path, const WriteOptions& opts);
// The same for the file `base` of the directory dir (taken over); `shown` names it in errors.
Result<WritePlan> judgeWriteIn(Fd dir, const std::string& base, const std::string& shown, const WriteOptions& opts);

// What a writer refused to write over or through: an existing file that is no regular file
// (a device, FIFO or socket, at the path or behind a link), or a symbolic link where
// WriteOptions::noSymlinks allows none. `path` names it.
struct RefusedWrite : ErrorDetail {
  std::string path;
};

// A file being written in place of another: the bytes go to a file no one can see yet
// (unnamed where the file system allows it, else a hidden staging name beside the target),
// which takes the target's place in one rename at commit(). Until then the target stays as
// it was; an object destroyed (or a process killed) before commit() leaves nothing behind:
// the unnamed file vanishes with its descriptor, a named one is removed by the destructor, by
// the signal cleanup (temporary-file registry below) or, after a kill -9, by the next atomic
// write into the same directory.
//
// What exists at the target must be a regular file (or nothing): anything else, at the path
// or through a link, is refused before a byte is written (RefusedWrite), except a device, FIFO
// or open descriptor that a user-named output (WriteOptions::userNamed) writes into.
//
// A rewrite in place (a file with other hard links under keepOwnerAndLinks, or one whose
// directory takes no new file) holds the new bytes until commit(), reserves the new size
// before the first old byte is overwritten and, should a write fail after that, puts the old
// bytes back: on any error the file reads as before. It is not atomic for readers.
class AtomicFile {
 public:
  // Prepares the replacement of path. A symbolic link at path is resolved and its target
  // replaced (or refused with opts.noSymlinks). An existing regular file's mode is kept when
  // opts.keepMode; otherwise the file gets opts.mode (less the umask for a new file when
  // opts.masked).
  static Result<AtomicFile> create(const std::string& path, const WriteOptions& opts = {});
  // The same for the file `base` of the directory dir (taken over); `shown` names the file in
  // errors and in the signal registry.
  static Result<AtomicFile> createIn(Fd dir, const std::string& base, const std::string& shown,
                                     const WriteOptions& opts);
  // Starts writing the way the plan says.
  static Result<AtomicFile> open(WritePlan plan);

  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&& o) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  Error write(std::string_view data);
  // Checks the finished file before it takes the target's place: called with a path naming
  // it, closed for writing (so it can be run); an error stops the commit and is returned.
  using CheckFn = std::function<Error(const std::string& staged)>;
  // Flushes the bytes to disk and puts the file in place. With `check`, the file gets a name
  // first and the check decides (a rewrite in place or a device has nothing to check).
  Error commit(const CheckFn& check = {});

  // How the bytes go: kRewriteInPlace also when the directory refused a new file.
  WriteWay way() const { return way_; }

 private:
  AtomicFile() = default;
  void discard() noexcept;
  Error nameStaged();
  Error commitInPlace();
  std::string target_;   // the file replaced (a link resolved), for messages
  std::string dir_;      // its directory
  std::string base_;     // its name in dir_
  std::string staged_;   // the staging name in dir_; "" while the file is unnamed
  std::string pattern_;  // of staging names
  Fd dfd_;
  Fd fd_;             // the staging file, or the device written into
  Fd inPlace_;        // the target itself, open for reading and writing, when rewritten in place
  std::string held_;  // the new bytes of a rewrite in place
  int slot_ = -1;     // the staging name's place in the signal registry
  mode_t mode_ = 0644;
  WriteWay way_ = WriteWay::kReplace;
  bool keepOwner_ = false;  // give the new file owner_ and group_
  uid_t owner_ = 0;
  gid_t group_ = 0;
};

// Replaces the file at path with data atomically through an AtomicFile. Readers see either
// the old or the new content, never a partial file.
Error writeFileAtomic(const std::string& path, std::string_view data, const WriteOptions& opts = {});

// Creates path and any missing parents; every directory created gets exactly `mode`, or
// `mode` less the umask when `masked`. An existing directory (or a link to one) is left as it is.
Error mkdirAll(const std::string& path, mode_t mode, bool masked = false);

}  // namespace zelmor::fs
