#pragma once
// The API client's templates: a record or json::Value encoded into a request body, a reply
// decoded into the caller's record. The api/ sources, which spell the requests, include this
// header (and a source that reads a service into a record of its own through
// api::getService<Out>); api/client.hpp declares them.
#include <cstddef>
#include <type_traits>

#include "api/client.hpp"
#include "base/json.hpp"

namespace zelmor::api {

template <class Out>
Error client::decode(std::string_view method, std::string_view path, const json::Value* body, Out* out) const {
  return decodeWith(method, path, body, decoderFor(out));
}

template <class Out>
Error client::get(std::string_view path, Out& out) const {
  return decodeWith("GET", path, nullptr, decoderFor(&out));
}
template <class B>
Error client::post(std::string_view path, const B& body) const {
  return send("POST", path, body, {});
}
template <class B, class Out>
Error client::post(std::string_view path, const B& body, Out& out) const {
  return send("POST", path, body, decoderFor(&out));
}
template <class B>
Error client::put(std::string_view path, const B& body) const {
  return send("PUT", path, body, {});
}
template <class B, class Out>
Error client::put(std::string_view path, const B& body, Out& out) const {
  return send("PUT", path, body, decoderFor(&out));
}
template <class B>
Error client::patch(std::string_view path, const B& body) const {
  return send("PATCH", path, body, {});
}
template <class B, class Out>
Error client::patch(std::string_view path, const B& body, Out& out) const {
  return send("PATCH", path, body, decoderFor(&out));
}
template <class Out>
Error client::deleteJSON(std::string_view path, Out& out) const {
  return decodeWith("DELETE", path, nullptr, decoderFor(&out));
}

template <class Out>
Error client::fetch(std::string_view path, Out& out, std::string* raw) const {
  if (!raw) return get(path, out);
  auto bytes = getRaw(path);
  if (!bytes) return bytes.error();
  *raw = std::move(bytes).value();
  return {};
}

template <class Out>
Error client::uploadForm(std::string_view path, const std::map<std::string, std::string>& fields,
                         std::string_view fileField, std::string_view fileName, http::BodyReader reader,
                         Out* out) const {
  return uploadFormWith(path, fields, fileField, fileName, std::move(reader), decoderFor(out));
}
template <class Out>
Error client::upload(std::string_view path, std::string_view fileField, std::string_view fileName,
                     http::BodyReader reader, Out* out) const {
  return uploadFormWith(path, {}, fileField, fileName, std::move(reader), decoderFor(out));
}

template <class Out>
client::OutDecoder client::decoderFor(Out* out) {
  if constexpr (std::is_same_v<Out, std::nullptr_t>) {
    return {};
  } else {
    if (!out) return {};
    return [out](std::string_view body) { return json::decode(body, *out); };
  }
}

template <class B>
Error client::send(std::string_view method, std::string_view path, const B& body, const OutDecoder& out) const {
  if constexpr (std::is_same_v<B, http::NoBody>) {
    return decodeWith(method, path, nullptr, out);
  } else if constexpr (std::is_same_v<B, json::Value>) {
    return decodeWith(method, path, &body, out);
  } else {
    const json::Value v = json::encode(body);
    return decodeWith(method, path, &v, out);
  }
}

// A POST or PUT whose reply is read into a fresh Out; a path that could not be built fails
// before any request.
template <class Out, class Body>
Result<Out> postFor(const client& c, const Result<std::string>& path, const Body& body) {
  if (!path) return path.error();
  Out out{};
  if (Error err = c.post(*path, body, out)) return err;
  return out;
}

// A GET whose reply is read into a fresh Out.
template <class Out>
Result<Out> getFor(const client& c, const Result<std::string>& path) {
  if (!path) return path.error();
  Out out{};
  if (Error err = c.get(*path, out)) return err;
  return out;
}

}  // namespace zelmor::api
