#pragma once
// The small console utilities every command uses: prompts, whether standard input is a
// terminal, and the writes to standard output.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zelmor::cli {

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
