#include "base/fs_cleanup.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "base/fs_internal.hpp"
#include "base/process.hpp"

namespace zelmor::fs {

// ---- the registry of files to remove on a signal -------------------------------------------

namespace {

// A slot's `seq` counts its uses: seq % 4 is 0 when free, 1 while a path is being stored
// and 2 while the path is listed. The handler copies a listed path and unlinks it only when
// seq did not move meanwhile, so it never acts on a half-stored or reused slot.
struct RegistrySlot {
  std::atomic<uint32_t> seq{0};
  char path[PATH_MAX] = {};
};
constexpr int kRegistrySlots = 64;
// Constant-initialised, so that the 256 KiB table stays untouched until a path is listed.
constinit RegistrySlot g_registry[kRegistrySlots];
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the signal handler needs lock-free atomics");

}  // namespace

int detail::listPath(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kRegistrySlots; ++i) {
    uint32_t s = g_registry[i].seq.load(std::memory_order_relaxed);
    if (s % 4 != 0) continue;
    if (!g_registry[i].seq.compare_exchange_strong(s, s + 1, std::memory_order_acquire)) continue;
    std::memcpy(g_registry[i].path, path.c_str(), path.size() + 1);
    g_registry[i].seq.store(s + 2, std::memory_order_release);
    return i;
  }
  return -1;
}

void detail::unlistPath(int slot) {
  if (slot < 0) return;
  uint32_t s = g_registry[slot].seq.load(std::memory_order_relaxed);
  g_registry[slot].seq.store(s - s % 4 + 4, std::memory_order_release);
}

namespace {

// Async-signal-safe: atomics, a byte copy and unlink.
void unlinkListed() {
  char copy[PATH_MAX];
  for (int i = 0; i < kRegistrySlots; ++i) {
    uint32_t before = g_registry[i].seq.load(std::memory_order_acquire);
    if (before % 4 != 2) continue;
    size_t n = 0;
    for (; n + 1 < sizeof copy && g_registry[i].path[n]; ++n) copy[n] = g_registry[i].path[n];
    copy[n] = 0;
    if (g_registry[i].seq.load(std::memory_order_acquire) == before) ::unlink(copy);
  }
}

bool readerGone(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// ThreadSanitizer runs a signal's handler only when the interrupted call returns, which a
// restarted read of the agent server's input never does: its builds let the call fail with
// EINTR (every such read retries) so that the signal is handled at all.
#if defined(__SANITIZE_THREAD__)
#define ZELMOR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELMOR_THREAD_SANITIZER 1
#endif
#endif
#ifdef ZELMOR_THREAD_SANITIZER
constexpr int kHandlerFlags = 0;
#else
constexpr int kHandlerFlags = SA_RESTART;
#endif

void removeListedAndReraise(int sig) {
  if (sig == SIGPIPE && !readerGone(STDOUT_FILENO) && !readerGone(STDERR_FILENO)) return;
  int saved = errno;
  // A child left running (a trial of a download that hangs) would outlive the program.
  process::endListedGroups();
  unlinkListed();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // blocked until the handler returns, then ends the process
  errno = saved;
}

}  // namespace

void removeTempFilesOnSignals(bool brokenOutput) {
  const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
  for (int sig : sigs) {
    if (sig == SIGPIPE && !brokenOutput) continue;
    struct sigaction prev {};
    if (::sigaction(sig, nullptr, &prev) != 0) continue;
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN && sig != SIGPIPE) continue;  // stays ignored
    struct sigaction sa {};
    sa.sa_handler = removeListedAndReraise;
    sa.sa_flags = kHandlerFlags;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace zelmor::fs
