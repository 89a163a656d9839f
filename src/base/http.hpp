#pragma once
// A small HTTP client over libcurl, with no knowledge of the platform.
//
// One easy handle per request, so requests may run on several threads at once; the handles
// share one process-wide cache of connections, TLS sessions and DNS answers, and one
// certificate store read once (from SSL_CERT_FILE / SSL_CERT_DIR when set, else the system's
// bundle), so a sequence of requests to one host goes over one connection. Nothing is set up
// before the first request: commands that send none never load the TLS configuration. The
// client sends only the headers its caller names (plus Host, User-Agent and the body's length or
// chunking): no Accept, no Expect, no Content-Type on a request without a body. Paths go out
// exactly as given (no dot-segment removal), redirects are followed (at most 10, the
// Authorization header never follows to another host), only http and https are spoken, and
// loopback hosts never go through a proxy taken from the environment. Upper-case HTTP_PROXY
// counts like http_proxy, except under a CGI server (REQUEST_METHOD set), where it may have
// come from a request header.
//
// A request is sent once. Only a GET or HEAD without a body may go over a kept connection,
// where the library sends it again on a new one when the kept one turns out closed before any
// answer; every other request opens a connection of its own, so a request the peer took and
// then dropped without an answer fails instead of running twice. Such a request also never
// follows a redirect to another origin (scheme, host and port): that fails with a
// RedirectRefused error and nothing goes there.
//
// Request bodies are either bytes held in memory or a reader pulled chunk by chunk (sent
// chunked, no length in advance). Reply bodies are read whole, or handed chunk by chunk to
// a sink chosen after the status and headers are known (downloads straight to disk).
//
// The transfer is here; the process-wide libcurl state is in http_curl.*, the reading of URLs
// and redirect targets in base/url.hpp, and multipart/form-data bodies in http_multipart.hpp.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace zelmor::http {

// Closes the connections kept for reuse once the requests using them end (and forgets the
// TLS sessions and DNS answers with them); later requests open new ones. For a peer that is
// going away, such as a test server about to stop.
void closeIdleConnections();

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// Fills up to `cap` bytes of `buf` and returns how many; 0 means the end of the body. An
// error aborts the request with a transport error that carries this error's text.
using BodyReader = std::function<Result<size_t>(char* buf, size_t cap)>;

// A reader over a file opened now (closed when the last copy of the reader goes away).
Result<BodyReader> fileReader(const std::string& path);

struct NoBody {};
// No body, bytes with a known length, or a streamed body of unknown length.
using Body = std::variant<NoBody, std::string, BodyReader>;

// The largest reply body read whole (a body handed to a sink is never capped).
inline constexpr size_t kMaxReplyBody = 64 * 1024 * 1024;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent as given, in this order
  Body body;
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0: none
  // A streamed body's reply: once the reader has given its last byte, the whole reply (its
  // head and its body) must have come by this moment, or `replyFloor` after that last byte when
  // that is later, or the exchange fails as timed out. Sending the body is not limited by it.
  // Unset: only `timeout` holds.
  std::optional<std::chrono::steady_clock::time_point> replyBy;
  std::chrono::milliseconds replyFloor{0};
  bool followRedirects = true;
  long maxRedirects = 10;
  // User information in the URL, or in a redirect target libcurl follows, goes out as a Basic
  // Authorization header; off, no Authorization header is made but the caller's own.
  bool urlCredentials = true;
  // A reply whose body breaks off after its status line and headers arrived whole is
  // returned with the bytes that did arrive and the failure in Response::bodyErr, instead
  // of failing the request (only for send() without a head handler).
  bool keepCutReply = false;
  // A reply body read whole that would grow past this fails the request ("reply body larger
  // than 64 MiB") before it is held in memory.
  size_t maxBody = kMaxReplyBody;
};

struct Response {
  int status = 0;
  Headers headers;   // of the final reply, in arrival order
  std::string body;  // empty when the body went to a sink
  std::string url;   // the URL of the final reply (after redirects)
  Error bodyErr;     // Request::keepCutReply: why the body is incomplete; none when whole

  // The first value of the header `name` (letter case ignored), or "".
  std::string header(std::string_view name) const;
};

// Receives the reply body piece by piece. Returning an error stops the transfer; the error
// `errStopBody()` stops it without failing the request (a deliberately capped body).
using BodySink = std::function<Error(std::string_view chunk)>;
const Error& errStopBody();
// Called once with the status and headers (body empty) before the first body byte, or after
// the exchange when the reply has no body; returns the sink for the body or an error that
// aborts the request.
using HeadHandler = std::function<Result<BodySink>(const Response& head)>;

// Sends the request and reads the whole reply body. A transport failure (bad URL,
// connection, TLS, time-out, too many redirects, a failing body reader, a body cut short)
// is an error whose text names the method and URL: Post "https://host/path": detail.
Result<Response> send(const Request& req);
// Sends the request and streams the reply body to the sink that `onHead` picks. An error
// from `onHead` or the sink comes back unchanged (it is the caller's own).
Result<Response> send(const Request& req, const HeadHandler& onHead);

// Carried by the error of an exchange that broke down on the way (no connection, a TLS
// handshake that failed, a time-out, an answer lost or cut short), as against a request
// refused before it went out or a reply that came whole. Found through wrappers with find().
struct TransportFailure : ErrorDetail {};

// Carried by the error of a request that a redirect would have taken to another origin, which
// only a GET or HEAD without a body follows. `target` is the redirect's URL, any password in
// it replaced by "xxxxx".
struct RedirectRefused : ErrorDetail {
  std::string target;
  explicit RedirectRefused(std::string to) : target(std::move(to)) {}
};

// The error text a request failure gets: `Get "url": detail`, with any password in the URL
// replaced by "xxxxx".
std::string transportErrorPrefix(std::string_view method, std::string_view url);

}  // namespace zelmor::http
