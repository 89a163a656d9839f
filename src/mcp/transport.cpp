#include <poll.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <istream>
#include <ostream>
#include <thread>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "mcp/protocol.hpp"
#include "mcp/registry.hpp"
#include "mcp/session.hpp"

// The server over its two kinds of stream: C++ streams (tests, in-process drivers) and file
// descriptors (an agent's standard input and output).
namespace zelmor::mcp {

Error Server::serve(std::istream& in, std::ostream& out) {
  // A stream tells nothing of its reader: only a write that fails shows it gone.
  Session session(
      *impl_,
      [&out](std::string_view part) {
        out.write(part.data(), static_cast<std::streamsize>(part.size()));
        out.flush();
        return static_cast<bool>(out);
      },
      nullptr);
  std::string line;
  while (!session.outputClosed() && std::getline(in, line)) session.handleLine(line);
  bool failed = in.bad();
  session.finish();
  if (session.outputClosed()) return Error(kOutputClosedError);
  if (failed) return Error("read: input stream failed");
  return {};
}

namespace {

// Whether nobody reads `fd` any more: a pipe whose reader closed shows an error, a terminal or
// socket that hung up a hang-up, a descriptor that is not open at all is invalid. A regular
// file or /dev/null shows none of them.
bool outputGone(int fd) {
  pollfd p{fd, 0, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Whether a failed write means that the reader went away, rather than that the output itself
// failed (a full disk, the file-size limit, an I/O error), which the caller must hear of.
bool readerWentAway(const Error& e) {
  const auto* p = e.find<fs::PathError>();
  return p != nullptr && (p->err == EPIPE || p->err == ECONNRESET);
}

// Lines from a descriptor; the last line needs no newline. A line longer than the cap is
// dropped as it arrives (never held whole) and reported as one oversized line. While waiting
// for input it also watches the output descriptor, and stops once that is gone.
class FdLines {
 public:
  static constexpr size_t kMaxLine = 64 * 1024 * 1024;

  FdLines(int fd, int outFd) : fd_(fd), outFd_(outFd) {}

  enum class Got { kLine, kOversized, kEnd, kOutputGone };

  // A line, an oversized line (its bytes dropped), the end of input (err_ set when reading
  // failed), or the news that the output is gone.
  Got next(std::string& line) {
    for (;;) {
      auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        if (dropping_ || nl > kMaxLine) {
          buf_.erase(0, nl + 1);
          scanned_ = 0;
          dropping_ = false;
          return Got::kOversized;
        }
        line.assign(buf_, 0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return Got::kLine;
      }
      if (dropping_ || buf_.size() > kMaxLine) {
        dropping_ = true;
        buf_.clear();
      }
      scanned_ = buf_.size();
      if (eof_) {
        if (dropping_) {
          dropping_ = false;
          return Got::kOversized;
        }
        if (buf_.empty()) return Got::kEnd;
        line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        return Got::kLine;
      }
      // Waits for input or for the output to go, whichever comes first: a host that closed
      // our output but not our input would otherwise leave us waiting for good. Input that is
      // there is read first: a host that closes both ends at once has ended the conversation.
      pollfd p[2] = {{fd_, POLLIN, 0}, {outFd_, 0, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        err_ = Error(std::string("poll: ") + std::strerror(errno));
        eof_ = true;
        continue;
      }
      if (p[0].revents == 0) {
        if ((p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Got::kOutputGone;
        continue;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buf_.append(chunk, static_cast<size_t>(n));
      } else if (n == 0) {
        eof_ = true;
      } else if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      } else {
        err_ = Error(std::string("read: ") + std::strerror(errno));
        eof_ = true;
      }
    }
  }
  const Error& error() const { return err_; }

 private:
  int fd_;
  int outFd_;
  std::string buf_;
  size_t scanned_ = 0;
  bool eof_ = false;
  bool dropping_ = false;
  Error err_;
};

}  // namespace

Error Server::serveFd(int inFd, int outFd) {
  std::signal(SIGPIPE, SIG_IGN);
#ifdef __GLIBC__
  // glibc gives threads up to eight malloc arenas per core, each reserving 64 MiB of address
  // space: with a pool of call threads that alone can fill an address-space limit and leave
  // calls failing for want of memory they never used. Calls mostly wait on the platform, so
  // one arena per core, and no more than eight, keeps malloc's locks quiet enough.
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
#endif
  // Set by the first write that failed, under the session's write lock; read once the session
  // has finished.
  Error writeFailure;
  Session session(
      *impl_,
      [outFd, &writeFailure](std::string_view part) {
        Error e = fs::writeAll(outFd, part, "standard output");
        if (!e) return true;
        if (!writeFailure) writeFailure = std::move(e);
        return false;
      },
      [outFd] { return !outputGone(outFd); });
  FdLines lines(inFd, outFd);
  std::string line;
  while (!session.outputClosed()) {
    FdLines::Got got = lines.next(line);
    if (got == FdLines::Got::kEnd) break;
    if (got == FdLines::Got::kOutputGone)
      session.markOutputClosed();
    else if (got == FdLines::Got::kOversized)
      session.rejectOversized(FdLines::kMaxLine);
    else
      session.handleLine(line);
  }
  session.finish();
  if (writeFailure && !readerWentAway(writeFailure)) return writeFailure;
  if (session.outputClosed()) return Error(kOutputClosedError);
  return lines.error();
}

}  // namespace zelmor::mcp
