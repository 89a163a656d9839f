#include "mcp/protocol.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <utility>

#include "mcp/schema_check.hpp"

namespace zelmor::mcp {

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kResourceNotFound = -32002;

constexpr const char* kKnownRevisions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// ---- cursors ----------------------------------------------------------------------------
// A cursor is the base64 of the last name (or URI) of the page before; the next page starts
// after it, so a cursor stays meaningful even for a name that is not registered.

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i + 2 < s.size()) {
    uint32_t n = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                 static_cast<unsigned char>(s[i + 2]);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += kB64[n & 63];
    i += 3;
  }
  if (i + 1 == s.size()) {
    uint32_t n = static_cast<unsigned char>(s[i]) << 16;
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == s.size()) {
    uint32_t n = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += kB64[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int a = val(s[i]), b = val(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    int pad = 0;
    int c = 0, d = 0;
    if (last && s[i + 2] == '=' && s[i + 3] == '=') {
      pad = 2;
    } else if (last && s[i + 3] == '=') {
      pad = 1;
      c = val(s[i + 2]);
      if (c < 0) return std::nullopt;
    } else {
      c = val(s[i + 2]);
      d = val(s[i + 3]);
      if (c < 0 || d < 0) return std::nullopt;
    }
    uint32_t n = (a << 18) | (b << 12) | (c << 6) | d;
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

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

bool isBlank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

}  // namespace

std::string negotiateProtocolVersion(std::string_view requested) {
  for (const char* r : kKnownRevisions)
    if (requested == r) return r;
  return kLatestProtocolVersion;
}

// ---- Context ------------------------------------------------------------------------------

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

// ---- registry -----------------------------------------------------------------------------

// A tool's schema checks, compiled on its first call: most sessions call few of the tools,
// and compiling all of them would delay the first answer.
struct ToolChecks {
  std::once_flag once;
  std::optional<SchemaCheck> in;
  std::optional<SchemaCheck> out;
  Error compileError;
};

struct ToolEntry {
  std::string name;
  json::Value listing;
  json::Value inSchema;
  json::Value outSchema;
  std::shared_ptr<ToolChecks> checks = std::make_shared<ToolChecks>();
  detail::Invoker invoke;

  const ToolChecks& compiled() const {
    std::call_once(checks->once, [this] {
      auto in = SchemaCheck::compile(inSchema);
      auto out = SchemaCheck::compile(outSchema);
      if (in) checks->in = *in;
      else checks->compileError = in.error().wrap("input schema of tool " + name);
      if (out) checks->out = *out;
      else if (!checks->compileError) checks->compileError = out.error().wrap("output schema of tool " + name);
    });
    return *checks;
  }
};

struct ResourceEntry {
  Resource meta;
  json::Value listing;
  ResourceHandler read;
};

struct Server::Impl {
  std::string name;
  std::string version;
  std::map<std::string, ToolEntry> tools;          // byte order of names
  std::map<std::string, ResourceEntry> resources;  // byte order of URIs
  // The first page of tools/list, encoded once; emptied when a tool is added.
  mutable std::mutex toolsPageMu;
  mutable std::string toolsFirstPage;
};

Server::Server(std::string name, std::string version) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->version = std::move(version);
}

Server::~Server() = default;

void Server::addErasedTool(Tool tool, json::Value inSchema, json::Value outSchema, detail::Invoker invoke) {
  ToolEntry e;
  json::Value l = json::Value::object();
  l["name"] = tool.name;
  if (!tool.title.empty()) l["title"] = tool.title;
  if (!tool.description.empty()) l["description"] = tool.description;
  l["inputSchema"] = inSchema;
  l["outputSchema"] = outSchema;
  if (tool.annotations) {
    const ToolAnnotations& a = *tool.annotations;
    json::Value an = json::Value::object();
    if (!a.title.empty()) an["title"] = a.title;
    if (a.readOnlyHint) an["readOnlyHint"] = *a.readOnlyHint;
    if (a.destructiveHint) an["destructiveHint"] = *a.destructiveHint;
    if (a.idempotentHint) an["idempotentHint"] = *a.idempotentHint;
    if (a.openWorldHint) an["openWorldHint"] = *a.openWorldHint;
    l["annotations"] = std::move(an);
  }
  e.listing = std::move(l);
  e.name = tool.name;
  e.inSchema = std::move(inSchema);
  e.outSchema = std::move(outSchema);
  e.invoke = std::move(invoke);
  impl_->tools[tool.name] = std::move(e);
  std::lock_guard lock(impl_->toolsPageMu);
  impl_->toolsFirstPage.clear();
}

void Server::addResource(Resource resource, ResourceHandler handler) {
  ResourceEntry e;
  json::Value l = json::Value::object();
  l["uri"] = resource.uri;
  l["name"] = resource.name;
  if (!resource.title.empty()) l["title"] = resource.title;
  if (!resource.description.empty()) l["description"] = resource.description;
  if (!resource.mimeType.empty()) l["mimeType"] = resource.mimeType;
  e.listing = std::move(l);
  e.read = std::move(handler);
  std::string uri = resource.uri;
  e.meta = std::move(resource);
  impl_->resources[uri] = std::move(e);
}

std::vector<std::string> Server::toolNames() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : impl_->tools) out.push_back(name);
  return out;
}

json::Value Server::inputSchema(const std::string& tool) const {
  auto it = impl_->tools.find(tool);
  return it == impl_->tools.end() ? json::Value() : it->second.inSchema;
}

json::Value Server::outputSchema(const std::string& tool) const {
  auto it = impl_->tools.find(tool);
  return it == impl_->tools.end() ? json::Value() : it->second.outSchema;
}

// ---- one serving session --------------------------------------------------------------------

namespace {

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
  json::Value list = json::Value::array();
  std::string last;
  size_t n = 0;
  for (; it != items.end() && n < kPageSize; ++it, ++n) {
    list.push_back(it->second.listing);
    last = it->first;
  }
  json::Value r = json::Value::object();
  r[key] = std::move(list);
  if (it != items.end()) r["nextCursor"] = base64Encode(last);
  return Reply::ok(std::move(r));
}

class Session {
 public:
  using Writer = std::function<bool(std::string_view line)>;

  Session(const Server::Impl& srv, Writer writer) : srv_(srv), writer_(std::move(writer)) {}

  ~Session() { finish(); }

  void handleLine(const std::string& line) {
    if (isBlank(line)) return;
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
    startWorker(std::move(id), std::move(method), std::move(params));
  }

  // A line too long to be read is answered like any other message that makes no request.
  void rejectOversized(size_t cap) {
    sendError(nullptr, kInvalidRequest,
              "Invalid Request: message longer than " + std::to_string(cap >> 20) + " MiB");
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

  void sendError(const json::Value& id, int code, const std::string& message) {
    send(id, Reply::error(code, message));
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
      srv_.toolsFirstPage = json::dump(r.result);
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

}  // namespace

Error Server::serve(std::istream& in, std::ostream& out) {
  Session session(*impl_, [&out](std::string_view line) {
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    return static_cast<bool>(out);
  });
  std::string line;
  while (std::getline(in, line)) session.handleLine(line);
  bool failed = in.bad();
  session.finish();
  if (failed) return Error("read: input stream failed");
  return {};
}

namespace {

bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Lines from a descriptor; the last line needs no newline. A line longer than the cap is
// dropped as it arrives (never held whole) and reported as one oversized line.
class FdLines {
 public:
  static constexpr size_t kMaxLine = 64 * 1024 * 1024;

  explicit FdLines(int fd) : fd_(fd) {}

  enum class Got { line, oversized, end };

  // A line, an oversized line (its bytes dropped), or the end of input (err_ set when reading
  // failed).
  Got next(std::string& line) {
    for (;;) {
      auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        if (dropping_ || nl > kMaxLine) {
          buf_.erase(0, nl + 1);
          scanned_ = 0;
          dropping_ = false;
          return Got::oversized;
        }
        line.assign(buf_, 0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return Got::line;
      }
      if (dropping_ || buf_.size() > kMaxLine) {
        dropping_ = true;
        buf_.clear();
      }
      scanned_ = buf_.size();
      if (eof_) {
        if (dropping_) {
          dropping_ = false;
          return Got::oversized;
        }
        if (buf_.empty()) return Got::end;
        line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        return Got::line;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buf_.append(chunk, static_cast<size_t>(n));
      } else if (n == 0) {
        eof_ = true;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, -1);
      } else {
        err_ = Error(std::string("read: ") + std::strerror(errno));
        eof_ = true;
      }
    }
  }
  const Error& error() const { return err_; }

 private:
  int fd_;
  std::string buf_;
  size_t scanned_ = 0;
  bool eof_ = false;
  bool dropping_ = false;
  Error err_;
};

}  // namespace

Error Server::serveFd(int inFd, int outFd) {
  std::signal(SIGPIPE, SIG_IGN);
  Session session(*impl_, [outFd](std::string_view line) { return writeAll(outFd, line); });
  FdLines lines(inFd);
  std::string line;
  for (FdLines::Got got; (got = lines.next(line)) != FdLines::Got::end;) {
    if (got == FdLines::Got::oversized)
      session.rejectOversized(FdLines::kMaxLine);
    else
      session.handleLine(line);
  }
  session.finish();
  return lines.error();
}

}  // namespace zelmor::mcp
