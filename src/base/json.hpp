#pragma once
// JSON for zelmor: nlohmann-json parses; the writer and the record binding are ours. This is the
// heavy half, for the sources that parse, write, encode or decode: it brings in nlohmann-json.
// What a header needs to declare a record (the field list, its flags, json::Value by name) is in
// base/json_fields.hpp, which does not.
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::json {

// ---- writer -------------------------------------------------------------------------

struct WriteOptions {
  int indent = -1;        // < 0: compact; otherwise spaces per level
  bool sortKeys = false;  // sort every object's keys by bytes (generic re-encoding)
};
// Escapes "<", ">", "&", U+2028 and U+2029, writes each invalid UTF-8 byte as \ufffd and
// numbers in shortest round-trip form. Fails only on NaN or infinity.
Result<std::string> write(const Value& v, WriteOptions opts = {});
// Compact form; for values known to hold no NaN/infinity.
std::string dump(const Value& v);
// Two-space indented form.
std::string dumpIndent(const Value& v);

// ---- reader -------------------------------------------------------------------------

// How deep arrays and objects may nest in a document that any reader takes, these and the ones
// that read parse events of their own: a deeper one is refused before it can exhaust the stack.
inline constexpr int kMaxDepth = 10000;

// Parses exactly one JSON document (surrounding white space allowed): anything else after the
// value, a NUL byte included, is an error. Rejects a leading byte-order mark, replaces invalid
// UTF-8 inside strings by U+FFFD, limits nesting depth. Empty input gives "unexpected end of
// JSON input". A key repeated in an object keeps the place of its first appearance and the
// value of its last. Every reader here takes time linear in the input.
Result<Value> parse(std::string_view text);
// Parses the first JSON value of `text` and ignores what follows it (a NUL byte inside the
// value is an error). Empty input (or white
// space only) gives errEOF() ("EOF"); a value cut short gives "unexpected EOF", which wraps
// errEOF().
Result<Value> parseFirst(std::string_view text);
// How parseGeneric keeps numbers: every one as a double (the `--json` re-encoding convention),
// or every one as the text it was written with, so that a user's file written back holds the
// numbers it held, digit for digit. A number kept as text is a binary value of subtype
// kNumberTextSubtype: the writer prints its bytes as they are, and numberText reads them.
enum class Numbers { kDoubles, kAsWritten };
inline constexpr std::uint64_t kNumberTextSubtype = 0x4e;
// The literal of a number kept as text, or nullptr for any other value.
const std::vector<std::uint8_t>* numberText(const Value& v);
// Parses with object keys sorted and numbers as `numbers` says.
Result<Value> parseGeneric(std::string_view text, Numbers numbers = Numbers::kDoubles);
// Whether arrays and objects nest more than `levels` deep somewhere in the text (brackets
// inside strings do not count); linear, and sound on text that is not JSON.
bool nestedDeeperThan(std::string_view text, int levels);

namespace detail {
std::string jsonKind(const Value& v);  // "string", "number", "bool", "array", "object", "null"
Error typeError(const Value& v, std::string_view where, std::string_view type);
bool keyMatches(std::string_view want, std::string_view got, bool exact);
Error unknownField(std::string_view key);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace detail

// ---- codecs for field types ---------------------------------------------------------

template <>
struct Codec<std::string> {
  static Value encode(const std::string& s) { return Value(s); }
  static Error decode(const Value& v, std::string& out, const DecodeOptions&, std::string_view where) {
    if (v.is_null()) return {};
    if (!v.is_string()) return detail::typeError(v, where, "string");
    out = v.get_ref<const std::string&>();
    return {};
  }
  static bool empty(const std::string& s) { return s.empty(); }
  static Value schema() { return Value{{"type", "string"}}; }
};

template <>
struct Codec<bool> {
  static Value encode(bool b) { return Value(b); }
  static Error decode(const Value& v, bool& out, const DecodeOptions&, std::string_view where) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return detail::typeError(v, where, "bool");
    out = v.get<bool>();
    return {};
  }
  static bool empty(bool b) { return !b; }
  static Value schema() { return Value{{"type", "boolean"}}; }
};

namespace detail {
// Integer fields take only numbers written as integers ("8080", never "8080.0" or "1e3").
Error decodeInt(const Value& v, int64_t& out, int64_t lo, uint64_t hi, std::string_view where, std::string_view type);
}  // namespace detail

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Codec<I> {
  static Value encode(I i) { return Value(i); }
  static Error decode(const Value& v, I& out, const DecodeOptions&, std::string_view where) {
    if (v.is_null()) return {};
    int64_t x = 0;
    constexpr const char* name = sizeof(I) == 8 ? "int64" : (sizeof(I) == 4 ? "int32" : "int");
    if (auto e = detail::decodeInt(v, x, static_cast<int64_t>(std::numeric_limits<I>::min()),
                                   static_cast<uint64_t>(std::numeric_limits<I>::max()), where, name))
      return e;
    out = static_cast<I>(x);
    return {};
  }
  static bool empty(I i) { return i == 0; }
  static Value schema() { return Value{{"type", "integer"}}; }
};

template <>
struct Codec<double> {
  static Value encode(double d) { return Value(d); }
  static Error decode(const Value& v, double& out, const DecodeOptions&, std::string_view where) {
    if (v.is_null()) return {};
    if (!v.is_number()) return detail::typeError(v, where, "float64");
    out = v.get<double>();
    return {};
  }
  static bool empty(double d) { return d == 0; }
  static Value schema() { return Value{{"type", "number"}}; }
};

// Any JSON value, passed through as it came.
template <>
struct Codec<Value> {
  static Value encode(const Value& v) { return v; }
  static Error decode(const Value& v, Value& out, const DecodeOptions&, std::string_view) {
    out = v;
    return {};
  }
  static bool empty(const Value& v) { return v.is_null(); }
  static Value schema() { return Value::object(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Value encode(const std::vector<T>& xs) {
    Value a = Value::array();
    for (const auto& x : xs) a.push_back(Codec<T>::encode(x));
    return a;
  }
  static Error decode(const Value& v, std::vector<T>& out, const DecodeOptions& o, std::string_view where) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return detail::typeError(v, where, "array");
    std::vector<T> xs;
    xs.reserve(v.size());
    for (const auto& e : v) {
      T x{};
      if (auto err = Codec<T>::decode(e, x, o, where)) return err;
      xs.push_back(std::move(x));
    }
    out = std::move(xs);
    return {};
  }
  static bool empty(const std::vector<T>& xs) { return xs.empty(); }
  static Value schema() { return Value{{"type", Value::array({"null", "array"})}, {"items", Codec<T>::schema()}}; }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  using M = std::map<std::string, T, C, A>;
  static Value encode(const M& m) {
    Value o = Value::object();
    for (const auto& [k, x] : m) o[k] = Codec<T>::encode(x);
    return o;
  }
  static Error decode(const Value& v, M& out, const DecodeOptions& opts, std::string_view where) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_object()) return detail::typeError(v, where, "object");
    for (auto it = v.begin(); it != v.end(); ++it) {
      T x{};
      auto found = out.find(it.key());
      if (found != out.end()) x = found->second;
      if (auto err = Codec<T>::decode(it.value(), x, opts, where)) return err;
      out[it.key()] = std::move(x);
    }
    return {};
  }
  static bool empty(const M& m) { return m.empty(); }
  static Value schema() { return Value{{"type", "object"}, {"additionalProperties", Codec<T>::schema()}}; }
};

// A value that may be absent: null when never filled (lists and maps keep the
// difference between "never filled" and "empty").
template <class T>
struct Codec<std::optional<T>> {
  static Value encode(const std::optional<T>& o) { return o ? Codec<T>::encode(*o) : Value(nullptr); }
  static Error decode(const Value& v, std::optional<T>& out, const DecodeOptions& opts, std::string_view where) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T x = out ? *out : T{};
    if (auto err = Codec<T>::decode(v, x, opts, where)) return err;
    out = std::move(x);
    return {};
  }
  static bool empty(const std::optional<T>& o) {
    if (!o) return true;
    if constexpr (detail::IsVector<T>::value || detail::IsMap<T>::value)
      return o->empty();
    else
      return false;
  }
  // A pointer-like scalar also admits null; lists already do, and maps never do (so an
  // output holding a never-filled map fails its schema, as the protocol library would).
  static Value schema() {
    Value s = Codec<T>::schema();
    if (!detail::IsVector<T>::value && !detail::IsMap<T>::value && s.contains("type") && s["type"].is_string())
      s["type"] = Value::array({"null", s["type"]});
    return s;
  }
};

// ---- records --------------------------------------------------------------------------

// An empty object with room for n members. Members are pairs with a const key, which a
// growing object copies rather than moves, value and all: building one without room copies
// every member already in it at each growth.
inline Value objectWithRoom(std::size_t n) {
  Value o = Value::object();
  o.get_ref<Value::object_t&>().reserve(n);
  return o;
}

// Adds a member at the end of an object without looking for one of the same key, which the
// caller knows is not there: the object's own insertion looks every earlier key up, so a wide
// object built with it takes time quadratic in its width.
inline void appendMember(Value& object, std::string key, Value value) {
  object.get_ref<Value::object_t&>().emplace_back(std::move(key), std::move(value));
}

namespace detail {
template <class S, class Fn>
void forEachField(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, S::fields());
}

template <class S>
constexpr std::size_t fieldCount() {
  return std::tuple_size_v<decltype(S::fields())>;
}

template <Record S>
void encodeInto(const S& rec, Value& out);
template <Record S>
Error decodeFrom(const Value& obj, S& rec, const DecodeOptions& opts);
template <Record S>
void schemaInto(Value& props, Value& required);
template <Record S>
bool hasKey(std::string_view key, bool exact);
}  // namespace detail

template <Record S>
struct Codec<S> {
  static Value encode(const S& rec) {
    Value o = objectWithRoom(detail::fieldCount<S>());
    detail::encodeInto(rec, o);
    return o;
  }
  static Error decode(const Value& v, S& out, const DecodeOptions& opts, std::string_view where) {
    if (v.is_null()) return {};
    if (!v.is_object()) return detail::typeError(v, where, "object");
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!detail::hasKey<S>(it.key(), opts.exactKeys)) {
        if (opts.strict) return detail::unknownField(it.key());
      }
    }
    return detail::decodeFrom(v, out, opts);
  }
  static bool empty(const S&) { return false; }
  static Value schema() {
    Value props = objectWithRoom(detail::fieldCount<S>());
    Value required = Value::array();
    detail::schemaInto<S>(props, required);
    Value s = objectWithRoom(4);
    s["type"] = "object";
    s["properties"] = std::move(props);
    if (!required.empty()) s["required"] = std::move(required);
    s["additionalProperties"] = false;
    return s;
  }
};

namespace detail {
template <Record S>
void encodeInto(const S& rec, Value& out) {
  forEachField<S>([&](const auto& f) {
    using M = std::remove_cvref_t<decltype(rec.*(f.member))>;
    const M& m = rec.*(f.member);
    if (f.flags & kInlined) {
      if constexpr (Record<M>) encodeInto(m, out);
      return;
    }
    if ((f.flags & kOmitEmpty) && Codec<M>::empty(m)) return;
    if (!out.contains(f.key)) out[f.key] = Codec<M>::encode(m);
  });
}

template <Record S>
bool hasKey(std::string_view key, bool exact) {
  bool found = false;
  forEachField<S>([&](const auto& f) {
    using M = std::remove_cvref_t<decltype(std::declval<S&>().*(f.member))>;
    if (found) return;
    if (f.flags & kInlined) {
      if constexpr (Record<M>) found = hasKey<M>(key, exact);
      return;
    }
    found = keyMatches(f.key, key, exact);
  });
  return found;
}

// Each key of the object goes to the first field that matches it exactly, else to the first
// that matches it without regard to letter case.
template <Record S>
Error decodeFrom(const Value& obj, S& rec, const DecodeOptions& opts) {
  Error err;
  for (auto it = obj.begin(); it != obj.end() && !err; ++it) {
    const std::string& key = it.key();
    bool done = false;
    // exact pass, then case-insensitive pass
    for (int pass = 0; pass < 2 && !done && !err; ++pass) {
      if (pass == 1 && opts.exactKeys) break;
      auto visit = [&](auto& self, auto& r) -> void {
        using R = std::remove_cvref_t<decltype(r)>;
        forEachField<R>([&](const auto& f) {
          if (done || err) return;
          using M = std::remove_cvref_t<decltype(r.*(f.member))>;
          if (f.flags & kInlined) {
            if constexpr (Record<M>) self(self, r.*(f.member));
            return;
          }
          bool match = pass == 0 ? key == f.key : keyMatches(f.key, key, false);
          if (!match) return;
          done = true;
          err = Codec<M>::decode(it.value(), r.*(f.member), opts, f.key);
        });
      };
      visit(visit, rec);
    }
  }
  return err;
}

template <Record S>
void schemaInto(Value& props, Value& required) {
  forEachField<S>([&](const auto& f) {
    using M = std::remove_cvref_t<decltype(std::declval<S&>().*(f.member))>;
    if (f.flags & kInlined) {
      if constexpr (Record<M>) schemaInto<M>(props, required);
      return;
    }
    if (props.contains(f.key)) return;
    Value s = Codec<M>::schema();
    if (f.description && *f.description) s["description"] = f.description;
    props[f.key] = std::move(s);
    if (!(f.flags & kOmitEmpty)) required.push_back(f.key);
  });
}
}  // namespace detail

// ---- entry points ----------------------------------------------------------------------

template <class T>
Value encode(const T& v) {
  return Codec<T>::encode(v);
}

// Decodes an already parsed value into `out`.
template <class T>
Error decodeValue(const Value& v, T& out, DecodeOptions opts = {}) {
  return Codec<T>::decode(v, out, opts, "");
}

// Parses one whole document and decodes it into `out`.
template <class T>
Error decode(std::string_view text, T& out, DecodeOptions opts = {}) {
  auto v = parse(text);
  if (!v) return v.error();
  return decodeValue(*v, out, opts);
}

// Reads the first value of `text` only (the rest is not looked at) and decodes it.
template <class T>
Error decodeFirst(std::string_view text, T& out, DecodeOptions opts = {}) {
  auto v = parseFirst(text);
  if (!v) return v.error();
  return decodeValue(*v, out, opts);
}

// Compact JSON text of a record or value.
template <class T>
std::string marshal(const T& v) {
  return dump(encode(v));
}

// JSON Schema (draft 2020-12) of a record: every field required unless omitted when empty,
// no keys beyond the record's fields.
template <Record T>
Value schema() {
  return Codec<T>::schema();
}

}  // namespace zelmor::json
