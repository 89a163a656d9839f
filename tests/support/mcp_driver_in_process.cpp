// The driver over an agent server of this process, apart from the rest of the driver so that
// only the test programs of the agent server's layer and above link that layer.
#include "support/mcp_driver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "mcp/protocol.hpp"

namespace zelmor::testsupport {

std::unique_ptr<McpDriver> McpDriver::inProcess(mcp::Server& server) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  std::unique_ptr<McpDriver> d(new McpDriver());
  d->toServer_ = in[1];
  McpDriver* self = d.get();
  int serverIn = in[0], serverOut = out[1];
  d->serveThread_ = std::thread([self, &server, serverIn, serverOut] {
    Error err = server.serveFd(serverIn, serverOut);
    ::close(serverIn);
    ::close(serverOut);
    std::lock_guard<std::mutex> lock(self->mu_);
    self->serveError_ = err;
    self->serveDone_ = true;
    self->cv_.notify_all();
  });
  d->startReaders(out[0], -1);
  return d;
}

}  // namespace zelmor::testsupport
