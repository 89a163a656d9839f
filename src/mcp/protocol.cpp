#include "mcp/protocol.hpp"

#include <condition_variable>
#include <mutex>

// The parts of the server a tool handler sees. The rest lives beside this file: the registry
// (registry.cpp), one serving session (session.cpp) and the streams it serves (transport.cpp).
namespace zelmor::mcp {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> cancelled{false};
};

Context::Context() : state_(std::make_shared<State>()) {}
Context::Context(json::Value requestId) : state_(std::make_shared<State>()), id_(std::move(requestId)) {}

bool Context::cancelled() const { return state_->cancelled.load(); }

bool Context::sleepFor(std::chrono::milliseconds d) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  return !state_->cv.wait_for(lock, d, [&] { return state_->cancelled.load(); });
}

void Context::cancel() const {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->cancelled = true;
  }
  state_->cv.notify_all();
}

}  // namespace zelmor::mcp
