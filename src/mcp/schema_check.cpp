/*
 * Compiles JSON Schemas with valijson and turns its failures into short messages, each a JSON
 * pointer and a problem. compile copies the insertion-ordered schema into a plain nlohmann value,
 * parses it into a valijson Schema, and keeps both that and the original source in a shared,
 * immutable Impl. validate converts the value the same way and runs a fresh validator. It then
 * drops summary errors, rewrites each remaining one through describe, removes exact duplicates and
 * joins them with "; ". For type errors, describe walks the instance and the source schema side by
 * side to name the kind found and the kind wanted.
 */
#include "mcp/schema_check.hpp"

#include <exception>
#include <new>
#include <string>
#include <string_view>
// g++ 12 warns falsely (-Wrestrict) inside valijson's JSON pointer parsing at -O3; the pragma
// covers the library's own code only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <vector>

#include "base/json.hpp"

namespace zelmor::mcp {

namespace {

// The validator's adapter reads nlohmann::json, while our values keep insertion order
// (ordered_json). Key order means nothing to a schema, so a plain copy serves.
nlohmann::json toPlain(const json::Value& v) {
  using T = json::Value::value_t;
  // Null, and any kind not listed below, becomes null in the copy.
  switch (v.type()) {
    case T::object: {
      nlohmann::json o = nlohmann::json::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = toPlain(it.value());
      return o;
    }
    case T::array: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : v) a.push_back(toPlain(e));
      return a;
    }
    case T::string:
      return v.get_ref<const std::string&>();
    case T::boolean:
      return v.get<bool>();
    case T::number_integer:
      // Signed and unsigned integers are copied separately, so an unsigned value beyond int64_t's
      // range keeps its value.
      return v.get<int64_t>();
    case T::number_unsigned:
      return v.get<uint64_t>();
    case T::number_float:
      return v.get<double>();
    default:
      return nullptr;
  }
}

std::string kindOf(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  // Integers are tested before the general number check, so 3 reads "integer" and 2.5 reads
  // "number", matching JSON Schema's type names.
  if (v.is_number_integer() || v.is_number_unsigned()) return "integer";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// The pieces of a validator context ("<root>", "[name]", "[0]") as plain path segments.
std::vector<std::string> segments(const std::vector<std::string>& context) {
  std::vector<std::string> out;
  for (const auto& c : context) {
    // For example {"<root>","[tags]","[0]"} becomes {"tags","0"}; a piece without brackets is kept
    // as it is.
    if (c == "<root>") continue;
    if (c.size() >= 2 && c.front() == '[' && c.back() == ']')
      out.push_back(c.substr(1, c.size() - 2));
    else
      out.push_back(c);
  }
  return out;
}

// RFC 6901 escaping of one pointer segment.
std::string pointerSegment(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Each character is handled on its own, so "a/b~c" becomes "a~1b~0c" with no double escaping.
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// Follows `path` through the instance and, alongside, through the schema. Either pointer
// ends up null when the path cannot be followed.
void follow(const json::Value& instance, const json::Value& schema, const std::vector<std::string>& path,
            const json::Value*& value, const json::Value*& sub) {
  value = &instance;
  sub = &schema;
  // An object step prefers the schema's "properties" entry and otherwise uses an object-valued
  // "additionalProperties". An array step uses an object-valued "items". Any other schema form
  // leaves sub null.
  for (const auto& seg : path) {
    if (!value) {
      sub = nullptr;
      return;
    }
    const json::Value* nextValue = nullptr;
    const json::Value* nextSchema = nullptr;
    if (value->is_object()) {
      auto it = value->find(seg);
      if (it != value->end()) nextValue = &*it;
      if (sub && sub->is_object()) {
        auto props = sub->find("properties");
        if (props != sub->end() && props->is_object() && props->contains(seg))
          nextSchema = &(*props)[seg];
        else if (auto ap = sub->find("additionalProperties"); ap != sub->end() && ap->is_object())
          nextSchema = &*ap;
      }
    } else if (value->is_array()) {
      // Only an all-digit, non-empty segment selects an element: "1a" or "" leave nextValue null,
      // and so does an index past the end.
      size_t idx = 0;
      bool numeric = !seg.empty();
      for (char c : seg) {
        if (c < '0' || c > '9')
          numeric = false;
        else
          idx = idx * 10 + static_cast<size_t>(c - '0');
      }
      if (numeric && idx < value->size()) nextValue = &(*value)[idx];
      if (sub && sub->is_object())
        if (auto items = sub->find("items"); items != sub->end() && items->is_object()) nextSchema = &*items;
    }
    value = nextValue;
    sub = nextSchema;
  }
}

// These must match the start of valijson's own messages; a message that does not match falls
// through to the generic branch of describe.
constexpr std::string_view kMissing = "Missing required property '";
constexpr std::string_view kUnexpected =
    "Object contains a property that could not be validated using 'properties' or 'additionalProperties' "
    "constraints: '";

// The name the validator quoted after its fixed `prefix`, up to the last single quote.
std::string quotedName(std::string_view desc, std::string_view prefix) {
  // With prefix "Missing required property '" and the text "Missing required property 'service'.",
  // the last quote ends the name, giving "service". With no quote after the prefix, the whole text
  // is returned.
  auto b = desc.rfind('\'');
  if (b == std::string_view::npos || b < prefix.size()) return std::string(desc);
  return std::string(desc.substr(prefix.size(), b - prefix.size()));
}

// The name goes through the JSON writer, so quotes or control characters in it are escaped:
// service becomes "service".
std::string jsonQuote(std::string_view s) { return json::dump(json::Value(std::string(s))); }

std::string describe(const valijson::ValidationResults::Error& e, const json::Value& instance,
                     const json::Value& schema) {
  const std::string& d = e.description;
  auto path = segments(e.context);
  std::string where;
  for (const auto& s : path) where += "/" + pointerSegment(s);

  std::string what;
  // rfind from position 0 serves as a starts-with test.
  if (d.rfind(kMissing, 0) == 0) {
    what = "missing required property " + jsonQuote(quotedName(d, kMissing));
  } else if (d.rfind(kUnexpected, 0) == 0) {
    what = "unexpected property " + jsonQuote(quotedName(d, kUnexpected));
  } else if (d.find("'type' constraint") != std::string::npos) {
    const json::Value* value = nullptr;
    const json::Value* sub = nullptr;
    follow(instance, schema, path, value, sub);
    std::string want;
    if (sub && sub->is_object()) {
      auto t = sub->find("type");
      if (t != sub->end() && t->is_string()) {
        want = t->get<std::string>();
      } else if (t != sub->end() && t->is_array()) {
        // A type list is joined, so ["string","null"] gives "want string or null"; non-string
        // entries are skipped.
        for (const auto& x : *t) {
          if (!x.is_string()) continue;
          if (!want.empty()) want += " or ";
          want += x.get<std::string>();
        }
      }
    }
    // When either the value or the schema's type cannot be found along the path, only the generic
    // text is given.
    if (value && !want.empty())
      what = "got " + kindOf(*value) + ", want " + want;
    else
      what = "value type not permitted";
  } else {
    // Other messages are passed on with trailing periods and spaces removed, so the "; " joining
    // stays clean.
    what = d;
    while (!what.empty() && (what.back() == '.' || what.back() == ' ')) what.pop_back();
  }
  return where.empty() ? what : where + ": " + what;
}

// Messages that only say a child failed add nothing to the child's own message.
bool isSummary(const std::string& d) { return d.rfind("Failed to validate", 0) == 0; }

}  // namespace

// The source is kept so that describe can read the schema's "type" along an error's path;
// valijson's compiled form does not offer it.
struct SchemaCheck::Impl {
  json::Value source;
  valijson::Schema schema;
};

Result<SchemaCheck> SchemaCheck::compile(const json::Value& schema) {
  try {
    // The Impl is held as shared and const, so copies of a SchemaCheck share one compiled schema.
    auto impl = std::make_shared<Impl>();
    impl->source = schema;
    // plain stays alive for as long as the adapter reads it during populateSchema.
    nlohmann::json plain = toPlain(schema);
    valijson::SchemaParser parser;
    valijson::adapters::NlohmannJsonAdapter adapter(plain);
    parser.populateSchema(adapter, impl->schema);
    return SchemaCheck(std::move(impl));
  } catch (const std::exception& e) {
    return Error(std::string("compiling schema: ") + e.what());
  } catch (...) {
    return Error("compiling schema: unknown failure");
  }
}

Error SchemaCheck::validate(const json::Value& v) const {
  if (!impl_) return Error("no schema");
  try {
    nlohmann::json plain = toPlain(v);
    valijson::adapters::NlohmannJsonAdapter adapter(plain);
    valijson::Validator validator;
    valijson::ValidationResults results;
    // A validator and results local to this call keep concurrent validations apart.
    if (validator.validate(impl_->schema, adapter, &results)) return {};
    std::string text;
    std::vector<std::string> seen;
    for (const auto& e : results) {
      // A summary that only says a child failed is skipped, so each problem is named once by its
      // own error.
      if (isSummary(e.description)) continue;
      std::string one = describe(e, v, impl_->source);
      bool dup = false;
      // A linear scan is used; each joined message appears only once.
      for (const auto& s : seen) dup = dup || s == one;
      if (dup) continue;
      seen.push_back(one);
      if (!text.empty()) text += "; ";
      text += one;
    }
    // This applies when every error was a summary.
    if (text.empty()) text = "value does not match the schema";
    return Error(text);
  } catch (const std::bad_alloc&) {
    // Not a fault of the value: the session answers the call as out of memory.
    throw;
  } catch (const std::exception& e) {
    return Error(std::string("validating: ") + e.what());
  } catch (...) {
    return Error("validating: unknown failure");
  }
}

}  // namespace zelmor::mcp
