#pragma once
// The operating-system conventions this build follows. The product ships for macOS as well as
// Linux; ZELMOR_ASSUME_MACOS compiles the macOS branches on another system, so that a Linux
// build can keep them compiling and check their behaviour.
#include <sys/stat.h>
#include <time.h>

// A sanitizer's runtime replaces malloc and free, so glibc's own arenas are never set up and
// its malloc_trim must not be called.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELMOR_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZELMOR_OWN_ALLOCATOR 1
#endif
#endif

// After a libc header, so that __GLIBC__ is known.
#if defined(__GLIBC__) && !defined(ZELMOR_OWN_ALLOCATOR)
#define ZELMOR_TRIM_GLIBC 1
#include <malloc.h>
#endif

#if defined(__APPLE__) || defined(ZELMOR_ASSUME_MACOS)
#define ZELMOR_MACOS 1
#else
#define ZELMOR_MACOS 0
#endif

namespace zelmor::platform {

// A file's modification time from its stat record, seconds and nanoseconds (macOS names the
// field differently).
inline const struct timespec& modTime(const struct stat& st) {
#if ZELMOR_MACOS
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// Gives memory that has been freed back to the system. glibc keeps what a thread freed in that
// thread's arena for its next allocations, so a long-lived process that once held large
// buffers on many threads stays that large while idle; malloc_trim returns the free pages of
// every arena. Other allocators (macOS's among them, and a sanitizer's) return large blocks
// when they are freed: nothing to do there.
inline void returnFreedMemory() {
#if defined(ZELMOR_TRIM_GLIBC)
  ::malloc_trim(0);
#endif
}

}  // namespace zelmor::platform
