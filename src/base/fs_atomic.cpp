#include "base/fs_atomic.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "base/fs_internal.hpp"
#include "base/fs_lexical.hpp"

namespace zelmor::fs {

// ---- atomic replacement ------------------------------------------------------------------

namespace {

using detail::listPath;
using detail::unlistPath;

struct RefusedWriteDetail final : RefusedWrite {};

Error refusedWrite(const std::string& path, std::string msg) {
  auto d = std::make_shared<RefusedWriteDetail>();
  d->path = path;
  return Error(std::move(msg), std::move(d));
}

Error linkRefusal(const std::string& path) {
  return refusedWrite(path, path + " is a symbolic link; refusing to write through it");
}

// `shown` is the file as found; `via` the link the caller named, when it led there.
Error notRegular(const std::string& shown, const std::string& via) {
  if (via.empty() || via == shown) return refusedWrite(shown, shown + " is not a regular file; refusing to replace it");
  return refusedWrite(via, via + " leads to " + shown + ", which is not a regular file; refusing to replace it");
}

// ".<base>.*.tmp", base cut to 200 bytes so that a name fits NAME_MAX.
std::string defaultPattern(const std::string& base) {
  return "." + (base.size() > 200 ? base.substr(0, 200) : base) + ".*.tmp";
}

// The errors by which a directory refuses a new file while the files in it may still be
// writable.
bool dirRefuses(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// A directory marked append-only (chattr +a) takes new names but lets none go: a staged file
// could neither take the target's place nor be removed again, and would stay behind.
bool appendOnlyDir(int dirFd) {
#ifdef FS_IOC_GETFLAGS
  int flags = 0;
  return ::ioctl(dirFd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
#else
  (void)dirFd;
  return false;
#endif
}

// The whole content of the file open at fd, from its start.
Result<std::string> preadAll(int fd, const std::string& shown) {
  std::string out;
  char buf[64 * 1024];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", shown, errno);
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace

WriteOptions WriteOptions::ownFile(mode_t mode) { return {.mode = mode, .keepMode = false, .noSymlinks = true}; }

WriteOptions WriteOptions::userFile(mode_t mode) {
  return {.mode = mode, .keepMode = true, .masked = true, .keepOwnerAndLinks = true};
}

WriteOptions WriteOptions::projectFile(mode_t mode) {
  WriteOptions o = userFile(mode);
  o.confined = true;
  return o;
}

WriteOptions WriteOptions::userOutput() {
  return {.mode = 0666, .keepMode = true, .masked = true, .inPlace = false, .userNamed = true};
}

WriteOptions WriteOptions::executable(std::string_view stagingPattern) {
  return {.mode = 0755, .keepMode = false, .inPlace = false, .stagingPattern = stagingPattern};
}

WriteOptions WriteOptions::ownFileInProject(mode_t mode) {
  return {.mode = mode, .keepMode = true, .noSymlinks = true, .keepOwnerAndLinks = true};
}

WriteOptions WriteOptions::streamed() const {
  WriteOptions o = *this;
  o.inPlace = false;
  return o;
}

namespace {

// A whole number written as the system writes descriptor numbers (no sign, no leading zero).
bool descriptorNumber(std::string_view s, int& n) {
  if (s.empty() || s.size() > 9 || (s.size() > 1 && s.front() == '0')) return false;
  n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return true;
}

// The process whose descriptor table the real directory `dir` lists ("/proc/<pid>/fd" or
// "/proc/<pid>/task/<tid>/fd"; "/dev/fd" where it is a directory of its own, as on macOS,
// lists the caller's), or -1.
int tableOwner(std::string_view dir) {
  if (dir == "/dev/fd") return ::getpid();
  if (dir.size() <= 9 || !dir.starts_with("/proc/") || !dir.ends_with("/fd")) return -1;
  std::string_view mid = dir.substr(6, dir.size() - 9);
  const size_t slash = mid.find('/');
  int pid = -1, tid = -1;
  if (!descriptorNumber(mid.substr(0, slash), pid)) return -1;
  if (slash == std::string_view::npos) return pid;
  mid.remove_prefix(slash + 1);
  if (!mid.starts_with("task/") || !descriptorNumber(mid.substr(5), tid)) return -1;
  return pid;
}

// Whether pid is this process or one of its threads: they share its descriptors.
bool ownProcess(int pid) {
  return pid == ::getpid() || ::access(("/proc/self/task/" + std::to_string(pid)).c_str(), F_OK) == 0;
}

// Everything before the last "/" of p, as given ("." when there is none); unlike dirName it
// resolves no "..", which the system must take after the links before it.
std::string rawDir(const std::string& p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// An entry of a descriptor table in /proc that a path leads to.
struct TableEntry {
  std::string table;  // the table's real directory
  std::string name;   // the descriptor's number, as its entry is named
  int number = -1;
  bool own = false;  // a descriptor of this process
};

// The descriptor table entry that path names, through any chain of links and whatever
// directories lead there (/dev/stdout, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/<pid>/task/<tid>/fd/N), or nothing. The entries are links the system makes to
// whatever the descriptor holds (a pipe, a terminal, the very file standard output was
// appended to): resolving one and replacing the result would replace the user's file, so
// the chain is followed only up to the entry.
std::optional<TableEntry> tableEntry(const std::string& path) {
  std::string cur = path;
  for (int hop = 0; hop <= 40; ++hop) {
    const size_t slash = cur.rfind('/');
    std::string name = slash == std::string::npos ? cur : cur.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    char* real = ::realpath(rawDir(cur).c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string dir = real;
    std::free(real);
    TableEntry entry;
    if (const int pid = tableOwner(dir); pid > 0 && descriptorNumber(name, entry.number)) {
      entry.own = ownProcess(pid);
      entry.table = std::move(dir);
      entry.name = std::move(name);
      return entry;
    }
    const std::string at = detail::childPath(dir, name);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::vector<char> buf(PATH_MAX);
    const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) return std::nullopt;
    std::string to(buf.data(), static_cast<size_t>(n));
    cur = to.front() == '/' ? std::move(to) : detail::childPath(dir, to);
  }
  return std::nullopt;
}

// The plan for writing into the process's open descriptor n, named `path`; refused as opening
// the path for writing would be when it is closed, open for reading only, or a directory.
Result<WritePlan> descriptorPlan(int n, const std::string& path) {
  const int flags = ::fcntl(n, F_GETFL);
  if (flags < 0) return pathError("open", path, EBADF);
  if ((flags & O_ACCMODE) == O_RDONLY) return pathError("open", path, EBADF);
  struct stat st {};
  if (::fstat(n, &st) == 0 && S_ISDIR(st.st_mode)) return pathError("open", path, EISDIR);
  WritePlan plan;
  plan.way = WriteWay::kIntoDescriptor;
  plan.shown = path;
  // A descriptor of the plan's own: closing it at the commit leaves the named one open, and
  // whatever later takes the number cannot receive the bytes.
  plan.descriptor.reset(::fcntl(n, F_DUPFD_CLOEXEC, 3));
  if (!plan.descriptor) return pathError("open", path, errno);
  return plan;
}

// Whether the descriptor of another process that `entry` names was opened to append, as its
// fdinfo file tells (octal flags).
bool appends(const TableEntry& entry) {
  const std::string info = entry.table + "info/" + entry.name;
  Fd fd(::open(info.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[512];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* flags = std::strstr(buf, "flags:");
  return flags != nullptr && (std::strtol(flags + 6, nullptr, 8) & O_APPEND) != 0;
}

// The plan for writing into another process's open file through its table entry, opened
// when the plan is carried out: nothing there is ever replaced, since that process holds it.
Result<WritePlan> otherProcessPlan(const TableEntry& entry, const std::string& path) {
  Fd table(::open(entry.table.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!table) return pathError("open", path, errno);
  struct stat st {};
  if (::fstatat(table.get(), entry.name.c_str(), &st, 0) != 0) return pathError("open", path, errno);
  if (S_ISDIR(st.st_mode)) return pathError("open", path, EISDIR);
  if (::faccessat(table.get(), entry.name.c_str(), W_OK, AT_EACCESS) != 0) return pathError("open", path, errno);
  WritePlan plan;
  plan.way = WriteWay::kIntoDevice;
  plan.dir = std::move(table);
  plan.base = entry.name;
  plan.shown = path;
  plan.append = S_ISREG(st.st_mode) && appends(entry);
  return plan;
}

// Where the link chain starting at path ends: the real path of what it leads to, or, when
// that does not exist, the name it would be created under in its real directory. Opening
// path with O_CREAT would create that file; a chain that ends in a missing directory fails
// as that open would, and so does a loop.
Result<std::string> linkTarget(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string target = real;
    std::free(real);
    return target;
  }
  std::string cur = path;
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno != ENOENT) return pathError("open", path, errno);
      char* dir = ::realpath(rawDir(cur).c_str(), nullptr);
      if (!dir) return pathError("open", path, errno);
      std::string target = detail::childPath(dir, baseName(cur));
      std::free(dir);
      return target;
    }
    if (!S_ISLNK(st.st_mode)) return pathError("open", path, ENOENT);  // there after all: a race
    std::vector<char> buf(PATH_MAX);
    const ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) return pathError("open", path, n < 0 ? errno : ENOENT);
    std::string to(buf.data(), static_cast<size_t>(n));
    if (to.front() != '/') {
      char* dir = ::realpath(rawDir(cur).c_str(), nullptr);
      if (!dir) return pathError("open", path, errno);
      to = std::string(dir) + (std::string_view(dir) == "/" ? "" : "/") + to;
      std::free(dir);
    }
    cur = std::move(to);
  }
  return pathError("open", path, ELOOP);
}

}  // namespace

Result<WritePlan> judgeWrite(const std::string& path, const WriteOptions& opts) {
  // As open(2) would take it: "x/" is a directory, whatever is or is not there.
  if (opts.userNamed && !path.empty() && path.back() == '/') return pathError("open", path, EISDIR);
  if (opts.confined) return Error(path + ": a file of the project is written only beneath the project");
  if (opts.userNamed) {
    if (auto entry = tableEntry(path))
      return entry->own ? descriptorPlan(entry->number, path) : otherProcessPlan(*entry, path);
  }
  std::string target = path;
  struct stat lst {};
  const bool viaLink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  if (viaLink && opts.noSymlinks) return linkRefusal(path);
  if (viaLink) {
    // Replace what the link leads to and keep the link itself.
    auto to = linkTarget(path);
    if (!to) return to.error();
    target = std::move(to).value();
  }

  const std::string dir = dirName(target);
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (opts.noSymlinks ? O_NOFOLLOW : 0)));
  if (!dfd) {
    const int err = errno;
    struct stat dst {};
    if (opts.noSymlinks && ::lstat(dir.c_str(), &dst) == 0 && S_ISLNK(dst.st_mode)) return linkRefusal(dir);
    // A path the user named reads as opening it would; otherwise the directory is what failed.
    return pathError("open", opts.userNamed ? target : dir, err);
  }
  auto plan = judgeWriteIn(std::move(dfd), baseName(target), target, opts);
  if (!plan && viaLink) {
    // Name the link the caller gave when what it leads to is refused.
    if (const auto* r = plan.error().find<RefusedWrite>(); r && r->path == target) return notRegular(target, path);
  }
  return plan;
}

Result<WritePlan> judgeWriteIn(Fd dir, const std::string& base, const std::string& shown, const WriteOptions& opts) {
  WritePlan plan;
  plan.dir = std::move(dir);
  plan.base = base;
  plan.shown = shown;
  plan.pattern = opts.stagingPattern.empty() ? defaultPattern(base) : std::string(opts.stagingPattern);
  const int dfd = plan.dir.get();

  struct stat old {};
  const bool exists = ::fstatat(dfd, base.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  // The callers resolved a link at the name before: one here was made since, and a rename
  // would replace the link rather than the file it stands for.
  if (exists && S_ISLNK(old.st_mode)) return linkRefusal(shown);
  if (exists && S_ISDIR(old.st_mode)) return pathError("open", shown, EISDIR);
  if (exists && !S_ISREG(old.st_mode)) {
    if (!opts.userNamed) return notRegular(shown, "");
    // A device or FIFO the user named takes the bytes as they come; there is nothing to
    // replace.
    plan.way = WriteWay::kIntoDevice;
    return plan;
  }
  const bool regular = exists;
  if (regular && opts.userNamed && ::faccessat(dfd, base.c_str(), W_OK, AT_EACCESS) != 0)
    return pathError("open", shown, errno);

  plan.mode = (opts.keepMode && regular) ? (old.st_mode & 07777) : (opts.mode & 07777);
  plan.masked = opts.masked && !regular;
  plan.keepOwner = regular && opts.keepOwnerAndLinks;
  plan.owner = old.st_uid;
  plan.group = old.st_gid;
  // A rename would part this name from the others: the bytes go into the inode itself.
  if (regular && opts.keepOwnerAndLinks && opts.inPlace && old.st_nlink > 1) plan.way = WriteWay::kRewriteInPlace;
  plan.inPlaceOnRefusal = regular && opts.inPlace;
  return plan;
}

Result<AtomicFile> AtomicFile::create(const std::string& path, const WriteOptions& opts) {
  auto plan = judgeWrite(path, opts);
  if (!plan) return plan.error();
  return open(std::move(plan).value());
}

Result<AtomicFile> AtomicFile::createIn(Fd dir, const std::string& base, const std::string& shown,
                                        const WriteOptions& opts) {
  auto plan = judgeWriteIn(std::move(dir), base, shown, opts);
  if (!plan) return plan.error();
  return open(std::move(plan).value());
}

Result<AtomicFile> AtomicFile::open(WritePlan plan) {
  AtomicFile f;
  f.way_ = plan.way;
  f.target_ = plan.shown;
  if (plan.way == WriteWay::kIntoDescriptor) {
    if (!plan.descriptor) return pathError("open", plan.shown, EBADF);
    f.fd_ = std::move(plan.descriptor);
    return f;
  }
  f.dfd_ = std::move(plan.dir);
  f.dir_ = dirName(plan.shown);
  f.base_ = plan.base;
  f.pattern_ = plan.pattern;
  f.mode_ = plan.mode;
  f.keepOwner_ = plan.keepOwner;
  f.owner_ = plan.owner;
  f.group_ = plan.group;
  const int dfd = f.dfd_.get();
  const std::string& target = f.target_;
  const std::string& base = f.base_;

  if (plan.way == WriteWay::kIntoDevice) {
    f.fd_.reset(::openat(dfd, base.c_str(), O_WRONLY | (plan.append ? O_APPEND : O_TRUNC) | O_CLOEXEC | O_NOCTTY));
    if (!f.fd_) return pathError("open", target, errno);
    return f;
  }

  // Opens the target itself for a rewrite in place; it must still be a regular file.
  auto openInPlace = [&]() -> Error {
    Fd fd(::openat(dfd, base.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return pathError("open", target, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return pathError("stat", target, errno);
    if (!S_ISREG(st.st_mode)) return notRegular(target, "");
    f.inPlace_ = std::move(fd);
    f.way_ = WriteWay::kRewriteInPlace;
    return {};
  };
  if (plan.way == WriteWay::kRewriteInPlace) {
    if (Error e = openInPlace()) return e;
    return f;
  }

  // A new file that honours the umask is created with the mode asked for and the kernel takes
  // the mask off (or applies the directory's default ACL); otherwise it starts private and
  // gets its exact mode at the commit.
  const bool masked = plan.masked;
  const mode_t createMode = masked ? f.mode_ : 0600;
  auto created = [&f, masked]() -> bool {
    if (!f.fd_) return false;
    struct stat st {};
    if (masked && ::fstat(f.fd_.get(), &st) == 0) f.mode_ = st.st_mode & 07777;
    return true;
  };
  // The directory takes no new file: the file itself may still take the bytes.
  auto refusedByDir = [&](int err) -> Result<AtomicFile> {
    if (!plan.inPlaceOnRefusal)
      return pathError("open", f.dir_, err).wrapf("create a file in " + f.dir_ + ": " + detail::reason(err));
    if (Error e = openInPlace()) {
      const auto* p = e.find<PathError>();
      if (!p || !dirRefuses(p->err)) return e;
      return e.wrapf(target + ": neither the file nor its directory is writable (" + detail::reason(p->err) + ")");
    }
    return std::move(f);
  };

  if (appendOnlyDir(dfd)) return refusedByDir(EPERM);

  const detail::NamePattern staging(f.pattern_);
  detail::removeDeadWriters(dfd, staging);

  // An unnamed file leaves nothing behind whenever the process dies before the commit.
  f.fd_.reset(::openat(dfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, createMode));
  if (created()) return f;
  if (dirRefuses(errno)) return refusedByDir(errno);
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    return pathError("open", target, errno);

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = staging.fresh();
    f.slot_ = listPath(join(f.dir_, name));
    f.fd_.reset(::openat(dfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode));
    if (created()) {
      f.staged_ = std::move(name);
      return f;
    }
    int err = errno;
    unlistPath(f.slot_);
    f.slot_ = -1;
    if (dirRefuses(err)) return refusedByDir(err);
    if (err != EEXIST) return pathError("open", target, err);
  }
  return pathError("open", target, EEXIST);
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)),
      dir_(std::move(o.dir_)),
      base_(std::move(o.base_)),
      staged_(std::exchange(o.staged_, {})),
      pattern_(std::move(o.pattern_)),
      dfd_(std::move(o.dfd_)),
      fd_(std::move(o.fd_)),
      inPlace_(std::move(o.inPlace_)),
      held_(std::move(o.held_)),
      slot_(std::exchange(o.slot_, -1)),
      mode_(o.mode_),
      way_(o.way_),
      keepOwner_(o.keepOwner_),
      owner_(o.owner_),
      group_(o.group_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    dir_ = std::move(o.dir_);
    base_ = std::move(o.base_);
    staged_ = std::exchange(o.staged_, {});
    pattern_ = std::move(o.pattern_);
    dfd_ = std::move(o.dfd_);
    fd_ = std::move(o.fd_);
    inPlace_ = std::move(o.inPlace_);
    held_ = std::move(o.held_);
    slot_ = std::exchange(o.slot_, -1);
    mode_ = o.mode_;
    way_ = o.way_;
    keepOwner_ = o.keepOwner_;
    owner_ = o.owner_;
    group_ = o.group_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  fd_.reset();
  inPlace_.reset();
  held_.clear();
  if (!staged_.empty() && dfd_) ::unlinkat(dfd_.get(), staged_.c_str(), 0);
  staged_.clear();
  unlistPath(slot_);
  slot_ = -1;
  dfd_.reset();
}

Error AtomicFile::write(std::string_view data) {
  if (inPlace_) {
    held_.append(data);
    return {};
  }
  if (!fd_) return pathError("write", target_, EBADF);
  return writeAll(fd_.get(), data, target_);
}

// Puts the held bytes over the target's own content, so that its other names see them. The
// new size is reserved first, so that a full file system or a file-size limit refuses before
// an old byte is overwritten; a write that still fails puts the old bytes back.
Error AtomicFile::commitInPlace() {
  const int fd = inPlace_.get();
  auto old = preadAll(fd, target_);
  if (!old) return old.error();
  const auto oldSize = static_cast<off_t>(old->size());
  const auto newSize = static_cast<off_t>(held_.size());
  auto restore = [&](Error e) {
    (void)pwriteAll(fd, *old, 0, target_);
    (void)::ftruncate(fd, oldSize);
    return e;
  };
  if (newSize > oldSize) {
    if (int rc = ::posix_fallocate(fd, 0, newSize); rc != 0) {
      struct stat st {};
      // A reservation that failed part-way may have grown the file: cut back, nothing else moved.
      if (::fstat(fd, &st) == 0 && st.st_size != oldSize) (void)::ftruncate(fd, oldSize);
      return pathError("write", target_, rc);
    }
  }
  if (Error e = pwriteAll(fd, held_, 0, target_)) return restore(e);
  if (::ftruncate(fd, newSize) != 0) return restore(pathError("write", target_, errno));
  Error e;
  struct stat cur {};
  if (::fstat(fd, &cur) == 0 && (cur.st_mode & 07777) != mode_ && ::fchmod(fd, mode_) != 0)
    e = pathError("chmod", target_, errno);
  if (!e && ::fsync(fd) != 0) e = pathError("sync", target_, errno);
  if (Error c = inPlace_.close(target_); c && !e) e = c;
  discard();
  return e;
}

// Gives the finished unnamed file a staging name: rename, which replaces a file in one step,
// needs one.
Error AtomicFile::nameStaged() {
  if (!staged_.empty()) return {};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
  const detail::NamePattern staging(pattern_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = staging.fresh();
    slot_ = listPath(join(dir_, name));
    int rc = ::linkat(fd_.get(), "", dfd_.get(), name.c_str(), AT_EMPTY_PATH);
    // AT_EMPTY_PATH needs a privilege ordinary users lack; the descriptor's /proc entry links
    // the same file.
    if (rc != 0 && errno != EEXIST) rc = ::linkat(AT_FDCWD, proc.c_str(), dfd_.get(), name.c_str(), AT_SYMLINK_FOLLOW);
    if (rc == 0) {
      staged_ = std::move(name);
      return {};
    }
    const int err = errno;
    unlistPath(slot_);
    slot_ = -1;
    if (err != EEXIST) return pathError("link", target_, err);
  }
  return pathError("link", target_, EEXIST);
}

Error AtomicFile::commit(const CheckFn& check) {
  if (inPlace_) return commitInPlace();
  if (!fd_) return pathError("write", target_, EBADF);
  if (way_ == WriteWay::kIntoDevice || way_ == WriteWay::kIntoDescriptor) {
    Error e = fd_.close(target_);
    discard();
    return e;
  }
  if (!dfd_) return pathError("write", target_, EBADF);
  Error e;
  struct stat st {};
  // The owner first: changing it may clear set-id bits, which the mode then puts back. A
  // refusal (an ordinary user giving a file away) leaves the file the writer's.
  if (keepOwner_ && ::fstat(fd_.get(), &st) == 0 && (st.st_uid != owner_ || st.st_gid != group_))
    (void)::fchown(fd_.get(), owner_, group_);
  if (::fchmod(fd_.get(), mode_) != 0) e = pathError("chmod", target_, errno);
  if (!e && ::fsync(fd_.get()) != 0) e = pathError("sync", target_, errno);
  if (!e) e = nameStaged();
  if (Error c = fd_.close(target_); c && !e) e = c;
  if (!e && check) e = check(join(dir_, staged_));
  if (!e && ::renameat(dfd_.get(), staged_.c_str(), dfd_.get(), base_.c_str()) != 0)
    e = pathError("rename", target_, errno);
  if (e) {
    discard();
    return e;
  }
  staged_.clear();
  unlistPath(slot_);
  slot_ = -1;
  ::fsync(dfd_.get());  // best effort: makes the rename itself durable
  dfd_.reset();
  return {};
}

Error writeFileAtomic(const std::string& path, std::string_view data, const WriteOptions& opts) {
  auto f = AtomicFile::create(path, opts);
  if (!f) return f.error();
  if (Error e = f->write(data)) return e;
  return f->commit();
}

Error mkdirAll(const std::string& path, mode_t mode, bool masked) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, ENOTDIR);
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (Error e = mkdirAll(path.substr(0, j - 1), mode, masked)) return e;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, err);
  }
  // mkdir applies the umask; unless that is wanted, the directory must have the mode asked for.
  if (!masked && ::chmod(path.c_str(), mode) != 0) return pathError("chmod", path, errno);
  return {};
}

}  // namespace zelmor::fs
