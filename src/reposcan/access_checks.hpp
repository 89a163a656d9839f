#pragma once
// Whether the files a walk lists may be opened for reading, tested on helper threads. A check
// of a large tree tests every file the archive would hold, and those tests, one system call
// each, were most of its time on the walking thread alone.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fs_walk.hpp"

namespace zelmor::reposcan {

// Whether the regular file `name` of the directory open at dirFd may be opened for reading, as
// packing it opens it: never through a link, with the rights an open would use. 0, or the
// errno of the refusal. An access check rather than an open and a close: opening takes the
// process's descriptor table lock from the threads reading ahead.
int readableAt(int dirFd, const char* name);

// A test that failed: the file's place in the walk, its path below the root, and the errno.
struct AccessFailure {
  std::uint64_t seq = 0;
  std::string rel;
  int err = 0;
};

// Tests handed over in batches, each the files of one directory that follow each other in the
// walk. At most a few batches wait at a time, each holding its directory open: when the queue
// is full, the caller tests the batch itself.
class ReadabilityTests {
 public:
  // Whether a refusal counts: called on any of the threads, so it may read nothing that
  // changes while the tests run.
  using Judge = std::function<bool(const std::string& rel, int err)>;

  ReadabilityTests(unsigned threads, Judge judge);
  ~ReadabilityTests();
  ReadabilityTests(const ReadabilityTests&) = delete;
  ReadabilityTests& operator=(const ReadabilityTests&) = delete;

  // Tests `names`, listed in `dir` (at `dirRel` below the root, "" for the root itself); the
  // first stands at `firstSeq` in the walk and the others follow it.
  void test(fs::DirRef dir, std::string dirRel, std::uint64_t firstSeq, std::vector<std::string> names);
  // Whether a refusal that counts has been found (the walk need go no further).
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Waits for every test handed over; the refusals that count, in walk order.
  std::vector<AccessFailure> finish();

 private:
  struct Batch {
    fs::DirRef dir;
    std::string dirRel;
    std::uint64_t firstSeq = 0;
    std::vector<std::string> names;
  };
  void run(const Batch& batch);
  void work();

  std::mutex mu_;
  std::condition_variable queued_;  // helpers wait for a batch
  std::condition_variable idle_;    // finish() waits for the last batch to be done
  std::deque<Batch> queue_;
  std::size_t busy_ = 0;  // batches taken and not yet done
  bool closing_ = false;
  std::vector<AccessFailure> failures_;
  std::atomic<bool> failed_{false};
  Judge judge_;
  std::vector<std::thread> threads_;
  unsigned maxThreads_;
};

}  // namespace zelmor::reposcan
