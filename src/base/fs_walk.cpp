#include "base/fs_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "base/fs_internal.hpp"

namespace zelmor::fs {

const Error& skipDir() {
  static const Error e("skip this directory");
  return e;
}

std::string detail::childPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

namespace {

using detail::childPath;

bool sameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Error replacedDir(const std::string& path) { return Error(path + ": directory was replaced during the walk"); }

// How many of a chain's innermost directories stay open: deep enough that a walk seldom
// opens one again, few enough to leave descriptors for everything else the process does.
constexpr size_t kHeldDirs = 16;

constexpr int kWalkDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

Error listDir(int dirFd, std::vector<DirEntry>& out, const std::string& shown) {
  // Read from the descriptor itself, from its start: a directory stream would want a
  // descriptor of its own, which took four more system calls for every directory listed.
  if (::lseek(dirFd, 0, SEEK_SET) != 0) return pathError("readdirent", shown, errno);
  alignas(struct dirent64) char buf[32 * 1024];
  Error e;
  for (;;) {
    const ssize_t n = ::getdents64(dirFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A directory removed while it is read says ENOENT: its end, as a directory stream
    // takes it.
    if (n < 0 && errno == ENOENT) break;
    if (n < 0) {
      e = pathError("readdirent", shown, errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ent = reinterpret_cast<const struct dirent64*>(buf + at);
      at += ent->d_reclen;
      const char* name = ent->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      out.push_back(DirEntry{name, ent->d_type});
    }
  }
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return e;
}

Error DirChain::push(Fd fd, const std::string& shown, const struct stat* listed) {
  if (!fd) {
    const int err = errno;
    // A link or a file where the directory was listed.
    if (listed && (err == ELOOP || err == ENOTDIR)) return replacedDir(shown);
    return pathError("open", shown, err);
  }
  const int raw = fd.get();
  Level level;
  level.dir = std::make_shared<const OpenDir>(std::move(fd));
  if (listed) {
    struct stat st {};
    if (::fstat(raw, &st) != 0) return pathError("stat", shown, errno);
    if (!sameNode(st, *listed)) return replacedDir(shown);
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    level.known = true;
  }
  levels_.push_back(std::move(level));
  if (levels_.size() > kHeldDirs) {
    Level& outer = levels_[levels_.size() - 1 - kHeldDirs];
    struct stat st {};
    // What it is has to be known to tell it again; one that cannot be examined stays open.
    if (outer.dir && (outer.known || ::fstat(outer.dir->fd(), &st) == 0)) {
      if (!outer.known) {
        outer.dev = st.st_dev;
        outer.ino = st.st_ino;
        outer.known = true;
      }
      outer.dir.reset();
    }
  }
  return {};
}

Error DirChain::openRoot(const std::string& path, bool followLink, const struct stat* listed,
                         const std::string& shown) {
  levels_.clear();
  return push(Fd(::open(path.c_str(), kWalkDirFlags | (followLink ? 0 : O_NOFOLLOW))), shown.empty() ? path : shown,
              listed);
}

Error DirChain::enter(const std::string& name, const std::string& shown, const struct stat* listed) {
  return push(Fd(::openat(fd(), name.c_str(), kWalkDirFlags | O_NOFOLLOW)), shown, listed);
}

Error DirChain::leave(const std::string& shown) {
  if (levels_.size() < 2) return pathError("open", shown, EINVAL);  // nothing holds the root
  Level inner = std::move(levels_.back());
  levels_.pop_back();
  Level& up = levels_.back();
  if (up.dir) return {};
  // ".." is never a link; what it leads to must be the directory the walk came down from.
  Fd fd(::openat(inner.dir->fd(), "..", kWalkDirFlags));
  if (!fd) return pathError("open", shown, errno);
  const int raw = fd.get();
  auto dir = std::make_shared<const OpenDir>(std::move(fd));
  struct stat st {};
  if (::fstat(raw, &st) != 0) return pathError("stat", shown, errno);
  if (st.st_dev != up.dev || st.st_ino != up.ino) return Error(shown + ": directory was moved during the walk");
  up.dir = std::move(dir);
  return {};
}

Error walk(const std::string& root, const WalkFn& fn, const PruneFn& prune, const std::string& shownRoot) {
  static const std::string dot = ".";
  auto done = [](Error e) { return e.is(skipDir()) ? Error{} : e; };
  const std::string& shown = shownRoot.empty() ? root : shownRoot;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0)
    return done(fn(WalkEntry{shown, dot, nullptr, AT_FDCWD, root}, pathError("lstat", shown, errno)));
  if (!S_ISDIR(st.st_mode)) return done(fn(WalkEntry{shown, dot, &st, AT_FDCWD, root}, Error{}));

  DirChain chain;
  std::vector<DirEntry> top;
  Error listErr = chain.openRoot(root, false, &st, shown);
  if (!listErr) listErr = listDir(chain.fd(), top, shown);
  if (Error e = fn(WalkEntry{shown, dot, &st, AT_FDCWD, root}, listErr); listErr || e) return done(e);

  // Iterative, so that the depth of a tree does not become the depth of the stack.
  struct Frame {
    std::vector<DirEntry> entries;
    size_t next = 0;
    size_t relLen = 0;  // the directory's own rel is rel's first relLen bytes
  };
  std::vector<Frame> frames;
  frames.push_back(Frame{std::move(top), 0, 0});
  const std::string base = childPath(shown, "");  // what every entry's path starts with
  std::string rel, path;
  auto dirPath = [&](size_t relLen) { return relLen == 0 ? shown : base + rel.substr(0, relLen); };

  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next == f.entries.size()) {
      frames.pop_back();
      if (frames.empty()) break;
      rel.resize(frames.back().relLen);
      if (Error e = chain.leave(dirPath(rel.size()))) return e;
      continue;
    }
    const std::string name = std::move(f.entries[f.next++].name);
    const size_t parentLen = f.relLen;
    rel.resize(parentLen);
    if (parentLen) rel.push_back('/');
    rel += name;
    if (prune && prune(rel)) continue;
    path = base + rel;

    const int dfd = chain.fd();
    struct stat cst {};
    if (::fstatat(dfd, name.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      if (err == ENOENT) continue;  // removed since the listing
      Error e = fn(WalkEntry{path, rel, nullptr, dfd, name}, pathError("lstat", path, err));
      if (e && !e.is(skipDir())) return e;
      continue;
    }
    if (!S_ISDIR(cst.st_mode)) {
      Error e = fn(WalkEntry{path, rel, &cst, dfd, name}, Error{});
      if (e && !e.is(skipDir())) return e;
      continue;
    }

    Error openErr = chain.enter(name, path, &cst);
    if (openErr && isNotExist(openErr)) continue;  // removed since it was examined
    std::vector<DirEntry> entries;
    listErr = openErr ? openErr : listDir(chain.fd(), entries, path);
    Error e = fn(WalkEntry{path, rel, &cst, dfd, name}, listErr);
    if (!listErr && !e) {
      frames.push_back(Frame{std::move(entries), 0, rel.size()});
      continue;
    }
    if (!openErr) {
      if (Error le = chain.leave(dirPath(parentLen))) return le;
    }
    if (e && !e.is(skipDir())) return e;
  }
  return {};
}

}  // namespace zelmor::fs
