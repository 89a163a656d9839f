/*
 * Tests of the command-line flag parser. A FlagSet binds each flag to a caller's variable and
 * writes the default there at once. parse then walks the words, sets the variables, keeps the
 * positional words for args() and the flag words for flagWords(), and records which flags were
 * given for isSet(). Any refusal is returned and also written, followed by a name-sorted usage
 * listing, to the stream given to setOutput. Help words, free words, ignored words and words led
 * by Unicode dashes change how each word is read, and parseInt, parseFloat and parseBool turn the
 * text of a value into a number or boolean.
 */
#include "base/flags.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace zelmor::flags {
namespace {

using Args = std::vector<std::string>;

// An unknown flag is both returned and printed, followed by "Usage of login:" and the listing; the
// error is not errHelp(), so a caller can tell a mistake from a request for help.
TEST(FlagSet, UndefinedFlagPrintsComplaintAndListing) {
  std::string api, token;
  bool noBrowser = false, password = false;
  FlagSet flagSet("login");
  std::ostringstream out;
  // Everything the set prints goes to this stream, which lets the test compare it word for word.
  flagSet.setOutput(&out);
  // Defined out of order: the listing sorts by name.
  flagSet.stringFlag(&token, "token", "", "save an existing CLI token instead of logging in interactively");
  flagSet.boolFlag(&password, "password", false, "log in with email/phone + password instead of the browser");
  flagSet.stringFlag(&api, "api", "", "API base URL");
  flagSet.boolFlag(&noBrowser, "no-browser", false, "print the login URL instead of opening a browser");

  // The complaint names the flag with one dash, whatever was typed; later cases show "--nope=1"
  // reported as "-nope", without its value.
  const Error err = flagSet.parse({"-x"});
  EXPECT_EQ(err.message(), "flag provided but not defined: -x");
  EXPECT_FALSE(err.is(errHelp()));
  // Listing layout: two spaces, a dash and the name, a type word for flags that take a value
  // ("string"), then the usage on the next line after four spaces and a tab; booleans carry no
  // type word.
  EXPECT_EQ(out.str(),
            "flag provided but not defined: -x\n"
            "Usage of login:\n"
            "  -api string\n"
            "    \tAPI base URL\n"
            "  -no-browser\n"
            "    \tprint the login URL instead of opening a browser\n"
            "  -password\n"
            "    \tlog in with email/phone + password instead of the browser\n"
            "  -token string\n"
            "    \tsave an existing CLI token instead of logging in interactively\n");
}

// A set with one flag of each kind, as the commands build them.
struct Fixture {
  // Each target starts at the same value as its flag's default, so a value left untouched shows
  // the flag was not applied.
  std::string name;
  int64_t port = 0;
  double cap = 0;
  bool json = false;
  // A value flag that gathers every occurrence in order; it is listed with the type word "value".
  StringList env;
  // The set's name heads the listing as "Usage of t:", which the complaint tests expect.
  FlagSet flagSet{"t"};
  std::ostringstream out;
  // The output is set before any parse, so that a complaint raised by any test lands in out and
  // not elsewhere.
  Fixture() {
    flagSet.setOutput(&out);
    flagSet.stringFlag(&name, "name", "", "service name");
    flagSet.intFlag(&port, "port", 0, "port");
    flagSet.floatFlag(&cap, "cap", 0, "cap");
    flagSet.boolFlag(&json, "json", false, "json");
    flagSet.valueFlag(&env, "env", "K=V");
  }
};

// Flags are taken wherever they stand among the positional words, up to "--".
TEST(FlagSet, ParsesFlagsWhereverTheyStand) {
  // rest is what args() must return after the parse; set lists the names isSet must report, and
  // every other name must read as unset.
  struct C {
    Args args;
    Args rest;
    std::string name;
    int64_t port;
    bool json;
    std::vector<std::string> set;  // flags isSet reports
  };
  // A string or int flag takes the next word whatever it looks like ("--json", "--", "-5");
  // "--name=" counts as given with an empty value; the last of repeated flags wins, so "--json=T
  // --json=0" leaves json false.
  const std::vector<C> cases = {
      {{}, {}, "", 0, false, {}},
      {{"--name", "web", "dir"}, {"dir"}, "web", 0, false, {"name"}},
      {{"-name=web", "-port", "80"}, {}, "web", 80, false, {"name", "port"}},
      {{"--name=a=b"}, {}, "a=b", 0, false, {"name"}},
      {{"--name="}, {}, "", 0, false, {"name"}},
      {{"--name", "--json"}, {}, "--json", 0, false, {"name"}},  // a value may look like a flag
      {{"--name", "--"}, {}, "--", 0, false, {"name"}},          // even like the end of the flags
      {{"--port", "-5", "x", "y"}, {"x", "y"}, "", -5, false, {"port"}},
      {{"--json", "dir"}, {"dir"}, "", 0, true, {"json"}},  // a boolean takes no separate value
      {{"--json=false"}, {}, "", 0, false, {"json"}},       // given, although equal to the default
      {{"--json=T", "--json=0"}, {}, "", 0, false, {"json"}},
      {{"-name", "a", "-name", "b"}, {}, "b", 0, false, {"name"}},
      // After and between the positional words, as before them.
      {{"dir", "--json"}, {"dir"}, "", 0, true, {"json"}},
      {{"web", "/a.log", "-name", "b.log"}, {"web", "/a.log"}, "b.log", 0, false, {"name"}},
      {{"web", "--port=8", "set", "--json", "A=1", "--name", "n"},
       {"web", "set", "A=1"},
       "n",
       8,
       true,
       {"json", "name", "port"}},
      {{"-", "--json"}, {"-"}, "", 0, true, {"json"}},  // a lone "-" is a positional word
      // "--" is dropped and ends the flags: what follows is positional, whatever it looks like.
      {{"--", "--json"}, {"--json"}, "", 0, false, {}},
      {{"web", "rm", "--", "--json", "-h"}, {"web", "rm", "--json", "-h"}, "", 0, false, {}},
      {{"--json", "--", "-", "--"}, {"-", "--"}, "", 0, true, {"json"}},
      {{"web", "--port", "1", "--", "--port", "2"}, {"web", "--port", "2"}, "", 1, false, {"port"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A fresh fixture for each case, so no value or isSet state carries over from the previous
    // parse.
    Fixture f;
    const Error err = f.flagSet.parse(c.args);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(f.flagSet.args(), c.rest);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.port, c.port);
    EXPECT_EQ(f.json, c.json);
    // All five names are checked, including cap and env, which no case gives, so a flag wrongly
    // marked as set would show.
    for (const char* n : {"name", "port", "cap", "json", "env"}) {
      const bool want = std::find(c.set.begin(), c.set.end(), n) != c.set.end();
      EXPECT_EQ(f.flagSet.isSet(n), want) << n;
    }
    // A parse that succeeds prints nothing at all.
    EXPECT_EQ(f.out.str(), "");
  }

  // A second parse starts afresh.
  Fixture f;
  // The first parse sets json and keeps "a" and "b"; the second, with only "c", must replace the
  // positional words and forget that json was given.
  ASSERT_FALSE(f.flagSet.parse({"a", "--json", "b"}));
  ASSERT_FALSE(f.flagSet.parse({"c"}));
  EXPECT_EQ(f.flagSet.args(), Args{"c"});
  EXPECT_FALSE(f.flagSet.isSet("json"));
}

// A help word among the flags, wherever it stands, is a help request: nothing is set, nothing
// printed, even when a bad flag comes before it. As a flag's value, after "--" or among the
// free words it is data.
TEST(FlagSet, HelpWordsAreAnsweredBeforeAnythingIsSet) {
  // Each list holds a help word outside any flag's value. It wins over a bad flag before it
  // ("--bogus"), a bad value ("--port=abc") and bad syntax ("---x"), and in "--name x ... --h"
  // name stays empty, so help is checked before anything is set.
  for (const Args& args : {
           Args{"-h"},
           Args{"--help"},
           Args{"--h", "x"},
           Args{"-help=1"},
           Args{"web", "--help=x"},
           Args{"web", "-h=1"},
           Args{"--json", "web", "rm", "x", "-help"},
           Args{"--name", "x", "web", "--port", "8", "--h"},
           Args{"--bogus", "--h"},
           Args{"--port=abc", "-h"},
           Args{"---x", "--help"},
       }) {
    SCOPED_TRACE(testing::PrintToString(args));
    Fixture f;
    const Error err = f.flagSet.parse(args);
    EXPECT_TRUE(err.is(errHelp())) << err.message();
    // The help error carries a fixed message and prints nothing, unlike the other refusals, which
    // also print the listing.
    EXPECT_EQ(err.message(), "flag: help requested");
    EXPECT_EQ(f.name, "");
    EXPECT_EQ(f.port, 0);
    EXPECT_FALSE(f.json);
    EXPECT_EQ(f.out.str(), "");
  }

  // Here the help word is data: the value of --name, the text after "=", or a word after "--", so
  // the parse succeeds.
  for (const Args& args : {Args{"--name", "-h", "web"}, Args{"--name=--help", "web"}, Args{"web", "--", "--help"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    Fixture f;
    EXPECT_FALSE(f.flagSet.parse(args));
  }
  Fixture f;
  // With one read word, "web" is read, "ls" starts the free words, and the "--help" after it is
  // kept as a plain word.
  f.flagSet.freeWordsAfter(1);
  EXPECT_FALSE(f.flagSet.parse({"web", "ls", "--help"}));
  EXPECT_EQ(f.flagSet.args(), (Args{"web", "ls", "--help"}));

  // A set that defines h itself treats it as an ordinary flag.
  bool h = false;
  FlagSet flagSet("x");
  std::ostringstream out;
  flagSet.setOutput(&out);
  // Once the set defines h itself, "-h" sets the bool and is no longer answered as help.
  flagSet.boolFlag(&h, "h", false, "hold");
  EXPECT_FALSE(flagSet.parse({"-h"}));
  EXPECT_TRUE(h);
  EXPECT_EQ(out.str(), "");

  // A help word has one or two dashes, "h" or "help", and an optional "=value"; three dashes,
  // other letter case, extra letters or an empty name do not qualify.
  for (const char* w : {"-h", "--h", "-help", "--help", "--help=x", "-h=1", "-h="}) EXPECT_TRUE(isHelpWord(w)) << w;
  for (const char* w : {"h", "help", "---help", "--helpx", "-h2", "--HELP", "-H", "--", "-", "--=h"})
    EXPECT_FALSE(isHelpWord(w)) << w;
}

// A command whose later words are its own (a remote command): its flags stand before the
// first positional words or right after them; the first word after those starts the free
// words, which are never parsed.
TEST(FlagSet, FreeWordsAreLeftAsTheyAre) {
  // rest is what args() returns; port and json show which flag words were still parsed before the
  // free words began.
  struct C {
    Args args;
    Args rest;
    int64_t port;
    bool json;
  };
  // Traced for the third case: "web" is the first positional word, "--port 5 --json" follow right
  // after it and are parsed, "ls" starts the free words, so "--port 9" is kept and port stays 5.
  // In free words even "--bogus" and "--" are kept as they are, while a "--" met before them is
  // dropped.
  const std::vector<C> cases = {
      {{"web", "ls", "-la"}, {"web", "ls", "-la"}, 0, false},
      {{"--port", "5", "web", "ls"}, {"web", "ls"}, 5, false},
      {{"web", "--port", "5", "--json", "ls", "--port", "9"}, {"web", "ls", "--port", "9"}, 5, true},
      {{"--json", "web", "--port=5", "sleep", "--bogus", "--", "x"}, {"web", "sleep", "--bogus", "--", "x"}, 5, true},
      {{"web", "--", "--port", "9"}, {"web", "--port", "9"}, 0, false},
      {{"--", "web", "--port", "9"}, {"web", "--port", "9"}, 0, false},
      {{"web"}, {"web"}, 0, false},
      {{"--port", "5"}, {}, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture f;
    f.flagSet.freeWordsAfter(1);
    const Error err = f.flagSet.parse(c.args);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(f.flagSet.args(), c.rest);
    EXPECT_EQ(f.port, c.port);
    EXPECT_EQ(f.json, c.json);
  }

  // Before the free words a flag is still checked.
  Fixture f;
  f.flagSet.freeWordsAfter(1);
  // "--bogus" stands right after "web", before any free word, so it is still checked and refused.
  EXPECT_EQ(f.flagSet.parse({"web", "--bogus", "ls"}).message(), "flag provided but not defined: -bogus");
}

// The flag words of a parse, handed to a set with the same flags ahead of the positional
// words, say what they said: the same values, the same positional words, "--" kept in force.
TEST(FlagSet, FlagWordsSayTheSameToAnotherSet) {
  // flagWords holds the words that were flags, in order, together with their separate value words,
  // and the "--" that ended the flags when one did.
  struct C {
    Args args;
    Args flagWords;
  };
  // A kept "--" is what keeps "- --port 9" positional when the words are parsed again: without it,
  // "--port 9" would be read as a flag the second time.
  const std::vector<C> cases = {
      {{"web", "ls"}, {}},
      {{"--json", "web", "--port", "5", "ls"}, {"--json", "--port", "5"}},
      {{"--name", "--json", "web", "-env=A=1", "--env", "B=2"}, {"--name", "--json", "-env=A=1", "--env", "B=2"}},
      {{"--port=7", "--", "--json", "web"}, {"--port=7", "--"}},
      {{"web", "--cap", "1.5", "--", "-", "--port", "9"}, {"--cap", "1.5", "--"}},
      {{"-", "--json=false"}, {"--json=false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture first;
    ASSERT_FALSE(first.flagSet.parse(c.args));
    EXPECT_EQ(first.flagSet.flagWords(), c.flagWords);

    // The positional words follow the flag words, so the second set meets every flag before any
    // positional word.
    Args again = first.flagSet.flagWords();
    again.insert(again.end(), first.flagSet.args().begin(), first.flagSet.args().end());
    Fixture second;
    ASSERT_FALSE(second.flagSet.parse(again));
    EXPECT_EQ(second.flagSet.args(), first.flagSet.args());
    EXPECT_EQ(second.flagSet.flagWords(), c.flagWords);
    EXPECT_EQ(second.name, first.name);
    EXPECT_EQ(second.port, first.port);
    EXPECT_EQ(second.cap, first.cap);
    EXPECT_EQ(second.json, first.json);
    // The repeated env values must come back in the same order, which shows each separate value
    // word was kept with its flag.
    EXPECT_EQ(second.env.values(), first.env.values());
  }
}

TEST(FlagSet, RepeatableFlagKeepsOrder) {
  Fixture f;
  // Both spellings, "--env A=1" and "-env=B=2", add to one list; a repeated value is kept, not
  // merged.
  ASSERT_FALSE(f.flagSet.parse({"--env", "A=1", "-env=B=2", "--env", "A=3"}));
  EXPECT_EQ(f.env.values(), (std::vector<std::string>{"A=1", "B=2", "A=3"}));
  // str() joins the values with commas.
  EXPECT_EQ(f.env.str(), "A=1,B=2,A=3");
  EXPECT_TRUE(f.flagSet.isSet("env"));
  // isSet needs the exact name; a prefix of a defined name does not match.
  EXPECT_FALSE(f.flagSet.isSet("en"));
}

TEST(FlagSet, BadFlagsComplainAndReturnTheComplaint) {
  // Each complaint is printed before the whole listing. "9223372036854775808" and
  // "0x8000000000000000" are both one past INT64_MAX and so out of range. "--port=" is a parse
  // error, while "--name=" is accepted, and booleans have a complaint worded of their own.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"web", "x", "--nope"}, "flag provided but not defined: -nope"},
      {{"web", "--port"}, "flag needs an argument: -port"},
      {{"--HELP"}, "flag provided but not defined: -HELP"},
      {{"--port"}, "flag needs an argument: -port"},
      {{"--name", "x", "--env"}, "flag needs an argument: -env"},
      {{"--port=abc"}, R"(invalid value "abc" for flag -port: parse error)"},
      {{"--port", "9223372036854775808"}, R"(invalid value "9223372036854775808" for flag -port: value out of range)"},
      {{"--port=0x8000000000000000"}, R"(invalid value "0x8000000000000000" for flag -port: value out of range)"},
      {{"--port="}, R"(invalid value "" for flag -port: parse error)"},
      {{"--cap=1e400"}, R"(invalid value "1e400" for flag -cap: value out of range)"},
      {{"--cap=fast"}, R"(invalid value "fast" for flag -cap: parse error)"},
      {{"--json=yes"}, R"(invalid boolean value "yes" for -json: parse error)"},
      {{"--json=\t"}, R"(invalid boolean value "\t" for -json: parse error)"},
  };
  for (const auto& [args, complaint] : cases) {
    Fixture f;
    const Error err = f.flagSet.parse(args);
    EXPECT_EQ(err.message(), complaint);
    // The listing is sorted by name (cap, env, json, name, port), with type words float, value and
    // int.
    EXPECT_EQ(f.out.str(), complaint +
                               "\nUsage of t:\n  -cap float\n    \tcap\n  -env value\n    \tK=V\n  -json\n    \tjson\n"
                               "  -name string\n    \tservice name\n  -port int\n    \tport\n");
  }
}

// A word led by a Unicode dash where a flag may stand is refused as the flag it looks like, the
// ASCII spelling suggested, before any flag after it is set: read as a word, it would be ignored
// and the command would act without the flag. Where the word is data, it goes through.
TEST(FlagSet, WordsLedByAUnicodeDashAreRefused) {
  // A leading run of Unicode dashes is matched dash by dash in the suggestion: two dash marks
  // become "--", and a figure dash followed by an ASCII "-" becomes "--" too. The name reported
  // stops before any "=".
  const std::string undefined = "flag provided but not defined: ";
  const std::vector<std::pair<Args, std::string>> refused = {
      {{"\u2014json"}, undefined + "\u2014json (did you mean --json?)"},                    // em dash
      {{"web", "\u2013port", "8"}, undefined + "\u2013port (did you mean --port?)"},        // en dash
      {{"\u2010\u2010name=x"}, undefined + "\u2010\u2010name (did you mean --name?)"},      // two hyphens
      {{"\u2011n"}, undefined + "\u2011n (did you mean -n?)"},                              // non-breaking hyphen
      {{"\u2012-cap=1", "--json"}, undefined + "\u2012-cap (did you mean --cap?)"},         // figure dash, then "-"
      {{"\u2015env", "A=1"}, undefined + "\u2015env (did you mean --env?)"},                // horizontal bar
      {{"\u2212\u2212json=false"}, undefined + "\u2212\u2212json (did you mean --json?)"},  // minus sign
      {{"\uFE58json"}, undefined + "\uFE58json (did you mean --json?)"},                    // small em dash
      {{"\uFE63h"}, undefined + "\uFE63h (did you mean -h?)"},                              // small hyphen-minus
      {{"\uFF0Dhelp"}, undefined + "\uFF0Dhelp (did you mean --help?)"},                    // fullwidth hyphen-minus
      {{"web", "\u2014"}, "bad flag syntax: \u2014 (did you mean --?)"},
      {{"\u2014=x"}, "bad flag syntax: \u2014=x"},
  };
  for (const auto& [args, complaint] : refused) {
    SCOPED_TRACE(testing::PrintToString(args));
    Fixture f;
    const Error err = f.flagSet.parse(args);
    EXPECT_EQ(err.message(), complaint);
    EXPECT_FALSE(err.is(errHelp()));
    // rfind at position 0 checks that the output begins with the complaint and the start of the
    // listing.
    EXPECT_EQ(f.out.str().rfind(complaint + "\nUsage of t:\n  -cap float\n", 0), 0u) << f.out.str();
    EXPECT_FALSE(f.json);
    EXPECT_EQ(f.cap, 0);
  }

  // Data: a flag's value, the words after "--", the free words; and other marks than dashes.
  struct Data {
    Args args;
    Args rest;
    std::string name;
    // When true, the case calls freeWordsAfter(1), so the words after the first positional one are
    // left unparsed.
    bool remote = false;  // the words after the first positional one are free
  };
  // The same dash marks pass through as a flag's value, after "--", or among free words; marks
  // that are not dashes stay ordinary positional words.
  const std::vector<Data> data = {
      {{"--name", "\u2014json"}, {}, "\u2014json"},
      {{"--name=\u2013x", "web"}, {"web"}, "\u2013x"},
      {{"web", "--", "\u2014json"}, {"web", "\u2014json"}, ""},
      {{"web", "ls", "\u2014la"}, {"web", "ls", "\u2014la"}, "", true},
      {{"\u2016x", "\u2009-x", "\xE2\x80"}, {"\u2016x", "\u2009-x", "\xE2\x80"}, ""},  // double bar, thin space, cut
  };
  for (const auto& c : data) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture f;
    if (c.remote) f.flagSet.freeWordsAfter(1);
    const Error err = f.flagSet.parse(c.args);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(f.flagSet.args(), c.rest);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.out.str(), "");
  }
}

// A command that ignores the positional words after its first few takes the word "help" among
// those as a help request; where it reads the word, the word is data.
TEST(FlagSet, HelpAmongTheIgnoredWordsIsAHelpRequest) {
  // reads is the count passed to ignoresWordsAfter: positional words past that count are ignored,
  // and an exact "help" among them is a help request.
  struct C {
    Args args;
    size_t reads;
    bool help;
  };
  // Traced: "web b1 help" with reads 2 reads "web" and "b1", so "help" is ignored and asks for
  // help; with "web help" and reads 2, "help" is read and is data. In the third case json and port
  // stay unset although "--json" stands before "help".
  const std::vector<C> cases = {
      {{"help"}, 0, true},
      {{"web", "help"}, 1, true},
      {{"web", "--json", "extra", "help", "--port", "8"}, 1, true},
      {{"web", "b1", "help"}, 2, true},
      {{"help"}, 1, false},
      {{"web", "help"}, 2, false},
      {{"--name", "help", "web"}, 1, false},  // a flag's value
      {{"web", "--", "help"}, 1, false},      // after "--"
      {{"web", "HELP"}, 1, false},
      {{"web", "helpful"}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " reads " + std::to_string(c.reads));
    Fixture f;
    // Words that are flag values or follow "--" are not counted as positional here, as the "--name
    // help web" and "web -- help" cases show.
    f.flagSet.ignoresWordsAfter(c.reads);
    const Error err = f.flagSet.parse(c.args);
    EXPECT_EQ(err.is(errHelp()), c.help) << err.message();
    if (c.help) {
      EXPECT_FALSE(f.json);
      EXPECT_EQ(f.port, 0);
    } else {
      EXPECT_FALSE(err) << err.message();
    }
    EXPECT_EQ(f.out.str(), "");
  }
  // Without the setting every word is one the command reads.
  Fixture f;
  // Without ignoresWordsAfter, every positional word is read, so "help" is data and is kept in
  // args().
  EXPECT_FALSE(f.flagSet.parse({"web", "x", "help"}));
  EXPECT_EQ(f.flagSet.args(), (Args{"web", "x", "help"}));
}

TEST(FlagSet, CustomValueComplaint) {
  // A caller's own Value: set's error text is appended after "invalid value ... for flag -level:
  // ".
  struct Level : Value {
    std::string v;
    std::string str() const override { return v; }
    Error set(std::string_view s) override {
      if (s != "error" && s != "warn") return Error("must be error or warn");
      v = s;
      return Error();
    }
  } level;
  FlagSet flagSet("service logs");
  std::ostringstream out;
  flagSet.setOutput(&out);
  // The word in backquotes becomes the type word in the listing ("-level level"), and the
  // backquotes are dropped from the text.
  flagSet.valueFlag(&level, "level", "minimum `level`");
  EXPECT_EQ(flagSet.parse({"--level", "debug"}).message(),
            R"(invalid value "debug" for flag -level: must be error or warn)");
  EXPECT_EQ(out.str(),
            "invalid value \"debug\" for flag -level: must be error or warn\n"
            "Usage of service logs:\n  -level level\n    \tminimum level\n");
  // "=warn" goes through set, and "svc" is kept as a positional word.
  EXPECT_FALSE(flagSet.parse({"--level=warn", "svc"}));
  EXPECT_EQ(level.v, "warn");
  EXPECT_EQ(flagSet.args(), Args{"svc"});
}

TEST(FlagSet, ListingShowsTypesDefaultsAndLayout) {
  std::string dir, out_, blank;
  int64_t port = 0, tail = 0;
  double ratio = 0, zero = 0;
  bool yes = false, watch = false, json = false;
  StringList env, preset;
  // The StringList already holds "a" before it is bound, and its str() at that point is listed as
  // the default.
  ASSERT_FALSE(preset.set("a"));
  FlagSet flagSet("deploy");
  std::ostringstream out;
  flagSet.setOutput(&out);
  flagSet.stringFlag(&dir, "dir", ".", "source `directory`");
  flagSet.stringFlag(&out_, "o", "", "output file");
  flagSet.stringFlag(&blank, "blank", "", "");
  flagSet.intFlag(&port, "port", 8080, "container port");
  flagSet.intFlag(&tail, "tail", 0, "lines\nfrom the end");
  flagSet.floatFlag(&ratio, "ratio", 0.5, "share");
  flagSet.floatFlag(&zero, "zero", 0, "none");
  flagSet.boolFlag(&yes, "y", false, "skip the confirmation");
  flagSet.boolFlag(&watch, "watch", true, "follow the build");
  flagSet.boolFlag(&json, "json", false, "an `unclosed quote");
  flagSet.valueFlag(&env, "env", "set K=V (repeatable)");
  flagSet.valueFlag(&preset, "preset", "with a default");
  // Defining a flag writes its default into the variable before any parse.
  EXPECT_EQ(dir, ".");
  EXPECT_EQ(port, 8080);
  EXPECT_TRUE(watch);
  flagSet.printUsage();
  // A default is shown unless it is the zero value: a string default is quoted, the others are
  // not. An empty usage still gets its line. A usage with a newline repeats the indent before each
  // line. -y, a one-letter name with no type word, takes its text on the same line after a tab. An
  // unclosed backquote is printed as typed.
  EXPECT_EQ(out.str(),
            "Usage of deploy:\n"
            "  -blank string\n"
            "    \t\n"
            "  -dir directory\n"
            "    \tsource directory (default \".\")\n"
            "  -env value\n"
            "    \tset K=V (repeatable)\n"
            "  -json\n"
            "    \tan `unclosed quote\n"
            "  -o string\n"
            "    \toutput file\n"
            "  -port int\n"
            "    \tcontainer port (default 8080)\n"
            "  -preset value\n"
            "    \twith a default (default a)\n"
            "  -ratio float\n"
            "    \tshare (default 0.5)\n"
            "  -tail int\n"
            "    \tlines\n"
            "    \tfrom the end\n"
            "  -watch\n"
            "    \tfollow the build (default true)\n"
            "  -y\tskip the confirmation\n"
            "  -zero float\n"
            "    \tnone\n");
}

TEST(ValueParsers, Integers) {
  // Prefixes 0x, 0o and 0b choose the base, and a bare leading 0 means octal (so "017" is 15).
  // Underscores may stand between digits or right after a prefix. INT64_MIN is accepted although
  // its size is one past INT64_MAX.
  const std::vector<std::pair<std::string, int64_t>> good = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"017", 15},
      {"0o17", 15},
      {"0O17", 15},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"-0x10", -16},
      {"00", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [s, want] : good) {
    auto r = parseInt(s);
    ASSERT_TRUE(r.has_value()) << s << ": " << r.error().message();
    EXPECT_EQ(*r, want) << s;
  }
  // Text that is not a number in the chosen base, such as "08" in octal, a lone sign or a
  // misplaced underscore, is a parse error. A well-formed number too large for int64 is out of
  // range.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "parse error"},
      {"+", "parse error"},
      {"0x", "parse error"},
      {"08", "parse error"},
      {"0b2", "parse error"},
      {"1.5", "parse error"},
      {" 1", "parse error"},
      {"1 ", "parse error"},
      {"_1", "parse error"},
      {"1_", "parse error"},
      {"1__0", "parse error"},
      {"--1", "parse error"},
      {"1e3", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"99999999999999999999999", "value out of range"},
  };
  for (const auto& [s, msg] : bad) {
    auto r = parseInt(s);
    ASSERT_FALSE(r.has_value()) << s;
    EXPECT_EQ(r.error().message(), msg) << s;
  }
}

TEST(ValueParsers, Floats) {
  // A hex float needs its "p" exponent. "1e-400" rounds to 0 and is accepted, while an overflow is
  // refused. Infinity is accepted with a sign and in any letter case.
  const std::vector<std::pair<std::string, double>> good = {
      {"0", 0},
      {"1.5", 1.5},
      {"-2", -2},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1.5E-3", 0.0015},
      {"+1e+2", 100},
      {"1_000.5", 1000.5},
      {"0x1p-2", 0.25},
      {"0x1.8p1", 3},
      {"1e-400", 0},
      {"inf", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {"+INF", HUGE_VAL},
  };
  for (const auto& [s, want] : good) {
    auto r = parseFloat(s);
    ASSERT_TRUE(r.has_value()) << s << ": " << r.error().message();
    EXPECT_EQ(*r, want) << s;
  }
  // NaN never equals itself, so it is checked with isnan and not with EXPECT_EQ.
  auto nan = parseFloat("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));

  // A signed "nan" is refused although a signed infinity is accepted; white space and a comma are
  // refused as well.
  for (const std::string s : {"", ".", "e5", "1e", "1e+", "0x", "0x1.8", "1.5.2", "1_", "_1", "1._5", "+nan", "infin",
                              " 1", "1 ", "0x1p", "1,5", "abc"}) {
    auto r = parseFloat(s);
    ASSERT_FALSE(r.has_value()) << s;
    EXPECT_EQ(r.error().message(), "parse error") << s;
  }
  for (const std::string s : {"1e309", "-1e309", "0x1p1024"}) {
    auto r = parseFloat(s);
    ASSERT_FALSE(r.has_value()) << s;
    EXPECT_EQ(r.error().message(), "value out of range") << s;
  }
}

TEST(ValueParsers, Booleans) {
  // Only these six spellings of each truth value are accepted; mixed case such as "TrUe", words
  // such as "yes" or "on", and padded text are parse errors.
  for (const std::string s : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto r = parseBool(s);
    ASSERT_TRUE(r.has_value()) << s;
    EXPECT_TRUE(*r) << s;
  }
  for (const std::string s : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto r = parseBool(s);
    ASSERT_TRUE(r.has_value()) << s;
    EXPECT_FALSE(*r) << s;
  }
  for (const std::string s : {"", "yes", "TrUe", "on", "2", " true"}) {
    auto r = parseBool(s);
    ASSERT_FALSE(r.has_value()) << s;
    EXPECT_EQ(r.error().message(), "parse error");
  }
}

}  // namespace
}  // namespace zelmor::flags
