#include "base/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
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
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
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

// The proxy for a plain-HTTP request that only upper-case HTTP_PROXY names: libcurl reads
// the lower-case name alone there, because under CGI the upper-case one can come from a
// request's "Proxy:" header. Empty when libcurl's own choice stands.
std::string upperCaseHTTPProxy(std::string_view scheme) {
  if (scheme != "http") return "";
  if (const char* lower = std::getenv("http_proxy"); lower && *lower) return "";
  if (std::getenv("REQUEST_METHOD")) return "";
  const char* upper = std::getenv("HTTP_PROXY");
  return upper ? upper : "";
}

// ---- process-wide state, built on first use ----------------------------------------------

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The trust anchors of every TLS connection, read once: parsing the system bundle costs tens
// of milliseconds, which libcurl would otherwise spend again on each new connection.
struct CertStore {
  X509_STORE* store = nullptr;  // kept for the life of the process
  std::string err;              // why there is none
};

std::string sslError() {
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (e == 0) return "no certificates found";
  const char* reason = ERR_reason_error_string(e);
  return reason ? reason : "unknown error";
}

CertStore buildCertStore() {
  CertStore cs;
  // SSL_CERT_FILE and SSL_CERT_DIR replace libcurl's built-in bundle and directory.
  const char* envFile = std::getenv("SSL_CERT_FILE");
  const char* envDir = std::getenv("SSL_CERT_DIR");
  const bool fileFromEnv = envFile && *envFile, dirFromEnv = envDir && *envDir;
  std::string file = fileFromEnv ? envFile : "", dir = dirFromEnv ? envDir : "";
  if (!fileFromEnv || !dirFromEnv) {
    if (CURL* h = curl_easy_init()) {
      char* v = nullptr;
      if (!fileFromEnv && curl_easy_getinfo(h, CURLINFO_CAINFO, &v) == CURLE_OK && v) file = v;
      v = nullptr;
      if (!dirFromEnv && curl_easy_getinfo(h, CURLINFO_CAPATH, &v) == CURLE_OK && v) dir = v;
      curl_easy_cleanup(h);
    }
  }
  X509_STORE* st = X509_STORE_new();
  if (!st) {
    cs.err = "cannot build the certificate store";
    return cs;
  }
  if (!file.empty() && !X509_STORE_load_file(st, file.c_str())) {
    std::string why = sslError();
    if (fileFromEnv) {
      X509_STORE_free(st);
      cs.err = "cannot load the certificates of SSL_CERT_FILE " + file + ": " + why;
      return cs;
    }
  }
  // A directory (or a colon-separated list of them) is looked up by hash on demand.
  if (!dir.empty() && !X509_STORE_load_path(st, dir.c_str())) {
    std::string why = sslError();
    if (dirFromEnv) {
      X509_STORE_free(st);
      cs.err = "cannot use the certificate directory of SSL_CERT_DIR " + dir + ": " + why;
      return cs;
    }
  }
  // The verification flags libcurl sets on a store of its own.
  X509_STORE_set_flags(st, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  cs.store = st;
  return cs;
}

const CertStore& certStore() {
  static const CertStore cs = buildCertStore();
  return cs;
}

// Connections, TLS sessions and DNS answers shared by every request of the process, each
// kind guarded by its own lock.
class ShareHandle {
 public:
  ShareHandle() : sh_(curl_share_init()) {
    if (!sh_) return;
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  // Runs when no transfer uses the handle any more; closes the connections it kept.
  ~ShareHandle() {
    if (sh_) curl_share_cleanup(sh_);
  }
  ShareHandle(const ShareHandle&) = delete;
  ShareHandle& operator=(const ShareHandle&) = delete;
  CURLSH* get() const { return sh_; }

 private:
  static std::mutex* slot(curl_lock_data d, void* self) {
    auto* s = static_cast<ShareHandle*>(self);
    size_t i = static_cast<size_t>(d);
    return i < kSlots ? &s->mu_[i] : &s->mu_[0];
  }
  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* self) { slot(d, self)->lock(); }
  static void unlock(CURL*, curl_lock_data d, void* self) { slot(d, self)->unlock(); }

  static constexpr size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* sh_;
  std::mutex mu_[kSlots];
};

// The current share; a transfer holds its own reference, so closeIdleConnections() can let
// go of it while transfers still run.
std::mutex& shareMu() {
  static auto* mu = new std::mutex;  // never destroyed: worker threads may outlive exit
  return *mu;
}
std::shared_ptr<ShareHandle>& shareSlot() {
  static auto* slot = new std::shared_ptr<ShareHandle>;
  return *slot;
}
std::shared_ptr<ShareHandle> currentShare() {
  globalInit();
  std::lock_guard lk(shareMu());
  auto& s = shareSlot();
  if (!s) s = std::make_shared<ShareHandle>();
  return s;
}

// Enough idle connections kept for a burst of concurrent tool calls to reuse theirs.
constexpr long kMaxConnections = 64;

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
  size_t maxBody = 0;
  std::string prefix;
  const HeadHandler* onHead = nullptr;
  Response resp;
  bool headEnded = false;  // the final reply's header block arrived whole
  bool headDone = false;
  BodySink sink;
  bool stopped = false;
  Error callbackErr;  // from the head handler or the sink
  const BodyReader* reader = nullptr;
  Error readerErr;
  std::string certErr;  // the certificate store could not be built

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
    curl_off_t announced = -1;
    curl_easy_getinfo(t->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (t->resp.body.size() + len > t->maxBody || (announced > 0 && static_cast<uint64_t>(announced) > t->maxBody)) {
      t->callbackErr = Error(t->prefix + ": reply body larger than " + std::to_string(t->maxBody >> 20) + " MiB");
      return 0;
    }
    try {
      // Room for the whole announced body at once: each doubling holds the old buffer and the
      // new one together, up to three times what has arrived.
      if (t->resp.body.empty() && announced > 0) t->resp.body.reserve(static_cast<size_t>(announced));
      t->resp.body.append(chunk);
    } catch (const std::bad_alloc&) {
      // No exception may cross libcurl: the reply fails, and what it held is given back.
      std::string().swap(t->resp.body);
      try {
        t->callbackErr = Error(t->prefix + ": out of memory reading the reply");
      } catch (const std::bad_alloc&) {
      }
      return 0;
    }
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

CURLcode onSSLContext(CURL*, void* ctx, void* ud) {
  const CertStore& cs = certStore();
  if (!cs.store) {
    static_cast<Transfer*>(ud)->certErr = cs.err;
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ctx), cs.store);
  return CURLE_OK;
}

Result<Response> perform(const Request& req, const HeadHandler* onHead) {
  // Declared before the easy handle, so the handle lets go of the share before it may end.
  std::shared_ptr<ShareHandle> share = currentShare();
  const std::string prefix = transportErrorPrefix(req.method, req.url);

  // A URL that does not parse fails before anything is sent.
  std::string scheme;
  {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Error(prefix + ": out of memory");
    CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, req.url.c_str(), CURLU_PATH_AS_IS);
    if (uc != CURLUE_OK) return Error("parse " + quoteURL(redactURL(req.url)) + ": " + curl_url_strerror(uc));
    char* schemeText = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &schemeText, 0) == CURLUE_OK && schemeText) {
      scheme = schemeText;
      curl_free(schemeText);
      if (scheme != "http" && scheme != "https")
        return Error(prefix + ": unsupported protocol scheme \"" + scheme + "\"");
    }
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Error(prefix + ": cannot start a transfer");
  CURL* h = easy.get();
  Transfer t;
  t.h = h;
  t.onHead = onHead;
  t.maxBody = req.maxBody;
  t.prefix = prefix;

  // A line break in a header value would end the header early and start another.
  for (const auto& [k, v] : req.headers) {
    auto control = [](std::string_view s) {
      return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    };
    if (control(k) || control(v)) return Error(prefix + ": header " + quoteURL(k) + " holds a control character");
  }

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
  const std::string proxy = upperCaseHTTPProxy(scheme);
  if (!proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  if (share->get()) curl_easy_setopt(h, CURLOPT_SHARE, share->get());
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxConnections);
  // Trust comes from the process's one certificate store, handed over as each TLS context is
  // made, so libcurl reads no bundle of its own.
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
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
      // A streamed body cannot be sent twice, so it never goes over a kept connection that
      // the server may have closed meanwhile (libcurl would have to replay it on a new one).
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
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
    if (!t.certErr.empty()) return Error(prefix + ": " + t.certErr);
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

void closeIdleConnections() {
  std::lock_guard lk(shareMu());
  shareSlot().reset();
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

MultipartWriter::MultipartWriter(Out out, std::string boundary)
    : out_(std::move(out)), boundary_(std::move(boundary)) {}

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
  if (Error e = startPart("Content-Disposition: form-data; name=\"" + escapeDispositionValue(name) + "\"\r\n"))
    return e;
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

struct FormStream::State {
  std::string head;  // the text fields and the file part's header lines
  std::string tail;  // the closing boundary
  BodyReader file;
  enum class Stage { head, file, tail } stage = Stage::head;
  size_t off = 0;  // into head or tail
};

FormStream::FormStream(std::vector<std::pair<std::string, std::string>> fields, std::string fileField,
                       std::string fileName, BodyReader file)
    : state_(std::make_shared<State>()) {
  std::string* into = &state_->head;
  MultipartWriter mw(
      [&into](std::string_view s) {
        into->append(s);
        return Error();
      },
      randomBoundary());
  contentType_ = mw.formDataContentType();
  // Writing to a string cannot fail.
  for (const auto& [k, v] : fields) (void)mw.writeField(k, v);
  (void)mw.createFormFile(fileField, fileName);
  into = &state_->tail;
  (void)mw.close();
  state_->file = std::move(file);
}

BodyReader FormStream::body() {
  return [st = state_](char* buf, size_t cap) -> Result<size_t> {
    using Stage = State::Stage;
    auto copyOut = [&](const std::string& from) {
      size_t n = std::min(cap, from.size() - st->off);
      if (n > 0) std::memcpy(buf, from.data() + st->off, n);
      st->off += n;
      return n;
    };
    if (st->stage == Stage::head) {
      if (size_t n = copyOut(st->head)) return n;
      st->stage = Stage::file;
    }
    if (st->stage == Stage::file) {
      if (!st->file) return Error("no file reader");
      auto n = st->file(buf, cap);
      if (!n) return n.error();
      if (n.value() > 0) return std::min(n.value(), cap);
      // Release the caller's reader (and any file it holds) before the body reports its end.
      st->file = nullptr;
      st->stage = Stage::tail;
      st->off = 0;
    }
    return copyOut(st->tail);
  };
}

}  // namespace zelmor::http
