#include "cli/cmd_mcp.hpp"

#include "api/client.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "mcp/server.hpp"

namespace zelmor::cli {

bool isEndOfConversation(const Error& err) {
  if (!err) return true;
  // End of input however wrapped, a JSON value cut short by it among them.
  if (err.is(errEOF())) return true;
  // An error that carries no sentinel and says so only in its text ends it as well.
  const std::string& m = err.message();
  return text::contains(m, "EOF") || text::contains(m, "file already closed");
}

Error cmdMCP(const std::vector<std::string>& args) {
  auto flagSet = newFlagSet("mcp");
  if (Error e = flagSet.parse(args)) return e;

  // Built once and shared by every tool call until the conversation ends; it outlives the
  // server below.
  auto client = loggedInClient();
  if (!client) return client.error();
  Error err = mcp::serveAgent(*client, 0, 1);
  if (isEndOfConversation(err)) return {};
  return err;
}

}  // namespace zelmor::cli
