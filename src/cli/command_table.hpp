#pragma once

// Every level of the command line is a table: the program's first word, then the words of
// `service`, `project`, `project env`, `token` and `setup`. Each row carries a command's
// words beside the named function that runs it, so a reader finds `zelmor token revoke` in
// one row and its handler `tokenRevoke` there.
//
//   static const CommandTable<> table = {
//       .rows = {{{"create", "new"}, tokenCreate}, {{"list", "ls"}, tokenList}},
//       .usage = "usage: zelmor token create|list|revoke",
//       .noun = "token",
//   };
//   return dispatch(table, args);
//
// A level whose commands act on something resolved first (the project of `project env`)
// names that as the table's context: its handlers get it before their words.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"

namespace zelmor::cli {

// Who answers "-h", "-help" and "--help" after a command word. Only the program's first
// word is asked; below it a help request is the subcommand's own business.
enum class HelpRequest {
  // The handler's flag set: its listing on standard error and "flag: help requested".
  flagSet,
  // The table, for a command without flags, which would otherwise ignore the request and
  // act: any argument asking for help prints the command's usage lines instead.
  anyArgument,
  // The table, for a command whose first argument is a subcommand word: a help request in
  // that place prints the command's usage lines.
  firstArgument,
  // Nobody: the command ignores every argument and only prints (help, version).
  ignored,
};

// Whether the update notice may follow the command (only the program's first word is asked).
enum class UpdateNotice { after, never };

template <class... Context>
struct Command {
  // The words that run the command, matched whole and byte for byte; the first is the one
  // the usage text lists it under.
  std::vector<std::string_view> words;
  // Gets the context, then every argument after the command's word, unchanged; returns its
  // error (none on success) and never ends the process itself.
  Error (*handler)(Context..., const std::vector<std::string>& args);
  HelpRequest help = HelpRequest::flagSet;
  UpdateNotice notice = UpdateNotice::after;
};

template <class... Context>
struct CommandTable {
  // In a fixed order: the order of the words in the usage line and of any listing.
  std::vector<Command<Context...>> rows;
  // A subcommand level's error when no word follows its own.
  std::string usage = {};
  // The level's name in the error for an unknown word, `unknown <noun> subcommand "<word>"`;
  // none: an unknown word gets the usage error too.
  std::string_view noun = {};
};

// The row that `word` runs, or nullptr (an empty word matches nothing).
template <class... Context>
const Command<Context...>* findCommand(const CommandTable<Context...>& table, std::string_view word) {
  if (word.empty()) return nullptr;
  for (const auto& row : table.rows)
    for (auto w : row.words)
      if (w == word) return &row;
  return nullptr;
}

// Runs the subcommand named by the first of `args` with the words after it; a missing or
// unknown word is the level's error.
template <class... Context>
Error dispatch(const CommandTable<Context...>& table, const std::vector<std::string>& args,
               std::type_identity_t<Context>... context) {
  if (args.empty()) return Error(table.usage);
  const Command<Context...>* cmd = findCommand(table, args.front());
  if (cmd == nullptr) {
    if (table.noun.empty()) return Error(table.usage);
    return Error(text::format("unknown %s subcommand %q", std::string(table.noun), args.front()));
  }
  return cmd->handler(context..., std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace zelmor::cli
