#include "mcp/session.hpp"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "mcp/registry.hpp"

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

struct Reply {
  bool failed = false;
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
};

json::Value errorObject(int code, const std::string& message, const json::Value& data) {
  json::Value e = json::Value::object();
  e["code"] = code;
  e["message"] = message;
  if (!data.is_null()) e["data"] = data;
  return e;
}

json::Value textContent(std::string text) {
  json::Value c = json::Value::object();
  c["type"] = "text";
  c["text"] = std::move(text);
  return json::Value::array({std::move(c)});
}

json::Value toolError(const std::string& message) {
  json::Value r = json::Value::object();
  r["content"] = textContent(message);
  r["isError"] = true;
  return r;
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
  State(const Server::Impl& srv, Writer writer) : srv_(srv), writer_(std::move(writer)) {}

  ~State() { finish(); }

  void handleLine(const std::string& line) {
    if (onlyJSONWhitespace(line)) return;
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
    if (method == "initialize") {
      send(id, initialize(params));
      return;
    }
    // Listings and ping come from memory and never wait: a thread of their own would only
    // delay them.
    if (method == "ping" || method == "tools/list" || method == "resources/list" ||
        method == "resources/templates/list") {
      Context ctx(id);
      send(id, run(ctx, method, params));
      return;
    }
    startWorker(std::move(id), std::move(method), std::move(params));
  }

  // A line too long to be read is answered like any other message that makes no request.
  void rejectOversized(size_t cap) {
    sendError(nullptr, kInvalidRequest, "Invalid Request: message longer than " + std::to_string(cap >> 20) + " MiB");
  }

  // Waits for every request still running; each is answered before this returns.
  void finish() {
    for (auto& w : workers_)
      if (w.thread.joinable()) w.thread.join();
    workers_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void write(const json::Value& msg) {
    std::string line = json::dump(msg);
    line += '\n';
    writeLine(line);
  }

  void writeLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(writeMu_);
    if (broken_) return;
    if (!writer_(line)) broken_ = true;
  }

  void send(const json::Value& id, const Reply& r) {
    json::Value msg = json::Value::object();
    msg["jsonrpc"] = "2.0";
    msg["id"] = id;
    if (r.failed) {
      msg["error"] = errorObject(r.code, r.message, r.data);
    } else if (!r.encodedResult.empty()) {
      // {"jsonrpc":"2.0","id":…} with the encoded result spliced in before its closing brace.
      std::string line = json::dump(msg);
      line.pop_back();
      line += ",\"result\":";
      line += r.encodedResult;
      line += "}\n";
      writeLine(line);
      return;
    } else {
      msg["result"] = r.result;
    }
    write(msg);
  }

  void sendError(const json::Value& id, int code, const std::string& message) { send(id, Reply::error(code, message)); }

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

  void startWorker(json::Value id, std::string method, json::Value params) {
    reap();
    Context ctx(id);
    uint64_t serial = nextSerial_++;
    {
      std::lock_guard<std::mutex> lock(flightMu_);
      inflight_.emplace(serial, std::make_pair(json::dump(id), ctx));
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto job = [this, ctx, serial, done, id = std::move(id), method = std::move(method),
                params = std::move(params)]() mutable {
      Reply r = run(ctx, method, params);
      {
        std::lock_guard<std::mutex> lock(flightMu_);
        inflight_.erase(serial);
      }
      // A cancelled request is not answered: the client has stopped waiting for it.
      if (!ctx.cancelled()) send(id, r);
      done->store(true);
    };
    try {
      workers_.reserve(workers_.size() + 1);  // so that storing the thread cannot fail
      workers_.push_back(Worker{std::thread(job), done});
    } catch (const std::exception&) {
      // No thread to be had: answer on the reading thread rather than not at all.
      job();
    }
  }

  // Joins the workers that have already ended, so a long session keeps no dead threads.
  void reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  Reply run(Context& ctx, const std::string& method, const json::Value& params) {
    try {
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
    } catch (const std::exception& e) {
      return Reply::error(kInternalError, std::string("internal error: ") + e.what());
    } catch (...) {
      return Reply::error(kInternalError, "internal error");
    }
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
    if (!o.ok) return Reply::ok(toolError(o.message));

    auto text = json::write(o.output);
    if (!text) return Reply::error(kInternalError, text.error().wrap("marshaling output").message());
    if (Error err = checks.out->validate(o.output))
      return Reply::error(kInternalError, err.wrap("validating tool output").message());
    json::Value r = json::Value::object();
    r["content"] = textContent(std::move(text).value());
    r["structuredContent"] = std::move(o.output);
    return Reply::ok(std::move(r));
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
  std::mutex writeMu_;
  bool broken_ = false;
  std::mutex flightMu_;
  std::map<uint64_t, std::pair<std::string, Context>> inflight_;
  uint64_t nextSerial_ = 0;
  std::vector<Worker> workers_;  // touched only by the reading thread
};

Session::Session(const Server::Impl& srv, Writer writer) : state_(std::make_unique<State>(srv, std::move(writer))) {}
Session::~Session() = default;
void Session::handleLine(const std::string& line) { state_->handleLine(line); }
void Session::rejectOversized(size_t cap) { state_->rejectOversized(cap); }
void Session::finish() { state_->finish(); }

}  // namespace zelmor::mcp
