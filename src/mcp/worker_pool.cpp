#include "mcp/worker_pool.hpp"

#include <exception>
#include <utility>

namespace zelmor::mcp {

WorkerPool::WorkerPool(std::size_t maxWorkers, std::function<void()> afterJob)
    : maxWorkers_(maxWorkers), afterJob_(std::move(afterJob)) {}

WorkerPool::~WorkerPool() { finish(); }

void WorkerPool::post(Job job) {
  bool noWorker = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_ && workers_.size() < maxWorkers_) {
      try {
        workers_.reserve(workers_.size() + 1);  // so that storing the thread cannot fail
        workers_.emplace_back([this] { work(); });
      } catch (const std::exception&) {
        // No thread to be had now: the workers there are take the job in turn.
        noWorker = workers_.empty();
      }
    }
  }
  cv_.notify_one();
  if (noWorker) {
    std::unique_lock<std::mutex> lock(mu_);
    if (queue_.empty()) return;
    Job first = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    first();
  }
}

void WorkerPool::finish() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& w : workers) w.join();
  std::lock_guard<std::mutex> lock(mu_);
  closing_ = false;
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return !queue_.empty() || closing_; });
    --idle_;
    if (queue_.empty()) return;
    {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
    }  // what the job held is freed before the next wait
    if (afterJob_) afterJob_();
    lock.lock();
  }
}

}  // namespace zelmor::mcp
