#include "base/json.hpp"

#include <gtest/gtest.h>

namespace zelmor::json {
namespace {

struct Inner {
  std::string type, name;
  static constexpr auto fields() {
    using S = Inner;
    return std::tuple{field("type", &S::type), field("name", &S::name, kOmitEmpty)};
  }
};

struct Rec {
  std::string id;
  int64_t port = 0;
  bool priv = false;
  double ratio = 0;
  std::map<std::string, std::string> env;
  std::optional<std::vector<std::string>> tags;
  std::vector<Inner> dns;
  std::string note;
  static constexpr auto fields() {
    using S = Rec;
    return std::tuple{field("id", &S::id, "The id"),
                      field("port", &S::port),
                      field("private", &S::priv),
                      field("ratio", &S::ratio, kOmitEmpty),
                      field("env", &S::env, kOmitEmpty),
                      field("tags", &S::tags),
                      field("dns", &S::dns),
                      field("note", &S::note, kOmitEmpty)};
  }
};

struct Outer {
  Rec base;
  std::string extra;
  static constexpr auto fields() {
    using S = Outer;
    return std::tuple{embed(&S::base), field("extra", &S::extra)};
  }
};

TEST(JsonWrite, EscapesAndNumbers) {
  struct Case {
    Value in;
    std::string want;
  };
  std::vector<Case> cases = {
      {Value("a<b>&c"), R"("a\u003cb\u003e\u0026c")"},
      {Value(""), R"("")"},
      {Value("\x7f plain run, then<"), "\"\x7f plain run, then\\u003c\""},
      {Value("line\nquote\"back\\tab\t"), R"("line\nquote\"back\\tab\t")"},
      {Value(std::string("\x01\x1f\b\f", 4)), R"("\u0001\u001f\b\f")"},
      {Value("\xE2\x80\xA8|\xE2\x80\xA9"), R"("\u2028|\u2029")"},
      {Value("ok\xFF\xC3(\xE2\x82"), R"("ok\ufffd\ufffd(\ufffd\ufffd")"},
      {Value("héllo ✓ \xF0\x9F\x98\x80"), "\"héllo ✓ \xF0\x9F\x98\x80\""},
      {Value(10.0), "10"},
      {Value(1e-7), "1e-7"},
      {Value(1e-6), "0.000001"},
      {Value(1e20), "100000000000000000000"},
      {Value(1e21), "1e+21"},
      {Value(0.1), "0.1"},
      {Value(-2.5), "-2.5"},
      {Value(123456789), "123456789"},
      {Value(-42), "-42"},
      {Value::array(), "[]"},
      {Value::object(), "{}"},
      {Value(nullptr), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.in), c.want) << c.want;
}

TEST(JsonWrite, NaNIsAnError) {
  auto r = write(Value(std::nan("")));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("unsupported value"), std::string::npos);
}

TEST(JsonWrite, IndentAndSortedKeys) {
  Value v = Value::object();
  v["b"] = 1;
  v["a"] = Value::array({1, Value::object()});
  EXPECT_EQ(dumpIndent(v), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    {}\n  ]\n}");
  auto sorted = write(v, {.indent = -1, .sortKeys = true});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(*sorted, R"({"a":[1,{}],"b":1})");
}

TEST(JsonRecord, EncodeDeclaredOrderOmitEmptyAndNullLists) {
  Rec r;
  r.id = "s1";
  EXPECT_EQ(marshal(r), R"({"id":"s1","port":0,"private":false,"tags":null,"dns":[]})");
  r.tags = std::vector<std::string>{};
  r.env = {{"Z", "1"}, {"A", "<x>"}};
  r.dns = {{"CNAME", ""}};
  r.ratio = 0.5;
  EXPECT_EQ(marshal(r),
            R"({"id":"s1","port":0,"private":false,"ratio":0.5,"env":{"A":"\u003cx\u003e","Z":"1"},"tags":[],)"
            R"("dns":[{"type":"CNAME"}]})");
}

TEST(JsonRecord, DecodeCaseInsensitiveIgnoresUnknownKeys) {
  Rec r;
  auto err = decode(R"({"ID":"x","Port":8080,"PRIVATE":true,"unknown":{"a":1},"tags":["a"],"dns":[{"Type":"A"}]})", r);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(r.id, "x");
  EXPECT_EQ(r.port, 8080);
  EXPECT_TRUE(r.priv);
  ASSERT_TRUE(r.tags.has_value());
  EXPECT_EQ(r.tags->size(), 1u);
  ASSERT_EQ(r.dns.size(), 1u);
  EXPECT_EQ(r.dns[0].type, "A");
}

TEST(JsonRecord, ExactMatchWinsOverFold) {
  struct Two {
    std::string lower, upper;
    static constexpr auto fields() {
      using S = Two;
      return std::tuple{field("name", &S::lower), field("Name", &S::upper)};
    }
  } t;
  ASSERT_FALSE(decode(R"({"Name":"U","name":"l"})", t));
  EXPECT_EQ(t.lower, "l");
  EXPECT_EQ(t.upper, "U");
}

TEST(JsonRecord, DecodeErrors) {
  struct Case {
    std::string in;
    DecodeOptions opts;
    std::string want;  // substring of the error
  };
  std::vector<Case> cases = {
      {R"({"id":1})", {}, "cannot unmarshal number 1 into field \"id\" of type string"},
      {R"({"port":"80"})", {}, "cannot unmarshal string into field \"port\" of type int64"},
      {R"({"port":8080.0})", {}, "into field \"port\" of type int64"},
      {R"({"port":1e3})", {}, "into field \"port\" of type int64"},
      {R"({"port":99999999999999999999})", {}, "into field \"port\""},
      {R"({"private":"yes"})", {}, "of type bool"},
      {R"({"tags":"a"})", {}, "of type array"},
      {R"({"env":[]})", {}, "of type object"},
      {R"({"extra":1})", {.strict = true}, "json: unknown field \"extra\""},
      {R"({"Id":"x"})", {.strict = true, .exactKeys = true}, "json: unknown field \"Id\""},
      {R"([1])", {}, "cannot unmarshal array into value of type object"},
      {"", {}, "unexpected end of JSON input"},
      {"{\"id\":", {}, "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{}", {}, "invalid character"},
      {"{} x", {}, "invalid character"},
      {std::string(20000, '[') + std::string(20000, ']'), {}, "exceeded max depth"},
  };
  for (const auto& c : cases) {
    Rec r;
    auto err = decode(c.in, r, c.opts);
    ASSERT_TRUE(err) << c.in;
    EXPECT_NE(err.message().find(c.want), std::string::npos) << c.in << " -> " << err.message();
  }
}

TEST(JsonRecord, NullsLeaveScalarsAndClearLists) {
  Rec r;
  r.id = "keep";
  r.tags = std::vector<std::string>{"a"};
  ASSERT_FALSE(decode(R"({"id":null,"tags":null,"dns":null})", r));
  EXPECT_EQ(r.id, "keep");
  EXPECT_FALSE(r.tags.has_value());
}

TEST(JsonRecord, InvalidUTF8InStringsBecomesReplacement) {
  Rec r;
  ASSERT_FALSE(
      decode("{\"id\":\"a\xFF"
             "b\"}",
             r));
  EXPECT_EQ(r.id,
            "a\xEF\xBF\xBD"
            "b");
}

// Reading and writing share the UTF-8 decoder of the text helpers: each byte of a
// malformed sequence (overlong, encoded surrogate, past U+10FFFF, cut short) stands for one
// U+FFFD both ways, and well-formed text passes unchanged.
TEST(JsonParse, MalformedUTF8ByteByByte) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string read;     // the decoded string
    std::string written;  // dump of the original bytes
  } cases[] = {
      {"\xC0\xAF", r + r, R"("\ufffd\ufffd")"},
      {"\xE0\x80\xAF", r + r + r, R"("\ufffd\ufffd\ufffd")"},
      {"\xED\xA0\x80", r + r + r, R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", r + r + r + r, R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xF0\x9F\x98"
       "x",
       r + r + r + "x", R"("\ufffd\ufffd\ufffdx")"},
      {"\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xF4\x8F\xBF\xBF", "\"\xED\x9F\xBF\xF4\x8F\xBF\xBF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Rec rec;
    ASSERT_FALSE(decode("{\"id\":\"" + c.in + "\"}", rec));
    EXPECT_EQ(rec.id, c.read);
    EXPECT_EQ(dump(Value(c.in)), c.written);
  }
}

TEST(JsonRecord, FirstValueOnly) {
  struct Case {
    std::string in;
    std::string wantErr;  // empty: success
    std::string wantID;
  };
  std::vector<Case> cases = {
      {R"({"id":"a"} {"id":"b"})", "", "a"},  {R"({"id":"a"}garbage)", "", "a"}, {"  \n", "EOF", ""}, {"", "EOF", ""},
      {R"({"id":"a")", "unexpected EOF", ""}, {"{\"id\":\"}\"}", "", "}"},
  };
  for (const auto& c : cases) {
    Rec r;
    auto err = decodeFirst(c.in, r, {.strict = true});
    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << c.in << ": " << err.message();
      EXPECT_EQ(r.id, c.wantID);
    } else {
      ASSERT_TRUE(err) << c.in;
      EXPECT_EQ(err.message(), c.wantErr);
    }
  }
}

// Input that ends too early, before a value or inside one, is found as errEOF() whatever
// its text; a value that is wrong rather than short is not.
TEST(JsonParse, FirstValueEndOfInputIsErrEOF) {
  struct Case {
    std::string in;
    std::string want;
    bool atEnd;
  };
  const std::vector<Case> cases = {
      {"", "EOF", true},
      {" \n\t", "EOF", true},
      {R"({"id":"a")", "unexpected EOF", true},  // the end falls inside the value
      {R"("open)", "unexpected EOF", true},
      {"tru", "unexpected EOF", true},  // the value's end is found, the parser runs short
      {"-", "unexpected EOF", true},
      {R"({"id":"a"])", "invalid character ']' at offset 9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = parseFirst(c.in);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), c.want);
    EXPECT_EQ(v.error().is(errEOF()), c.atEnd);
  }
}

TEST(JsonRecord, EmbeddedFieldsAreFlattened) {
  Outer o;
  ASSERT_FALSE(decode(R"({"id":"x","extra":"e","port":1})", o, {.strict = true}));
  EXPECT_EQ(o.base.id, "x");
  EXPECT_EQ(o.base.port, 1);
  EXPECT_EQ(o.extra, "e");
  EXPECT_EQ(marshal(o), R"({"id":"x","port":1,"private":false,"tags":null,"dns":[],"extra":"e"})");
}

TEST(JsonSchema, FromRecordDescription) {
  Value s = schema<Rec>();
  EXPECT_EQ(s["type"], "object");
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(dump(s["required"]), R"(["id","port","private","tags","dns"])");
  EXPECT_EQ(s["properties"]["id"]["description"], "The id");
  EXPECT_EQ(dump(s["properties"]["tags"]["type"]), R"(["null","array"])");
  EXPECT_EQ(dump(s["properties"]["env"]["type"]), R"("object")");
  EXPECT_EQ(dump(s["properties"]["port"]["type"]), R"("integer")");
  EXPECT_EQ(s["properties"]["dns"]["items"]["additionalProperties"], false);
}

TEST(JsonGeneric, NumbersThroughDoubleAndSortedKeys) {
  auto v = parseGeneric(R"({"b":1.0,"a":{"z":12345678901234567890,"y":1e2}})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(dump(*v), R"({"a":{"y":100,"z":12345678901234567000},"b":1})");
}

// A user's file read and written back keeps its numbers digit for digit, past 64 bits and
// past what a double holds too, while the `--json` convention still passes every number
// through a double. Strings keep their code points either way.
TEST(JsonGeneric, NumbersAsWrittenKeepTheUsersNumbers) {
  struct Case {
    std::string in, written, doubles;
  };
  const std::vector<Case> cases = {
      {"12345678901234567890", "12345678901234567890", "12345678901234567000"},
      {"18446744073709551615", "18446744073709551615", "18446744073709552000"},
      {"18446744073709551616", "18446744073709551616", "18446744073709552000"},
      {"9223372036854775807", "9223372036854775807", "9223372036854776000"},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854776000"},
      {"9007199254740993", "9007199254740993", "9007199254740992"},
      {"-0", "-0", "0"},
      {"1.5", "1.5", "1.5"},
      {"1.0", "1.0", "1"},
      {"2e3", "2e3", "2000"},
      {"0.1", "0.1", "0.1"},
      {"1e-7", "1e-7", "1e-7"},
      {"1E+21", "1E+21", "1e+21"},
      {"123456789012345678901234567890", "123456789012345678901234567890", "1.2345678901234568e+29"},
      {"-0.000000000000000000000000000001", "-0.000000000000000000000000000001", "-1e-30"},
      {R"("\u00e9\ud83d\ude00 \u2028")", "\"\xC3\xA9\xF0\x9F\x98\x80 \\u2028\"",
       "\"\xC3\xA9\xF0\x9F\x98\x80 \\u2028\""},
      // Numbers among strings that hold digits and minus signs, in objects and nested arrays.
      {R"({"b": "-1 2e3", "a": [7, {"c": -12.50}], "d": "[3]"})", R"({"a":[7,{"c":-12.50}],"b":"-1 2e3","d":"[3]"})",
       R"({"a":[7,{"c":-12.5}],"b":"-1 2e3","d":"[3]"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto written = parseGeneric("[" + c.in + "]", Numbers::kAsWritten);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(dump(*written), "[" + c.written + "]");
    auto doubles = parseGeneric("[" + c.in + "]");
    ASSERT_TRUE(doubles.has_value());
    EXPECT_EQ(dump(*doubles), "[" + c.doubles + "]");
  }
}

}  // namespace
}  // namespace zelmor::json

namespace zelmor::json {
namespace {

// An escaped surrogate without its other half reads as U+FFFD instead of failing the whole
// document; pairs, escaped backslashes and the text outside strings stay as they are.
TEST(JsonParse, LoneSurrogateEscapesBecomeReplacement) {
  struct Case {
    std::string in;
    std::string want;  // the string value, UTF-8
  };
  const std::vector<Case> cases = {
      {R"("a\ud800b")",
       "a\xEF\xBF\xBD"
       "b"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},
      {R"("x\ud800")", "x\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(v->get<std::string>(), c.want) << c.in;
  }
  Rec r;
  ASSERT_FALSE(decode(R"({"id":"log \ud83d","note":"ok"})", r));
  EXPECT_EQ(r.id, "log \xEF\xBF\xBD");
  EXPECT_EQ(r.note, "ok");
  auto g = parseGeneric(R"({"b":"\udfff","a":1})");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(dump(*g), R"({"a":1,"b":"�"})");
}

// Decoding errors speak the program's words, with the offset where the input went wrong,
// never the parsing library's exception text.
TEST(JsonParse, ErrorsInOurOwnWords) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"a": 1e999})", "json: number out of range at offset 6"},
      {R"([1, -2e400])", "json: number out of range at offset 4"},
      {R"({"1e999": "1e999", "n": 123456789e400})", "json: number out of range at offset 24"},
      {R"({"a" 1})", "invalid character '1' at offset 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = parse(c.in);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), c.want);
    Rec r;
    auto err = decode(c.in, r);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().find("json.exception"), std::string::npos) << err.message();
  }
  // Tiny numbers are no error: they round to zero.
  auto tiny = parse("1e-999");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->get<double>(), 0.0);
}

}  // namespace
}  // namespace zelmor::json

namespace zelmor::json {
namespace {

using namespace std::string_literals;

// A document is read to its end: a NUL byte after the value is no end of input, whichever
// reader takes the text, and one inside a value is as wrong as any other stray byte. The
// reader of a first value stops at that value's end, NUL or not.
TEST(JsonParse, NulByteIsNoEndOfInput) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"123\0"s, R"(invalid character '\x00' at offset 3)"},
      {"{\"id\":\"a\"}\0{\"kept\":1}"s, R"(invalid character '\x00' at offset 10)"},
      {"[1, 2] \0"s, R"(invalid character '\x00' at offset 7)"},
      {"{\"id\":\0\"a\"}"s, R"(invalid character '\x00' at offset 6)"},
      {"\"a\0b\""s, R"(invalid character '\x00' at offset 2)"},
      {"\0{}"s, R"(invalid character '\x00' at offset 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    auto whole = parse(c.in);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().message(), c.want);
    for (Numbers numbers : {Numbers::kDoubles, Numbers::kAsWritten}) {
      auto generic = parseGeneric(c.in, numbers);
      ASSERT_FALSE(generic.has_value());
      EXPECT_EQ(generic.error().message(), c.want);
    }
    Rec rec;
    auto err = decode(c.in, rec);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.want);
  }

  Rec first;
  ASSERT_FALSE(decodeFirst("{\"id\":\"a\"}\0{\"id\":\"b\"}"s, first, {.strict = true}));
  EXPECT_EQ(first.id, "a");
  auto cut = decodeFirst("{\"id\":\0\"a\"}"s, first);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut.message(), R"(invalid character '\x00' at offset 6)");
}

// Kept as written, a number no double can hold is one more number: it reads, keeps its digits
// and its place among the others, and the text around it is judged at its true offsets. Read
// into doubles it stays an error.
TEST(JsonGeneric, NumbersPastDoubleRangeKeptAsWritten) {
  const std::string manyDigits = "1" + std::string(400, '0');
  struct Case {
    std::string in, written;
  };
  const std::vector<Case> cases = {
      {"1e400", "1e400"},
      {"[-1E+400, 2, 1e-400]", "[-1E+400,2,1e-400]"},
      {R"({"b": [1e999, 3.50], "a": 123456789e400, "c": -7})", R"({"a":123456789e400,"b":[1e999,3.50],"c":-7})"},
      {manyDigits, manyDigits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = parseGeneric(c.in, Numbers::kAsWritten);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(dump(*v), c.written);
    EXPECT_FALSE(parseGeneric(c.in).has_value());
  }
  auto bad = parseGeneric("[1e400, x]", Numbers::kAsWritten);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid character 'x' at offset 8");
  EXPECT_FALSE(parseGeneric("[1e400.5]", Numbers::kAsWritten).has_value());
}

// A repeated key keeps the place where it first stood and the value it was given last, in
// narrow objects and in wide ones, nested or not, and in every reader.
TEST(JsonParse, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  std::string wideIn = "{", wideWant = "{";
  for (int i = 0; i < 20; ++i) {
    const std::string member = "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    wideIn += member + ",";
    wideWant += (i == 5 ? std::string("\"k5\":\"last\"") : member) + (i < 19 ? "," : "}");
  }
  wideIn += R"("k5":"last"})";
  struct Case {
    std::string in, parsed, generic;
  };
  const std::vector<Case> cases = {
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})", R"({"a":2,"b":3})"},
      {R"({"a":{"x":1},"z":0,"a":{"y":2}})", R"({"a":{"y":2},"z":0})", R"({"a":{"y":2},"z":0})"},
      {R"([{"a":1,"a":2,"a":3}])", R"([{"a":3}])", R"([{"a":3}])"},
      {wideIn, wideWant, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = parse(c.in);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(dump(*v), c.parsed);
    if (c.generic.empty()) continue;
    auto g = parseGeneric(c.in, Numbers::kAsWritten);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(dump(*g), c.generic);
  }
  Rec rec;
  ASSERT_FALSE(decode(R"({"id":"first","port":1,"id":"last"})", rec));
  EXPECT_EQ(rec.id, "last");
}

}  // namespace
}  // namespace zelmor::json
