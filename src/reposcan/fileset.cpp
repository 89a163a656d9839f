#include "reposcan/fileset.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "base/fs_walk.hpp"

namespace zelmor::reposcan {
namespace {

// Directories that hold version-control data, installed dependencies or our own state: never
// part of what the scanners should read, and often huge.
constexpr std::array<std::string_view, 4> kSkipDirs = {".git", "node_modules", "vendor", ".zelmor"};

// The plain walk: every read and every analysis in order, on the calling thread.
Error walkInOrder(const FileSet& files, const std::vector<FileScanner*>& scanners) {
  std::vector<bool> wanted(scanners.size());
  return files.walkFiles([&](const WalkedFile& file) {
    const std::string& rel = file.rel;
    bool active = false, any = false;
    for (std::size_t i = 0; i < scanners.size(); ++i) {
      wanted[i] = false;
      if (scanners[i]->done()) continue;
      active = true;
      any |= wanted[i] = scanners[i]->visit(rel);
    }
    if (!active) return false;
    if (!any) return true;
    auto content = files.readWalked(file);
    if (!content) return true;
    for (std::size_t i = 0; i < scanners.size(); ++i)
      if (wanted[i]) scanners[i]->file(rel, *content);
    return true;
  });
}

// How far reading may run ahead of the order the scanners are fed in: a number of listed
// paths, and the bytes of content read but not yet handed over (no thread starts reading a
// file once they are reached, so beyond them each holds at most the file it is reading).
constexpr std::size_t kAheadPaths = 256;
constexpr std::size_t kAheadBytes = 2 * 1024 * 1024;
// Paths are listed in groups and helpers take a few at a time, so that the threads meet on the
// lock about once per group rather than once per file.
constexpr std::size_t kListGroup = 32;
constexpr std::size_t kTakeGroup = 4;
constexpr std::size_t kMaxAheadScanners = 64;  // one bit each in a mask
constexpr unsigned kMaxHelpers = 64;

// The walk with reading ahead. The calling thread walks and lists every path in a window;
// helper threads take the paths some scanner may want, in walk order, read them and run the
// scanners' analyses; the calling thread hands each path over in walk order (visit, then
// accept, or the whole work itself when nothing was prepared for that scanner), so the
// scanners see exactly what walkInOrder shows them. Anything a helper could not prepare (a
// failure included) is done again in order.
//
// Only the calling thread adds paths to the window or removes them, so it reads the window
// without the lock; helpers look into it only with the lock held.
class ReadAhead {
 public:
  ReadAhead(const FileSet& files, const std::vector<FileScanner*>& scanners, unsigned helpers)
      : files_(files), scanners_(scanners), maxHelpers_(helpers), wanted_(scanners.size()) {
    listed_.reserve(kListGroup);
    helpers_.reserve(helpers);
  }

  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  Error run() {
    Error err = files_.walkFiles([&](const WalkedFile& file) {
      const std::uint64_t done = done_.load(std::memory_order_relaxed);
      std::uint64_t may = 0;
      for (std::size_t i = 0; i < scanners_.size(); ++i)
        if (!(done >> i & 1) && scanners_[i]->mayWant(file.rel)) may |= std::uint64_t{1} << i;
      listed_.push_back({file.rel, file.dir, may});
      if (listed_.size() < kListGroup) return true;
      publish(true);
      return handOver(false);
    });
    if (finished_) return err;
    // A tree that ends within the first group is read in order: starting a thread for a few
    // files costs more than it saves.
    publish(!helpers_.empty());
    handOver(true);
    return err;
  }

 private:
  enum State : std::uint8_t {
    kListed,  // nothing to prepare
    kQueued,  // waiting for a helper
    kTaken,   // a helper or the calling thread is on it
    kReady,   // a helper is through with it
  };

  struct Listed {
    std::string rel;
    fs::DirRef dir;
    std::uint64_t may = 0;
  };

  struct Slot {
    std::uint64_t seq = 0;  // position in the walk
    std::string rel;
    fs::DirRef dir;         // where the walk found it
    std::uint64_t may = 0;  // scanners that may want it and were not done when it was listed
    std::atomic<State> state{kListed};
    bool read = false;  // ReadFile was called and `content` is what it gave
    std::optional<std::string> content;
    std::size_t held = 0;                                // bytes counted in bytes_
    std::uint64_t analyzed = 0;                          // scanners whose analysis is in `results` (null when empty)
    std::vector<std::unique_ptr<FileAnalysis>> results;  // allocated for the first one not null
  };

  // Moves the paths listed since the last call into the window, for helpers to take when
  // `ahead`.
  void publish(bool ahead) {
    if (listed_.empty()) return;
    std::lock_guard<std::mutex> lk(mu_);
    std::size_t queued = 0;
    for (Listed& l : listed_) {
      Slot& slot = window_.emplace_back();
      slot.seq = front_ + window_.size() - 1;
      slot.rel = std::move(l.rel);
      slot.dir = std::move(l.dir);
      slot.may = l.may;
      if (slot.may && ahead) {
        slot.state.store(kQueued, std::memory_order_relaxed);
        ++queued;
      }
    }
    listed_.clear();
    if (!queued) return;
    queued_ += queued;
    if (idle_ > 0)
      work_.notify_all();
    else
      addHelper();
  }

  // With mu_ held. A helper that cannot be started leaves the work to the others, or to the
  // calling thread.
  void addHelper() {
    if (helpers_.size() >= maxHelpers_) return;
    try {
      helpers_.emplace_back([this] { helperLoop(); });
    } catch (...) {
      maxHelpers_ = static_cast<unsigned>(helpers_.size());
    }
  }

  void helperLoop() {
    Slot* taken[kTakeGroup];
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      ++idle_;
      work_.wait(lk, [&] { return stopping_ || (queued_ > 0 && bytes_.load() < kAheadBytes); });
      --idle_;
      if (stopping_) return;
      // A share of the queue, so that every helper gets some.
      const std::size_t helpers = helpers_.size();
      const std::size_t n = takeQueued(taken, std::min(kTakeGroup, (queued_ + helpers - 1) / helpers));
      lk.unlock();
      std::size_t i = 0;
      for (; i < n; ++i) {
        // Over the byte bound, the rest goes back to the queue rather than be read now.
        if (i > 0 && bytes_.load() >= kAheadBytes) break;
        prepare(*taken[i]);
        if (waiting_.load()) {
          std::lock_guard<std::mutex> wake(mu_);
          ready_.notify_one();
        }
      }
      lk.lock();
      if (i < n) {
        nextQueued_ = std::min(nextQueued_, taken[i]->seq);
        for (; i < n; ++i) {
          taken[i]->state.store(kQueued);
          ++queued_;
        }
        if (waiting_.load()) ready_.notify_one();
      }
    }
  }

  // With mu_ held: takes up to `max` queued paths, in walk order, so that the one the calling
  // thread needs next is never left behind later ones.
  std::size_t takeQueued(Slot** taken, std::size_t max) {
    if (nextQueued_ < front_) nextQueued_ = front_;
    std::size_t n = 0;
    while (n < max && queued_ > 0) {
      Slot& slot = window_[nextQueued_++ - front_];
      if (slot.state.load(std::memory_order_relaxed) != kQueued) continue;
      slot.state.store(kTaken, std::memory_order_relaxed);
      --queued_;
      taken[n++] = &slot;
    }
    return n;
  }

  // Reads the file and analyzes it for every scanner that may want it and is not done yet,
  // then marks it ready.
  void prepare(Slot& slot) noexcept {
    const std::uint64_t live = slot.may & ~done_.load(std::memory_order_relaxed);
    if (live) {
      try {
        slot.content = files_.readWalked(WalkedFile{slot.rel, slot.dir});
        slot.read = true;
        if (slot.content) {
          slot.held = slot.content->size();
          bytes_ += slot.held;
          for (std::size_t i = 0; i < scanners_.size(); ++i) {
            if (!(live >> i & 1)) continue;
            auto result = scanners_[i]->analyze(slot.rel, *slot.content);
            if (result) {
              slot.results.resize(scanners_.size());
              slot.results[i] = std::move(result);
            }
            slot.analyzed |= std::uint64_t{1} << i;
          }
        }
      } catch (...) {
        // What is missing (memory, most likely) is done again in order, where a failure is
        // reported as the plain walk would report it.
      }
    }
    slot.state.store(kReady);
  }

  // Hands the paths at the front of the window over to the scanners, in order, as far as they
  // are prepared; with `drain`, and whenever the window is full, it waits for a helper's path
  // or does a queued one itself. False once every scanner is done.
  bool handOver(bool drain) {
    std::size_t fed = 0;
    bool active = true;
    while (fed < window_.size()) {
      Slot& slot = window_[fed];
      const bool block = drain || window_.size() - fed >= kAheadPaths;
      State state = slot.state.load(std::memory_order_acquire);
      if (state == kQueued || state == kTaken) {
        if (!block) break;
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
          waiting_.store(true);
          state = slot.state.load();
          if (state == kReady) break;
          if (state == kQueued) {  // no helper came to it, or one handed it back: done below
            slot.state.store(kTaken, std::memory_order_relaxed);
            --queued_;
            break;
          }
          // A helper is on it: rather than wait, prepare a later path, as a helper would.
          Slot* later;
          if (bytes_.load() < kAheadBytes && takeQueued(&later, 1)) {
            waiting_.store(false);
            lk.unlock();
            prepare(*later);
            lk.lock();
            continue;
          }
          ready_.wait(lk);
        }
        waiting_.store(false);
      }
      ++fed;
      if (!(active = feed(slot))) break;
    }
    if (fed > 0) {
      std::lock_guard<std::mutex> lk(mu_);
      std::size_t freed = 0;
      for (std::size_t i = 0; i < fed; ++i) {
        freed += window_.front().held;
        window_.pop_front();
      }
      front_ += fed;
      const bool wasFull = bytes_.load() >= kAheadBytes;
      bytes_ -= freed;
      if (wasFull && bytes_.load() < kAheadBytes && idle_ > 0) work_.notify_all();
    }
    if (!active) finished_ = true;
    return active;
  }

  // What walkInOrder does with one path, using what a helper prepared. False when every
  // scanner is done.
  bool feed(Slot& slot) {
    bool active = false, any = false;
    for (std::size_t i = 0; i < scanners_.size(); ++i) {
      wanted_[i] = false;
      if (scanners_[i]->done()) continue;
      active = true;
      any |= wanted_[i] = scanners_[i]->visit(slot.rel);
    }
    if (!active) return false;
    if (any) {
      if (!slot.read) {
        slot.content = files_.readWalked(WalkedFile{slot.rel, slot.dir});
        slot.read = true;
      }
      if (slot.content) {
        for (std::size_t i = 0; i < scanners_.size(); ++i) {
          if (!wanted_[i]) continue;
          if (slot.analyzed >> i & 1)
            scanners_[i]->accept(slot.rel, *slot.content, slot.results.empty() ? nullptr : std::move(slot.results[i]));
          else
            scanners_[i]->file(slot.rel, *slot.content);
        }
      }
    }
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < scanners_.size(); ++i)
      if (scanners_[i]->done()) done |= std::uint64_t{1} << i;
    done_.store(done, std::memory_order_relaxed);
    return true;
  }

  const FileSet& files_;
  const std::vector<FileScanner*>& scanners_;
  unsigned maxHelpers_;

  // The calling thread's own.
  std::vector<Listed> listed_;  // paths not yet in the window
  std::vector<bool> wanted_;
  bool finished_ = false;  // every scanner is done

  std::mutex mu_;
  std::condition_variable work_;   // helpers wait for a queued path
  std::condition_variable ready_;  // the calling thread waits for a helper's path
  std::deque<Slot> window_;        // paths listed and not yet handed over, in walk order
  std::uint64_t front_ = 0;        // position in the walk of window_.front()
  std::uint64_t nextQueued_ = 0;   // no queued path comes before this position
  std::size_t queued_ = 0;         // queued paths in the window
  std::size_t idle_ = 0;           // helpers waiting for work
  bool stopping_ = false;
  std::vector<std::thread> helpers_;

  std::atomic<std::size_t> bytes_{0};  // content held by prepared paths
  std::atomic<bool> waiting_{false};   // the calling thread waits for a helper's path
  // Scanners the calling thread found done, for helpers to skip.
  std::atomic<std::uint64_t> done_{0};
};

}  // namespace

unsigned walkHelpers() {
  unsigned cores = 0;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u) - 1;
}

Error walkOnce(const FileSet& files, const std::vector<FileScanner*>& scanners) {
  return walkOnce(files, scanners, walkHelpers());
}

Error walkOnce(const FileSet& files, const std::vector<FileScanner*>& scanners, unsigned helpers) {
  if (helpers == 0 || scanners.empty() || scanners.size() > kMaxAheadScanners || !files.concurrentReads())
    return walkInOrder(files, scanners);
  return ReadAhead(files, scanners, std::min(helpers, kMaxHelpers)).run();
}

Error FileSet::walkFiles(const std::function<bool(const WalkedFile& file)>& fn) const {
  static const fs::DirRef none;
  Walk([&](const std::string& rel) { return fn(WalkedFile{rel, none}); });
  return {};
}

namespace {

#ifdef O_PATH
// Passing through a directory needs only search permission, as it does for a whole path.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kPassFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The directory holding `rel`, opened one element at a time from the root with links followed
// (as resolving the whole path would, with no limit on its length), and rel's last element;
// nothing when a directory on the way cannot be opened. An absolute rel stays below the root.
struct Parent {
  fs::Fd owned;  // none while the walk starts from the working directory
  std::string name;
  int fd() const { return owned ? owned.get() : AT_FDCWD; }
};

bool openParent(const std::string& root, std::string_view rel, Parent& out) {
  if (rel.find('\0') != std::string_view::npos) return false;
  if (!root.empty()) {
    out.owned.reset(::open(root.c_str(), kPassFlags));
    if (!out.owned) return false;
  }
  std::vector<std::string_view> elems;
  for (std::size_t i = 0; i <= rel.size();) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view e = rel.substr(i, j - i);
    if (!e.empty() && e != ".") elems.push_back(e);
    i = j + 1;
  }
  if (elems.empty()) {
    out.name.assign(1, '.');
    return true;
  }
  for (std::size_t k = 0; k + 1 < elems.size(); ++k) {
    const std::string elem(elems[k]);
    fs::Fd next(::openat(out.fd(), elem.c_str(), kPassFlags));
    if (!next) return false;
    out.owned = std::move(next);
  }
  out.name = std::string(elems.back());
  return true;
}

// Directories of the walk, each with its entries and how far the walk has come in them.
struct Frame {
  std::vector<fs::DirEntry> entries;
  std::size_t next = 0;
  std::size_t relLen = 0;  // the directory's own path is the first relLen bytes of rel
};

}  // namespace

bool dirFileSet::HasFile(std::string_view rel) const {
  Parent at;
  struct stat st;
  return openParent(root, rel, at) && ::fstatat(at.fd(), at.name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> dirFileSet::ReadFile(std::string_view rel) const {
  Parent at;
  if (!openParent(root, rel, at)) return std::nullopt;
  // A pipe, a device or an oversized file is passed over, as a missing one is.
  auto data = fs::readFileAt(at.fd(), at.name, std::string(rel), kDirFileSetMaxRead);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

std::optional<std::string> dirFileSet::readWalked(const WalkedFile& file) const {
  if (!file.dir) return ReadFile(file.rel);
  const std::size_t slash = file.rel.rfind('/');
  const std::string name = slash == std::string::npos ? file.rel : file.rel.substr(slash + 1);
  auto data = fs::readFileAt(file.dir->fd(), name, file.rel, kDirFileSetMaxRead);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

void dirFileSet::Walk(const std::function<bool(const std::string& rel)>& fn) const {
  (void)walkFiles([&](const WalkedFile& file) { return fn(file.rel); });
}

namespace {

// Whether a directory that could not be opened is just not there any more: gone, or its name
// taken by something else (a link, a file) since it was listed.
// Whether the process's effective capabilities pass over file read permissions
// (CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH).
bool mayReadAnyFile() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
  constexpr uint32_t kReadAny = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
  return (data[0].effective & kReadAny) != 0;
}

// Whether a regular file of the walk may be opened for reading, as packing it opens it: asked
// of its directory, never through a link, with the rights an open would use. An access check
// rather than an open and a close: a walk of a large tree makes one for every file it lists,
// and opening them took the process's descriptor table lock from the threads reading ahead,
// which doubled the time of a check.
Error openable(int dirFd, const std::string& name, const std::string& shown) {
  // A process that may read any file (root, unless its capabilities were taken away) would be
  // answered yes every time: it asks nothing.
  static const bool readsAnything = mayReadAnyFile();
  if (readsAnything) return {};
  if (::faccessat(dirFd, name.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return {};
  return fs::pathError("open", shown, errno);
}

bool goneOrReplaced(const Error& e) {
  const auto* pe = e.find<fs::PathError>();
  return pe != nullptr && (pe->err == ENOENT || pe->err == ENOTDIR || pe->err == ELOOP);
}

}  // namespace

Error dirFileSet::walkFiles(const std::function<bool(const WalkedFile& file)>& fn) const {
  // What a failure at the directory `rel` does: nothing (it is passed over), or end the walk.
  auto failure = [this](const Error& e, const std::string& rel) -> Error {
    if (!e || !mustList || goneOrReplaced(e) || !mustList(rel)) return {};
    return e;
  };
  // How errors name the directory `rel`: by the whole path when they may reach the user.
  auto shown = [this](const std::string& rel) {
    if (rel.empty()) return root;
    return mustList ? fs::join(root, rel) : rel;
  };

  // The root is taken through a link, unlike the entries below it: a tree reached through a
  // symbolic link is still that tree. A root that is not a directory gives no calls.
  if (root.empty()) return {};
  fs::DirChain chain;
  if (Error e = chain.openRoot(root, true)) return failure(e, "");
  std::vector<Frame> frames(1);
  // A failure part-way keeps the entries read so far, here and below.
  if (Error e = failure(fs::listDir(chain.fd(), frames[0].entries, root), "")) return e;
  std::string rel;
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next == f.entries.size()) {
      frames.pop_back();
      if (frames.empty()) return {};
      rel.resize(frames.back().relLen);
      // A directory moved away while the walk was below it: where the walk was is lost, and
      // the rest of the tree is passed over (or, where it must be listed, that is the error).
      if (Error e = chain.leave(shown(rel))) return failure(e, rel);
      continue;
    }
    const fs::DirEntry& e = f.entries[f.next++];
    rel.resize(f.relLen);
    if (!rel.empty()) rel.push_back('/');
    rel += e.name;
    bool isDir = e.type == DT_DIR, isFile = e.type == DT_REG;
    if (e.type == DT_UNKNOWN) {  // the listing did not say: examined, without following a link
      struct stat st;
      if (::fstatat(chain.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
      isDir = S_ISDIR(st.st_mode);
      isFile = S_ISREG(st.st_mode);
    }
    if (!isDir) {
      if (isFile && mustList)
        if (Error stop = failure(openable(chain.fd(), e.name, shown(rel)), rel)) return stop;
      if (!fn(WalkedFile{rel, chain.innermost()})) return {};
      continue;
    }
    if (std::find(kSkipDirs.begin(), kSkipDirs.end(), e.name) != kSkipDirs.end()) continue;
    // One that cannot be opened as a directory, never through a link, is passed over: it went,
    // or something else took its name.
    const std::string at = shown(rel);
    if (Error openErr = chain.enter(e.name, at)) {
      if (Error stop = failure(openErr, rel)) return stop;
      continue;
    }
    Frame sub;
    sub.relLen = rel.size();
    if (Error stop = failure(fs::listDir(chain.fd(), sub.entries, at), rel)) return stop;
    frames.push_back(std::move(sub));
  }
  return {};
}

}  // namespace zelmor::reposcan
