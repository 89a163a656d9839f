#pragma once
// The threads a serving session runs its tool calls and resource reads on: at most a fixed
// number, started only when every one there is busy, each taking the next job in arrival
// order. Internal to the protocol layer (mcp/session.cpp).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelmor::mcp {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  // `afterJob` runs on the worker once a job and what it held are gone, before it waits for
  // the next one.
  WorkerPool(std::size_t maxWorkers, std::function<void()> afterJob);
  ~WorkerPool();  // finish()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; a worker starts for it when none is idle and there are fewer than the
  // maximum. When not a single thread can be had, the oldest job runs on the caller's thread
  // rather than never. Throws std::bad_alloc when the job cannot even be queued.
  void post(Job job);
  // Runs every queued job to its end and joins the workers; the pool takes jobs again afterwards.
  void finish();

 private:
  void work();

  const std::size_t maxWorkers_;
  const std::function<void()> afterJob_;
  std::mutex mu_;
  std::condition_variable cv_;  // a job was queued, or the pool is finishing
  std::deque<Job> queue_;       // jobs not started yet, in arrival order
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;  // workers waiting for a job
  bool closing_ = false;
};

}  // namespace zelmor::mcp
