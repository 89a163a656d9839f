#pragma once
// File-system helpers: lexical path cleaning, whole-file reads, directory walks in a
// stable order, atomic file replacement, directories with exact modes and temporary
// files that never outlive their owner.
//
// Errors read like "open /path/to/file: permission denied" and carry a PathError, so a
// caller can tell a missing file (isNotExist) from any other failure.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace zelmor::fs {

// The operation, path and errno behind a file-system error.
struct PathError : ErrorDetail {
  std::string op, path;
  int err = 0;
};
// "op path: reason" (the reason is strerror(err) with a lower-case first letter).
Error pathError(std::string op, std::string path, int err);
// True when the error (or one of its causes) is a PathError for ENOENT.
bool isNotExist(const Error& e);

// Lexical clean of a "/"-separated path: collapses repeated "/", drops "." elements,
// resolves ".." against the element before it (".." at the root stays at the root,
// leading ".." of a relative path are kept) and removes a trailing "/".
// "" becomes ".", "./dist/" becomes "dist", "/../x" becomes "/x".
std::string cleanPath(std::string_view path);
// cleanPath(a + "/" + b); an empty side is left out ("" and "x" give "x").
std::string join(std::string_view a, std::string_view b);
// The last element of the path ("." for "", "/" for "/"); trailing slashes are ignored.
std::string baseName(std::string_view path);
// Everything before the last element, cleaned ("." when there is none).
std::string dirName(std::string_view path);

// The largest configuration file read: a project's zelmor.json, service link and ignore
// file, the stored login, agent configurations.
inline constexpr size_t kMaxConfigFile = 1024 * 1024;

// What a refused file was (readFile): something other than a regular file, or too large.
struct RefusedFile : ErrorDetail {
  std::string path;
};
// True when the error (or one of its causes) is a RefusedFile.
bool isRefusedFile(const Error& e);

// The whole content of a regular file of at most maxBytes. The file may come from a cloned
// tree, so it is opened without waiting for a writer (a FIFO), accepted only when what was
// opened is a regular file (not a device such as /dev/zero behind a link), and never read
// past the cap. Errors: "open <path>: ...", "read <path>: ..." (PathError; a directory
// reads as EISDIR), "read <path>: not a regular file" and "read <path>: larger than 1 MiB"
// (RefusedFile).
Result<std::string> readFile(const std::string& path, size_t maxBytes = kMaxConfigFile);

// readFile of the entry `name` of the directory open at dirFd, with no whole path to resolve
// (a walk hands over files that way). A symbolic link at name is followed from that
// directory. `shown` names the file in errors.
Result<std::string> readFileAt(int dirFd, const std::string& name, const std::string& shown,
                               size_t maxBytes = kMaxConfigFile);

// ---- directory walk -------------------------------------------------------------------
//
// A walk opens each directory from the one holding it, by name and never through a symbolic
// link, and never by a whole path: a directory swapped for a link while the walk runs cannot
// lead it out of the tree, and a tree may be nested deeper than the longest path the system
// takes.

// A directory held open. Shared between a walk and whoever still opens entries the walk
// listed in it after the walk has moved on.
class OpenDir {
 public:
  explicit OpenDir(int fd) noexcept : fd_(fd) {}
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
// descriptor stays as it was.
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
  // (device and inode). Errors as for enter().
  Error openRoot(const std::string& path, bool followLink, const struct stat* listed = nullptr);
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
  Error push(int fd, const std::string& shown, const struct stat* listed);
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
// ran.
Error walk(const std::string& root, const WalkFn& fn, const PruneFn& prune = {});

// ---- writing --------------------------------------------------------------------------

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
  // a name of one of the process's own open descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
  // /proc/self/fd/N) writes into that descriptor as it stands; a regular file is still
  // replaced whole at commit().
  bool userNamed = false;
  // The staging names beside the target, "*" standing for "<pid>-<random>"; "" gives
  // ".<name>.*.tmp". Leftovers of this pattern whose process is gone are removed.
  std::string_view stagingPattern;

  // The program's own state (the stored login, the update state): exactly `mode`, whatever
  // the file had, and never written through a link.
  static WriteOptions ownFile(mode_t mode);
  // A file of the user's tree (an agent configuration, the skill, a download under the remote
  // file's name): created with `mode` less the umask; an existing one keeps its mode, owner,
  // group and other names. Anything but a regular file is refused.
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
  replace,         // a new file takes the target's name in one rename at commit()
  rewriteInPlace,  // the target's own inode takes the bytes at commit(), its other names with it
  intoDevice,      // a device or FIFO the user named takes the bytes as they come
  intoDescriptor,  // one of the process's open descriptors the user named takes them as they come
};

// The judgement on a target: the way to write it and what the written file is to be.
struct WritePlan {
  WriteWay way = WriteWay::replace;
  Fd dir;                  // the directory holding the target (none for intoDescriptor)
  std::string base;        // the target's name in dir
  std::string shown;       // the target in messages (a link resolved)
  mode_t mode = 0644;      // of the written file (replace, rewriteInPlace)
  bool masked = false;     // a new file: created with `mode` and the umask taken off by the system
  bool keepOwner = false;  // give the new file `owner` and `group`
  uid_t owner = 0;
  gid_t group = 0;
  bool inPlaceOnRefusal = false;  // replace: a directory that takes no new file gives rewriteInPlace
  int descriptor = -1;            // intoDescriptor: the descriptor named
  std::string pattern;            // of staging names (replace)
};

// The way to write path, judged from what is there before anything is created or opened
// for writing (a FIFO is never opened here). A symbolic link at the path is resolved through
// its whole chain, as opening it would be; a chain that ends in a missing directory fails
// with "open <path>: no such file or directory". Refusals as for AtomicFile.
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

  // How the bytes go: rewriteInPlace also when the directory refused a new file.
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
  WriteWay way_ = WriteWay::replace;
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

// ---- files inside a directory tree ---------------------------------------------------
//
// Files the program writes into a user's project (agent configuration, the skill) must land
// inside it, whatever links were planted there. rel is resolved beneath root one component
// at a time on open descriptors, so the check cannot be raced: a link, at the file or at any
// directory on its way, is followed only when where it leads is root or below it. Otherwise
// the call fails with "<path> is a symbolic link leading outside the project; refusing to
// write through it" and nothing is read, created or written through the link (a dangling
// one included). rel must be relative and stay below root.

// readFile of root/rel. A missing file (or directory on the way) is a not-exist error.
Result<std::string> readFileBeneath(const std::string& root, const std::string& rel);
// writeFileAtomic of root/rel; missing directories are created with exactly dirMode (less the
// umask with opts.masked). A link at the file that stays inside is kept and its target replaced.
Error writeFileBeneath(const std::string& root, const std::string& rel, std::string_view data, const WriteOptions& opts,
                       mode_t dirMode);

// ---- temporary files ------------------------------------------------------------------

// $TMPDIR when set and not empty, else "/tmp".
std::string tempDir();

// A file created with mode 0600 under a fresh name, removed when the object is destroyed.
class TempFile {
 public:
  // The last "*" of pattern is replaced by "<pid>-<random>" ("zelmor-src-*.tgz"); without
  // a "*" it is appended. dir "" means tempDir(). Files of the same pattern whose process
  // is gone (killed before it could remove them) are removed first.
  static Result<TempFile> create(std::string_view pattern, const std::string& dir = "");

  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();  // closes the descriptor if still open and removes the file

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }  // -1 once closed
  // Closes the descriptor (the file stays until destruction); a failed close is reported,
  // since data may have been lost. Closing twice is a no-op.
  Error close();

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release() noexcept;
  std::string path_;
  Fd fd_;
  int slot_ = -1;  // its place in the signal registry
};

// ---- removal on signals ---------------------------------------------------------------
//
// Every TempFile and every named AtomicFile staging file is listed in a process-wide
// registry from creation to removal. The registry is a fixed table that a signal handler
// may read: it only calls unlink on each listed path.

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT (a signal the process
// ignores stays ignored): it removes every listed file, restores the default action and
// raises the signal again, so the process ends as it would have. With `brokenOutput`,
// SIGPIPE is handled as well: when standard output or error is a pipe or socket whose
// reader has gone, the files are removed and the process ends by SIGPIPE; a SIGPIPE from
// any other descriptor (a network connection) is ignored and the write fails with EPIPE.
void removeTempFilesOnSignals(bool brokenOutput);

// Writes all of data to the descriptor, retrying short writes and EINTR.
// `name` is used in the error text ("write <name>: ...").
Error writeAll(int fd, std::string_view data, const std::string& name);

}  // namespace zelmor::fs
