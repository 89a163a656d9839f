/*
 * Makes temporary files named "<prefix><pid>-<random><suffix>": before creating one, files of the
 * same pattern whose process is gone are removed, and each new file is listed in the signal
 * registry before it exists, until release unlinks it and frees the slot. TempFile owns the path,
 * the descriptor and the slot; a move hands all three over and empties the source.
 */
#include "base/fs_temp.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/fd.hpp"
#include "base/fs_error.hpp"
#include "base/fs_internal.hpp"

namespace zelmor::fs {

std::string detail::randomPart() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = 0;
  // getentropy, unlike getrandom, exists on macOS as well.
  if (::getentropy(&x, sizeof x) != 0) {
    // Without entropy, the clock and the process id (in the high half) still vary the value; the
    // counter below keeps successive calls apart.
    x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(::getpid()) << 32);
  }
  // Each call adds a different multiple of the constant to the counter, so calls in one process
  // differ in what they xor in even when the entropy repeats.
  x ^= counter.fetch_add(0x9E3779B97F4A7C15ULL);
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 12; ++i) {
    // Twelve base-36 digits use about 62 of the 64 bits, least significant digit first.
    s.push_back(digits[x % 36]);
    x /= 36;
  }
  return s;
}

detail::NamePattern::NamePattern(std::string_view pattern) : prefix(pattern) {
  if (const size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
}

std::string detail::NamePattern::fresh() const {
  return prefix + std::to_string(::getpid()) + "-" + randomPart() + suffix;
}

namespace {
bool allOf(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isRandomChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z'); }
}  // namespace

bool detail::isRandomPart(std::string_view s) { return s.size() == 12 && allOf(s, isRandomChar); }

bool detail::isPidAndRandom(std::string_view s, pid_t& pid) {
  const size_t dash = s.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view digits = s.substr(0, dash);
  // std::to_string writes no leading zero.
  if (!allOf(digits, isDigit) || digits.size() > 9 || digits.front() == '0' || !isRandomPart(s.substr(dash + 1)))
    return false;
  // The check above allowed at most nine digits, so stol cannot overflow here and the value fits a
  // 32-bit pid_t.
  pid = static_cast<pid_t>(std::stol(std::string(digits)));
  return true;
}

// Signal 0 only checks for existence; EPERM (a process of another user) counts as alive, so that
// process's files are kept.
bool detail::processGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// ---- temporary files ------------------------------------------------------------------

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

void detail::removeDeadWriters(int dfd, const NamePattern& pattern) {
  const std::string_view prefix = pattern.prefix, suffix = pattern.suffix;
  // The stream gets a descriptor of its own, so dfd stays open for the removals.
  Fd lfd(::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lfd) return;
  DIR* d = ::fdopendir(lfd.get());
  if (!d) return;
  (void)lfd.release();  // the stream's now
  std::vector<std::string> stale;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    std::string_view mid = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    pid_t pid = 0;
    if (!isPidAndRandom(mid, pid) || !processGone(pid)) continue;
    // What the writer made is a file of its own, with this one name.
    struct stat st {};
    if (::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
        st.st_uid == ::geteuid())
      stale.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) ::unlinkat(dfd, name.c_str(), 0);
}

Result<TempFile> TempFile::create(std::string_view pattern, const std::string& dir) {
  if (pattern.find('/') != std::string_view::npos)
    return Error("pattern contains path separator: " + std::string(pattern));
  std::string d = dir.empty() ? tempDir() : dir;
  const detail::NamePattern names(pattern);
  // The process id in the name tells a file whose owner was killed (a copy of a user's
  // source, say) from one in use.
  if (Fd dfd(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) detail::removeDeadWriters(dfd.get(), names);
  std::string name;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    name = detail::childPath(d, names.fresh());
    // Listed before it exists: a signal right after the open still finds it.
    int slot = detail::listPath(name);
    // O_EXCL with O_NOFOLLOW fails on any existing name, a planted link included, so a clash
    // retries with another random part.
    Fd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) {
      ::fchmod(fd.get(), 0600);
      TempFile t(std::move(name), std::move(fd));
      t.slot_ = slot;
      return t;
    }
    int err = errno;
    // A failed open frees the slot listed for it, so a signal does not unlink a name that another
    // process may have created.
    detail::unlistPath(slot);
    if (err != EEXIST) return pathError("open", name, err);
  }
  // Only a thousand consecutive clashes end here, reported as EEXIST for the last name tried.
  return pathError("open", name, EEXIST);
}

TempFile::TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::move(o.fd_)), slot_(o.slot_) {
  // Clearing the source's path and slot keeps its destructor from unlinking the file or freeing
  // the slot now owned here.
  o.path_.clear();
  o.slot_ = -1;
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    release();
    path_ = std::move(o.path_);
    fd_ = std::move(o.fd_);
    slot_ = o.slot_;
    o.path_.clear();
    o.slot_ = -1;
  }
  return *this;
}

TempFile::~TempFile() { release(); }

void TempFile::release() noexcept {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  // unlistPath ignores -1, so a moved-from or already released object does nothing here.
  detail::unlistPath(slot_);
  slot_ = -1;
}

Error TempFile::close() { return fd_.close(path_); }

}  // namespace zelmor::fs
