#pragma once
// The platform API client: the base URL joined with a request path, the bearer token, JSON
// or a streamed multipart form out, and every reply outside 200-299 turned into one error
// record, apiError. No cache, no retries, no state between requests: a client is never
// modified after it is built, so one client may serve several threads at once. The templates
// that encode a record or decode a reply are defined in api/client_json.hpp, which the api/
// sources include, so that a source that only holds a client does not compile nlohmann-json.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/config.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

// The whole-request time-out of every API request, uploads included.
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::minutes(10);

// A read limited to the time some wait has left is never limited to less than this, so that a
// read made at the deadline still has time to be answered.
inline constexpr std::chrono::milliseconds kMinWaitRead = std::chrono::seconds(5);

// The error of a reply outside 200-299. Found through any wrapping with
// `err.find<api::apiError>()`.
struct apiError : ErrorDetail {
  int status = 0;
  std::string msg;  // the reply's "error" text; empty when there is none
  apiError(int httpStatus, std::string message) : status(httpStatus), msg(std::move(message)) {}
  // "%s (HTTP %d)", or "request failed (HTTP %d)" without a message.
  std::string text() const;
};
Error newAPIError(int status, std::string msg);
// The apiError of a failed reply with this body: "error" taken when the body is a JSON object
// whose "error" (any letter case) is text; otherwise no message.
Error errorFromReply(int status, std::string_view body);

// How an error reply is read.
struct errorBody {
  std::string Error;
  static constexpr auto fields() { return std::tuple{json::field("error", &errorBody::Error)}; }
};

// The "no request body" argument of post/put/patch.
inline constexpr http::NoBody kNoBody{};

// An identifier as one request-path segment, percent-encoded. "", "." and ".." are refused
// before any request is made: they would name another resource.
Result<std::string> pathSegment(std::string_view id);

// "/api/<collection>/<id><suffix>", the id encoded as one path segment.
Result<std::string> objectPath(std::string_view collection, std::string_view id, std::string_view suffix = "");

// "/api/services/<id><suffix>", the id encoded as one path segment.
Result<std::string> servicePath(std::string_view id, std::string_view suffix = "");

class client {
 public:
  // Decodes a successful reply's body into the caller's record; empty: no decoding.
  using OutDecoder = std::function<Error(std::string_view body)>;

  client(std::string baseURL, std::string token, std::chrono::milliseconds timeout = kRequestTimeout)
      : baseURL_(std::move(baseURL)), token_(std::move(token)), timeout_(timeout) {}

  const std::string& baseURL() const { return baseURL_; }
  const std::string& token() const { return token_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  // The same client with another whole-request time-out, for requests that must end sooner.
  client withTimeout(std::chrono::milliseconds limit) const {
    client out = *this;
    out.timeout_ = limit;
    return out;
  }
  // The same client for the requests of something that must answer by `by` (the monotonic
  // clock): each request is limited to the time left when it starts, but never to less than
  // kMinWaitRead nor to more than the client's own time-out. A streamed upload sends its body
  // unhindered; the wait for its reply is what the time left limits.
  client withDeadline(std::chrono::steady_clock::time_point by) const {
    client out = *this;
    out.deadline_ = by;
    return out;
  }

  // One raw request to baseURL + path (the path starts with "/" and may carry a query;
  // nothing is escaped here). Sets "Authorization: Bearer <token>" when there is a token and
  // "Content-Type" when one is given, and no other header. The reply is read whole; its
  // status is not judged. Transport failures come back unchanged.
  Result<http::Response> roundTrip(std::string_view method, std::string_view path, http::Body body = http::NoBody{},
                                   std::string_view contentType = "") const;
  // The same with the reply body streamed to the sink that `onHead` picks once the status is
  // known (file downloads). An error from `onHead` or the sink comes back unchanged.
  Result<http::Response> roundTrip(std::string_view method, std::string_view path, http::Body body,
                                   std::string_view contentType, const http::HeadHandler& onHead) const;

  // One JSON exchange: `body` (or none) sent as compact JSON with "application/json". A reply
  // outside 200-299 is its apiError; any other is decoded into `out` (not at all when null),
  // and one whose body broke off fails only when `out` would have decoded it.
  Error decodeWith(std::string_view method, std::string_view path, const json::Value* body,
                   const OutDecoder& out) const;
  template <class Out>
  Error decode(std::string_view method, std::string_view path, const json::Value* body, Out* out) const;
  Error decode(std::string_view method, std::string_view path, const json::Value* body,
               std::nullptr_t = nullptr) const {
    return decodeWith(method, path, body, {});
  }

  // Shorthands. `body` is a record, a json::Value or api::kNoBody.
  template <class Out>
  Error get(std::string_view path, Out& out) const;
  template <class B>
  Error post(std::string_view path, const B& body) const;
  template <class B, class Out>
  Error post(std::string_view path, const B& body, Out& out) const;
  template <class B>
  Error put(std::string_view path, const B& body) const;
  template <class B, class Out>
  Error put(std::string_view path, const B& body, Out& out) const;
  template <class B>
  Error patch(std::string_view path, const B& body) const;
  template <class B, class Out>
  Error patch(std::string_view path, const B& body, Out& out) const;
  // DELETE; the reply is not decoded (a failing status is still an apiError).
  Error del(std::string_view path) const { return decodeWith("DELETE", path, nullptr, {}); }
  template <class Out>
  Error deleteJSON(std::string_view path, Out& out) const;

  // GET path; the bytes of a 2xx reply, an apiError otherwise.
  Result<std::string> getRaw(std::string_view path) const;
  // A GET whose reply the command line may print as it came (`--json`): with `raw`, the bytes
  // of a 2xx reply are stored there and `out` is left alone; without, as get().
  template <class Out>
  Error fetch(std::string_view path, Out& out, std::string* raw) const;

  // A multipart/form-data POST streamed through one reader: the text fields (in the map's
  // order), then the file part `fileField` named `fileName` with every byte of `reader`. A
  // reader failure ends the request with a transport error carrying the reader's error.
  Error uploadFormWith(std::string_view path, const std::map<std::string, std::string>& fields,
                       std::string_view fileField, std::string_view fileName, http::BodyReader reader,
                       const OutDecoder& out) const;
  template <class Out = std::nullptr_t>
  Error uploadForm(std::string_view path, const std::map<std::string, std::string>& fields, std::string_view fileField,
                   std::string_view fileName, http::BodyReader reader, Out* out = nullptr) const;
  // The form with the file part only.
  template <class Out = std::nullptr_t>
  Error upload(std::string_view path, std::string_view fileField, std::string_view fileName, http::BodyReader reader,
               Out* out = nullptr) const;

  template <class Out>
  static OutDecoder decoderFor(Out* out);

 private:
  template <class B>
  Error send(std::string_view method, std::string_view path, const B& body, const OutDecoder& out) const;
  http::Request request(std::string_view method, std::string_view path, http::Body body,
                        std::string_view contentType) const;
  // roundTrip for the JSON exchanges: a reply whose body breaks off still counts by its status,
  // with the failure kept in Response::bodyErr for the caller to judge.
  Result<http::Response> exchange(std::string_view method, std::string_view path, http::Body body,
                                  std::string_view contentType) const;

  std::string baseURL_;
  std::string token_;
  std::chrono::milliseconds timeout_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// baseURL from config.baseURLOrDefault(), the token unchanged, the 10-minute time-out.
client newClient(const config& cfg);

}  // namespace zelmor::api
