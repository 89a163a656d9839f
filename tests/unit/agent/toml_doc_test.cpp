// The TOML reader: what it reads out of valid documents, what it refuses and where, the
// bound on nesting, and that hostile sizes take linear time.
#include "agent/toml_doc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace zelmor::agent {
namespace {

using Kind = TomlValue::Kind;

// Concatenates n copies of s, reserving the full size first so the long hostile inputs below are
// built without regrowth; for example repeat("[", 3) gives "[[[", and n = 0 gives an empty string.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t k = 0; k < n; ++k) out += s;
  return out;
}

// The value at a path of keys (each key whole, dots and all), entering the last table of an
// array of tables on the way.
const TomlValue* at(const TomlValue& doc, const std::vector<std::string>& keys) {
  // Starts at the root table, so an empty key list returns the document itself.
  const TomlValue* v = &doc;
  for (const auto& k : keys) {
    // Stepping into the last element mirrors how "[[p]] ... [[p]] ... [p.sub]" hangs sub under the
    // second p. An empty array is not entered, and the lookup is made on the array value directly.
    if (v->kind == Kind::kArray && !v->array.empty()) v = v->array.back().get();
    v = v->find(k);
    // The first key that is not found ends the walk, so later keys are never looked up.
    if (!v) return nullptr;
  }
  return v;
}

// Each case parses one document, follows its key path and checks the kind. For scalars it also
// checks text, which holds the decoded characters of a string but the literal as written for
// numbers, booleans and dates.
TEST(TomlReader, ValuesOfValidDocuments) {
  struct Case {
    std::string doc;
    std::vector<std::string> path;
    Kind kind;
    std::string text;  // a string's decoded text, or the literal of another scalar
  } cases[] = {
      {"s = \"a\\tb\\\"c\\\\d\\u00e9\\U0001F600\"", {"s"}, Kind::kString, "a\tb\"c\\d\u00e9\U0001F600"},
      {"s = 'C:\\dir\\'", {"s"}, Kind::kString, "C:\\dir\\"},
      {"s = \"\"\"\nline one\n  two\"\"\"", {"s"}, Kind::kString, "line one\n  two"},
      {"s = \"\"\"\r\nkeep \\\n    \n   joined\"\"\"", {"s"}, Kind::kString, "keep joined"},
      {"s = \"\"\"quote \"\"at the end\"\"\"\"\"", {"s"}, Kind::kString, "quote \"\"at the end\"\""},
      {"s = '''\n'raw' \\n'''''", {"s"}, Kind::kString, "'raw' \\n''"},
      {"s = \"\"", {"s"}, Kind::kString, ""},
      {"i = -9_223_372_036_854_775_808", {"i"}, Kind::kInteger, "-9_223_372_036_854_775_808"},
      {"i = 0x7fffFFFFffffffff", {"i"}, Kind::kInteger, "0x7fffFFFFffffffff"},
      {"i = 0o755", {"i"}, Kind::kInteger, "0o755"},
      {"i = 0b1010", {"i"}, Kind::kInteger, "0b1010"},
      {"f = -0.5e+3", {"f"}, Kind::kFloat, "-0.5e+3"},
      {"f = 1_000.000_1", {"f"}, Kind::kFloat, "1_000.000_1"},
      {"f = -inf", {"f"}, Kind::kFloat, "-inf"},
      {"f = nan", {"f"}, Kind::kFloat, "nan"},
      {"b = false", {"b"}, Kind::kBoolean, "false"},
      {"d = 1979-05-27 07:32:00.999-07:00", {"d"}, Kind::kDateTime, "1979-05-27 07:32:00.999-07:00"},
      {"d = 2024-02-29t23:59:60Z", {"d"}, Kind::kDateTime, "2024-02-29t23:59:60Z"},
      {"d = 1979-05-27 # a date alone", {"d"}, Kind::kDateTime, "1979-05-27"},
      {"t = 07:32:00", {"t"}, Kind::kDateTime, "07:32:00"},
      {"a = [\n  1, # one\n  'two',\n  [3.0],\n]", {"a"}, Kind::kArray, ""},
      {"\xEF\xBB\xBFk = 1", {"k"}, Kind::kInteger, "1"},
      {"\"a.b\" . 'c' . d = 1", {"a.b", "c", "d"}, Kind::kInteger, "1"},
      {"3.14 = 'pi'", {"3", "14"}, Kind::kString, "pi"},
      {"t = { a.b = 1, a.c = { d = 2 } }", {"t", "a", "c", "d"}, Kind::kInteger, "2"},
      {"[[p]]\nn = 1\n[[p]]\nn = 2\n[p.sub]\nx = 'y'", {"p", "sub", "x"}, Kind::kString, "y"},
      {"[a.b.c]\nx = 1\n[a]\ny = 2", {"a", "b", "c", "x"}, Kind::kInteger, "1"},
      {"[f]\napple.color = 'red'\n[f.apple.texture]\nsmooth = true",
       {"f", "apple", "texture", "smooth"},
       Kind::kBoolean,
       "true"},
  };
  // SCOPED_TRACE attaches the document to any failure, so a failing case in this table can be told
  // apart from the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto doc = parseTOML(c.doc);
    // An ASSERT returns from the whole test, so one document that fails to parse stops every later
    // case as well.
    ASSERT_TRUE(doc) << doc.error().message();
    const TomlValue* v = at(*doc, c.path);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, c.kind);
    // Arrays have no literal to compare; their elements are checked after the loop.
    if (c.kind != Kind::kArray) {
      EXPECT_EQ(v->text, c.text);
    }
  }

  // The integer field holds the converted value while text keeps the literal, so 0x10 reads as 16,
  // and both ends of the int64 range survive the conversion.
  auto doc = parseTOML("i = -9223372036854775808\nj = 0x10\nk = 9223372036854775807");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("i")->integer, INT64_MIN);
  EXPECT_EQ(doc->find("j")->integer, 16);
  EXPECT_EQ(doc->find("k")->integer, INT64_MAX);
  // The array case is parsed again to check its members: three elements, of which the nested
  // array's only element keeps its literal "3.0".
  auto arrays = parseTOML("a = [\n  1, # one\n  'two',\n  [3.0],\n]");
  ASSERT_TRUE(arrays);
  ASSERT_EQ(arrays->find("a")->array.size(), 3u);
  EXPECT_EQ(arrays->find("a")->array[2]->array[0]->text, "3.0");
}

// How each table came to be decides what may still define it: a header may define a table
// that only a deeper header named, nothing else.
TEST(TomlReader, OriginOfTables) {
  using O = TomlValue::Origin;
  // "[a.b.c]" creates a and a.b only by naming them. "[d]" is a header of its own, "e.f = 1"
  // creates d.e through a dotted key, and "g = { ... }" is an inline table under d.
  auto doc = parseTOML("[a.b.c]\n[d]\ne.f = 1\ng = { h = 1 }\n");
  ASSERT_TRUE(doc) << doc.error().message();
  struct Case {
    std::vector<std::string> path;
    O origin;
  } cases[] = {
      {{"a"}, O::kImplicit}, {{"a", "b"}, O::kImplicit}, {{"a", "b", "c"}, O::kHeader},
      {{"d"}, O::kHeader},   {{"d", "e"}, O::kDotted},   {{"d", "g"}, O::kInline},
  };
  // Each path must reach a table, and path.back() in the message names which case failed.
  for (const auto& c : cases) {
    const TomlValue* t = at(*doc, c.path);
    ASSERT_TRUE(t && t->isTable()) << c.path.back();
    EXPECT_EQ(t->origin, c.origin) << c.path.back();
  }
  EXPECT_TRUE(at(*doc, {"d", "g"})->isInlineTable());
  // tomlAtPath splits one dotted string into keys and reaches the same node as the key-by-key
  // walk. A missing key (a.x) or passing through a non-table (d.e.f is the integer 1) gives
  // nullptr.
  EXPECT_EQ(tomlAtPath(*doc, "a.b.c"), at(*doc, {"a", "b", "c"}));
  EXPECT_EQ(tomlAtPath(*doc, "a.x"), nullptr);
  EXPECT_EQ(tomlAtPath(*doc, "d.e.f.g"), nullptr);
}

// Every document must be refused with exactly this message, place included. Lines and columns
// count from 1 and point at the offending byte. For example, in "x = 'a\xff" the bytes x, space,
// =, space, quote and a take columns 1 to 6, so \xff is column 7.
TEST(TomlReader, RefusedDocumentsNameTheFaultAndItsPlace) {
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      // Text that is not UTF-8, wherever it stands.
      {"x = 'a\xff"
       "b'\n",
       "invalid UTF-8 (line 1, column 7)"},
      {"x = '''\na\xff"
       "b'''\n",
       "invalid UTF-8 (line 2, column 2)"},
      {"'k\xc3' = 1\n", "invalid UTF-8 (line 1, column 3)"},
      {"# \xed\xa0\x80\n", "invalid UTF-8 (line 1, column 3)"},
      // Definitions made twice.
      {"model = \"o3\"\nmodel = \"o4\"\n", "\"model\" is already defined (line 2, column 1)"},
      {"\"a\\u001b[31mb\" = 1\n\"a\\u001b[31mb\" = 2\n", "\"a\\u001b[31mb\" is already defined (line 2, column 1)"},
      {"[t]\n[t]\n", "table \"t\" is already defined (line 2, column 1)"},
      {"a.b = 1\n[a]\n", "table \"a\" is already defined (line 2, column 1)"},
      {"[a.b]\nc = 1\n[a]\nb.d = 2\n", "\"b\" is already defined (line 4, column 1)"},
      {"a = { b = 1 }\n[a.c]\n", "\"a\" is an inline table, which is closed (line 2, column 2)"},
      {"a = [1]\n[[a]]\n", "\"a\" is already defined as something other than an array of tables (line 2, column 1)"},
      {"a = 1\n[a.b]\n", "\"a\" is not a table (line 2, column 2)"},
      {"a = { b = 1, b = 2 }", "\"b\" is already defined (line 1, column 14)"},
      // Numbers.
      {"n = 18446744073709551616\n", "integer 18446744073709551616 does not fit 64 bits (line 1, column 5)"},
      {"n = 9223372036854775808\n", "integer 9223372036854775808 does not fit 64 bits (line 1, column 5)"},
      {"n = -9223372036854775809\n", "integer -9223372036854775809 does not fit 64 bits (line 1, column 5)"},
      {"n = 0x8000000000000000\n", "integer 0x8000000000000000 does not fit 64 bits (line 1, column 5)"},
      {"n = 012\n", "leading zero in number 012 (line 1, column 5)"},
      {"n = 1__0\n", "invalid number 1__0 (line 1, column 5)"},
      {"n = 1.\n", "invalid float 1. (line 1, column 5)"},
      {"n = +0x1\n", "invalid number +0x1 (line 1, column 5)"},
      {"d = 2023-02-29\n", "invalid date (line 1, column 5)"},
      {"d = 1979-05-27T24:00:00\n", "invalid time (line 1, column 5)"},
      // Strings.
      {"s = \"open\n", "unterminated string (line 1, column 5)"},
      {"s = '''open\n", "unterminated string (line 1, column 5)"},
      {"s = \"tab\tok, bell\a not\"", "control character in a string (line 1, column 18)"},
      {"s = \"\\x41\"", "invalid escape in a string (line 1, column 6)"},
      {"s = \"\\ud800\"", "escape of no Unicode character (line 1, column 6)"},
      {"s = \"\"\"a\"\"\"\"\"\"", "too many quotes at the end of a string (line 1, column 9)"},
      {"# a\rb\n", "control character in a comment (line 1, column 4)"},
      // Structure.
      {"model = o3\n", "expected a value (line 1, column 9)"},
      {"\u00e9 = 1\n", "expected a key (line 1, column 1)"},
      {"[mcp_servers.zelmor\n", "expected \"]\" (line 1, column 20)"},
      {"[[a]\n", "expected \"]]\" (line 1, column 4)"},
      {"k = 1 2\n", "expected the end of the line (line 1, column 7)"},
      {"t = { a = 1,\n b = 2 }", "expected a key (line 1, column 13)"},
      {"t = { a = 1, }", "expected a key (line 1, column 14)"},
      {"a = [1 2]", "expected \",\" or \"]\" in an array (line 1, column 8)"},
      {"k\n", "expected \"=\" after a key (line 1, column 2)"},
  };
  // ASSERT_FALSE guards the error() call below, which is only meaningful on a refused result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto doc = parseTOML(c.doc);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), c.want);
  }
}

// Arrays, inline tables, headers and dotted keys all count towards one bound, which holds
// exactly: the deepest document accepted and the shallowest refused.
TEST(TomlReader, NestingIsBounded) {
  const auto n = static_cast<size_t>(kTomlMaxDepth);
  // The forms reach the bound with different counts: n brackets for arrays, n keys for a header or
  // a bare dotted key, but n - 1 nested inline tables or array-of-tables keys. A dotted key under
  // the two-key header [a.a] reaches it with n - 2 keys. So each form's cost in levels is pinned
  // separately.
  struct Case {
    std::string name;
    std::string deepest;  // nested kTomlMaxDepth levels
    std::string tooDeep;  // one more
  } cases[] = {
      {"arrays", "x = " + repeat("[", n) + repeat("]", n), "x = " + repeat("[", n + 1) + repeat("]", n + 1)},
      {"inline tables", "x = " + repeat("{a=", n - 1) + "1" + repeat("}", n - 1),
       "x = " + repeat("{a=", n) + "1" + repeat("}", n)},
      {"header", "[a" + repeat(".a", n - 1) + "]", "[a" + repeat(".a", n) + "]"},
      {"array of tables", "[[a" + repeat(".a", n - 2) + "]]", "[[a" + repeat(".a", n - 1) + "]]"},
      {"dotted key", "a" + repeat(".a", n - 1) + " = 1", "a" + repeat(".a", n) + " = 1"},
      {"dotted key under a header", "[a.a]\n" + repeat("a.", n - 3) + "a = 1",
       "[a.a]\n" + repeat("a.", n - 2) + "a = 1"},
  };
  // Only the prefix is compared, so the place appended after it is not fixed by this test.
  const std::string refusal = "nested deeper than " + std::to_string(n) + " levels";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ok = parseTOML(c.deepest);
    EXPECT_TRUE(ok) << ok.error().message();
    auto refused = parseTOML(c.tooDeep);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with(refusal)) << refused.error().message();
  }
  // Far past the bound, as hostile files are: refused, not a crashed stack.
  for (const std::string& doc : {"x = " + repeat("[", 8000), "x = " + repeat("{a=", 4000) + "1" + repeat("}", 4000),
                                 "[" + repeat("a.", 500000) + "a]"}) {
    // The 8000 brackets are never closed, yet the message must be the depth refusal. This means
    // the bound is met before the missing closers at the end of input are reached.
    auto r = parseTOML(doc);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(refusal)) << r.error().message();
  }
}

// This thread's processor time: wall time on a shared machine says little.
std::chrono::nanoseconds threadCPU() {
  // CLOCK_THREAD_CPUTIME_ID counts only time this thread ran. The zero-initialised timespec stays
  // zero if the call fails.
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Folding seconds and nanoseconds into one duration lets two readings be subtracted directly.
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Sizes that made quadratic readers take half a minute to minutes are read at once. The bound
// leaves room for a sanitizer build; a linear reader needs milliseconds here.
TEST(TomlReader, LargeDocumentsTakeLinearTime) {
  // The first key gets " k" and every later one ", k", so k = 0 adds " k0 = 0" and k = 1 adds ",
  // k1 = 1". This yields one inline table with 10000 distinct keys.
  std::string wide = "t = {";
  for (int k = 0; k < 10000; ++k) wide += (k ? ", k" : " k") + std::to_string(k) + " = " + std::to_string(k);
  wide += " }\n";
  std::string sections;
  // Each iteration adds a new header [s.tK] under the same parent s, with one value and a trailing
  // comment. This gives 20000 sibling tables, each defined once.
  for (int k = 0; k < 20000; ++k) sections += "[s.t" + std::to_string(k) + "]\nv = 'x' # c\n";
  // The long dotted header is refused by the depth bound and must still finish in time. The last
  // case reads all 20000 sections before finding "x = " without a value, so the refusal comes only
  // at the very end.
  struct Case {
    std::string name, doc;
    bool valid;
  } cases[] = {
      {"10,000-key inline table", wide, true},
      {"20,000 sections", sections, true},
      {"long string", "s = \"" + repeat("ab\\n", 250000) + "\"", true},
      {"long array", "a = [" + repeat("1, ", 300000) + "]", true},
      {"long dotted header", "[" + repeat("a.", 500000) + "a]", false},
      {"fault at the end of a long file", sections + "x = ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only parseTOML's own processor time lies between the two readings; building the documents is
    // excluded.
    const auto start = threadCPU();
    auto doc = parseTOML(c.doc);
    const auto took = threadCPU() - start;
    // Validity is checked as well as time, so a fast but wrong verdict still fails.
    EXPECT_EQ(static_cast<bool>(doc), c.valid);
    // Three seconds is far above what a linear reader needs here, as the comment before this test
    // says.
    EXPECT_LT(took, std::chrono::seconds(3));
  }
  // The wide document is parsed again to check that all 10000 keys became separate members of t
  // rather than overwriting one another.
  auto doc = parseTOML(wide);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->find("t")->table.size(), 10000u);
}

}  // namespace
}  // namespace zelmor::agent
