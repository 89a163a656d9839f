#include "mcp/session.hpp"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "base/platform.hpp"
#include "mcp/registry.hpp"
#include "mcp/worker_pool.hpp"

namespace zelmor::mcp {

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kResourceNotFound = -32002;

constexpr const char* kKnownRevisions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// ---- replies ------------------------------------------------------------------------------

// What a call that ran out of memory is answered with. Its own memory is freed by then; what
// was missing was held by the calls running beside it.
constexpr const char* kOutOfMemory =
    "out of memory: this call did not fit beside the calls running at the same time; try it again";

struct Reply {
  bool failed = false;
  bool outOfMemory = false;  // answered with kOutOfMemory; set without allocating anything
  json::Value result;
  std::string encodedResult;  // the result already in compact JSON; wins over `result`
  int code = 0;
  std::string message;
  json::Value data;

  static Reply ok(json::Value r) {
    Reply x;
    x.result = std::move(r);
    return x;
  }
  static Reply error(int code, std::string message, json::Value data = nullptr) {
    Reply x;
    x.failed = true;
    x.code = code;
    x.message = std::move(message);
    x.data = std::move(data);
    return x;
  }
  static Reply noMemory() noexcept {
    Reply x;
    x.outOfMemory = true;
    return x;
  }
};

json::Value errorObject(int code, const std::string& message, const json::Value& data) {
  json::Value e = json::Value::object();
  e["code"] = code;
  e["message"] = message;
  if (!data.is_null()) e["data"] = data;
  return e;
}

json::Value textContent(std::string text) {
  json::Value c = json::objectWithRoom(2);
  c["type"] = "text";
  c["text"] = std::move(text);
  // Not through an initializer list: its elements are copied, text included.
  json::Value a = json::Value::array();
  a.push_back(std::move(c));
  return a;
}

json::Value toolError(const std::string& message) {
  json::Value r = json::Value::object();
  r["content"] = textContent(message);
  r["isError"] = true;
  return r;
}

// A successful tool result, encoded: `text` is the compact output, sent as the one text content
// and, unchanged, as the structured content (the same writer made both). Built straight into
// its line so that a large output is not held as a value tree once more.
std::string encodeToolResult(std::string text) {
  static constexpr std::string_view kHead = R"({"content":[{"type":"text","text":)";
  static constexpr std::string_view kMiddle = R"(}],"structuredContent":)";
  const json::Value textValue(std::move(text));
  std::string quoted = json::dump(textValue);
  const std::string& raw = textValue.get_ref<const std::string&>();
  std::string out;
  out.reserve(kHead.size() + quoted.size() + kMiddle.size() + raw.size() + 1);
  out += kHead;
  out += quoted;
  std::string().swap(quoted);
  out += kMiddle;
  out += raw;
  out += '}';
  return out;
}

// JSON's own white space only: a line of other blanks is a message, and gets its parse error.
bool onlyJSONWhitespace(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// ---- cursors ----------------------------------------------------------------------------
// A cursor is the base64 of the last name (or URI) of the page before; the next page starts
// after it, so a cursor stays meaningful even for a name that is not registered.

// The page is written out directly from the registry's listings: copying them into a value
// first would double the memory a tools/list answer touches.
template <class Map>
Reply listPage(const Map& items, const json::Value& params, const char* key) {
  auto it = items.begin();
  auto c = params.find("cursor");
  if (c != params.end() && !c->is_null()) {
    if (!c->is_string()) return Reply::error(kInvalidParams, "invalid cursor");
    auto after = base64Decode(c->get_ref<const std::string&>());
    if (!after) return Reply::error(kInvalidParams, "invalid cursor");
    it = items.upper_bound(*after);
  }
  Reply r;
  std::string& out = r.encodedResult;
  out += '{';
  out += json::dump(json::Value(key));
  out += ":[";
  std::string last;
  size_t n = 0;
  for (; it != items.end() && n < kPageSize; ++it, ++n) {
    if (n > 0) out += ',';
    out += json::dump(it->second.listing);
    last = it->first;
  }
  out += ']';
  if (it != items.end()) {
    out += ",\"nextCursor\":";
    out += json::dump(json::Value(base64Encode(last)));
  }
  out += '}';
  return r;
}

}  // namespace

std::string negotiateProtocolVersion(std::string_view requested) {
  for (const char* r : kKnownRevisions)
    if (requested == r) return r;
  return kLatestProtocolVersion;
}

class Session::State {
 public:
  State(const Server::Impl& srv, Writer writer, OutputCheck outputOpen)
      : srv_(srv), writer_(std::move(writer)), outputOpen_(std::move(outputOpen)) {}

  ~State() { finish(); }

  void handleLine(const std::string& line) {
    if (onlyJSONWhitespace(line)) return;
    // Nothing starts once nobody reads the answers: a delete would go out unseen.
    if (!outputStillOpen()) return;
    try {
      dispatch(line);
    } catch (const std::bad_alloc&) {
      // Too little memory to read the message at all: its id is not known either.
      answer(nullptr, "", Reply::noMemory());
    }
  }

  // A line too long to be read is answered like any other message that makes no request.
  void rejectOversized(size_t cap) {
    if (!outputStillOpen()) return;
    sendError(nullptr, kInvalidRequest, "Invalid Request: message longer than " + std::to_string(cap >> 20) + " MiB");
  }

  void markOutputClosed() {
    if (outputClosed_.exchange(true)) return;
    // The calls in flight cannot be answered any more: those that wait stop waiting.
    std::lock_guard<std::mutex> lock(flightMu_);
    for (auto& [serial, entry] : inflight_) entry.second.cancel();
  }

  bool outputClosed() const { return outputClosed_.load(); }

  // Waits for every request queued or running; each is answered, while the output is open,
  // before this returns.
  void finish() { pool_.finish(); }

 private:
  // A call waiting for a worker, or running on one.
  struct Job {
    uint64_t serial = 0;
    json::Value id;
    std::string method;
    json::Value params;
    Context ctx;
  };

  void dispatch(const std::string& line) {
    auto parsed = json::parse(line);
    if (!parsed) {
      sendError(nullptr, kParseError, "Parse error: " + parsed.error().message());
      return;
    }
    const json::Value& msg = *parsed;
    if (!msg.is_object()) {
      sendError(nullptr, kInvalidRequest, "Invalid Request");
      return;
    }
    auto idIt = msg.find("id");
    bool hasId = idIt != msg.end();
    bool idValid = hasId && (idIt->is_string() || idIt->is_number());
    json::Value id = idValid ? *idIt : json::Value(nullptr);
    auto ver = msg.find("jsonrpc");
    if (ver == msg.end() || !ver->is_string() || ver->get_ref<const std::string&>() != "2.0") {
      sendError(id, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
      return;
    }
    auto m = msg.find("method");
    if (m == msg.end()) {
      // A response to a request of ours; we send none, so there is nothing to match it with.
      if (hasId && (msg.contains("result") || msg.contains("error"))) return;
      sendError(id, kInvalidRequest, "Invalid Request");
      return;
    }
    if (!m->is_string()) {
      sendError(id, kInvalidRequest, "Invalid Request: method must be a string");
      return;
    }
    std::string method = m->get<std::string>();
    if (hasId && !idValid) {
      sendError(nullptr, kInvalidRequest, "Invalid Request: id must be a string or a number");
      return;
    }
    json::Value params = json::Value::object();
    if (auto p = msg.find("params"); p != msg.end() && !p->is_null()) params = *p;

    if (!hasId) {
      notification(method, params);
      return;
    }
    if (!params.is_object()) {
      sendError(id, kInvalidParams, "Invalid params: params must be an object");
      return;
    }
    if (method == "tools/call" || method == "resources/read") {
      Context ctx(id);
      enqueue(Job{nextSerial_++, std::move(id), std::move(method), std::move(params), std::move(ctx)});
      return;
    }
    // The rest comes from memory and never waits: a worker would only delay it.
    if (method == "initialize") {
      answer(id, method, guarded([&] { return initialize(params); }));
      return;
    }
    Context ctx(id);
    answer(id, method, run(ctx, method, params));
  }

  // ---- calls on the pool of workers -------------------------------------------------------

  void enqueue(Job job) {
    {
      std::lock_guard<std::mutex> lock(flightMu_);
      inflight_.emplace(job.serial, std::make_pair(json::dump(job.id), job.ctx));
    }
    pool_.post([this, job = std::move(job)]() mutable { runJob(job); });
  }

  // The last call in flight has ended: what the calls held (large replies and the documents
  // they were built from) goes back to the system while the server idles.
  void afterCall() {
    if (nothingInFlight()) platform::returnFreedMemory();
  }

  void runJob(Job& job) {
    // Checked when the call starts, not when it was queued: the host may have gone meanwhile.
    // (A call cancelled while it waited still runs: it sees its cancellation in its waits.)
    if (!outputStillOpen()) {
      forget(job.serial);
      return;
    }
    Reply r = run(job.ctx, job.method, job.params);
    forget(job.serial);
    // A cancelled request is not answered: the client has stopped waiting for it.
    if (!job.ctx.cancelled()) answer(job.id, job.method, std::move(r));
  }

  bool nothingInFlight() {
    std::lock_guard<std::mutex> lock(flightMu_);
    return inflight_.empty();
  }

  void forget(uint64_t serial) {
    std::lock_guard<std::mutex> lock(flightMu_);
    inflight_.erase(serial);
  }

  // ---- output ---------------------------------------------------------------------------------

  bool outputStillOpen() {
    if (outputClosed_.load()) return false;
    if (outputOpen_ && !outputOpen_()) {
      markOutputClosed();
      return false;
    }
    return true;
  }

  // Writes one message made of these parts. Small messages go out in one write; a large one in
  // its parts, so that it is not copied once more only to be written.
  void writeMessage(std::string_view head, std::string_view body, std::string_view tail) {
    static constexpr size_t kJoinBelow = 64 * 1024;
    std::string joined;
    const bool join = head.size() + body.size() + tail.size() < kJoinBelow;
    if (join) {
      joined.reserve(head.size() + body.size() + tail.size());
      joined.append(head).append(body).append(tail);
    }
    bool failed = false;
    {
      std::lock_guard<std::mutex> lock(writeMu_);
      if (outputClosed_.load()) return;
      failed = join ? !writer_(joined) : !(writer_(head) && writer_(body) && writer_(tail));
    }
    // An answer that cannot be written means nobody reads them: serving stops.
    if (failed) markOutputClosed();
  }

  // Throws std::bad_alloc when the answer cannot be built; answer() handles that.
  void send(const json::Value& id, const Reply& r) {
    std::string head = R"({"jsonrpc":"2.0","id":)";
    head += json::dump(id);
    if (r.failed) {
      head += R"(,"error":)";
      writeMessage(head, json::dump(errorObject(r.code, r.message, r.data)), "}\n");
    } else if (!r.encodedResult.empty()) {
      head += R"(,"result":)";
      writeMessage(head, r.encodedResult, "}\n");
    } else {
      head += R"(,"result":)";
      writeMessage(head, json::dump(r.result), "}\n");
    }
  }

  void sendError(const json::Value& id, int code, const std::string& message) { send(id, Reply::error(code, message)); }

  // Sends the reply to a request; when there is too little memory to build it, or it stands
  // for an allocation failure, the request is answered with kOutOfMemory instead (a tool's
  // error result, a protocol error otherwise).
  void answer(const json::Value& id, const std::string& method, Reply r) {
    if (!r.outOfMemory) {
      try {
        send(id, r);
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    r = Reply::noMemory();  // what it held is freed before the small answer is built
    // Memory comes back as the calls beside this one end: a few tries, spaced out.
    for (int attempt = 0; attempt < 20; ++attempt) {
      try {
        send(id,
             method == "tools/call" ? Reply::ok(toolError(kOutOfMemory)) : Reply::error(kInternalError, kOutOfMemory));
        return;
      } catch (const std::bad_alloc&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  // fn's reply, or the reply that stands for an exception it threw.
  template <class Fn>
  static Reply guarded(Fn&& fn) noexcept {
    try {
      return fn();
    } catch (const std::bad_alloc&) {
      return Reply::noMemory();
    } catch (const std::exception& e) {
      try {
        return Reply::error(kInternalError, std::string("internal error: ") + e.what());
      } catch (...) {
        return Reply::noMemory();
      }
    } catch (...) {
      try {
        return Reply::error(kInternalError, "internal error");
      } catch (...) {
        return Reply::noMemory();
      }
    }
  }

  Reply initialize(const json::Value& params) {
    std::string requested;
    if (auto v = params.find("protocolVersion"); v != params.end() && v->is_string()) requested = v->get<std::string>();
    json::Value r = json::Value::object();
    r["protocolVersion"] = negotiateProtocolVersion(requested);
    json::Value caps = json::Value::object();
    caps["resources"] = json::Value::object();
    caps["tools"] = json::Value::object();
    r["capabilities"] = std::move(caps);
    json::Value info = json::Value::object();
    info["name"] = srv_.name;
    info["version"] = srv_.version;
    r["serverInfo"] = std::move(info);
    return Reply::ok(std::move(r));
  }

  void notification(const std::string& method, const json::Value& params) {
    if (method != "notifications/cancelled" || !params.is_object()) return;
    auto rid = params.find("requestId");
    if (rid == params.end()) return;
    std::string key = json::dump(*rid);
    std::lock_guard<std::mutex> lock(flightMu_);
    for (auto& [serial, entry] : inflight_)
      if (entry.first == key) entry.second.cancel();
  }

  Reply run(Context& ctx, const std::string& method, const json::Value& params) {
    return guarded([&] {
      if (method == "ping") return Reply::ok(json::Value::object());
      if (method == "tools/list") return listTools(params);
      if (method == "tools/call") return callTool(ctx, params);
      if (method == "resources/list") return listPage(srv_.resources, params, "resources");
      if (method == "resources/templates/list") {
        json::Value r = json::Value::object();
        r["resourceTemplates"] = json::Value::array();
        return Reply::ok(std::move(r));
      }
      if (method == "resources/read") return readResource(ctx, params);
      return Reply::error(kMethodNotFound, "Method not found: " + method);
    });
  }

  // The answer without a cursor is the same every time: encoded on first use.
  Reply listTools(const json::Value& params) {
    auto c = params.find("cursor");
    if (c != params.end() && !c->is_null()) return listPage(srv_.tools, params, "tools");
    std::lock_guard lock(srv_.toolsPageMu);
    if (srv_.toolsFirstPage.empty()) {
      Reply r = listPage(srv_.tools, params, "tools");
      if (r.failed) return r;
      srv_.toolsFirstPage = std::move(r.encodedResult);
    }
    Reply r;
    r.encodedResult = srv_.toolsFirstPage;
    return r;
  }

  Reply callTool(Context& ctx, const json::Value& params) {
    auto n = params.find("name");
    if (n == params.end() || !n->is_string()) return Reply::error(kInvalidParams, "Invalid params: missing tool name");
    const std::string& name = n->get_ref<const std::string&>();
    auto t = srv_.tools.find(name);
    if (t == srv_.tools.end()) return Reply::error(kInvalidParams, "Unknown tool: " + name);
    const ToolEntry& tool = t->second;
    const ToolChecks& checks = tool.compiled();
    if (checks.compileError) return Reply::error(kInternalError, checks.compileError.message());

    json::Value args = json::Value::object();
    if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
      if (!a->is_object()) return Reply::error(kInvalidParams, "Invalid params: arguments must be an object");
      args = *a;
    }
    if (Error err = checks.in->validate(args))
      return Reply::ok(toolError(err.wrap("validating \"arguments\"").message()));

    detail::HandlerOutcome o = tool.invoke(ctx, args);
    if (!o.ok) {
      if (srv_.resultFilter) {
        json::Value text(std::move(o.message));
        srv_.resultFilter(name, text);
        o.message = text.is_string() ? std::move(text.get_ref<std::string&>()) : json::dump(text);
      }
      return Reply::ok(toolError(o.message));
    }
    if (srv_.resultFilter) srv_.resultFilter(name, o.output);

    auto text = json::write(o.output);
    if (!text) return Reply::error(kInternalError, text.error().wrap("marshaling output").message());
    if (Error err = checks.out->validate(o.output))
      return Reply::error(kInternalError, err.wrap("validating tool output").message());
    o.output = nullptr;  // the text holds it all from here
    Reply r;
    r.encodedResult = encodeToolResult(std::move(text).value());
    return r;
  }

  Reply readResource(Context& ctx, const json::Value& params) {
    auto u = params.find("uri");
    if (u == params.end() || !u->is_string()) return Reply::error(kInvalidParams, "Invalid params: missing uri");
    const std::string& uri = u->get_ref<const std::string&>();
    auto it = srv_.resources.find(uri);
    if (it == srv_.resources.end()) {
      json::Value data = json::Value::object();
      data["uri"] = uri;
      return Reply::error(kResourceNotFound, "Resource not found", std::move(data));
    }
    Result<std::string> text = it->second.read ? it->second.read(ctx) : Result<std::string>(Error("no reader"));
    if (!text) return Reply::error(kInternalError, text.error().message());
    json::Value c = json::Value::object();
    c["uri"] = uri;
    if (!it->second.meta.mimeType.empty()) c["mimeType"] = it->second.meta.mimeType;
    c["text"] = std::move(text).value();
    json::Value r = json::Value::object();
    r["contents"] = json::Value::array({std::move(c)});
    return Reply::ok(std::move(r));
  }

  const Server::Impl& srv_;
  Writer writer_;
  OutputCheck outputOpen_;
  std::mutex writeMu_;
  std::atomic<bool> outputClosed_{false};

  std::mutex flightMu_;
  std::map<uint64_t, std::pair<std::string, Context>> inflight_;  // queued or running, by serial
  uint64_t nextSerial_ = 0;                                       // touched only by the reading thread

  // Last, so that it is finished before anything its calls use goes.
  WorkerPool pool_{kMaxConcurrentCalls, [this] { afterCall(); }};
};

Session::Session(const Server::Impl& srv, Writer writer, OutputCheck outputOpen)
    : state_(std::make_unique<State>(srv, std::move(writer), std::move(outputOpen))) {}
Session::~Session() = default;
void Session::handleLine(const std::string& line) { state_->handleLine(line); }
void Session::rejectOversized(size_t cap) { state_->rejectOversized(cap); }
void Session::markOutputClosed() { state_->markOutputClosed(); }
bool Session::outputClosed() const { return state_->outputClosed(); }
void Session::finish() { state_->finish(); }

}  // namespace zelmor::mcp
