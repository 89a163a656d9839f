#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <istream>
#include <ostream>

#include "mcp/protocol.hpp"
#include "mcp/registry.hpp"
#include "mcp/session.hpp"

// The server over its two kinds of stream: C++ streams (tests, in-process drivers) and file
// descriptors (an agent's standard input and output).
namespace zelmor::mcp {

Error Server::serve(std::istream& in, std::ostream& out) {
  Session session(*impl_, [&out](std::string_view line) {
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    return static_cast<bool>(out);
  });
  std::string line;
  while (std::getline(in, line)) session.handleLine(line);
  bool failed = in.bad();
  session.finish();
  if (failed) return Error("read: input stream failed");
  return {};
}

namespace {

bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Lines from a descriptor; the last line needs no newline. A line longer than the cap is
// dropped as it arrives (never held whole) and reported as one oversized line.
class FdLines {
 public:
  static constexpr size_t kMaxLine = 64 * 1024 * 1024;

  explicit FdLines(int fd) : fd_(fd) {}

  enum class Got { line, oversized, end };

  // A line, an oversized line (its bytes dropped), or the end of input (err_ set when reading
  // failed).
  Got next(std::string& line) {
    for (;;) {
      auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        if (dropping_ || nl > kMaxLine) {
          buf_.erase(0, nl + 1);
          scanned_ = 0;
          dropping_ = false;
          return Got::oversized;
        }
        line.assign(buf_, 0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return Got::line;
      }
      if (dropping_ || buf_.size() > kMaxLine) {
        dropping_ = true;
        buf_.clear();
      }
      scanned_ = buf_.size();
      if (eof_) {
        if (dropping_) {
          dropping_ = false;
          return Got::oversized;
        }
        if (buf_.empty()) return Got::end;
        line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        return Got::line;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buf_.append(chunk, static_cast<size_t>(n));
      } else if (n == 0) {
        eof_ = true;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, -1);
      } else {
        err_ = Error(std::string("read: ") + std::strerror(errno));
        eof_ = true;
      }
    }
  }
  const Error& error() const { return err_; }

 private:
  int fd_;
  std::string buf_;
  size_t scanned_ = 0;
  bool eof_ = false;
  bool dropping_ = false;
  Error err_;
};

}  // namespace

Error Server::serveFd(int inFd, int outFd) {
  std::signal(SIGPIPE, SIG_IGN);
  Session session(*impl_, [outFd](std::string_view line) { return writeAll(outFd, line); });
  FdLines lines(inFd);
  std::string line;
  for (FdLines::Got got; (got = lines.next(line)) != FdLines::Got::end;) {
    if (got == FdLines::Got::oversized)
      session.rejectOversized(FdLines::kMaxLine);
    else
      session.handleLine(line);
  }
  session.finish();
  return lines.error();
}

}  // namespace zelmor::mcp
