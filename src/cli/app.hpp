#pragma once
// The entry point's dispatch: command words, the usage text, the version line
// and the exit statuses (0 success, 1 a command's error, 2 no or unknown word).
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zelmor::cli {

// A command handler gets every argument after its word, unchanged, and returns
// its error (none on success). It never ends the process itself.
using Handler = Error (*)(const std::vector<std::string>& args);

// Who answers "-h", "-help" and "--help" after a command word.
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

struct Command {
  std::string_view word;
  // nullptr: the command is not part of this build; running it fails with
  // "zelmor <word>: not available in this build".
  Handler handler;
  HelpRequest help = HelpRequest::flagSet;
  // The word under which the usage text lists the command, when not `word` itself.
  std::string_view usageWord = {};
};

// The command table, in a fixed order. Words are matched byte for byte.
const std::vector<Command>& commands();
// The entry for `word`, or nullptr (an empty word matches nothing).
const Command* findCommand(std::string_view word);

// The 92-line usage text, each line ending in a line feed.
const std::string& usageText();
// The lines of the usage text that describe the command written `word`: each line whose
// command word (after "zelmor ") is `word`, with the indented lines that continue it.
// Empty when the usage text does not list the word.
std::string usageLines(std::string_view word);
// Writes usageText() to standard output exactly as it is.
void usage();
// "zelmor <version> (<build label>)\n".
std::string versionLine();

// False for the ten words after which the update notice stays quiet.
bool runsUpdateNotice(std::string_view word);

// The whole program: dispatches argv[1] and returns the exit status.
int run(int argc, char** argv);

}  // namespace zelmor::cli
