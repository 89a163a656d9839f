#include "base/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "base/fs.hpp"
#include "build_info.hpp"

namespace zelmor::http {

namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The %q form of a URL in error texts: printable ASCII as is, the rest escaped.
std::string quoteURL(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string redactURL(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "xxxxx";
  out += url.substr(start + at);
  return out;
}

std::string methodTitle(std::string_view m) {
  std::string out(m);
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (i == 0 && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Loopback hosts are never proxied: their names join whatever the environment excludes.
std::string noProxyList() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list = env ? env : "";
  if (list == "*") return list;
  if (!list.empty() && list.back() != ',') list += ',';
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Transfer {
  CURL* h = nullptr;
  const HeadHandler* onHead = nullptr;
  Response resp;
  bool headEnded = false;  // the final reply's header block arrived whole
  bool headDone = false;
  BodySink sink;
  bool stopped = false;
  Error callbackErr;  // from the head handler or the sink
  const BodyReader* reader = nullptr;
  Error readerErr;

  // Fills in status and URL and lets the head handler pick the sink; false aborts.
  bool finishHead() {
    if (headDone) return true;
    headDone = true;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    resp.status = static_cast<int>(code);
    char* eff = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) resp.url = eff;
    if (onHead && *onHead) {
      auto r = (*onHead)(resp);
      if (!r) {
        callbackErr = r.error();
        return false;
      }
      sink = std::move(r.value());
      if (!sink) sink = [](std::string_view) { return Error(); };
    }
    return true;
  }
};

size_t onHeaderLine(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (t->headDone) return len;  // trailers
  std::string_view line(p, len);
  if (line.substr(0, 5) == "HTTP/") {
    // A new reply begins (after a redirect or an interim 100): only the last one counts.
    t->resp.headers.clear();
    t->headEnded = false;
    return len;
  }
  line = trimOWS(line);
  if (line.empty()) {
    t->headEnded = true;
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimOWS(line.substr(colon + 1))));
  return len;
}

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (!t->finishHead()) return 0;
  std::string_view chunk(p, len);
  if (!t->sink) {
    t->resp.body.append(chunk);
    return len;
  }
  if (Error e = t->sink(chunk)) {
    if (e.is(errStopBody()))
      t->stopped = true;
    else
      t->callbackErr = e;
    return 0;
  }
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  auto r = (*t->reader)(buf, size * n);
  if (!r) {
    t->readerErr = r.error();
    return CURL_READFUNC_ABORT;
  }
  return std::min(r.value(), size * n);
}

Result<Response> perform(const Request& req, const HeadHandler* onHead) {
  globalInit();
  const std::string prefix = transportErrorPrefix(req.method, req.url);

  // A URL that does not parse fails before anything is sent.
  {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Error(prefix + ": out of memory");
    CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, req.url.c_str(), CURLU_PATH_AS_IS);
    if (uc != CURLUE_OK) return Error("parse " + quoteURL(redactURL(req.url)) + ": " + curl_url_strerror(uc));
    char* scheme = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      std::string s = scheme;
      curl_free(scheme);
      if (s != "http" && s != "https") return Error(prefix + ": unsupported protocol scheme \"" + s + "\"");
    }
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Error(prefix + ": cannot start a transfer");
  CURL* h = easy.get();
  Transfer t;
  t.h = h;
  t.onHead = onHead;

  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = 0;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  if (req.followRedirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, req.maxRedirects);
  }
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (req.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  const std::string noProxy = noProxyList();
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  static const std::string userAgent = std::string("zelmor/") + build::kVersion;
  curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());

  // Headers: the caller's, and libcurl's own Accept, Expect and default Content-Type removed.
  curl_slist* raw = nullptr;
  bool hasContentType = false;
  auto add = [&](const std::string& line) { raw = curl_slist_append(raw, line.c_str()); };
  for (const auto& [k, v] : req.headers) {
    if (equalFoldASCII(k, "Content-Type")) hasContentType = true;
    add(v.empty() ? k + ";" : k + ": " + v);
  }
  add("Accept:");
  add("Expect:");
  if (!hasContentType) add("Content-Type:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // Method and body.
  const std::string& m = req.method;
  bool bodyless = std::holds_alternative<NoBody>(req.body);
  if (bodyless && (m == "GET" || m.empty())) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (bodyless && m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (bodyless && m != "POST" && m != "PUT" && m != "PATCH") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (bodyless) {
      // An explicit empty body: "Content-Length: 0" and nothing else.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    } else if (auto* bytes = std::get_if<std::string>(&req.body)) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes->data());
    } else {
      t.reader = &std::get<BodyReader>(req.body);
      if (!*t.reader) return Error(prefix + ": request body reader is empty");
      curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    }
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (t.stopped && rc == CURLE_WRITE_ERROR) return std::move(t.resp);
    if (t.callbackErr) return t.callbackErr;
    if (t.readerErr) return t.readerErr.wrapf(prefix + ": " + t.readerErr.message());
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    Error err(prefix + ": " + detail);
    if (req.keepCutReply && !onHead && t.headEnded && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR)) {
      t.finishHead();
      if (t.resp.status >= 200) {
        t.resp.bodyErr = std::move(err);
        return std::move(t.resp);
      }
    }
    return err;
  }
  if (!t.finishHead()) return t.callbackErr;
  return std::move(t.resp);
}

}  // namespace

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string transportErrorPrefix(std::string_view method, std::string_view url) {
  return methodTitle(method.empty() ? "GET" : method) + " " + quoteURL(redactURL(url));
}

const Error& errStopBody() {
  static const Error e("body reading stopped");
  return e;
}

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFoldASCII(k, name)) return v;
  return "";
}

Result<Response> send(const Request& req) { return perform(req, nullptr); }

Result<Response> send(const Request& req, const HeadHandler& onHead) { return perform(req, &onHead); }

BodyReader bytesReader(std::string data) {
  auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(data), 0);
  return [state](char* buf, size_t cap) -> Result<size_t> {
    auto& [d, off] = *state;
    size_t n = std::min(cap, d.size() - off);
    std::memcpy(buf, d.data() + off, n);
    off += n;
    return n;
  };
}

Result<BodyReader> fileReader(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fs::pathError("open", path, errno);
  auto owned = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  return BodyReader([owned, path](char* buf, size_t cap) -> Result<size_t> {
    for (;;) {
      ssize_t n = ::read(*owned, buf, cap);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return fs::pathError("read", path, errno);
    }
  });
}

// ---- Pipe ------------------------------------------------------------------------------

namespace {
const Error& errClosedPipe() {
  static const Error e("io: read/write on closed pipe");
  return e;
}
}  // namespace

Pipe::Pipe(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}

Error Pipe::write(std::string_view data) {
  std::unique_lock lk(mu_);
  while (!data.empty()) {
    cv_.wait(lk, [&] { return readClosed_ || writeClosed_ || buf_.size() < cap_; });
    if (readClosed_ || writeClosed_) return errClosedPipe();
    size_t n = std::min(cap_ - buf_.size(), data.size());
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
    cv_.notify_all();
  }
  return {};
}

void Pipe::closeWrite(Error err) {
  std::lock_guard lk(mu_);
  if (writeClosed_) return;
  writeClosed_ = true;
  writeErr_ = std::move(err);
  cv_.notify_all();
}

Result<size_t> Pipe::read(char* buf, size_t cap) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return readClosed_ || !buf_.empty() || writeClosed_; });
  if (readClosed_) return errClosedPipe();
  if (!buf_.empty()) {
    size_t n = std::min(cap, buf_.size());
    std::memcpy(buf, buf_.data(), n);
    buf_.erase(0, n);
    cv_.notify_all();
    return n;
  }
  if (writeErr_) return writeErr_;
  return static_cast<size_t>(0);
}

void Pipe::closeRead() {
  std::lock_guard lk(mu_);
  readClosed_ = true;
  cv_.notify_all();
}

// ---- multipart ----------------------------------------------------------------------------

std::string randomBoundary() {
  static const char* hex = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  out.reserve(60);
  for (int i = 0; i < 30; ++i) {
    unsigned b = rd() & 0xff;
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

namespace {
std::string escapeDispositionValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}
}  // namespace

MultipartWriter::MultipartWriter(Out out, std::string boundary) : out_(std::move(out)), boundary_(std::move(boundary)) {}

std::string MultipartWriter::formDataContentType() const {
  // A boundary with characters outside the token set needs quoting.
  bool plain = std::all_of(boundary_.begin(), boundary_.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
  return "multipart/form-data; boundary=" + (plain ? boundary_ : "\"" + boundary_ + "\"");
}

Error MultipartWriter::startPart(const std::string& headers) {
  std::string s = started_ ? "\r\n--" : "--";
  started_ = true;
  s += boundary_;
  s += "\r\n";
  s += headers;
  s += "\r\n";
  return out_(s);
}

Error MultipartWriter::writeField(std::string_view name, std::string_view value) {
  if (Error e = startPart("Content-Disposition: form-data; name=\"" + escapeDispositionValue(name) + "\"\r\n")) return e;
  return out_(value);
}

Error MultipartWriter::createFormFile(std::string_view fieldName, std::string_view fileName) {
  return startPart("Content-Disposition: form-data; name=\"" + escapeDispositionValue(fieldName) + "\"; filename=\"" +
                   escapeDispositionValue(fileName) + "\"\r\nContent-Type: application/octet-stream\r\n");
}

Error MultipartWriter::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  return out_(bytes);
}

Error MultipartWriter::close() {
  std::string s = started_ ? "\r\n--" : "--";
  s += boundary_;
  s += "--\r\n";
  return out_(s);
}

FormStream::FormStream(std::vector<std::pair<std::string, std::string>> fields, std::string fileField,
                       std::string fileName, BodyReader file) {
  std::string boundary = randomBoundary();
  contentType_ = MultipartWriter([](std::string_view) { return Error(); }, boundary).formDataContentType();
  worker_ = std::thread([this, fields = std::move(fields), fileField = std::move(fileField),
                         fileName = std::move(fileName), file = std::move(file), boundary]() mutable {
    MultipartWriter mw([this](std::string_view s) { return pipe_.write(s); }, boundary);
    Error err;
    for (const auto& [k, v] : fields)
      if ((err = mw.writeField(k, v))) break;
    if (!err) err = mw.createFormFile(fileField, fileName);
    if (!err && !file) err = Error("no file reader");
    if (!err) {
      std::unique_ptr<char[]> buf(new char[32 * 1024]);
      for (;;) {
        auto n = file(buf.get(), 32 * 1024);
        if (!n) {
          err = n.error();
          break;
        }
        if (n.value() == 0) break;
        if ((err = mw.write(std::string_view(buf.get(), std::min<size_t>(n.value(), 32 * 1024))))) break;
      }
    }
    if (!err) err = mw.close();
    // Release the caller's reader (and any file it holds) before the pipe reports the end.
    file = nullptr;
    pipe_.closeWrite(err);
  });
}

FormStream::~FormStream() {
  pipe_.closeRead();
  if (worker_.joinable()) worker_.join();
}

BodyReader FormStream::body() {
  return [this](char* buf, size_t cap) { return pipe_.read(buf, cap); };
}

}  // namespace zelmor::http
