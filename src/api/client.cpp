#include "api/client.hpp"

#include <algorithm>
#include <variant>

#include "base/http_multipart.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace zelmor::api {

std::string apiError::text() const {
  if (msg.empty()) return text::format("request failed (HTTP %d)", status);
  return text::format("%s (HTTP %d)", msg, status);
}

Error newAPIError(int status, std::string msg) {
  auto detail = std::make_shared<const apiError>(status, std::move(msg));
  std::string message = detail->text();
  return Error(std::move(message), std::move(detail));
}

Error errorFromReply(int status, std::string_view body) {
  errorBody eb;
  if (json::decode(body, eb)) eb.Error.clear();
  return newAPIError(status, std::move(eb.Error));
}

Result<std::string> pathSegment(std::string_view id) {
  if (id.empty()) return Error("an empty identifier cannot be used in a request path");
  if (id == "." || id == "..") return Error(text::format("%q cannot be used as an identifier in a request path", id));
  return text::pathSegmentEscape(id);
}

Result<std::string> objectPath(std::string_view collection, std::string_view id, std::string_view suffix) {
  auto s = pathSegment(id);
  if (!s) return s.error();
  std::string p = "/api/";
  p += collection;
  p += '/';
  p += *s;
  p += suffix;
  return p;
}

Result<std::string> servicePath(std::string_view id, std::string_view suffix) {
  return objectPath("services", id, suffix);
}

http::Request client::request(std::string_view method, std::string_view path, http::Body body,
                              std::string_view contentType) const {
  http::Request req;
  req.method = std::string(method);
  req.url = baseURL_ + std::string(path);
  if (!token_.empty()) req.headers.emplace_back("Authorization", "Bearer " + token_);
  if (!contentType.empty()) req.headers.emplace_back("Content-Type", std::string(contentType));
  req.body = std::move(body);
  req.timeout = timeout_;
  if (deadline_) {
    if (std::holds_alternative<http::BodyReader>(req.body)) {
      // The transfer reads the monotonic clock itself: the time left now, from now on it.
      req.replyBy = std::chrono::steady_clock::now() + deadline_->left();
      req.replyFloor = kLeastRead;
    } else {
      req.timeout = requestLimit();
    }
  }
  return req;
}

namespace {

// A request the platform sent off to another origin was kept back: say so in its own words.
Result<http::Response> sent(Result<http::Response> reply) {
  if (reply) return reply;
  if (auto* refused = reply.error().find<http::RedirectRefused>())
    return reply.error().wrapf("the platform redirected the request to " + refused->target + "; not sent there");
  return reply;
}

}  // namespace

Result<http::Response> client::roundTrip(std::string_view method, std::string_view path, http::Body body,
                                         std::string_view contentType) const {
  return sent(http::send(request(method, path, std::move(body), contentType)));
}

Result<http::Response> client::exchange(std::string_view method, std::string_view path, http::Body body,
                                        std::string_view contentType) const {
  http::Request req = request(method, path, std::move(body), contentType);
  req.keepCutReply = true;
  return sent(http::send(req));
}

Result<http::Response> client::roundTrip(std::string_view method, std::string_view path, http::Body body,
                                         std::string_view contentType, const http::HeadHandler& onHead) const {
  return sent(http::send(request(method, path, std::move(body), contentType), onHead));
}

namespace {

// Reads and judges one reply: outside 200-299 an apiError (`out` untouched); otherwise the
// body decoded into `out` when there is one and the body is not empty. A body that broke off
// (Response::bodyErr) still yields the apiError of its status, and a 2xx reply whose body is
// not read succeeds; only a cut-off body that `out` would decode fails, with that failure.
Error readResponseWith(const http::Response& reply, const client::OutDecoder& out) {
  if (reply.status < 200 || reply.status > 299) return errorFromReply(reply.status, reply.body);
  if (!out) return {};
  // Part of a record is never taken for the whole of it.
  if (reply.bodyErr) return reply.bodyErr;
  if (reply.body.empty()) return {};
  return out(reply.body);
}

}  // namespace

Error client::decodeWith(std::string_view method, std::string_view path, const json::Value* body,
                         const OutDecoder& out) const {
  http::Body payload = http::NoBody{};
  std::string contentType;
  if (body) {
    auto text = json::write(*body);
    if (!text) return text.error();
    payload = std::move(text).value();
    contentType = "application/json";
  }
  auto reply = exchange(method, path, std::move(payload), contentType);
  if (!reply) return reply.error();
  return readResponseWith(*reply, out);
}

Result<std::string> client::getRaw(std::string_view path) const {
  auto reply = exchange("GET", path, http::NoBody{}, "");
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status > 299) return errorFromReply(reply->status, reply->body);
  // The bytes are the result here: a cut-off reply is never handed on as if whole.
  if (reply->bodyErr) return reply->bodyErr;
  return std::move(reply->body);
}

Error client::uploadFormWith(std::string_view path, const std::map<std::string, std::string>& fields,
                             std::string_view fileField, std::string_view fileName, http::BodyReader reader,
                             const OutDecoder& out) const {
  std::vector<std::pair<std::string, std::string>> ordered(fields.begin(), fields.end());
  http::FormStream form(std::move(ordered), std::string(fileField), std::string(fileName), std::move(reader));
  auto reply = exchange("POST", path, form.body(), form.contentType());
  if (!reply) return reply.error();
  return readResponseWith(*reply, out);
}

client newClient(const config& cfg) { return client(cfg.baseURLOrDefault(), cfg.Token); }

}  // namespace zelmor::api
