#include "base/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "base/http_curl.hpp"
#include "base/url.hpp"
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

struct Transfer {
  CURL* h = nullptr;
  size_t maxBody = 0;
  std::string prefix;
  const HeadHandler* onHead = nullptr;
  bool redirectsByHand = false;  // a redirect ends the exchange with redirectTo set
  std::string redirectTo;        // the absolute URL a redirect reply points to
  Response resp;
  bool headEnded = false;  // the final reply's header block arrived whole
  bool headDone = false;
  BodySink sink;
  bool stopped = false;
  Error callbackErr;  // from the head handler or the sink
  const BodyReader* reader = nullptr;
  Error readerErr;
  // Request::replyBy: when the reader gave its last byte, and whether the wait for the reply
  // that follows ran out.
  std::optional<std::chrono::steady_clock::time_point> replyBy;
  std::chrono::milliseconds replyFloor{0};
  std::optional<std::chrono::steady_clock::time_point> bodyEnded;
  bool replyBegun = false;
  bool replyTimedOut = false;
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
    if (redirectsByHand && url::isRedirectStatus(resp.status)) {
      // libcurl tells where a redirect leads only once the transfer ended, and its body may
      // be long: the target is read from the header here, as libcurl would read it.
      std::string location = resp.header("Location");
      if (!location.empty()) {
        auto to = url::resolve(resp.url, location);
        if (!to) {
          callbackErr = Error(prefix + ": the redirect's Location " + url::quote(location) + " is not a URL");
          return false;
        }
        redirectTo = std::move(to).value();
        return true;  // not the final reply: the head handler never sees it
      }
    }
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
  t->replyBegun = true;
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
  if (!t->redirectTo.empty()) {
    // A redirect's own body is of no use: stop reading it.
    t->stopped = true;
    return 0;
  }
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
  if (r.value() == 0 && !t->bodyEnded) t->bodyEnded = std::chrono::steady_clock::now();
  return std::min(r.value(), size * n);
}

// libcurl calls this about once a second even while nothing moves: the one place where a
// reply that is slow to come, or to end, can be given up on without limiting the body's own
// sending. The whole reply is held to the limit, not its first byte: a peer that answers at
// once and then drips its body must not hold the caller past its time.
int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  if (!t->replyBy || !t->bodyEnded) return 0;
  const auto by = std::max(*t->replyBy, *t->bodyEnded + t->replyFloor);
  if (std::chrono::steady_clock::now() < by) return 0;
  t->replyTimedOut = true;
  return 1;
}

// A GET or HEAD without a body: the one kind of request that may be sent again, ride a kept
// connection and follow a redirect anywhere.
bool isPlainRead(const Request& req) {
  return std::holds_alternative<NoBody>(req.body) &&
         (req.method.empty() || req.method == "GET" || req.method == "HEAD");
}

// The libcurl failures of the exchange itself, which a later attempt may not meet.
bool isTransportFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return true;
    default:
      return false;
  }
}

// One exchange. With `redirectsByHand` libcurl follows no redirect: a redirect reply ends
// the exchange with its target in `redirectTo` and its body left unread.
struct Hop {
  Response resp;
  std::string redirectTo;
};

// Before anything is sent: the URL must parse with an HTTP scheme, and no header may hold a
// control character. Gives the URL's scheme.
Result<std::string> checkRequest(const Request& req, const std::string& prefix) {
  auto parts = url::parse(req.url, url::Schemes::kKnown);
  if (!parts) return Error("parse " + url::quote(url::redact(req.url)) + ": " + parts.error().message());
  const std::string& scheme = parts->scheme;
  if (scheme != "http" && scheme != "https") return Error(prefix + ": unsupported protocol scheme \"" + scheme + "\"");

  // A line break in a header value would end the header early and start another.
  for (const auto& [k, v] : req.headers) {
    auto control = [](std::string_view s) {
      return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    };
    if (control(k) || control(v)) return Error(prefix + ": header " + url::quote(k) + " holds a control character");
  }
  return scheme;
}

// Everything of `t.h` but the method and the body: URL, protocols, redirects, time-out, proxy,
// connection sharing, trust, user agent, header lines and the callbacks that fill `t`. The
// header list is returned, to be kept until the transfer ends; `errbuf` must outlive it too.
std::unique_ptr<curl_slist, detail::SlistDeleter> setHandle(Transfer& t, const Request& req, const std::string& scheme,
                                                            const detail::ShareHandle& share, char* errbuf) {
  CURL* h = t.h;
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
  if (req.followRedirects && !t.redirectsByHand) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, req.maxRedirects);
  }
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (!req.urlCredentials) curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE));
  if (req.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  // libcurl keeps its own copies of the option strings.
  const std::string noProxy = noProxyList();
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  const std::string proxy = upperCaseHTTPProxy(scheme);
  if (!proxy.empty()) curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  // Connections shared with the rest of the process, and trust from its one certificate store,
  // so libcurl reads no bundle of its own.
  detail::useSharedState(h, share, &t.certErr);
  // libcurl sends a request again, on a new connection, when the kept connection it went out
  // on closes before the first byte of an answer: it cannot tell a connection the peer had
  // closed while idle from one it closed after taking the request. That is harmless for a
  // read, but a POST, PUT, PATCH or DELETE would run twice. Those go out on a connection of
  // their own, where a lost answer is an error, and that connection is closed afterwards
  // rather than kept (a kept one per write would pile up idle on both ends); the reads keep
  // sharing theirs.
  if (!isPlainRead(req)) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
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
  std::unique_ptr<curl_slist, detail::SlistDeleter> headers(raw);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  return headers;
}

// The method, and how the body goes out: none, bytes held in `req` (which must outlive the
// transfer), or read as it is sent.
Error setMethodAndBody(Transfer& t, const Request& req) {
  CURL* h = t.h;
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
      if (!*t.reader) return Error(t.prefix + ": request body reader is empty");
      curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
      if (req.replyBy) {
        t.replyBy = req.replyBy;
        t.replyFloor = req.replyFloor;
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      }
    }
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  return Error();
}

// Runs the exchange set up on `t.h`. A failure becomes the error of what caused it: the head
// handler or sink, the body reader, the certificate store, else libcurl's own text (its
// exchange failures marked TransportFailure). A reply cut short after its head may still be
// kept, with the error in its bodyErr.
Result<Hop> runTransfer(Transfer& t, const Request& req, const char* errbuf) {
  CURLcode rc = curl_easy_perform(t.h);
  auto done = [&t] { return Hop{std::move(t.resp), std::move(t.redirectTo)}; };
  if (rc != CURLE_OK) {
    if (t.stopped && rc == CURLE_WRITE_ERROR) return done();
    if (t.callbackErr) return t.callbackErr;
    if (t.replyTimedOut) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *t.bodyEnded);
      return Error(t.prefix + (t.replyBegun ? ": reply not complete within " : ": no reply within ") +
                       std::to_string(waited.count()) + " milliseconds of sending the request",
                   std::make_shared<const TransportFailure>());
    }
    if (t.readerErr) return t.readerErr.wrapf(t.prefix + ": " + t.readerErr.message());
    if (!t.certErr.empty()) return Error(t.prefix + ": " + t.certErr);
    // libcurl holds a reply's header line in a buffer of bounded size and reports a line that
    // would outgrow it as running out of memory; before the final reply's body that is what it
    // means.
    if (rc == CURLE_OUT_OF_MEMORY && !t.headDone) return Error(t.prefix + ": reply header too large");
    // A header block longer in all than libcurl takes is refused under a receiving error, told
    // apart only by its text; it is the same refusal of the reply, which asking again would
    // meet again.
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_RECV_ERROR && !t.headDone && detail.starts_with("Too large response headers"))
      return Error(t.prefix + ": reply header too large");
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    Error err = isTransportFailure(rc) ? Error(t.prefix + ": " + detail, std::make_shared<const TransportFailure>())
                                       : Error(t.prefix + ": " + detail);
    if (req.keepCutReply && !t.onHead && t.headEnded && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR)) {
      t.finishHead();
      if (t.resp.status >= 200 && t.redirectTo.empty()) {
        t.resp.bodyErr = std::move(err);
        return done();
      }
    }
    return err;
  }
  // libcurl ends a reply without a promised length where the connection closes, even inside
  // its header block: a status line alone is no reply.
  if (!t.headEnded)
    return Error(t.prefix + ": connection closed before the reply's header ended",
                 std::make_shared<const TransportFailure>());
  if (!t.finishHead()) return t.callbackErr;
  return done();
}

Result<Hop> performHop(const Request& req, const HeadHandler* onHead, const std::string& prefix, bool redirectsByHand) {
  // Declared before the easy handle, so the handle lets go of the share before it may end.
  std::shared_ptr<detail::ShareHandle> share = detail::currentShare();
  auto scheme = checkRequest(req, prefix);
  if (!scheme) return scheme.error();

  std::unique_ptr<CURL, detail::EasyDeleter> easy(curl_easy_init());
  if (!easy) return Error(prefix + ": cannot start a transfer");
  Transfer t;
  t.h = easy.get();
  t.onHead = onHead;
  t.maxBody = req.maxBody;
  t.prefix = prefix;
  t.redirectsByHand = redirectsByHand;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = 0;
  const auto headers = setHandle(t, req, *scheme, *share, errbuf);
  if (Error e = setMethodAndBody(t, req)) return e;
  return runTransfer(t, req, errbuf);
}

// The request a redirect reply asks for, sent by hand. 301 and 302 turn a POST, 303 any
// method but HEAD, into a GET without a body; 307 and 308 repeat the method and the body,
// which a streamed body cannot be.
Result<Request> redirected(const Request& from, int status, const std::string& to, const std::string& prefix) {
  Request next;
  next.method = from.method;
  next.url = to;
  next.headers = from.headers;
  next.timeout = from.timeout;
  next.replyBy = from.replyBy;
  next.replyFloor = from.replyFloor;
  next.followRedirects = from.followRedirects;
  next.maxRedirects = from.maxRedirects;
  next.urlCredentials = from.urlCredentials;
  next.keepCutReply = from.keepCutReply;
  next.maxBody = from.maxBody;
  const bool toGet =
      ((status == 301 || status == 302) && from.method == "POST") || (status == 303 && from.method != "HEAD");
  if (toGet) {
    next.method = "GET";
    // The body's type goes with the body.
    std::erase_if(next.headers, [](const Header& hd) { return equalFoldASCII(hd.first, "Content-Type"); });
    return next;
  }
  if (std::holds_alternative<BodyReader>(from.body))
    return Error(prefix + ": redirected to " + url::quote(url::redact(to)) +
                 ", where a streamed body cannot be sent again");
  next.body = from.body;
  return next;
}

Result<Response> perform(const Request& req, const HeadHandler* onHead) {
  const std::string prefix = transportErrorPrefix(req.method, req.url);
  // A plain read leaves the redirects to libcurl. Anything else follows them here, one
  // exchange at a time, so that each target is looked at before anything is sent there.
  const bool byHand = req.followRedirects && !isPlainRead(req);
  auto hop = performHop(req, onHead, prefix, byHand);
  if (!hop) return hop.error();
  if (hop->redirectTo.empty()) return std::move(hop->resp);

  const std::string origin = url::originOf(req.url);
  // The time-out covers the whole exchange, redirects included.
  const auto started = std::chrono::steady_clock::now();
  Request current;
  const Request* from = &req;
  for (long followed = 0;; ++followed) {
    const std::string to = std::move(hop->redirectTo);
    if (origin.empty() || url::originOf(to) != origin) {
      const std::string shown = url::redact(to);
      return Error(prefix + ": redirected to " + url::quote(shown) + ", another origin; not sent there",
                   std::make_shared<const RedirectRefused>(shown));
    }
    if (req.maxRedirects >= 0 && followed >= req.maxRedirects)
      return Error(prefix + ": Maximum (" + std::to_string(req.maxRedirects) + ") redirects followed");
    auto next = redirected(*from, hop->resp.status, to, prefix);
    if (!next) return next.error();
    if (req.timeout.count() > 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      if (spent >= req.timeout)
        return Error(prefix + ": Operation timed out after " + std::to_string(spent.count()) + " milliseconds",
                     std::make_shared<const TransportFailure>());
      next->timeout = req.timeout - spent;
    }
    current = std::move(*next);
    from = &current;
    hop = performHop(current, onHead, prefix, true);
    if (!hop) return hop.error();
    if (hop->redirectTo.empty()) return std::move(hop->resp);
  }
}

}  // namespace

std::string transportErrorPrefix(std::string_view method, std::string_view target) {
  return methodTitle(method.empty() ? "GET" : method) + " " + url::quote(url::redact(target));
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

Result<BodyReader> fileReader(const std::string& path) {
  fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fs::pathError("open", path, errno);
  auto owned = std::make_shared<fs::Fd>(std::move(fd));
  return BodyReader([owned, path](char* buf, size_t cap) -> Result<size_t> {
    for (;;) {
      ssize_t n = ::read(owned->get(), buf, cap);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return fs::pathError("read", path, errno);
    }
  });
}

}  // namespace zelmor::http
