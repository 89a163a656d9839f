#pragma once

// A tool group is a table: each row carries what tools/list shows of a tool (its name, its
// description, its annotations) beside the named function that answers a call to it, so the
// reader finds "zelmor_get_service" in one row and its handler `getService` by the same name.
//
//   addTools(server, client, {
//       tool("zelmor_get_service", "Get details of one service...", readOnly, getService),
//   });
//
// Rows may come in any order: tools/list sorts the tools by name.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "base/error.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// What a tool's handler gets: the shared client, the call (for cancellation) and the decoded input.
template <class In, class Out>
using ToolHandler = std::function<Result<Out>(const api::client&, Context&, const In&)>;

struct ToolRow {
  Tool tool;
  std::function<void(Server&, const api::client&, Tool)> install;
};

// The row of a tool whose handler needs the call itself (it waits, or listens for cancellation).
template <class In, class Out>
ToolRow tool(const char* name, const char* description, std::optional<ToolAnnotations> annotations,
             ToolHandler<In, Out> handler) {
  return ToolRow{.tool = Tool{.name = name, .description = description, .annotations = std::move(annotations)},
                 .install = [handler = std::move(handler)](Server& server, const api::client& client, Tool t) {
                   server.addTool<In, Out>(std::move(t),
                                           [c = &client, handler](Context& ctx, const In& in) -> Result<Out> {
                                             return handler(*c, ctx, in);
                                           });
                 }};
}

template <class In, class Out>
ToolRow tool(const char* name, const char* description, std::optional<ToolAnnotations> annotations,
             Result<Out> (*handler)(const api::client&, Context&, const In&)) {
  return tool<In, Out>(name, description, std::move(annotations), ToolHandler<In, Out>(handler));
}

// The row of a tool that only talks to the platform.
template <class In, class Out>
ToolRow tool(const char* name, const char* description, std::optional<ToolAnnotations> annotations,
             Result<Out> (*handler)(const api::client&, const In&)) {
  return tool<In, Out>(
      name, description, std::move(annotations),
      ToolHandler<In, Out>([handler](const api::client& c, Context&, const In& in) { return handler(c, in); }));
}

// The row of a tool that works on the local machine alone.
template <class In, class Out>
ToolRow tool(const char* name, const char* description, std::optional<ToolAnnotations> annotations,
             Result<Out> (*handler)(const In&)) {
  return tool<In, Out>(
      name, description, std::move(annotations),
      ToolHandler<In, Out>([handler](const api::client&, Context&, const In& in) { return handler(in); }));
}

// Registers every row, in order, with handlers that share `client` (which outlives the server).
inline void addTools(Server& server, const api::client& client, std::vector<ToolRow> rows) {
  for (auto& row : rows) row.install(server, client, std::move(row.tool));
}

}  // namespace zelmor::mcp
