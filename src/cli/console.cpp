#include "cli/console.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "base/term.hpp"
#include "base/text.hpp"

namespace zelmor::cli {

bool isTTY() { return term::stdinIsTerminal(); }

Result<std::string> LineReader::readLine() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t scanned = 0;
  for (;;) {
    size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl + 1);
      buf_.erase(0, nl + 1);
      return line;
    }
    scanned = buf_.size();
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    Error err = n == 0 ? errEOF() : Error(std::string("read: ") + std::strerror(errno));
    if (buf_.empty()) return err;
    std::string line = std::move(buf_);
    buf_.clear();
    return line;
  }
}

LineReader& stdinReader() {
  static LineReader reader(STDIN_FILENO);
  return reader;
}

namespace {

// The errno of the first write to standard output that failed; 0 while all output arrived.
std::atomic<int> g_lostOutput{0};

void noteOutputFailure(int err) {
  // A reader that went away ends the process by SIGPIPE (fs::removeTempFilesOnSignals); a
  // write that still sees EPIPE lost nothing anyone was waiting for.
  if (err == EPIPE) return;
  int none = 0;
  g_lostOutput.compare_exchange_strong(none, err != 0 ? err : EIO);
}

}  // namespace

void writeOut(std::string_view s) { writeTo(stdout, s); }

void writeTo(std::FILE* out, std::string_view s) {
  // Whatever stdio still holds goes first, so that the order of output stays as written; the
  // text itself goes straight to the descriptor, which may be non-blocking.
  errno = 0;
  int err = 0;
  if (std::fflush(out) != 0) err = errno != 0 ? errno : EIO;
  if (Error e = fs::writeAll(::fileno(out), s, out == stdout ? "standard output" : "standard error"); e && err == 0) {
    const auto* p = e.find<fs::PathError>();
    err = p != nullptr && p->err != 0 ? p->err : EIO;
  }
  if (err != 0 && out == stdout) noteOutputFailure(err);
}

Error outputError() {
  errno = 0;
  if (std::fflush(stdout) != 0) noteOutputFailure(errno);
  const int err = g_lostOutput.load();
  if (err == 0) return {};
  return fs::pathError("write", "standard output", err);
}

Result<std::string> prompt(std::string_view label) {
  writeOut(label);
  auto line = stdinReader().readLine();
  if (!line) return line.error();
  return text::trimSpace(*line);
}

Result<std::string> promptSecret(std::string_view label) {
  if (!isTTY()) return prompt(label);
  // Echo goes off before the label appears, so nothing typed in answer to the
  // label is ever shown.
  bool labelShown = false;
  auto line = term::withEchoOff(STDIN_FILENO, [&]() -> Result<std::string> {
    writeOut(label);
    labelShown = true;
    return stdinReader().readLine();
  });
  if (!labelShown) writeOut(label);
  writeOut("\n");
  if (!line) return line.error();
  return text::trimSpace(term::applyBackspaces(*line));
}

}  // namespace zelmor::cli
