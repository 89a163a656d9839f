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
//
// A row also says what is checked before its handler runs, once the arguments passed the
// schema check and were decoded, in this order: the confirmation a destructive tool asks for
// (`.confirm`, the message when "confirm" is not true), the input's own checks (`.check`, the
// one place they are made: a handler trusts its input), and the service the input names,
// resolved for a handler that takes an api::serviceSummary:
//
//   tool("zelmor_delete_service", "Delete a service...", destructive, deleteService,
//        {.confirm = "confirm must be true to delete a service"}),

#include <concepts>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/resolve.hpp"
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

template <class In>
concept ConfirmedInput = requires(const In& in) {
  { in.Confirm } -> std::convertible_to<bool>;
};

// What a row checks before its handler runs (see above). Only an input with a "confirm" field
// can ask for the confirmation.
template <class In>
struct ToolGuards {
  Error (*check)(const In&) = nullptr;
};
template <ConfirmedInput In>
struct ToolGuards<In> {
  const char* confirm = nullptr;
  Error (*check)(const In&) = nullptr;
};

// The row of a tool whose handler needs the call itself (it waits, or listens for cancellation).
template <class In, class Out>
ToolRow tool(const char* name, const char* description, std::optional<ToolAnnotations> annotations,
             ToolHandler<In, Out> handler, ToolGuards<In> guards = {}) {
  return ToolRow{.tool = Tool{.name = name, .description = description, .annotations = std::move(annotations)},
                 .install = [handler = std::move(handler), guards](Server& server, const api::client& client, Tool t) {
                   server.addTool<In, Out>(std::move(t),
                                           [c = &client, handler, guards](Context& ctx, const In& in) -> Result<Out> {
                                             if constexpr (ConfirmedInput<In>)
                                               if (guards.confirm && !in.Confirm) return Error(guards.confirm);
                                             if (guards.check)
                                               if (Error e = guards.check(in)) return e;
                                             return handler(*c, ctx, in);
                                           });
                 }};
}

template <class In, class Out>
ToolRow tool(const char* name, const char* description, std::optional<ToolAnnotations> annotations,
             Result<Out> (*handler)(const api::client&, Context&, const In&), ToolGuards<In> guards = {}) {
  return tool<In, Out>(name, description, std::move(annotations), ToolHandler<In, Out>(handler), guards);
}

// The row of a tool that only talks to the platform.
template <class In, class Out>
ToolRow tool(const char* name, const char* description, std::optional<ToolAnnotations> annotations,
             Result<Out> (*handler)(const api::client&, const In&), ToolGuards<In> guards = {}) {
  return tool<In, Out>(
      name, description, std::move(annotations),
      ToolHandler<In, Out>([handler](const api::client& c, Context&, const In& in) { return handler(c, in); }), guards);
}

// The row of a tool that works on one service: the input's "service" reference is resolved
// (its error is the call's) and the handler gets the service it names.
template <class In, class Out>
ToolRow tool(const char* name, const char* description, std::optional<ToolAnnotations> annotations,
             Result<Out> (*handler)(const api::client&, const api::serviceSummary&, const In&),
             ToolGuards<In> guards = {}) {
  return tool<In, Out>(name, description, std::move(annotations),
                       ToolHandler<In, Out>([handler](const api::client& c, Context&, const In& in) -> Result<Out> {
                         auto svc = api::resolveService(c, in.Service);
                         if (!svc) return svc.error();
                         return handler(c, *svc, in);
                       }),
                       guards);
}

// The row of a tool that works on the local machine alone.
template <class In, class Out>
ToolRow tool(const char* name, const char* description, std::optional<ToolAnnotations> annotations,
             Result<Out> (*handler)(const In&), ToolGuards<In> guards = {}) {
  return tool<In, Out>(
      name, description, std::move(annotations),
      ToolHandler<In, Out>([handler](const api::client&, Context&, const In& in) { return handler(in); }), guards);
}

// Registers every row, in order, with handlers that share `client` (which outlives the server).
inline void addTools(Server& server, const api::client& client, std::vector<ToolRow> rows) {
  for (auto& row : rows) row.install(server, client, std::move(row.tool));
}

}  // namespace zelmor::mcp
