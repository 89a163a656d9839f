#include "reposcan/access_checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace zelmor::reposcan {
namespace {

// Batches waiting per helper: enough that none waits for the walking thread, few enough that
// the directories they hold open stay a handful.
constexpr std::size_t kQueuedPerThread = 2;

}  // namespace

int readableAt(int dirFd, const char* name) {
  return ::faccessat(dirFd, name, R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

ReadabilityTests::ReadabilityTests(unsigned threads, Judge judge) : judge_(std::move(judge)), maxThreads_(threads) {}

ReadabilityTests::~ReadabilityTests() { (void)finish(); }

void ReadabilityTests::test(fs::DirRef dir, std::string dirRel, std::uint64_t firstSeq,
                            std::vector<std::string> names) {
  Batch batch{std::move(dir), std::move(dirRel), firstSeq, std::move(names)};
  {
    std::unique_lock lk(mu_);
    if (maxThreads_ > 0 && queue_.size() < kQueuedPerThread * maxThreads_) {
      // Helpers are started as the work comes: none for a walk that hands over nothing.
      if (threads_.size() < maxThreads_ && threads_.size() <= queue_.size() + busy_) {
        try {
          threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          // No thread to be had: the tests are done here, as on one core.
          if (threads_.empty()) maxThreads_ = 0;
        }
      }
      if (!threads_.empty()) {
        queue_.push_back(std::move(batch));
        lk.unlock();
        queued_.notify_one();
        return;
      }
    }
  }
  run(batch);
}

void ReadabilityTests::run(const Batch& batch) {
  std::vector<AccessFailure> failed;
  for (std::size_t i = 0; i < batch.names.size(); ++i) {
    const int err = readableAt(batch.dir->fd(), batch.names[i].c_str());
    if (err == 0) continue;
    std::string rel = batch.dirRel;
    if (!rel.empty()) rel.push_back('/');
    rel += batch.names[i];
    if (judge_(rel, err)) failed.push_back(AccessFailure{batch.firstSeq + i, std::move(rel), err});
  }
  if (failed.empty()) return;
  std::lock_guard lk(mu_);
  for (auto& f : failed) failures_.push_back(std::move(f));
  failed_.store(true, std::memory_order_release);
}

void ReadabilityTests::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    queued_.wait(lk, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and nothing left
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lk.unlock();
    run(batch);
    batch = Batch{};  // lets the directory go before the lock is taken again
    lk.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_.notify_all();
  }
}

std::vector<AccessFailure> ReadabilityTests::finish() {
  {
    std::unique_lock lk(mu_);
    idle_.wait(lk, [&] { return queue_.empty() && busy_ == 0; });
    closing_ = true;
  }
  queued_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lk(mu_);
  closing_ = false;
  failed_.store(false, std::memory_order_relaxed);
  std::vector<AccessFailure> out = std::move(failures_);
  failures_.clear();
  std::sort(out.begin(), out.end(), [](const AccessFailure& a, const AccessFailure& b) { return a.seq < b.seq; });
  return out;
}

}  // namespace zelmor::reposcan
