#pragma once
// One serving session: JSON-RPC messages in, answers out through a line writer. Requests
// other than "initialize" run on worker threads; answers are written whole, under one lock.
// Internal to the protocol layer: Server::serve and Server::serveFd feed it lines.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/protocol.hpp"

namespace zelmor::mcp {

class Session {
 public:
  // Writes one whole answer line; false once the other side has gone.
  using Writer = std::function<bool(std::string_view line)>;

  Session(const Server::Impl& srv, Writer writer);
  ~Session();  // waits for the requests still running (finish)
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void handleLine(const std::string& line);
  // A line too long to be read is answered like any other message that makes no request.
  void rejectOversized(size_t cap);
  // Waits for every request still running; each is answered before this returns.
  void finish();

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmor::mcp
