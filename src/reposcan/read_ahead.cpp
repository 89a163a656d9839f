#include "reposcan/read_ahead.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/fs_walk.hpp"

namespace zelmor::reposcan {
namespace {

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

}  // namespace zelmor::reposcan
