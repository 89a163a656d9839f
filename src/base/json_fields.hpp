#pragma once
// The record description, without nlohmann-json: what a header needs to declare a record and
// the codec of a field type. A record is a plain struct that describes its fields once:
//
//   struct serviceLink {
//     std::string ServiceID, Slug;
//     static constexpr auto fields() {
//       using S = serviceLink;
//       return std::tuple{json::field("service_id", &S::ServiceID),
//                         json::field("slug", &S::Slug, json::kOmitEmpty, "The service slug")};
//     }
//   };
//
// That one description drives decoding (keys matched without regard to letter case,
// unknown keys ignored or refused), encoding (declared order, omitted-when-empty fields,
// null for never-filled lists) and the JSON Schema of agent tool records; the code that does
// so is in base/json.hpp, which only the sources that parse or write JSON include. Here
// json::Value is declared but not defined: a header may name it in a declaration, and the
// source that builds or reads one includes base/json.hpp.
#include <nlohmann/json_fwd.hpp>
#include <tuple>

namespace zelmor::json {

using Value = nlohmann::ordered_json;

// ---- record description -------------------------------------------------------------

enum FieldFlags : unsigned { kNone = 0, kOmitEmpty = 1, kInlined = 2 };

template <class S, class M>
struct Field {
  const char* key;
  M S::*member;
  unsigned flags;
  const char* description;
};

template <class S, class M>
constexpr Field<S, M> field(const char* key, M S::*member, unsigned flags = kNone, const char* description = "") {
  return Field<S, M>{key, member, flags, description};
}
template <class S, class M>
constexpr Field<S, M> field(const char* key, M S::*member, const char* description) {
  return Field<S, M>{key, member, kNone, description};
}
// The member's own fields are written and read as if they were the outer record's.
template <class S, class M>
constexpr Field<S, M> embed(M S::*member) {
  return Field<S, M>{"", member, kInlined, ""};
}

template <class T>
concept Record = requires {
  T::fields();
};

struct DecodeOptions {
  bool strict = false;     // a key the record lacks is an error: json: unknown field "x"
  bool exactKeys = false;  // keys must match exactly (tool arguments)
};

// A type description: the plain name used in type errors ("string", "int64", ...).
template <class T>
struct Codec;

}  // namespace zelmor::json
