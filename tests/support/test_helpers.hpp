#pragma once
// Small helpers that many test files need: a scoped change of one environment variable or of
// the file mode mask, a scratch directory removed with its contents, a file's mode bits, the
// names in a directory, a
// channel that is a terminal or a pipe with standard output pointed at it, a function's answer
// from a child process, the id of a process that has ended, the entry list of a gzip-compressed
// tar, a request body read from memory and the SHA-256 digest of some bytes.
//
// Header-only but for OutputChannel, StdoutTo, capturedStdout, inChildProcess, deadPid,
// processRuns, tarList, SmallTmpfs and fill, so that test programs which do not link the support
// library (the macOS branch tests) can use the rest.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fs_temp.hpp"
#include "base/http.hpp"
#include "base/sha256.hpp"

namespace zelmor::testsupport {

// The error of a call that returns a value, none when it succeeded: for tables of calls that
// only differ in the error they end with.
template <class T>
Error errorOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

// Sets (or, for no value, unsets) one environment variable for its lifetime and then puts
// back what was there before, a value or the variable's absence. Tests in one executable
// share the environment: every change a test makes goes through one of these.
//
//   ScopedEnv tz("TZ", "UTC0"), home("HOME", std::nullopt);
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  // A null `value` unsets, as std::nullopt does.
  ScopedEnv(std::string name, const char* value)
      : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh directory "<temporary directory>/<prefix>-XXXXXX", removed with everything in it
// (read-only parts included) when it goes. path() is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zelmor-test") {
    std::string t = fs::tempDir() + "/" + prefix + "-XXXXXX";
    path_ = ::mkdtemp(t.data()) ? t : "";
  }
  ~TempDir() {
    if (!path_.empty())
      (void)!std::system(("chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Sets the file mode creation mask for its lifetime, then puts the old one back.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t old_;
};

// The permission bits of `path` itself (a link is not followed); 0 when it cannot be read.
inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The names in `dir`, sorted; empty when it cannot be read.
inline std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a name in `dir` begins with `prefix`: what a program's staging or temporary files
// left behind would be called.
inline bool anyNameStartsWith(const std::filesystem::path& dir, const std::string& prefix) {
  for (const auto& n : namesIn(dir))
    if (n.rfind(prefix, 0) == 0) return true;
  return false;
}

// Where a test points a program's output: a terminal in raw mode (bytes arrive as written,
// no "\n" to "\r\n" translation) or a pipe. Both ends are closed when it goes.
class OutputChannel {
 public:
  explicit OutputChannel(bool terminal);
  ~OutputChannel();
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;

  int readFd() const { return readFd_; }
  int writeFd() const { return writeFd_; }
  // Everything that can be read until the channel stays quiet for 50 ms.
  std::string drain() const;

 private:
  int readFd_ = -1, writeFd_ = -1;
};

// Standard output pointed at `writeFd` (an OutputChannel's write end) for the object's
// lifetime. stdio is flushed on the way in and out, so that nothing written before lands in
// the channel and nothing written inside is left in the buffer.
class StdoutTo {
 public:
  explicit StdoutTo(int writeFd);
  ~StdoutTo();
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

// What `fn` writes to standard output, caught on a pipe. The pipe is read only after `fn`
// returns, so `fn` may write no more than a pipe holds (64 KiB on Linux).
std::string capturedStdout(const std::function<void()>& fn);

// What `fn` returns when run in a forked child process, carried back over a pipe: for what
// must not touch this process, such as running as another user. With `asNobody` the child
// first becomes user and group 65534 without supplementary groups (root can), and answers
// "cannot drop privileges" when it cannot. A child that does not exit with status 0 fails the
// current test.
std::string inChildProcess(const std::function<std::string()>& fn, bool asNobody = false);

// The process id of a process that has ended (and been reaped): what a killed writer's
// leftovers carry in their names.
pid_t deadPid();

// A forked process that holds copies of this one's descriptors (those open when it was made)
// until the object goes, with `asStdout`, when given, as its standard output: what
// /proc/<pid>/fd shows of a process other than the one under test. It only waits.
class OtherProcess {
 public:
  explicit OtherProcess(int asStdout = -1);
  ~OtherProcess();
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  pid_t pid() const { return pid_; }  // -1 when the fork failed

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // closing it lets the process end
};
// Whether process `pid` still runs: one that has ended, reaped or not yet (a zombie), does not.
bool processRuns(pid_t pid);

// The entries of a .tgz, as `tar -tzf` lists them; a failing tar fails the current test.
std::vector<std::string> tarList(const std::string& bytes);

// A streamed request body over bytes held in memory, handed out in pieces as the transfer asks.
inline http::BodyReader bytesReader(std::string data) {
  auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(data), 0);
  return [state](char* buf, size_t cap) -> Result<size_t> {
    auto& [d, off] = *state;
    const size_t n = std::min(cap, d.size() - off);
    if (n > 0) std::memcpy(buf, d.data() + off, n);
    off += n;
    return n;
  };
}

// The SHA-256 digest of `data`, as the published checksum lists write it.
inline std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.hexDigest();
}

// A small tmpfs mounted at `at` for the object's lifetime (size as mount takes it, "64k");
// mounted() is false where mounting is refused, and the test then skips what needs it.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& at, const char* size);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// Fills the file system holding dir (with a file named "filler") until it refuses another byte.
void fill(const std::filesystem::path& dir);

}  // namespace zelmor::testsupport
