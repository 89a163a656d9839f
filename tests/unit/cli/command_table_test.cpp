// The command table's dispatch on its own: which row or fallback a level's first word runs, with
// which words, and the errors of a level without a fallback.
#include "cli/command_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelmor::cli {
namespace {

using Words = std::vector<std::string>;

// What a handler saw: which one ran, and the words it got.
struct Calls {
  std::string ran;
  Words words;
};

Error setAction(Calls& calls, const Words& words) {
  calls = {"set", words};
  return {};
}
Error removeAction(Calls& calls, const Words& words) {
  calls = {"rm", words};
  return Error("refused");
}
Error listing(Calls& calls, const Words& words) {
  calls = {"list", words};
  return {};
}

const CommandTable<Calls&> kActions = {
    .rows = {{.words = {"set"}, .handler = setAction}, {.words = {"rm", "delete"}, .handler = removeAction}},
    .command = "service vars",
    .otherwise = listing,
};

// The same rows where a word that names none is an error.
const CommandTable<Calls&> kNamed = {.rows = kActions.rows, .usage = "usage: things <set|rm>", .noun = "thing"};
const CommandTable<Calls&> kUnnamed = {.rows = kActions.rows, .usage = "usage: things <set|rm>"};

TEST(CommandTable, DispatchRunsTheRowOrTheLevelsFallback) {
  struct Case {
    const char* name;
    const CommandTable<Calls&>* table;
    Words args;
    std::string ran;  // "" when nothing ran
    Words words;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a row gets the words after its own", &kActions, {"set", "A=1", "set"}, "set", {"A=1", "set"}, ""},
      {"any of a row's words, its error kept", &kActions, {"delete", "K"}, "rm", {"K"}, "refused"},
      {"a row's word alone", &kActions, {"set"}, "set", {}, ""},
      {"no word runs the fallback", &kActions, {}, "list", {}, ""},
      {"an unknown word runs the fallback with every word", &kActions, {"frob", "set"}, "list", {"frob", "set"}, ""},
      {"words match whole and by case", &kActions, {"Set", "A=1"}, "list", {"Set", "A=1"}, ""},
      {"an empty word matches no row", &kActions, {"", "rm"}, "list", {"", "rm"}, ""},
      {"without a fallback: no word is the usage", &kNamed, {}, "", {}, "usage: things <set|rm>"},
      {"without a fallback: an unknown word is named", &kNamed, {"frob"}, "", {}, R"(unknown thing subcommand "frob")"},
      {"without a noun: the usage again", &kUnnamed, {"frob"}, "", {}, "usage: things <set|rm>"},
      {"without a fallback a row still runs", &kNamed, {"rm", "a", "b"}, "rm", {"a", "b"}, "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    const Error err = dispatch(*c.table, c.args, calls);
    EXPECT_EQ(calls.ran, c.ran);
    EXPECT_EQ(calls.words, c.words);
    EXPECT_EQ(err.message(), c.err);
  }
}

}  // namespace
}  // namespace zelmor::cli
