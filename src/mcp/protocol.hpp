#pragma once
// The Model Context Protocol server: newline-delimited JSON-RPC 2.0 over a pair of streams,
// the initialize handshake, typed tools whose JSON Schemas come from their record types, and
// read-only resources.
//
//   mcp::Server server("zelmor", version);
//   server.addTool<serviceRefInput, serviceDetailFull>(
//       mcp::Tool{.name = "zelmor_get_service", .description = "...", .annotations = mcp::readOnlyAnnotations()},
//       [&](mcp::Context& ctx, const serviceRefInput& in) -> Result<serviceDetailFull> { ... });
//   server.addResource(mcp::Resource{.uri = "zelmor://...", .name = "...", .mimeType = "application/json"},
//                      [&](mcp::Context&) -> Result<std::string> { ... });
//   Error err = server.serveFd(0, 1);
//
// Tool calls and resource reads run on a bounded pool of worker threads, taken in arrival
// order, so calls overlap; initialize, ping and the listings are answered at once on the
// reading thread. Each answer is written whole, as one line, under one lock. Register every
// tool and resource before serving: the registry is read without locks while requests run.
#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace zelmor::testsupport {
class ServerPeer;
}  // namespace zelmor::testsupport

namespace zelmor::mcp {

// Protocol revisions this server speaks; the first is answered to any other request.
inline constexpr const char* kLatestProtocolVersion = "2025-11-25";
// The revision to answer an initialize request that asked for `requested`: the same one when
// we know it, else the latest.
std::string negotiateProtocolVersion(std::string_view requested);

// Tools per page of tools/list and resources per page of resources/list.
inline constexpr size_t kPageSize = 1000;

// How many tool calls and resource reads run at once; later ones wait their turn, in arrival
// order. A call spends nearly all its time waiting for the platform, so a burst must not run
// in waves: an agent fanning out 50 calls (the burst the benchmarks measure) would pay a whole
// call's latency for each wave. 64 lets such a burst run at once, with room to spare, while a
// flood of thousands of calls still holds 64 threads, not thousands, and the replies of at
// most 64 calls (each reply up to 64 MiB) in memory at a time. What still does not fit in
// memory fails as that one call's error result, not as the process.
inline constexpr size_t kMaxConcurrentCalls = 64;

// Why serving stopped when the answers' reader went away.
inline constexpr const char* kOutputClosedError = "output closed by the client; serving stopped";

// The record with no fields: the input of a tool that takes no arguments and the output of
// one that only acts (encodes as {}).
struct Empty {
  static constexpr auto fields() { return std::tuple<>{}; }
};

// The protocol's tool annotations; a field left unset is not sent.
struct ToolAnnotations {
  std::string title;
  std::optional<bool> readOnlyHint;
  std::optional<bool> destructiveHint;
  std::optional<bool> idempotentHint;
  std::optional<bool> openWorldHint;
};

struct Tool {
  std::string name;
  std::string title;                           // sent only when not empty
  std::string description;                     // sent only when not empty
  std::optional<ToolAnnotations> annotations;  // none: no annotations object at all
};

struct Resource {
  std::string uri;
  std::string name;
  std::string title;        // sent only when not empty
  std::string description;  // sent only when not empty
  std::string mimeType;     // sent only when not empty; also the MIME type of the read content
};

// What a handler may know of its call: its request id and whether the client cancelled it.
// Copies share the same cancellation state.
class Context {
 public:
  Context();  // a context that nobody else cancels (direct calls, tests)
  explicit Context(json::Value requestId);

  const json::Value& requestId() const { return id_; }
  bool cancelled() const;
  // Waits `d` or until the call is cancelled; true when the whole time passed, false when the
  // call was cancelled (at once when it already was).
  bool sleepFor(std::chrono::milliseconds d) const;
  // Marks the call cancelled and wakes any sleepFor.
  void cancel() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  json::Value id_;
};

// A resource's read: the text of its one content.
using ResourceHandler = std::function<Result<std::string>(Context&)>;

// What every tool result passes through before it is checked against its schema and sent:
// the tool's name and `result`, the encoded output of a call that succeeded or the error text
// (a JSON string) of one that failed, which the filter may rewrite in place. Resources never
// pass through it.
using ResultFilter = std::function<void(std::string_view tool, json::Value& result)>;

namespace detail {
// What the typed part of a tool call hands back to the protocol layer.
struct HandlerOutcome {
  bool ok = false;
  json::Value output;   // the encoded output record when ok
  std::string message;  // the error text otherwise (argument decoding or the handler's error)
};
using Invoker = std::function<HandlerOutcome(Context&, const json::Value& arguments)>;

template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace detail

class Server {
 public:
  Server(std::string name, std::string version);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A tool whose input and output JSON Schemas are inferred from the record types In and Out
  // (Out may also be a map of names to values, whose schema is an object). A call's arguments
  // are checked against In's schema and decoded with exact key names; a failure of either,
  // or an error from the handler, is answered as an error-flagged result carrying the error's
  // text, and the handler is not run for bad arguments. The output is encoded, checked
  // against Out's schema and sent as the structured content and, compact, as the one text
  // content; an output that cannot be encoded or fails its schema is answered as a protocol
  // error ("marshaling output: ...", "validating tool output: ..."). A second tool with the
  // same name replaces the first.
  template <class In, class Out>
  void addTool(Tool tool, std::function<Result<Out>(Context&, const In&)> handler);

  // Sets the filter every tool result passes through (see ResultFilter); there is none until
  // one is set. Set it before serving, as the tools are registered.
  void setResultFilter(ResultFilter filter);

  // A resource read by exact URI. A handler error is answered as a protocol error carrying
  // the error's text.
  void addResource(Resource resource, ResourceHandler handler);

  // Serves requests read from `in`, one JSON-RPC message per line, answering on `out`, until
  // `in` ends; the requests still running then are finished and answered before it returns.
  // When writing to `out` fails, reading stops, no request starts any more, and once the
  // calls in flight have ended the error kOutputClosedError is returned. Otherwise returns
  // an error only when reading fails for another reason than the end of input.
  Error serve(std::istream& in, std::ostream& out);
  // The same over file descriptors (the agent's stdin and stdout are 0 and 1). Ignores SIGPIPE
  // for the process so that a client that went away cannot kill it. The output counts as
  // closed, as above, also when its descriptor shows an error or a hang-up (a pipe nobody
  // reads any more): that is checked before each request starts and while waiting for input.
  // A write that fails for another reason than a reader gone (a full disk, the file-size
  // limit) ends serving the same way but returns that write's error ("write standard output:
  // ..."). A non-blocking output is waited on while it is full.
  // A line longer than 64 MiB is dropped as it arrives and answered with an Invalid Request
  // error (id null); serving goes on. Does not close the descriptors.
  Error serveFd(int inFd, int outFd);

  struct Impl;

 private:
  // Reads the registry for tests (tests/support/mcp_server_peer.hpp).
  friend class testsupport::ServerPeer;
  void addErasedTool(Tool tool, json::Value inSchema, json::Value outSchema, detail::Invoker invoke);
  std::unique_ptr<Impl> impl_;
};

template <class In, class Out>
void Server::addTool(Tool tool, std::function<Result<Out>(Context&, const In&)> handler) {
  static_assert(json::Record<In>, "a tool's input is a record (use mcp::Empty for none)");
  static_assert(json::Record<Out> || detail::IsStringMap<Out>::value,
                "a tool's output is a record or a map of names to values");
  detail::Invoker invoke = [h = std::move(handler)](Context& ctx, const json::Value& args) {
    detail::HandlerOutcome o;
    In in{};
    if (Error err = json::decodeValue(args, in, {.strict = true, .exactKeys = true})) {
      o.message = err.message();
      return o;
    }
    Result<Out> r = h(ctx, in);
    if (!r) {
      o.message = r.error().message();
      return o;
    }
    o.ok = true;
    o.output = json::encode(*r);
    return o;
  };
  addErasedTool(std::move(tool), json::Codec<In>::schema(), json::Codec<Out>::schema(), std::move(invoke));
}

}  // namespace zelmor::mcp
