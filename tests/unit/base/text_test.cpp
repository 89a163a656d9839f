/*
 * Table-driven tests for the text helpers: quoting and terminal-control escaping, the printf-like
 * format and formatEscaped, UTF-8 decoding, counting, validation and repair, trimming, case
 * mapping and folding, splitting and joining, duration formatting and URL escaping. Each table row
 * pairs an input with the exact expected string. Invalid UTF-8 is handled throughout as single bad
 * bytes: quote and escapeControls show each one as a \x escape, runeCount counts it as one, and
 * sanitizeUTF8 replaces it with one replacement character.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zelmor::text {
namespace {

// One input and its expected output, shared by the tables for quote, trimSpace,
// trimTrailingSlashes and sanitizeUTF8.
struct Case {
  std::string in;
  std::string want;
};

TEST(Quote, EscapesLikeTheProgramsMessages) {
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // printable non-ASCII stays as it is
      {"h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80 \xe2\x80\x94",
       "\"h\xc3\xa9llo \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80 \xe2\x80\x94\""},
      // invalid bytes: stray, truncated, surrogate, overlong, past U+10FFFF
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xe2\x82z", R"("\xe2\x82z")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // the encoded replacement character itself is printable
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      // non-printable code points: no-break space, C1 control, format, line
      // separator, private use, tag, unassigned
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << "input bytes: " << c.in;
}

TEST(EscapeControls, OnlyWhatDrivesATerminalIsEscaped) {
  struct E {
    std::string in, want, wantKeepingLines;
  };
  // Unlike quote, no surrounding quotes are added, and only control characters other than tab, DEL
  // and the C1 block are escaped. The third column shows that LineFeeds::kKeep leaves only \n raw,
  // while \r and the other C escapes are still written out.
  const std::vector<E> cases = {
      {"", "", ""},
      // ordinary text is untouched: quotes, backslashes, tabs, printable non-ASCII, and the
      // non-printable code points beyond the C1 block (no-break space, line separator)
      {"a \"b\" \\c\td", "a \"b\" \\c\td", "a \"b\" \\c\td"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"\xc2\xa0\xe2\x80\xa8\xef\xbf\xbd", "\xc2\xa0\xe2\x80\xa8\xef\xbf\xbd", "\xc2\xa0\xe2\x80\xa8\xef\xbf\xbd"},
      // OSC 52 (clipboard), OSC 0 (title), CSI (clear screen)
      {"\x1b]52;c;aGk=\x07", R"(\x1b]52;c;aGk=\a)", R"(\x1b]52;c;aGk=\a)"},
      {"\x1b]0;t\x1b\\", R"(\x1b]0;t\x1b\)", R"(\x1b]0;t\x1b\)"},
      {"x\x1b[2Jy", R"(x\x1b[2Jy)", R"(x\x1b[2Jy)"},
      // the C escapes; line feeds kept only when asked
      {"a\nb\rc\bd\fe\vf", R"(a\nb\rc\bd\fe\vf)", "a\nb\\rc\\bd\\fe\\vf"},
      {std::string("\x00\x01\x1f\x7f", 4), R"(\x00\x01\x1f\x7f)", R"(\x00\x01\x1f\x7f)"},
      // C1 controls: the 8-bit CSI, NEL, and the ends of the block
      {"\xc2\x9b"
       "2J \xc2\x85 \xc2\x80\xc2\x9f",
       R"(\u009b2J \u0085 \u0080\u009f)", R"(\u009b2J \u0085 \u0080\u009f)"},
      // invalid bytes, a lone 0x9b among them, are shown as bytes
      {"\x9b"
       "2J\xff"
       "a\xc2",
       R"(\x9b2J\xffa\xc2)", R"(\x9b2J\xffa\xc2)"},
  };
  // Every row is checked both with the default and with kKeep. The input is quoted in the failure
  // message so its control bytes cannot act on the terminal showing the test output.
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.in), c.want) << quote(c.in);
    EXPECT_EQ(escapeControls(c.in, LineFeeds::kKeep), c.wantKeepingLines) << quote(c.in);
  }
}

TEST(Format, EscapedFormatEscapesArgumentsButNotItself) {
  // The error text itself holds an escape sequence and a newline, to show that %v and %w escape an
  // error's message too.
  const Error err("bad \x1b[31m\n");
  struct F {
    std::string got, want;
  };
  // Width is measured after escaping: "a\x1b" becomes the five visible characters a, backslash, x,
  // 1, b, so %-6s adds one space. A two-byte character counts as one, so %-4s adds three spaces.
  // %.2s first cuts "\x1b[2J" to its first two bytes and then escapes them.
  const std::vector<F> cases = {
      {formatEscaped("%s|%v|%w", "\x1b]0;t\x07", err, err), R"(\x1b]0;t\a|bad \x1b[31m\n|bad \x1b[31m\n)"},
      // the format's own bytes are the program's: written as they are
      {formatEscaped("\x1b[1m%s\x1b[0m\n", "\x1b"), "\x1b[1m\\x1b\x1b[0m\n"},
      // widths count the escaped text; printable non-ASCII pads as before
      {formatEscaped("%-6s|%-4s|", "a\x1b", "\xc3\xa9"), "a\\x1b |\xc3\xa9   |"},
      // the precision cuts the value, then it is escaped
      {formatEscaped("%.2s|", "\x1b[2J"), R"(\x1b[|)"},
      // %q and %x already show every byte safely: not escaped twice
      {formatEscaped("%q %x", "a\x1b", "\x1b"), R"("a\x1b" 1b)"},
      // numbers and booleans untouched
      {formatEscaped("%d %5.1f %v", -3, 2.25, true), "-3   2.2 true"},
      // mistakes show the value, escaped
      {formatEscaped("%d", "\x9b"), R"(%!d(string=\x9b))"},
      {formatEscaped("", "\x07"), R"(%!(EXTRA string=\a))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// An enum with a non-zero value, so %d is seen to print its underlying number.
enum class Color { kRed = 2 };

TEST(Format, VerbsAndArgumentTypes) {
  const Error err("boom \"x\"");
  const std::string s = "svc";
  const std::string_view sv = "view";
  const char* cs = "cstr";
  const char* nullCs = nullptr;
  struct F {
    std::string got, want;
  };
  // A null const char* prints as nothing, and the int64 and uint64 extremes print in full. %x on a
  // string gives the hex of each byte, so "hi" becomes 6869, and %% is a literal percent sign.
  const std::vector<F> cases = {
      {format("%s/%s/%s/%s", s, sv, cs, "lit"), "svc/view/cstr/lit"},
      {format("[%s]", nullCs), "[]"},
      {format("%d %d %d", 0, -42, int64_t{1} << 40), "0 -42 1099511627776"},
      {format("%d %d", std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()),
       "-9223372036854775808 18446744073709551615"},
      {format("%s %v", size_t{7}, short{-3}), "7 -3"},
      {format("%q", "a\tb"), R"("a\tb")"},
      {format("%q", err), R"("boom \"x\"")"},
      {format("%v|%w|%s", err, err, err), "boom \"x\"|boom \"x\"|boom \"x\""},
      {format("%v %v", true, false), "true false"},
      {format("%d", Color::kRed), "2"},
      {format("%x %X %x", 255, 255, "hi"), "ff FF 6869"},
      {format("%d%%", 50), "50%"},
      {format("no verbs"), "no verbs"},
      {format("%+d %+d", 5, -5), "+5 -5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, WidthCountsCodePointsAndNeverCuts) {
  struct F {
    std::string got, want;
  };
  // Width counts code points, with each invalid byte as one, so a five-letter word holding one
  // two-byte character gets three spaces under %-8s. A value longer than the width is printed
  // whole. Zero padding goes after the sign (-0042), and %.3s keeps three code points, not three
  // bytes.
  const std::vector<F> cases = {
      {format("%-8s|", "h\xc3\xa9llo"), "h\xc3\xa9llo   |"},
      {format("%-4s|", "\xff"), "\xff   |"},
      {format("%-20s|", "\xe4\xb8\x96\xe7\x95\x8c"), "\xe4\xb8\x96\xe7\x95\x8c                  |"},
      {format("%8s|", "ab"), "      ab|"},
      {format("%-3s|", "abcdef"), "abcdef|"},
      {format("%3s|", "abcdef"), "abcdef|"},
      {format("%5d|%-5d|", 42, 42), "   42|42   |"},
      {format("%05d %03d", -42, 7), "-0042 007"},
      {format("%-6q|", "a"), "\"a\"   |"},
      {format("%8.1f|", 2.25), "     2.2|"},
      {format("%.3s|", "h\xc3\xa9llo"), "h\xc3\xa9l|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, FixedPrecisionRoundsHalfToEven) {
  struct F {
    double v;
    const char* fmt;
    std::string want;
  };
  // Rounding follows the exact binary value. 0.35 is stored just below itself and rounds down to
  // 0.3, while 0.45 is stored just above and rounds up to 0.5. Exactly representable ties such as
  // 0.25, 0.75 and 2.5 go to the even digit.
  const std::vector<F> cases = {
      {0.5, "%.0f", "0"},    {1.5, "%.0f", "2"},         {2.5, "%.0f", "2"},      {-2.5, "%.0f", "-2"},
      {2.51, "%.0f", "3"},   {0.25, "%.1f", "0.2"},      {0.75, "%.1f", "0.8"},   {0.35, "%.1f", "0.3"},
      {0.45, "%.1f", "0.5"}, {1e6, "%.1f", "1000000.0"}, {3.0, "%f", "3.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.fmt, c.v), c.want) << c.fmt << " of " << c.v;
}

TEST(Format, FloatNaturalFormIsShortest) {
  // %v and %g give the shortest digits that read back as the same double. They use fixed notation
  // while the decimal exponent is between -4 and 5, and exponent form outside that range: 123456.7
  // and 0.0001 stay fixed, while 1e6, 1234567 and 0.00001 do not. Infinities carry a sign; NaN
  // does not.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100000, "100000"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [v, want] : cases) {
    EXPECT_EQ(format("%v", v), want);
    EXPECT_EQ(format("%g", v), want);
  }
}

TEST(Format, MistakesStayVisible) {
  struct F {
    std::string got, want;
  };
  // Mistakes are written into the output instead of failing. A verb that does not fit its argument
  // shows %!verb(type=value), so an int given to %.1f is not converted. A missing argument shows
  // %!d(MISSING), leftover arguments are gathered into one EXTRA list, and a % with no verb after
  // it, even after flags, gives %!(NOVERB).
  const std::vector<F> cases = {
      {format("%d", "x"), "%!d(string=x)"},
      {format("%d", true), "%!d(bool=true)"},
      {format("%q", 5), "%!q(int=5)"},
      {format("%w", "plain"), "%!w(string=plain)"},
      {format("%.1f", 3), "%!f(int=3)"},
      {format("%z", 1), "%!z(int=1)"},
      {format("a %s and %d", "one"), "a one and %!d(MISSING)"},
      {format("a", 1, "b"), "a%!(EXTRA int=1, string=b)"},
      {format("100%"), "100%!(NOVERB)"},
      {format("%-5"), "%!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Runes, Count) {
  // Counts code points: a multi-byte sequence counts as one and each stray byte counts as one.
  EXPECT_EQ(runeCount(""), 0u);
  EXPECT_EQ(runeCount("h\xc3\xa9llo"), 5u);
  EXPECT_EQ(runeCount("\xe4\xb8\x96\xf0\x9f\x98\x80"), 2u);
  EXPECT_EQ(runeCount("\xff\xfe"), 2u);
  EXPECT_EQ(runeCount("\xe2\x82"), 2u);  // a truncated sequence is two bad bytes
}

TEST(Runes, DecodeMatchesEncode) {
  // These code points sit at the edges of each encoded length, up to the largest one. Each must
  // decode as valid, to the same value, with a width equal to its encoded length.
  for (char32_t r : {U'\0', U'A', U'\u00e9', U'\u0800', U'\uffff', U'\U00010000', U'\U0010ffff'}) {
    std::string enc;
    appendRune(enc, r);
    const Rune d = decodeRune(enc);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.width, enc.size());
  }
  // A surrogate cannot be encoded, so appendRune writes the three bytes of the replacement
  // character instead.
  std::string surrogate;
  appendRune(surrogate, 0xD800);
  EXPECT_EQ(surrogate, "\xef\xbf\xbd");
}

TEST(Trim, TrimSpaceRemovesUnicodeSpaces) {
  // Unicode white space goes from both ends, not just ASCII; inner spaces and an invalid byte
  // stay.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xc2\x85", "x"},
      {"\xe3\x80\x80\xe2\x80\x80\xe2\x80\x8ay\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe1\x9a\x80", "y"},
      {"\xe2\x80\x8bz", "\xe2\x80\x8bz"},  // zero-width space is not white space
      {" \xff ", "\xff"},
      {"a\n", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

// Only the slashes at the end go: those inside a URL, its scheme's included, stay.
TEST(Trim, TrailingSlashesAllGoAndNothingElse) {
  // "///" becomes empty. A trailing space means the text does not end in a slash, so "/x/ " comes
  // back unchanged.
  const std::vector<Case> cases = {
      {"", ""},
      {"///", ""},
      {"https://h.example//", "https://h.example"},
      {"https://h.example/a/b/", "https://h.example/a/b"},
      {"http://h", "http://h"},
      {"/x/ ", "/x/ "},
  };
  for (const auto& c : cases) EXPECT_EQ(trimTrailingSlashes(c.in), c.want) << c.in;
}

TEST(Trim, FirstNonBlankKeepsTheTextAsGiven) {
  // The first string that is not blank after trimming is returned as given, with its own spaces.
  // An empty string comes back when none qualifies or the list is empty.
  EXPECT_EQ(firstNonBlank({"", " \t", "x ", "y"}), "x ");
  EXPECT_EQ(firstNonBlank({"\xE3\x80\x80", "failed"}), "failed");  // an ideographic space is blank
  EXPECT_EQ(firstNonBlank({"", " "}), "");
  EXPECT_EQ(firstNonBlank({}), "");
}

TEST(Case, LowerUpperAndFold) {
  // Case mapping reaches letters beyond ASCII, and invalid bytes pass through untouched.
  EXPECT_EQ(toLower("HeLLo \xc3\x80\xc3\x89\xc3\x8e \xce\xa3 Stra\xc3\x9f"
                    "e"),
            "hello \xc3\xa0\xc3\xa9\xc3\xae \xcf\x83 stra\xc3\x9f"
            "e");
  EXPECT_EQ(toLower("A\xff"
                    "B"),
            "a\xff"
            "b");
  EXPECT_EQ(toUpper("a\xc3\xa9\xff"), "A\xc3\x89\xff");

  struct F {
    std::string a, b;
    bool want;
  };
  const std::vector<F> cases = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"abc", "abcd", false},
      {"abc", "abd", false},
      {"\xcf\x83\xcf\x82", "\xce\xa3\xce\xa3", true},  // σς vs ΣΣ
      {"k", "\xe2\x84\xaa", true},                     // Kelvin sign
      {"s", "\xc5\xbf", true},                         // long s
      {"\xc3\x9f", "\xe1\xba\x9e", true},              // ß vs capital sharp s
      {"\xc3\x9f", "SS", false},
      {"i", "\xc4\xb0", false},  // dotted capital I
      {"I", "\xc4\xb1", false},  // dotless i
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", true},
  };
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Strings, PrefixSuffixSplitFieldsJoin) {
  EXPECT_TRUE(hasPrefix("zlm_abc", "zlm_"));
  EXPECT_FALSE(hasPrefix("zl", "zlm_"));
  EXPECT_TRUE(contains("abc", ""));

  using V = std::vector<std::string>;
  // split keeps empty pieces, including the single piece of an empty input and the one after a
  // trailing separator.
  EXPECT_EQ(split("a,b,,c", ","), (V{"a", "b", "", "c"}));
  EXPECT_EQ(split("", ","), (V{""}));
  EXPECT_EQ(split("a::b::", "::"), (V{"a", "b", ""}));
  // An empty separator splits into code points and keeps an invalid byte as its own piece.
  EXPECT_EQ(split("a\xc3\xa9\xff", ""), (V{"a", "\xc3\xa9", "\xff"}));

  // fields splits on runs of Unicode white space and drops empty pieces, so text that is only
  // white space yields no fields.
  EXPECT_EQ(fields("  a b\xc2\xa0"
                   "c\n\t d  "),
            (V{"a", "b", "c", "d"}));
  EXPECT_EQ(fields(" \t "), V{});
  EXPECT_EQ(fields("one"), V{"one"});

  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ", "), "");
}

TEST(UTF8, ValidAndSanitize) {
  const std::vector<std::pair<std::string, bool>> valid = {
      {"", true},
      {"ascii", true},
      {"\xe2\x80\x94\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc3", false},
      {"\xed\xa0\x80", false},      // surrogate
      {"\xe0\x80\xaf", false},      // overlong
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const auto& [s, want] : valid) EXPECT_EQ(validUTF8(s), want) << s;

  // Long ASCII runs are skipped word by word: a bad or multi-byte sequence at any offset
  // around a word boundary, and one cut off at the very end, must still be seen.
  const std::vector<std::pair<std::string, bool>> tails = {
      {"\xff", false},     {"\xc3\xa9", true},         {"\xc3", false},         {"\xe2\x80\x94", true},
      {"\xe2\x80", false}, {"\xf0\x9f\x98\x80", true}, {"\xed\xa0\x80", false},
  };
  // Each tail is placed after 0 to 17 ASCII bytes and before nothing, a short run or sixteen
  // bytes, so every alignment around one and two word boundaries is tried.
  for (size_t before = 0; before <= 17; ++before) {
    for (const auto& [seq, want] : tails) {
      for (const std::string after : {"", "abc", "0123456789abcdef"}) {
        const std::string s = std::string(before, 'a') + seq + after;
        EXPECT_EQ(validUTF8(s), want) << before << " bytes, then " << seq << after;
      }
    }
  }

  // One replacement character is written for each invalid byte, not one per broken sequence, so
  // the three-byte surrogate becomes three. The result must itself pass validUTF8.
  const std::vector<Case> cases = {
      {"ok \xc3\xa9", "ok \xc3\xa9"},
      {"a\xff\xfe"
       "b",
       "a\xef\xbf\xbd\xef\xbf\xbd"
       "b"},
      {"x\xe2\x82", "x\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    const std::string got = sanitizeUTF8(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(validUTF8(got));
  }
}

TEST(Duration, LeadingUnitsOnlyWhenNotZero) {
  // Seconds are always shown; minutes appear from one minute up and hours from one hour up, and
  // hours are never rolled into days. A negative value gets a single leading minus. The int64
  // minimum prints without overflow: 9223372036854775808 s is 2562047788015215 h 30 m 8 s.
  struct DurationCase {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "0s"},
               {1, "1s"},
               {45, "45s"},
               {59, "59s"},
               {60, "1m0s"},
               {180, "3m0s"},
               {3599, "59m59s"},
               {3600, "1h0m0s"},
               {3661, "1h1m1s"},
               {90000, "25h0m0s"},
               {-5, "-5s"},
               {-3661, "-1h1m1s"},
               {std::numeric_limits<int64_t>::min(), "-2562047788015215h30m8s"}};
  for (const auto& tc : cases) EXPECT_EQ(formatDuration(std::chrono::seconds(tc.seconds)), tc.text) << tc.seconds;
}

TEST(URL, Escapers) {
  // queryEscape writes + for a space and escapes &, =, /, + and %, leaving ~-_. alone. Multi-byte
  // characters are escaped byte by byte in uppercase hex.
  EXPECT_EQ(queryEscape("a b&c=d/\xc3\xa9~-_.+%"), "a+b%26c%3Dd%2F%C3%A9~-_.%2B%25");
  // A path segment uses %20 for a space and escapes / ; , ? % #, but leaves $&+:=@ and a bare
  // "..".
  EXPECT_EQ(pathSegmentEscape("a b/c;d,e?f$&+:=@~-_.%#\xc3\xa9"), "a%20b%2Fc%3Bd%2Ce%3Ff$&+:=@~-_.%25%23%C3%A9");
  EXPECT_EQ(pathSegmentEscape(".."), "..");

  EXPECT_EQ(encodeQuery({}), "");
  // Keys are sorted bytewise, so B comes before a. A repeated key keeps its values in the order
  // given, so a=2 stays before a=1.
  EXPECT_EQ(encodeQuery({{"since", "10m"}, {"grep", "a b"}, {"a", "2"}, {"B", "x"}, {"a", "1"}}),
            "B=x&a=2&a=1&grep=a+b&since=10m");
  EXPECT_EQ(encodeQuery({{"k y", "v&w"}}), "k+y=v%26w");
}

}  // namespace
}  // namespace zelmor::text
