#include "base/fs_beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_error.hpp"
#include "base/fs_internal.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"

namespace zelmor::fs {

// ---- files inside a directory tree ---------------------------------------------------

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#ifdef O_PATH
// Climbing towards "/" needs only search permission on the way.
constexpr int kClimbFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kClimbFlags = kDirFlags;
#endif
constexpr int kMaxLinkHops = 40;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the directory open at dirfd is the root or lies below it. It climbs ".." from
// the descriptor itself, so no path text (which a planted link could redirect) is trusted.
bool isBeneath(int dirfd, const struct stat& root) {
  struct stat cur {};
  if (::fstat(dirfd, &cur) != 0) return false;
  Fd held;
  int at = dirfd;
  for (int depth = 0; depth < 4096; ++depth) {
    if (sameFile(cur, root)) return true;
    Fd up(::openat(at, "..", kClimbFlags));
    struct stat ust {};
    // An unreadable parent, or "/" (its own parent), ends the climb outside.
    if (!up || ::fstat(up.get(), &ust) != 0 || sameFile(ust, cur)) return false;
    cur = ust;
    held = std::move(up);
    at = held.get();
  }
  return false;
}

// Whether a link text that could not be opened (dangling, or not a directory) points into
// the root: judged by the nearest ancestor of the text that opens. It only chooses which
// error to report; nothing is written through such a link either way.
bool leadsInside(int at, std::string target, const struct stat& root) {
  for (;;) {
    Fd fd(::openat(at, target.c_str(), kDirFlags));
    if (fd) return isBeneath(fd.get(), root);
    if (target == "." || target == "/") return false;
    target = dirName(target);
  }
}

Result<std::string> readLinkAt(int dirfd, const std::string& name, const std::string& shown) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dirfd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return pathError("readlink", shown, errno);
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Error outsideRefusal(const std::string& path) {
  return Error(path + " is a symbolic link leading outside the project; refusing to write through it");
}

// The directory that holds a file, open, and the file's name in it.
struct Located {
  Fd dir;
  std::string name;
  std::string shown;  // the path as the caller named it, for messages
};

// Resolves rel beneath root one component at a time. Each directory is opened with
// O_NOFOLLOW; a link is followed only when the directory it leads to is the root or below
// it, checked on the opened descriptor. Missing directories are created with dirMode
// (exactly, or less the umask when `masked`) when `create` is set, never through a link. A
// link at the file itself is followed (link chains included) as long as the directory of
// each target lies beneath the root.
Result<Located> locateBeneath(const std::string& root, const std::string& rel, bool create, mode_t dirMode,
                              bool masked) {
  const std::string clean = cleanPath(rel);
  if (clean == "." || clean == ".." || clean.front() == '/' || clean.rfind("../", 0) == 0)
    return Error(rel + " is not a path inside the project");
  auto shown = [&](size_t end) { return root == "." ? clean.substr(0, end) : join(root, clean.substr(0, end)); };

  Fd cur(::open(root.c_str(), kDirFlags));
  if (!cur) return pathError("open", root, errno);
  struct stat rootSt {};
  if (::fstat(cur.get(), &rootSt) != 0) return pathError("stat", root, errno);

  size_t start = 0;
  for (size_t slash; (slash = clean.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string comp = clean.substr(start, slash - start);
    const std::string here = shown(slash);
    const char* op = create ? "mkdir" : "open";
    Fd next(::openat(cur.get(), comp.c_str(), kDirFlags | O_NOFOLLOW));
    if (!next && errno == ENOENT && create) {
      const bool made = ::mkdirat(cur.get(), comp.c_str(), dirMode) == 0;
      if (!made && errno != EEXIST) return pathError(op, here, errno);
      next = Fd(::openat(cur.get(), comp.c_str(), kDirFlags | O_NOFOLLOW));
      // mkdir applies the umask; unless that is wanted, the directory must have the mode asked for.
      if (next && made && !masked && ::fchmod(next.get(), dirMode) != 0) return pathError("chmod", here, errno);
    }
    if (!next) {
      const int err = errno;
      struct stat lst {};
      if (::fstatat(cur.get(), comp.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(lst.st_mode))
        return pathError(op, err == ENOENT ? shown(clean.size()) : here, err);
      next = Fd(::openat(cur.get(), comp.c_str(), kDirFlags));  // follows the link
      if (!next) {
        const int lerr = errno;
        auto to = readLinkAt(cur.get(), comp, here);
        if (!to) return to.error();
        if (!leadsInside(cur.get(), *to, rootSt)) return outsideRefusal(here);
        return pathError(op, here, lerr);
      }
      if (!isBeneath(next.get(), rootSt)) return outsideRefusal(here);
    }
    cur = std::move(next);
  }

  const std::string here = shown(clean.size());
  std::string name = clean.substr(start);
  for (int hops = 0;; ++hops) {
    struct stat lst {};
    if (::fstatat(cur.get(), name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(lst.st_mode))
      return Located{std::move(cur), std::move(name), here};
    if (hops == kMaxLinkHops) return pathError("open", here, ELOOP);
    auto to = readLinkAt(cur.get(), name, here);
    if (!to) return to.error();
    const std::string toBase = baseName(*to);
    if (to->empty() || to->back() == '/' || toBase == "." || toBase == ".." || toBase == "/") {
      // A link to a directory: nothing to write to, wherever it leads.
      if (!leadsInside(cur.get(), *to, rootSt)) return outsideRefusal(here);
      return pathError("open", here, EISDIR);
    }
    const std::string toDir = dirName(*to);
    Fd next(::openat(cur.get(), toDir.c_str(), kDirFlags));
    if (!next) {
      const int err = errno;
      if (!leadsInside(cur.get(), toDir, rootSt)) return outsideRefusal(here);
      return pathError("open", here, err);
    }
    if (!isBeneath(next.get(), rootSt)) return outsideRefusal(here);
    cur = std::move(next);
    name = toBase;
  }
}

}  // namespace

Result<std::string> readFileBeneath(const std::string& root, const std::string& rel) {
  auto at = locateBeneath(root, rel, false, 0, false);
  if (!at) return at.error();
  Fd fd(::openat(at->dir.get(), at->name.c_str(), detail::kReadFlags | O_NOFOLLOW));
  if (!fd) return pathError("open", at->shown, errno);
  return detail::readOpened(std::move(fd), at->shown, kMaxConfigFile);
}

Error writeFileBeneath(const std::string& root, const std::string& rel, std::string_view data, const WriteOptions& opts,
                       mode_t dirMode) {
  auto at = locateBeneath(root, rel, true, dirMode, opts.masked);
  if (!at) return at.error();
  auto f = AtomicFile::createIn(std::move(at->dir), at->name, at->shown, opts);
  if (!f) return f.error();
  if (Error e = f->write(data)) return e;
  return f->commit();
}

}  // namespace zelmor::fs
