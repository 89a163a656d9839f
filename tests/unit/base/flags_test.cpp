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

TEST(FlagSet, UndefinedFlagPrintsComplaintAndListing) {
  std::string api, token;
  bool noBrowser = false, password = false;
  FlagSet flagSet("login");
  std::ostringstream out;
  flagSet.setOutput(&out);
  // Defined out of order: the listing sorts by name.
  flagSet.stringFlag(&token, "token", "", "save an existing CLI token instead of logging in interactively");
  flagSet.boolFlag(&password, "password", false, "log in with email/phone + password instead of the browser");
  flagSet.stringFlag(&api, "api", "", "API base URL");
  flagSet.boolFlag(&noBrowser, "no-browser", false, "print the login URL instead of opening a browser");

  const Error err = flagSet.parse({"-x"});
  EXPECT_EQ(err.message(), "flag provided but not defined: -x");
  EXPECT_FALSE(err.is(errHelp()));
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

TEST(FlagSet, UndefinedHelpPrintsOnlyTheListing) {
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"-help=1"}, Args{"--h", "x"}}) {
    bool json = false;
    FlagSet flagSet("projects");
    std::ostringstream out;
    flagSet.setOutput(&out);
    flagSet.boolFlag(&json, "json", false, "print JSON");
    const Error err = flagSet.parse(args);
    EXPECT_TRUE(err.is(errHelp())) << args[0];
    EXPECT_EQ(err.message(), "flag: help requested");
    EXPECT_EQ(out.str(), "Usage of projects:\n  -json\n    \tprint JSON\n") << args[0];
  }

  // A set that defines h itself treats it as an ordinary flag.
  bool h = false;
  FlagSet flagSet("x");
  std::ostringstream out;
  flagSet.setOutput(&out);
  flagSet.boolFlag(&h, "h", false, "hold");
  EXPECT_FALSE(flagSet.parse({"-h"}));
  EXPECT_TRUE(h);
  EXPECT_EQ(out.str(), "");
}

// A set with one flag of each kind, as the commands build them.
struct Fixture {
  std::string name;
  int64_t port = 0;
  double cap = 0;
  bool json = false;
  StringList env;
  FlagSet flagSet{"t"};
  std::ostringstream out;
  Fixture() {
    flagSet.setOutput(&out);
    flagSet.stringFlag(&name, "name", "", "service name");
    flagSet.intFlag(&port, "port", 0, "port");
    flagSet.floatFlag(&cap, "cap", 0, "cap");
    flagSet.boolFlag(&json, "json", false, "json");
    flagSet.valueFlag(&env, "env", "K=V");
  }
};

TEST(FlagSet, ParsesFlagsUpToThePositionalArguments) {
  struct C {
    Args args;
    Args rest;
    std::string name;
    int64_t port;
    bool json;
    std::vector<std::string> set;  // flags isSet reports
  };
  const std::vector<C> cases = {
      {{}, {}, "", 0, false, {}},
      {{"--name", "web", "dir"}, {"dir"}, "web", 0, false, {"name"}},
      {{"-name=web", "-port", "80"}, {}, "web", 80, false, {"name", "port"}},
      {{"--name=a=b"}, {}, "a=b", 0, false, {"name"}},
      {{"--name="}, {}, "", 0, false, {"name"}},
      {{"--name", "--json"}, {}, "--json", 0, false, {"name"}},  // a value may look like a flag
      {{"--port", "-5", "x", "y"}, {"x", "y"}, "", -5, false, {"port"}},
      {{"--json", "dir"}, {"dir"}, "", 0, true, {"json"}},  // a boolean takes no separate value
      {{"--json=false"}, {}, "", 0, false, {"json"}},       // given, although equal to the default
      {{"--json=T", "--json=0"}, {}, "", 0, false, {"json"}},
      {{"dir", "--json"}, {"dir", "--json"}, "", 0, false, {}},  // flags come first
      {{"-", "--json"}, {"-", "--json"}, "", 0, false, {}},
      {{"--", "--json"}, {"--json"}, "", 0, false, {}},
      {{"--json", "--", "-", "--"}, {"-", "--"}, "", 0, true, {"json"}},
      {{"-name", "a", "-name", "b"}, {}, "b", 0, false, {"name"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const Error err = f.flagSet.parse(c.args);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(f.flagSet.args(), c.rest);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.port, c.port);
    EXPECT_EQ(f.json, c.json);
    for (const char* n : {"name", "port", "cap", "json", "env"}) {
      const bool want = std::find(c.set.begin(), c.set.end(), n) != c.set.end();
      EXPECT_EQ(f.flagSet.isSet(n), want) << n << " after " << testing::PrintToString(c.args);
    }
    EXPECT_EQ(f.out.str(), "");
  }
}

// With the later words checked, a help word anywhere but in a flag's value or after "--" is
// a help request, and one of the set's own flags after the first positional argument is
// refused with the command line corrected; either way nothing is set and nothing printed.
TEST(FlagSet, CheckedWordsAfterTheArguments) {
  struct C {
    Args args;
    std::string err;  // "help" for errHelp(); empty: the parse succeeds
    Args rest;        // after a successful parse
  };
  const std::string before = "flag --name must come before the service reference: ";
  const std::vector<C> cases = {
      // Help words, wherever they stand.
      {{"--help"}, "help", {}},
      {{"web", "-h"}, "help", {}},
      {{"--json", "web", "rm", "x", "-help"}, "help", {}},
      {{"web", "--help=1"}, "help", {}},
      {{"--bogus", "--h"}, "help", {}},  // even after a flag that fails later
      {{"web", "--name", "x", "-h"}, "help", {}},
      // A value or a word after "--" is data.
      {{"--name", "-h", "web"}, "", {"web"}},
      {{"--", "web", "--help"}, "", {"web", "--help"}},
      {{"web", "rm", "--", "-h", "--json"}, "", {"web", "rm", "--", "-h", "--json"}},
      {{"web", "-", "--helpful", "-x"}, "", {"web", "-", "--helpful", "-x"}},
      // Own flags after the first positional argument, in every spelling.
      {{"web", "/a.log", "--name", "b.log"}, before + "zelmor service pull --name b.log web /a.log", {}},
      {{"web", "-name=b.log", "/a.log"},
       "flag -name must come before the service reference: zelmor service pull "
       "-name=b.log web /a.log",
       {}},
      {{"--port", "1", "web", "--json"},
       "flag --json must come before the service reference: zelmor service pull "
       "--port 1 --json web",
       {}},
      {{"web", "x", "--json=false", "y", "--port", "8"},
       "flags --json and --port must come before the service "
       "reference: zelmor service pull --json=false --port 8 web "
       "x y",
       {}},
      {{"web", "--name"}, before + "zelmor service pull --name web", {}},  // its value missing
      {{"web", "a b", "--name", "it's"}, before + "zelmor service pull --name 'it'\\''s' web 'a b'", {}},
      {{"web", "--env", "A=1", "--cap", "2", "--json"},
       "flags --env, --cap and --json must come before the service "
       "reference: zelmor service pull --env A=1 --cap 2 --json "
       "web",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture f;
    f.flagSet.checkWordsAfterArguments(true);
    f.flagSet.setArgumentsName("the service reference");
    Args typed = {"zelmor", "service", "pull"};
    typed.insert(typed.end(), c.args.begin(), c.args.end());
    f.flagSet.setCommandLine(typed);
    const Error err = f.flagSet.parse(c.args);
    if (c.err == "help") {
      EXPECT_TRUE(err.is(errHelp())) << err.message();
    } else if (c.err.empty()) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(f.flagSet.args(), c.rest);
    } else {
      EXPECT_EQ(err.message(), c.err);
      EXPECT_FALSE(err.is(errHelp()));
    }
    if (err) {
      EXPECT_EQ(f.name, "");
      EXPECT_EQ(f.port, 0);
      EXPECT_FALSE(f.json);
    }
    EXPECT_EQ(f.out.str(), "");
  }

  // Without checking, the words after the arguments are left alone as before.
  Fixture plain;
  EXPECT_FALSE(plain.flagSet.parse({"web", "--name", "x", "--help"}));
  EXPECT_EQ(plain.flagSet.args(), (Args{"web", "--name", "x", "--help"}));
}

TEST(FlagSet, RefusalShowsTheCommandAsTyped) {
  const Args typed = {"zelmor", "project", "env", "shop", "vars", "staging", "set", "A=1", "--build-time"};
  bool buildTime = false;
  FlagSet flagSet("project env vars");
  flagSet.boolFlag(&buildTime, "build-time", false, "inject at build time");
  flagSet.checkWordsAfterArguments(true);
  flagSet.setCommandLine(typed);
  const Args args(typed.begin() + 5, typed.end());
  EXPECT_EQ(flagSet.wordsBefore(args), (Args{"zelmor", "project", "env", "shop", "vars"}));
  // Without a name for the argument the refusal quotes it.
  EXPECT_EQ(flagSet.parse(args).message(),
            "flag --build-time must come before \"staging\": zelmor project env shop vars --build-time staging set "
            "A=1");
  EXPECT_FALSE(buildTime);

  // A line the arguments do not end: its first word and the set's name; no line: the name alone.
  EXPECT_EQ(flagSet.wordsBefore({"other"}), (Args{"zelmor", "project", "env", "vars"}));
  FlagSet bare("check");
  EXPECT_EQ(bare.wordsBefore({"."}), (Args{"check"}));
}

TEST(FlagSet, WordReaders) {
  Fixture f;
  bool h2 = false;
  f.flagSet.boolFlag(&h2, "h2", false, "a flag whose name starts like help");
  struct C {
    Args args;
    size_t at;
    size_t words;  // flagWordsAt
  };
  const std::vector<C> cases = {
      {{"--name", "x"}, 0, 2},  {{"-name=x", "y"}, 0, 1}, {{"--name"}, 0, 1},     {{"--json", "x"}, 0, 1},
      {{"--env", "A=1"}, 0, 2}, {{"x", "--port"}, 1, 1},  {{"--nam", "x"}, 0, 0}, {{"name"}, 0, 0},
      {{"---name", "x"}, 0, 0}, {{"--"}, 0, 0},           {{"-"}, 0, 0},          {{"--name"}, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.flagSet.flagWordsAt(c.args, c.at), c.words) << testing::PrintToString(c.args) << " at " << c.at;

  for (const char* w : {"-h", "--h", "-help", "--help", "--help=x", "-h=1"})
    EXPECT_TRUE(f.flagSet.isHelpRequest(w)) << w;
  for (const char* w : {"h", "help", "---help", "--helpx", "-h2", "--", "-"})
    EXPECT_FALSE(f.flagSet.isHelpRequest(w)) << w;

  EXPECT_EQ(commandLine({"zelmor", "a-b_c./=:,+@%", "", "a b", "x'y", "$HOME", "*"}),
            "zelmor a-b_c./=:,+@% '' 'a b' 'x'\\''y' '$HOME' '*'");
}

TEST(FlagSet, RepeatableFlagKeepsOrder) {
  Fixture f;
  ASSERT_FALSE(f.flagSet.parse({"--env", "A=1", "-env=B=2", "--env", "A=3"}));
  EXPECT_EQ(f.env.values(), (std::vector<std::string>{"A=1", "B=2", "A=3"}));
  EXPECT_EQ(f.env.str(), "A=1,B=2,A=3");
  EXPECT_TRUE(f.flagSet.isSet("env"));
  EXPECT_FALSE(f.flagSet.isSet("en"));
}

TEST(FlagSet, BadFlagsComplainAndReturnTheComplaint) {
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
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
    EXPECT_EQ(f.out.str(), complaint +
                               "\nUsage of t:\n  -cap float\n    \tcap\n  -env value\n    \tK=V\n  -json\n    \tjson\n"
                               "  -name string\n    \tservice name\n  -port int\n    \tport\n");
  }
}

TEST(FlagSet, CustomValueComplaint) {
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
  flagSet.valueFlag(&level, "level", "minimum `level`");
  EXPECT_EQ(flagSet.parse({"--level", "debug"}).message(),
            R"(invalid value "debug" for flag -level: must be error or warn)");
  EXPECT_EQ(out.str(),
            "invalid value \"debug\" for flag -level: must be error or warn\n"
            "Usage of service logs:\n  -level level\n    \tminimum level\n");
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
  EXPECT_EQ(dir, ".");
  EXPECT_EQ(port, 8080);
  EXPECT_TRUE(watch);
  flagSet.printUsage();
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
  auto nan = parseFloat("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));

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
