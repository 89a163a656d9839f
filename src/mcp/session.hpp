#pragma once
// One serving session: JSON-RPC messages in, answers out through a line writer. Tool calls and
// resource reads run on a bounded pool of workers, in arrival order; everything else is
// answered at once on the reading thread. Answers are written whole, under one lock. Once the
// output is closed nothing more starts. Internal to the protocol layer: Server::serve and
// Server::serveFd feed it lines.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/protocol.hpp"

namespace zelmor::mcp {

class Session {
 public:
  // Writes part of an answer (an answer may come in several parts, written under one lock);
  // false when it could not be written.
  using Writer = std::function<bool(std::string_view part)>;
  // Whether whoever reads the answers is still there; asked before each request starts.
  using OutputCheck = std::function<bool()>;

  Session(const Server::Impl& srv, Writer writer, OutputCheck outputOpen);
  ~Session();  // waits for the requests still running (finish)
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void handleLine(const std::string& line);
  // A line too long to be read is answered like any other message that makes no request.
  void rejectOversized(size_t cap);
  // The output is gone (found by the transport, or by a write that failed): calls not started
  // yet never start, and those in flight are cancelled.
  void markOutputClosed();
  // Whether that happened; reading should stop.
  bool outputClosed() const;
  // Waits for every request still running; each is answered (while the output is open) before
  // this returns.
  void finish();

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmor::mcp
