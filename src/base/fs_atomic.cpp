#include "base/fs.hpp"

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
#include <ctime>
#include <utility>
#include <vector>

#include "base/fs_internal.hpp"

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

// Staging files of the older pid-less form (a random part alone) go once this old: no writer
// can still be writing one.
constexpr time_t kPidlessStagingAge = 60;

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

Result<AtomicFile> AtomicFile::create(const std::string& path, const WriteOptions& opts) {
  // As open(2) would take it: "x/" is a directory, whatever is or is not there.
  if (opts.userOutput && !path.empty() && path.back() == '/') return pathError("open", path, EISDIR);
  std::string target = path;
  struct stat lst {};
  const bool viaLink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  if (viaLink && opts.noSymlinks) return linkRefusal(path);
  if (viaLink) {
    // Replace what the link points to and keep the link itself.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    } else {
      char buf[PATH_MAX];
      ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
      if (n > 0) {
        std::string to(buf, static_cast<size_t>(n));
        target = to.front() == '/' ? to : join(dirName(path), to);
      }
    }
  }

  const std::string dir = dirName(target);
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (opts.noSymlinks ? O_NOFOLLOW : 0)));
  if (!dfd) {
    const int err = errno;
    struct stat dst {};
    if (opts.noSymlinks && ::lstat(dir.c_str(), &dst) == 0 && S_ISLNK(dst.st_mode)) return linkRefusal(dir);
    // A path the user named reads as opening it would; otherwise the directory is what failed.
    return pathError("open", opts.userOutput ? target : dir, err);
  }
  auto f = createIn(std::move(dfd), baseName(target), target, opts);
  if (!f && viaLink) {
    // Name the link the caller gave when what it leads to is refused.
    if (const auto* r = f.error().find<RefusedWrite>(); r && r->path == target) return notRegular(target, path);
  }
  return f;
}

Result<AtomicFile> AtomicFile::createIn(Fd dir, const std::string& base, const std::string& shown,
                                        const WriteOptions& opts) {
  AtomicFile f;
  f.dfd_ = std::move(dir);
  f.target_ = shown;
  f.dir_ = dirName(shown);
  f.base_ = base;
  f.pattern_ = opts.stagingPattern.empty() ? defaultPattern(base) : std::string(opts.stagingPattern);
  const std::string& target = shown;
  const int dfd = f.dfd_.get();

  struct stat old {};
  bool exists = ::fstatat(dfd, base.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(old.st_mode)) {
    if (opts.noSymlinks) return linkRefusal(target);
    // A link left here (one to nowhere, or one made since the path was resolved): the rename
    // would replace the link itself, but what it leads to is judged all the same.
    struct stat to {};
    if (::fstatat(dfd, base.c_str(), &to, 0) == 0 && !S_ISREG(to.st_mode) && !S_ISDIR(to.st_mode))
      return notRegular(target, "");
  }
  if (exists && S_ISDIR(old.st_mode)) return pathError("open", target, EISDIR);
  if (exists && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
    if (!opts.userOutput) return notRegular(target, "");
    // A device or FIFO the user named takes the bytes as they come; there is nothing to
    // replace.
    f.fd_.reset(::openat(dfd, base.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!f.fd_) return pathError("open", target, errno);
    f.direct_ = true;
    return f;
  }
  const bool regular = exists && S_ISREG(old.st_mode);
  if (regular && opts.userOutput && ::faccessat(dfd, base.c_str(), W_OK, AT_EACCESS) != 0)
    return pathError("open", target, errno);

  // Opens the target itself for a rewrite in place; it must still be the regular file seen.
  auto openInPlace = [&]() -> Error {
    Fd fd(::openat(dfd, base.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return pathError("open", target, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return pathError("stat", target, errno);
    if (!S_ISREG(st.st_mode)) return notRegular(target, "");
    old = st;
    f.inPlace_ = std::move(fd);
    return {};
  };

  f.mode_ = (opts.keepMode && regular) ? (old.st_mode & 07777) : (opts.mode & 07777);
  f.keepOwner_ = regular && opts.keepOwnerAndLinks;
  f.owner_ = old.st_uid;
  f.group_ = old.st_gid;
  if (regular && opts.keepOwnerAndLinks && old.st_nlink > 1) {
    // A rename would part this name from the others: the bytes go into the inode itself.
    if (Error e = openInPlace()) return e;
    return f;
  }
  // A new file that honours the umask is created with the mode asked for and the kernel takes
  // the mask off (or applies the directory's default ACL); otherwise it starts private and
  // gets its exact mode at the commit.
  const bool masked = opts.masked && !regular;
  const mode_t createMode = masked ? f.mode_ : 0600;
  auto created = [&f, masked]() -> bool {
    if (!f.fd_) return false;
    struct stat st {};
    if (masked && ::fstat(f.fd_.get(), &st) == 0) f.mode_ = st.st_mode & 07777;
    return true;
  };
  // The directory takes no new file: the file itself may still take the bytes.
  auto refusedByDir = [&](int err) -> Result<AtomicFile> {
    if (!regular || !opts.inPlaceFallback)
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
  detail::removeDeadWriters(dfd, staging, kPidlessStagingAge);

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
      direct_(o.direct_),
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
    direct_ = o.direct_;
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
  if (!fd_ || !dfd_) return pathError("write", target_, EBADF);
  if (direct_) {
    Error e = fd_.close(target_);
    discard();
    return e;
  }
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

}  // namespace zelmor::fs
