#pragma once

// Every level of the command line is a table: the program's first word, then the words of
// `service`, `project`, `project env`, `token` and `setup`. Each row carries a command's
// words beside the named function that runs it and the lines the usage text gives it, so a
// reader finds `zelmor token revoke` in one row, with its handler `tokenRevoke` and its help.
//
//   static const CommandTable<> table = {
//       .rows = {{.words = {"create", "new"}, .handler = tokenCreate, .usage = "  zelmor token create\n"},
//                {.words = {"list", "ls"}, .handler = tokenList, .usage = "  zelmor token list\n"}},
//       .usage = "usage: zelmor token create|list|revoke",
//       .noun = "token",
//   };
//   return dispatch(table, args);
//
// The usage text is the rows' lines in row order, each after its row's section (the blank lines
// and headings before it), a level's rows at the place of the row that leads to them (`below`).
// Rows next to each other that share a line ("list|revoke") carry the same text, written once.
//
// A level whose commands act on something resolved first (the project of `project env`)
// names that as the table's context: its handlers get it before their words.
//
// A command whose words name what it acts on and then an action (`service vars web set K=V`,
// `service builds web logs b1`) reads its flags and help words over all its words first, with
// its own flag set or its row's reader, resolves the reference, and then dispatches the word
// after it on a level of action rows, with what it resolved as the context. Those rows read no
// flags (their handlers parse nothing), and a word that names none of them, or no word, runs
// the level's `otherwise`: the command's listing.
//
// A help word (h or help with one or two dashes, also with "=value": flags::isHelpWord) never
// reaches a handler that would take it as data and act: at every level the table, or the
// handler's flag set, turns it into a help request for the command (helpFor), which the entry
// point answers with that command's lines of the usage text, status 0, nothing read or sent.
// Nor does a word that looks like a flag but is none of the command's (before "--"), a word led
// by a Unicode dash included: a command without flags refuses it as one with flags does, before
// anything is read or sent. The bare word "help" past the positional words a command reads
// (its row's `reads`), which it would otherwise ignore, is a help request too.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/flags.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"

namespace zelmor::cli {

// Who reads a command's flags, and with them a help word (flags::isHelpWord) among its words.
enum class FlagReader {
  // The handler, with its own flag set: that set finds a help word among the flags or after
  // the positional words (not as a flag's value, not after "--") and returns errHelp() before
  // the handler reads the login; the table turns that into the command's help request.
  kHandler,
  // The table, for a command without flags, which would otherwise take a flag-like word as data
  // and act: its words are parsed with a set of no flags named after the command, so a help
  // word is a help request, any other word that looks like a flag is refused with the parser's
  // complaint, and "--" ends the (no) flags. The handler gets the positional words.
  kNoFlags,
  // The table, for a command whose first argument is a subcommand word: a help request in
  // that place is one for the command as a whole.
  kSubcommand,
  // Nobody: the command ignores every argument and only prints (help, version).
  kNobody,
};

// Whether the update notice may follow the command (only the program's first word is asked).
enum class UpdateNotice { kAfter, kNever };

// A row as the usage text sees it, whatever the context of its level.
struct UsageRow {
  std::vector<std::string_view> words;
  std::string_view section;
  std::string_view usage;
  std::vector<UsageRow> (*below)() = nullptr;
};

template <class... Context>
struct Command {
  // The words that run the command, matched whole and byte for byte; the first is the one
  // the usage text lists it under.
  std::vector<std::string_view> words;
  // Gets the context, then every argument after the command's word, unchanged; returns its
  // error (none on success) and never ends the process itself.
  Error (*handler)(Context..., const std::vector<std::string>& args);
  FlagReader reader = FlagReader::kHandler;
  UpdateNotice notice = UpdateNotice::kAfter;
  // How many positional words the handler reads; it ignores any after them, so the word "help"
  // there asks for the command's help instead.
  size_t reads = kEveryWord;
  // For a command whose words lead to a level of action words: how many it reads, given the
  // words before one (actionWordsRead); `reads` is then kEveryWord.
  flags::FlagSet::WordsReadFn readsWith = nullptr;
  // What the usage text writes before the row's lines: blank lines, a heading.
  std::string section = {};
  // The row's lines of the usage text, each ending in a line feed; none when the text does not
  // list the command (its help is then that of its level).
  std::string usage = {};
  // The rows of the level the command's words lead to (levelBelow), for a row with subcommands.
  std::vector<UsageRow> (*below)() = nullptr;
};

template <class... Context>
struct CommandTable {
  // Searched in this order, first match wins; the usage text lists them in this order too.
  std::vector<Command<Context...>> rows;
  // A subcommand level's error when no word follows its own.
  std::string usage = {};
  // The level's name in the error for an unknown word, `unknown <noun> subcommand "<word>"`;
  // none: an unknown word gets the usage error too.
  std::string_view noun = {};
  // The words before the level's own, as the usage text writes them ("service",
  // "project env"); none at the program's first word.
  std::string_view command = {};
  // What a level of action words does when the first word names none of its rows, or no word
  // follows (`service vars web` lists): run with every word, in place of the level's errors.
  Error (*otherwise)(Context..., const std::vector<std::string>& args) = nullptr;
  // How many of those words `otherwise` reads (a listing reads none).
  size_t otherwiseReads = kEveryWord;
};

// The rows of `table` as the usage text sees them.
template <class... Context>
std::vector<UsageRow> usageRows(const CommandTable<Context...>& table) {
  std::vector<UsageRow> rows;
  for (const auto& row : table.rows) rows.push_back({row.words, row.section, row.usage, row.below});
  return rows;
}

// A row's `below`: the rows of the level that `table()` returns.
template <auto table>
std::vector<UsageRow> levelBelow() {
  return usageRows(table());
}

// A help request: the command asked about, in the usage text's words ("service restart").
struct HelpAsked final : ErrorDetail {
  explicit HelpAsked(std::string c) : command(std::move(c)) {}
  std::string command;
};

// The error that carries a help request for `command` up to the entry point.
inline Error helpFor(std::string command) {
  return Error(flags::errHelp().message(), std::make_shared<HelpAsked>(std::move(command)));
}

// The row that `word` runs, or nullptr (an empty word matches nothing).
template <class... Context>
const Command<Context...>* findCommand(const CommandTable<Context...>& table, std::string_view word) {
  if (word.empty()) return nullptr;
  for (const auto& row : table.rows)
    for (auto w : row.words)
      if (w == word) return &row;
  return nullptr;
}

// A row's readsWith for a command whose positional words are `before` words (a reference), then
// an action word of table()'s rows and that row's `reads` words; where no row is named, the
// level's `otherwise` takes the words from the action word's place on and reads its
// `otherwiseReads` of them. So `service domains web add x help` asks for help, and so does
// `service domains web help`, which would otherwise list.
template <auto table, size_t before>
size_t actionWordsRead(const std::vector<std::string>& words) {
  if (words.size() < before) return kEveryWord;  // the word in question is one of the first
  const auto* row = words.size() == before ? nullptr : findCommand(table(), words[before]);
  const size_t operands = row != nullptr ? row->reads : table().otherwiseReads;
  if (operands == kEveryWord) return kEveryWord;
  return before + (row != nullptr ? 1 : 0) + operands;
}

// The command of `row` in the usage text's words: the level's words and the row's first.
template <class... Context>
std::string commandWords(const CommandTable<Context...>& table, const Command<Context...>& row) {
  const std::string own(row.words.front());
  return table.command.empty() ? own : std::string(table.command) + " " + own;
}

// Runs `row` with `args`: a help request is answered before the handler could act, and the
// one its flag set found becomes the command's; a deeper level's request passes unchanged.
template <class... Context>
Error runCommand(const CommandTable<Context...>& table, const Command<Context...>& row,
                 const std::vector<std::string>& args, std::type_identity_t<Context>... context) {
  Error err;
  // The flag sets the handler makes know how many words it reads.
  const WordsRead wordsRead(row.reads, row.readsWith);
  switch (row.reader) {
    case FlagReader::kNoFlags: {
      auto flagSet = newFlagSet(commandWords(table, row));
      err = flagSet.parse(args);
      if (!err) err = row.handler(context..., flagSet.args());
      break;
    }
    case FlagReader::kSubcommand:
      if (!args.empty() && flags::isHelpWord(args.front())) return helpFor(commandWords(table, row));
      err = row.handler(context..., args);
      break;
    case FlagReader::kHandler:
    case FlagReader::kNobody:
      err = row.handler(context..., args);
      break;
  }
  if (err && row.reader != FlagReader::kNobody && err.is(flags::errHelp()) && !err.template find<HelpAsked>())
    return helpFor(commandWords(table, row));
  return err;
}

// Runs the subcommand named by the first of `args` with the words after it; a missing or
// unknown word is the level's error, or the words go to its `otherwise`.
template <class... Context>
Error dispatch(const CommandTable<Context...>& table, const std::vector<std::string>& args,
               std::type_identity_t<Context>... context) {
  const Command<Context...>* cmd = args.empty() ? nullptr : findCommand(table, args.front());
  if (cmd == nullptr && table.otherwise != nullptr) return table.otherwise(context..., args);
  if (args.empty()) return Error(table.usage);
  if (cmd == nullptr) {
    if (table.noun.empty()) return Error(table.usage);
    return Error(text::format("unknown %s subcommand %q", std::string(table.noun), args.front()));
  }
  return runCommand(table, *cmd, std::vector<std::string>(args.begin() + 1, args.end()), context...);
}

}  // namespace zelmor::cli
