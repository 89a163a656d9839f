#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zelmor::fs {

// ---- errors ---------------------------------------------------------------------------

namespace {
struct PathErrorDetail final : PathError {};

std::string reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}
}  // namespace

Error pathError(std::string op, std::string path, int err) {
  auto d = std::make_shared<PathErrorDetail>();
  d->op = op;
  d->path = path;
  d->err = err;
  std::string msg = op + " " + path + ": " + reason(err);
  return Error(std::move(msg), std::move(d));
}

bool isNotExist(const Error& e) {
  const PathError* p = e.find<PathError>();
  return p && p->err == ENOENT;
}

// ---- paths ----------------------------------------------------------------------------

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..")
        elems.pop_back();
      else if (!rooted)
        elems.push_back(e);
      // ".." at the root stays at the root
      continue;
    }
    elems.push_back(e);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k) out.push_back('/');
    out.append(elems[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s;
  s.reserve(a.size() + 1 + b.size());
  s.append(a);
  s.push_back('/');
  s.append(b);
  return cleanPath(s);
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t i = path.rfind('/');
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string dirName(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, i + 1));
}

// ---- reading --------------------------------------------------------------------------

namespace {
struct RefusedFileDetail final : RefusedFile {};

std::string sizeText(size_t n) {
  if (n >= 1024 * 1024 && n % (1024 * 1024) == 0) return std::to_string(n / (1024 * 1024)) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n / 1024) + " KiB";
  return std::to_string(n) + " bytes";
}

Error refused(const std::string& path, const std::string& why) {
  auto d = std::make_shared<RefusedFileDetail>();
  d->path = path;
  return Error("read " + path + ": " + why, std::move(d));
}

// Reads the descriptor (opened with O_NONBLOCK, so that a FIFO never made the open wait) to
// its end and closes it: only a regular file, and at most maxBytes of it.
Result<std::string> readAndClose(int fd, const std::string& path, size_t maxBytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return pathError("read", path, err);
  }
  // What was opened is judged, not what the path showed a moment before.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return pathError("read", path, EISDIR);
    return refused(path, "not a regular file");
  }
  // O_NONBLOCK stays set: it changes nothing for a regular file, and clearing it would cost two
  // system calls per file on walks over thousands of them.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return refused(path, "larger than " + sizeText(maxBytes));
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return pathError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > maxBytes) {  // grew while being read
      ::close(fd);
      return refused(path, "larger than " + sizeText(maxBytes));
    }
  }
  ::close(fd);
  return data;
}

}  // namespace

bool isRefusedFile(const Error& e) { return e.find<RefusedFile>() != nullptr; }

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return pathError("open", path, errno);
  return readAndClose(fd, path, maxBytes);
}

Result<std::string> readFileAt(int dirFd, const std::string& name, const std::string& shown, size_t maxBytes) {
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return pathError("open", shown, errno);
  return readAndClose(fd, shown, maxBytes);
}

// ---- walk -----------------------------------------------------------------------------

const Error& skipDir() {
  static const Error e("skip this directory");
  return e;
}

namespace {

std::string childPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool sameNode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

Error replacedDir(const std::string& path) { return Error(path + ": directory was replaced during the walk"); }

// How many of a chain's innermost directories stay open: deep enough that a walk seldom
// opens one again, few enough to leave descriptors for everything else the process does.
constexpr size_t kHeldDirs = 16;

constexpr int kWalkDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

OpenDir::~OpenDir() {
  if (fd_ >= 0) ::close(fd_);
}

Error listDir(int dirFd, std::vector<DirEntry>& out, const std::string& shown) {
  // The stream gets a descriptor of its own, which closedir takes; it shares the reading
  // position with dirFd, hence the rewind.
  int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return pathError("open", shown, errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    return pathError("open", shown, err);
  }
  ::rewinddir(d);
  Error e;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno) e = pathError("readdirent", shown, errno);
      break;
    }
    const char* n = ent->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    out.push_back(DirEntry{n, ent->d_type});
  }
  ::closedir(d);
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return e;
}

Error DirChain::push(int fd, const std::string& shown, const struct stat* listed) {
  if (fd < 0) {
    const int err = errno;
    // A link or a file where the directory was listed.
    if (listed && (err == ELOOP || err == ENOTDIR)) return replacedDir(shown);
    return pathError("open", shown, err);
  }
  Level level;
  level.dir = std::make_shared<const OpenDir>(fd);
  if (listed) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return pathError("stat", shown, errno);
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

Error DirChain::openRoot(const std::string& path, bool followLink, const struct stat* listed) {
  levels_.clear();
  return push(::open(path.c_str(), kWalkDirFlags | (followLink ? 0 : O_NOFOLLOW)), path, listed);
}

Error DirChain::enter(const std::string& name, const std::string& shown, const struct stat* listed) {
  return push(::openat(fd(), name.c_str(), kWalkDirFlags | O_NOFOLLOW), shown, listed);
}

Error DirChain::leave(const std::string& shown) {
  if (levels_.size() < 2) return pathError("open", shown, EINVAL);  // nothing holds the root
  Level inner = std::move(levels_.back());
  levels_.pop_back();
  Level& up = levels_.back();
  if (up.dir) return {};
  // ".." is never a link; what it leads to must be the directory the walk came down from.
  int fd = ::openat(inner.dir->fd(), "..", kWalkDirFlags);
  if (fd < 0) return pathError("open", shown, errno);
  auto dir = std::make_shared<const OpenDir>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return pathError("stat", shown, errno);
  if (st.st_dev != up.dev || st.st_ino != up.ino) return Error(shown + ": directory was moved during the walk");
  up.dir = std::move(dir);
  return {};
}

Error walk(const std::string& root, const WalkFn& fn, const PruneFn& prune) {
  static const std::string dot = ".";
  auto done = [](Error e) { return e.is(skipDir()) ? Error{} : e; };
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0)
    return done(fn(WalkEntry{root, dot, nullptr, AT_FDCWD, root}, pathError("lstat", root, errno)));
  if (!S_ISDIR(st.st_mode)) return done(fn(WalkEntry{root, dot, &st, AT_FDCWD, root}, Error{}));

  DirChain chain;
  std::vector<DirEntry> top;
  Error listErr = chain.openRoot(root, false, &st);
  if (!listErr) listErr = listDir(chain.fd(), top, root);
  if (Error e = fn(WalkEntry{root, dot, &st, AT_FDCWD, root}, listErr); listErr || e) return done(e);

  // Iterative, so that the depth of a tree does not become the depth of the stack.
  struct Frame {
    std::vector<DirEntry> entries;
    size_t next = 0;
    size_t relLen = 0;  // the directory's own rel is rel's first relLen bytes
  };
  std::vector<Frame> frames;
  frames.push_back(Frame{std::move(top), 0, 0});
  const std::string base = childPath(root, "");  // what every entry's path starts with
  std::string rel, path;
  auto dirPath = [&](size_t relLen) { return relLen == 0 ? root : base + rel.substr(0, relLen); };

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

// ---- writing --------------------------------------------------------------------------

namespace {

std::string randomPart() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = 0;
  // getentropy, unlike getrandom, exists on macOS as well.
  if (::getentropy(&x, sizeof x) != 0) {
    x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 32);
  }
  x ^= counter.fetch_add(0x9E3779B97F4A7C15ULL);
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 12; ++i) {
    s.push_back(digits[x % 36]);
    x /= 36;
  }
  return s;
}

Error linkRefusal(const std::string& path) { return Error(path + " is a symbolic link; refusing to write through it"); }

}  // namespace

Error writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", name, errno);
    }
    if (n == 0) return pathError("write", name, EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// ---- the registry of files to remove on a signal -------------------------------------------

namespace {

// A slot's `seq` counts its uses: seq % 4 is 0 when free, 1 while a path is being stored
// and 2 while the path is listed. The handler copies a listed path and unlinks it only when
// seq did not move meanwhile, so it never acts on a half-stored or reused slot.
struct RegistrySlot {
  std::atomic<uint32_t> seq{0};
  char path[PATH_MAX] = {};
};
constexpr int kRegistrySlots = 64;
// Constant-initialised, so that the 256 KiB table stays untouched until a path is listed.
constinit RegistrySlot g_registry[kRegistrySlots];
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the signal handler needs lock-free atomics");

// The slot now listing path, or -1 (table full or path too long: the owner still removes
// the file itself, only a signal would miss it).
int listPath(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kRegistrySlots; ++i) {
    uint32_t s = g_registry[i].seq.load(std::memory_order_relaxed);
    if (s % 4 != 0) continue;
    if (!g_registry[i].seq.compare_exchange_strong(s, s + 1, std::memory_order_acquire)) continue;
    std::memcpy(g_registry[i].path, path.c_str(), path.size() + 1);
    g_registry[i].seq.store(s + 2, std::memory_order_release);
    return i;
  }
  return -1;
}

void unlistPath(int slot) {
  if (slot < 0) return;
  uint32_t s = g_registry[slot].seq.load(std::memory_order_relaxed);
  g_registry[slot].seq.store(s - s % 4 + 4, std::memory_order_release);
}

// Async-signal-safe: atomics, a byte copy and unlink.
void unlinkListed() {
  char copy[PATH_MAX];
  for (int i = 0; i < kRegistrySlots; ++i) {
    uint32_t before = g_registry[i].seq.load(std::memory_order_acquire);
    if (before % 4 != 2) continue;
    size_t n = 0;
    for (; n + 1 < sizeof copy && g_registry[i].path[n]; ++n) copy[n] = g_registry[i].path[n];
    copy[n] = 0;
    if (g_registry[i].seq.load(std::memory_order_acquire) == before) ::unlink(copy);
  }
}

bool readerGone(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// ThreadSanitizer runs a signal's handler only when the interrupted call returns, which a
// restarted read of the agent server's input never does: its builds let the call fail with
// EINTR (every such read retries) so that the signal is handled at all.
#if defined(__SANITIZE_THREAD__)
#define ZELMOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELMOR_THREAD_SANITIZER 1
#endif
#endif
#ifdef ZELMOR_THREAD_SANITIZER
constexpr int kHandlerFlags = 0;
#else
constexpr int kHandlerFlags = SA_RESTART;
#endif

void removeListedAndReraise(int sig) {
  if (sig == SIGPIPE && !readerGone(STDOUT_FILENO) && !readerGone(STDERR_FILENO)) return;
  int saved = errno;
  unlinkListed();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // blocked until the handler returns, then ends the process
  errno = saved;
}

}  // namespace

void removeTempFilesOnSignals(bool brokenOutput) {
  const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
  for (int sig : sigs) {
    if (sig == SIGPIPE && !brokenOutput) continue;
    struct sigaction prev {};
    if (::sigaction(sig, nullptr, &prev) != 0) continue;
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN && sig != SIGPIPE) continue;  // stays ignored
    struct sigaction sa {};
    sa.sa_handler = removeListedAndReraise;
    sa.sa_flags = kHandlerFlags;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

// ---- atomic replacement ------------------------------------------------------------------

namespace {

// A staging name of this program's own making for the file `base`:
// ".<base>.<pid>-<random>.tmp" (base cut to 200 bytes, so the name fits NAME_MAX).
std::string stagingStem(const std::string& base) {
  return "." + (base.size() > 200 ? base.substr(0, 200) : base) + ".";
}

std::string stagingName(const std::string& base) {
  return stagingStem(base) + std::to_string(::getpid()) + "-" + randomPart() + ".tmp";
}

bool allOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isRandomChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); }

// Removes staging files for `base` that a killed writer left behind: those whose process is
// gone, and those of the older pid-less form ".<base>.<random>.tmp" once a minute old.
// A staging file of a live writer is never touched.
void removeStaleStaging(int dfd, const std::string& base) {
  int lfd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lfd < 0) return;
  DIR* d = ::fdopendir(lfd);
  if (!d) {
    ::close(lfd);
    return;
  }
  const std::string stem = stagingStem(base);
  std::vector<std::string> stale;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name.size() <= stem.size() + 4 || name.substr(0, stem.size()) != stem || name.substr(name.size() - 4) != ".tmp")
      continue;
    std::string_view mid = name.substr(stem.size(), name.size() - stem.size() - 4);
    size_t dash = mid.find('-');
    if (dash != std::string_view::npos) {
      std::string_view pid = mid.substr(0, dash), rnd = mid.substr(dash + 1);
      if (!allOf(pid, isDigit) || pid.size() > 9 || rnd.size() != 12 || !allOf(rnd, isRandomChar)) continue;
      pid_t p = static_cast<pid_t>(std::stol(std::string(pid)));
      if (p > 0 && ::kill(p, 0) != 0 && errno == ESRCH) stale.emplace_back(name);
    } else if (mid.size() == 12 && allOf(mid, isRandomChar)) {
      struct stat st {};
      if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          st.st_mtime + 60 < ::time(nullptr))
        stale.emplace_back(name);
    }
  }
  ::closedir(d);
  for (const auto& name : stale) ::unlinkat(dfd, name.c_str(), 0);
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::string& path, const WriteOptions& opts) {
  std::string target = path;
  struct stat lst {};
  if (!opts.noSymlinks && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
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
  int dflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (opts.noSymlinks ? O_NOFOLLOW : 0);
  int dfd = ::open(dir.c_str(), dflags);
  if (dfd < 0) {
    int err = errno;
    struct stat dst {};
    if (opts.noSymlinks && ::lstat(dir.c_str(), &dst) == 0 && S_ISLNK(dst.st_mode)) return linkRefusal(dir);
    return pathError("open", target, err);
  }
  return createIn(dfd, baseName(target), target, opts);
}

Result<AtomicFile> AtomicFile::createIn(int dfd, const std::string& base, const std::string& shown,
                                        const WriteOptions& opts) {
  AtomicFile f;
  f.dfd_ = dfd;
  f.target_ = shown;
  f.dir_ = dirName(shown);
  f.base_ = base;
  const std::string& target = shown;

  struct stat old {};
  bool exists = ::fstatat(f.dfd_, f.base_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(old.st_mode) && opts.noSymlinks) return linkRefusal(target);
  if (exists && S_ISDIR(old.st_mode)) return pathError("open", target, EISDIR);
  const bool regular = exists && S_ISREG(old.st_mode);
  if (regular && opts.keepOwnerAndLinks && old.st_nlink > 1) {
    // A rename would part this name from the others: the bytes go into the inode itself.
    f.inPlace_ = ::openat(f.dfd_, f.base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f.inPlace_ < 0) return pathError("open", target, errno);
    if (::fstat(f.inPlace_, &old) != 0) return pathError("stat", target, errno);
    if (!S_ISREG(old.st_mode)) return pathError("open", target, EINVAL);
  }
  f.mode_ = (opts.keepMode && regular) ? (old.st_mode & 07777) : (opts.mode & 07777);
  f.keepOwner_ = regular && opts.keepOwnerAndLinks;
  f.owner_ = old.st_uid;
  f.group_ = old.st_gid;
  // A new file that honours the umask is created with the mode asked for and the kernel takes
  // the mask off (or applies the directory's default ACL); otherwise it starts private and
  // gets its exact mode at the commit.
  const bool masked = opts.masked && !regular;
  const mode_t createMode = masked ? f.mode_ : 0600;

  removeStaleStaging(f.dfd_, f.base_);

  auto created = [&f, masked]() -> bool {
    if (f.fd_ < 0) return false;
    struct stat st {};
    if (masked && ::fstat(f.fd_, &st) == 0) f.mode_ = st.st_mode & 07777;
    return true;
  };
  // An unnamed file leaves nothing behind whenever the process dies before the commit. It is
  // opened for reading too: a target rewritten in place is copied from it.
  f.fd_ = ::openat(f.dfd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, createMode);
  if (created()) return f;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    return pathError("open", target, errno);

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stagingName(f.base_);
    f.slot_ = listPath(join(f.dir_, name));
    f.fd_ = ::openat(f.dfd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (created()) {
      f.staged_ = std::move(name);
      return f;
    }
    int err = errno;
    unlistPath(f.slot_);
    f.slot_ = -1;
    if (err != EEXIST) return pathError("open", target, err);
  }
  return pathError("open", target, EEXIST);
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)),
      dir_(std::move(o.dir_)),
      base_(std::move(o.base_)),
      staged_(std::move(o.staged_)),
      dfd_(o.dfd_),
      fd_(o.fd_),
      slot_(o.slot_),
      inPlace_(o.inPlace_),
      mode_(o.mode_),
      keepOwner_(o.keepOwner_),
      owner_(o.owner_),
      group_(o.group_) {
  o.staged_.clear();
  o.dfd_ = o.fd_ = o.slot_ = o.inPlace_ = -1;
}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    dir_ = std::move(o.dir_);
    base_ = std::move(o.base_);
    staged_ = std::move(o.staged_);
    dfd_ = o.dfd_;
    fd_ = o.fd_;
    slot_ = o.slot_;
    inPlace_ = o.inPlace_;
    mode_ = o.mode_;
    keepOwner_ = o.keepOwner_;
    owner_ = o.owner_;
    group_ = o.group_;
    o.staged_.clear();
    o.dfd_ = o.fd_ = o.slot_ = o.inPlace_ = -1;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (inPlace_ >= 0) ::close(inPlace_);
  inPlace_ = -1;
  if (!staged_.empty() && dfd_ >= 0) ::unlinkat(dfd_, staged_.c_str(), 0);
  staged_.clear();
  unlistPath(slot_);
  slot_ = -1;
  if (dfd_ >= 0) ::close(dfd_);
  dfd_ = -1;
}

Error AtomicFile::write(std::string_view data) {
  if (fd_ < 0) return pathError("write", target_, EBADF);
  return writeAll(fd_, data, target_);
}

// Copies the finished bytes over the target's own content, so that its other names see them.
// The old bytes are overwritten before the file is cut to the new length: a file system that
// is full fails no sooner than it must.
Error AtomicFile::commitInPlace() {
  Error e;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) e = pathError("stat", target_, errno);
  std::string buf(size_t{1} << 16, '\0');
  for (off_t at = 0; !e && at < st.st_size;) {
    const ssize_t n = ::pread(fd_, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      e = pathError("read", target_, n < 0 ? errno : EIO);
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(inPlace_, buf.data() + done, static_cast<size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        e = pathError("write", target_, w < 0 ? errno : EIO);
        break;
      }
      done += w;
    }
    at += n;
  }
  if (!e && ::ftruncate(inPlace_, st.st_size) != 0) e = pathError("write", target_, errno);
  struct stat cur {};
  if (!e && ::fstat(inPlace_, &cur) == 0 && (cur.st_mode & 07777) != mode_ && ::fchmod(inPlace_, mode_) != 0)
    e = pathError("chmod", target_, errno);
  if (!e && ::fsync(inPlace_) != 0) e = pathError("sync", target_, errno);
  const int fd = inPlace_;
  inPlace_ = -1;
  if (::close(fd) != 0 && !e) e = pathError("close", target_, errno);
  discard();  // the staging file was only the source of the copy
  return e;
}

Error AtomicFile::commit() {
  if (fd_ < 0 || dfd_ < 0) return pathError("write", target_, EBADF);
  if (inPlace_ >= 0) return commitInPlace();
  Error e;
  struct stat st {};
  // The owner first: changing it may clear set-id bits, which the mode then puts back. A
  // refusal (an ordinary user giving a file away) leaves the file the writer's.
  if (keepOwner_ && ::fstat(fd_, &st) == 0 && (st.st_uid != owner_ || st.st_gid != group_))
    (void)::fchown(fd_, owner_, group_);
  if (::fchmod(fd_, mode_) != 0) e = pathError("chmod", target_, errno);
  if (!e && ::fsync(fd_) != 0) e = pathError("sync", target_, errno);
  if (!e && staged_.empty()) {
    // rename is what replaces a file in one step, and it needs a name: the finished file gets
    // one only now, for the moment between the link and the rename.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100 && staged_.empty(); ++attempt) {
      std::string name = stagingName(base_);
      slot_ = listPath(join(dir_, name));
      int rc = ::linkat(fd_, "", dfd_, name.c_str(), AT_EMPTY_PATH);
      if (rc != 0 && errno != EEXIST) rc = ::linkat(AT_FDCWD, proc.c_str(), dfd_, name.c_str(), AT_SYMLINK_FOLLOW);
      if (rc == 0) {
        staged_ = std::move(name);
        break;
      }
      int err = errno;
      unlistPath(slot_);
      slot_ = -1;
      if (err != EEXIST) {
        e = pathError("link", target_, err);
        break;
      }
    }
    if (!e && staged_.empty()) e = pathError("link", target_, EEXIST);
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && !e) e = pathError("close", target_, errno);
  if (!e && ::renameat(dfd_, staged_.c_str(), dfd_, base_.c_str()) != 0) e = pathError("rename", target_, errno);
  if (e) {
    discard();
    return e;
  }
  staged_.clear();
  unlistPath(slot_);
  slot_ = -1;
  ::fsync(dfd_);  // best effort: makes the rename itself durable
  ::close(dfd_);
  dfd_ = -1;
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

// ---- files inside a directory tree ---------------------------------------------------

namespace {

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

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
  int fd = ::openat(at->dir.get(), at->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return pathError("open", at->shown, errno);
  return readAndClose(fd, at->shown, kMaxConfigFile);
}

Error writeFileBeneath(const std::string& root, const std::string& rel, std::string_view data, const WriteOptions& opts,
                       mode_t dirMode) {
  auto at = locateBeneath(root, rel, true, dirMode, opts.masked);
  if (!at) return at.error();
  int dfd = ::fcntl(at->dir.get(), F_DUPFD_CLOEXEC, 0);
  if (dfd < 0) return pathError("open", at->shown, errno);
  auto f = AtomicFile::createIn(dfd, at->name, at->shown, opts);
  if (!f) return f.error();
  if (Error e = f->write(data)) return e;
  return f->commit();
}

// ---- temporary files ------------------------------------------------------------------

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

namespace {
// Removes the files of `dir` named prefix + "<pid>-<random>" + suffix whose process is gone:
// what a writer killed with SIGKILL left (a copy of a user's source, say).
void removeStaleTemps(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
      continue;
    std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    size_t dash = mid.find('-');
    if (dash == std::string_view::npos) continue;
    std::string_view pid = mid.substr(0, dash), rnd = mid.substr(dash + 1);
    if (!allOf(pid, isDigit) || pid.size() > 9 || rnd.size() != 12 || !allOf(rnd, isRandomChar)) continue;
    pid_t p = static_cast<pid_t>(std::stol(std::string(pid)));
    if (p > 0 && ::kill(p, 0) != 0 && errno == ESRCH) stale.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) ::unlink(childPath(dir, name).c_str());
}
}  // namespace

Result<TempFile> TempFile::create(std::string_view pattern, const std::string& dir) {
  if (pattern.find('/') != std::string_view::npos)
    return Error("pattern contains path separator: " + std::string(pattern));
  std::string d = dir.empty() ? tempDir() : dir;
  std::string prefix(pattern), suffix;
  if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
  // The process id in the name tells a file whose owner was killed from one in use.
  removeStaleTemps(d, prefix, suffix);
  const std::string own = std::to_string(::getpid()) + "-";
  std::string name;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    name = childPath(d, prefix + own + randomPart() + suffix);
    // Listed before it exists: a signal right after the open still finds it.
    int slot = listPath(name);
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      TempFile t(std::move(name), fd);
      t.slot_ = slot;
      return t;
    }
    int err = errno;
    unlistPath(slot);
    if (err != EEXIST) return pathError("open", name, err);
  }
  return pathError("open", name, EEXIST);
}

TempFile::TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_), slot_(o.slot_) {
  o.path_.clear();
  o.fd_ = -1;
  o.slot_ = -1;
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    release();
    path_ = std::move(o.path_);
    fd_ = o.fd_;
    slot_ = o.slot_;
    o.path_.clear();
    o.fd_ = -1;
    o.slot_ = -1;
  }
  return *this;
}

TempFile::~TempFile() { release(); }

void TempFile::release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  unlistPath(slot_);
  slot_ = -1;
}

Error TempFile::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return pathError("close", path_, errno);
  return {};
}

}  // namespace zelmor::fs
