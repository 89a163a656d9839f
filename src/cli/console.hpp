#pragma once
// The small console utilities every command uses: its own flag set, whether a
// flag was named, prompts, and whether standard input is a terminal.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/flags.hpp"

namespace zelmor::cli {

// A command's own flag set, named after its command words as the user types
// them ("login", "token create"). Parse errors come back to the caller after
// the complaint and the set's usage listing went to standard error. The set
// takes its flags wherever they stand among the command's words, up to "--"; a
// help word among them is a help request, answered before anything is read or
// sent.
flags::FlagSet newFlagSet(std::string name);

// Whether the flag `name` was given on the command line in the last parse,
// even with its default value.
bool isFlagSet(const flags::FlagSet& flagSet, std::string_view name);

// Writes `label` to standard output (no line feed), reads one line from
// standard input and returns it without surrounding white space. End of input
// or a read error with nothing read gives an empty line and that error
// (errEOF() at the end of input); a last line without a line feed is returned.
Result<std::string> prompt(std::string_view label);

// Like `prompt`, but when standard input is a terminal the line is read with
// echo off and a line feed is written to standard output afterwards (also
// when the read fails).
Result<std::string> promptSecret(std::string_view label);

// Whether standard input is a terminal.
bool isTTY();

// Writes `s` to standard output at once and flushes it, so that output interleaves
// correctly with prompts and with what child processes write. Every write to standard output
// goes through here (or writeTo): a write that fails is remembered for outputError.
void writeOut(std::string_view s);
// Writes `s` to `out` and flushes it; a failure on standard output is remembered as writeOut's.
void writeTo(std::FILE* out, std::string_view s);

// After a last flush of standard output: "write standard output: <reason>" for the first write
// to it that failed (a full disk, the file-size limit, an I/O error), or no error when all of
// the output arrived. A reader that went away (EPIPE) is no lost output here: SIGPIPE handles it.
// The entry point turns a command's success into a failure with it.
Error outputError();

// A buffered reader of lines over a file descriptor. Text read ahead beyond
// one line stays in the buffer for the next call, so consecutive prompts
// answered through a pipe ("email\npassword\n") each get their own line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // One line up to and including the first "\n"; the last line of the input
  // may lack it. End of input with nothing read gives errEOF(), a read error
  // with nothing read gives that error. End of input is not remembered: the
  // next call reads the descriptor again.
  Result<std::string> readLine();

 private:
  int fd_;
  std::string buf_;
  std::mutex mu_;
};

// The one reader of standard input that `prompt` and `promptSecret` share.
LineReader& stdinReader();

}  // namespace zelmor::cli
