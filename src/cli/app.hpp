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

struct Command {
  std::string_view word;
  // nullptr: the command is not part of this build; running it fails with
  // "zelmor <word>: not available in this build".
  Handler handler;
};

// The command table, in a fixed order. Words are matched byte for byte.
const std::vector<Command>& commands();
// The entry for `word`, or nullptr (an empty word matches nothing).
const Command* findCommand(std::string_view word);

// The 92-line usage text, each line ending in a line feed.
const std::string& usageText();
// Writes usageText() to standard output exactly as it is.
void usage();
// "zelmor <version> (<build label>)\n".
std::string versionLine();

// False for the ten words after which the update notice stays quiet.
bool runsUpdateNotice(std::string_view word);

// The whole program: dispatches argv[1] and returns the exit status.
int run(int argc, char** argv);

}  // namespace zelmor::cli
