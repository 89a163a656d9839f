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
// restart", "project env delete"): each line whose words after "zelmor " begin with them
// (a word such as "get|update|delete" offers each of its choices, and placeholders such as
// "<project>" between them are passed over), with the indented lines that continue it.
// Empty when the usage text does not list the command.
std::string usageLines(std::string_view command);
// Writes usageText() to standard output exactly as it is.
void usage();
// "zelmor <version> (<build label>)\n".
std::string versionLine();

// The whole program: dispatches argv[1] and returns the exit status.
int run(int argc, char** argv);

}  // namespace zelmor::cli
