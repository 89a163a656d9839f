#pragma once
// The entry point's dispatch: command words, the usage text, the version line
// and the exit statuses (0 success, 1 a command's error, 2 no or unknown word).
#include <string>
#include <string_view>

#include "cli/command_table.hpp"

namespace zelmor::cli {

// The program's first words, in a fixed order; the entry point answers a missing or unknown
// one itself (the usage text, status 2).
const CommandTable<>& commands();
// The row of the first word `word`, or nullptr (an empty word matches nothing).
const Command<>* findCommand(std::string_view word);

// The 92-line usage text, each line ending in a line feed.
const std::string& usageText();
// The lines of the usage text that describe `command`, one or more words ("logs", "service
// restart", "project env delete"): the usage lines of the row each word leads to, level by
// level through the command tables, then those of the rows below it (a command's action
// words). Empty when no row answers to the words.
std::string usageLines(std::string_view command);
// Writes usageText() to standard output exactly as it is.
void usage();
// "zelmor <version> (<build label>)\n".
std::string versionLine();

// The whole program: dispatches argv[1] and returns the exit status.
int run(int argc, char** argv);

}  // namespace zelmor::cli
