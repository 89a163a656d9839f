/*
 * Checks that a validator compiled from a record type's JSON schema accepts conforming parsed
 * values and otherwise returns one message naming every failing place. Each case is parsed with
 * json::parse and passed to validate, and an empty message means the value passed. Each failure is
 * placed by a path such as /dns/1. Several failures are joined with "; " in one message, and the
 * two missing names come out as env before service rather than in field order.
 */
#include "mcp/schema_check.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "base/json.hpp"

namespace zelmor::mcp {
namespace {

using json::Value;

// Only type lacks kOmitEmpty, so it is required and name is optional. That is why {"name":"x"} at
// index 1 of dns fails while {"type":"A"} passes.
struct DNSRecord {
  std::string type;
  std::string name;
  static constexpr auto fields() {
    using S = DNSRecord;
    return std::tuple{json::field("type", &S::type), json::field("name", &S::name, json::kOmitEmpty)};
  }
};

// Only service and env lack kOmitEmpty, and the empty-object case reports exactly those two as
// missing. The list and optional-record fields admit null, while the map field env does not.
struct Sample {
  std::string service;
  int64_t port = 0;
  bool confirm = false;
  std::optional<std::vector<std::string>> keys;
  std::map<std::string, std::string> env;
  std::vector<DNSRecord> dns;
  std::optional<DNSRecord> primary;
  static constexpr auto fields() {
    using S = Sample;
    return std::tuple{json::field("service", &S::service, "service slug or id"),
                      json::field("port", &S::port, json::kOmitEmpty),
                      json::field("confirm", &S::confirm, json::kOmitEmpty),
                      json::field("keys", &S::keys, json::kOmitEmpty),
                      json::field("env", &S::env),
                      json::field("dns", &S::dns, json::kOmitEmpty),
                      json::field("primary", &S::primary, json::kOmitEmpty)};
  }
};

TEST(SchemaCheck, NamesEveryFailingPlace) {
  auto check = SchemaCheck::compile(json::schema<Sample>());
  // ASSERT stops the test here, since every later validate call dereferences check.
  ASSERT_TRUE(check) << check.error().message();
  struct Case {
    const char* value;
    const char* want;  // "" when valid
  } cases[] = {
      {R"({"service":"web","env":{}})", ""},
      {R"({"service":"web","env":{"A":"1"},"keys":null,"dns":null})", ""},  // lists admit null
      {R"({"service":"web","env":{},"port":8080,"confirm":true,"primary":{"type":"A"}})", ""},
      {R"({"service":"web","env":{},"primary":null})", ""},
      {R"({})", R"(missing required property "env"; missing required property "service")"},
      {R"({"service":"web"})", R"(missing required property "env")"},
      {R"({"service":"web","env":null})", "/env: got null, want object"},  // a map never admits null
      {R"({"service":"web","env":{"A":1}})", "/env/A: got integer, want string"},
      {R"({"service":"web","env":{},"extra":1})", R"(unexpected property "extra")"},
      {R"({"service":"web","env":{},"port":"80"})", "/port: got string, want integer"},
      {R"({"service":"web","env":{},"port":80.5})", "/port: got number, want integer"},
      {R"({"service":"web","env":{},"confirm":"true"})", "/confirm: got string, want boolean"},
      {R"({"service":"web","env":{},"keys":"a"})", "/keys: got string, want null or array"},
      {R"({"service":"web","env":{},"dns":[{"type":"A"},{"name":"x"}]})",
       R"(/dns/1: missing required property "type")"},
      {R"({"service":"web","env":{},"primary":{"type":"A","ttl":1}})", R"(/primary: unexpected property "ttl")"},
      {R"([])", "got array, want object"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.value);
    ASSERT_TRUE(v) << c.value;
    Error err = check->validate(*v);
    EXPECT_EQ(err.message(), c.want) << c.value;
  }
}

TEST(SchemaCheck, EmptyRecordAdmitsOnlyAnEmptyObject) {
  struct NoFields {
    static constexpr auto fields() { return std::tuple<>{}; }
  };
  auto check = SchemaCheck::compile(json::schema<NoFields>());
  ASSERT_TRUE(check);
  // validate returns an empty, falsy Error when the value passes.
  EXPECT_FALSE(check->validate(Value::object()));
  // The property name is quoted as given, with its slash and tilde not turned into a path escape.
  EXPECT_EQ(check->validate(Value{{"a/b~", 1}}).message(), R"(unexpected property "a/b~")");
}

}  // namespace
}  // namespace zelmor::mcp
