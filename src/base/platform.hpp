#pragma once
// The operating-system conventions this build follows. The product ships for macOS as well as
// Linux; ZELMOR_ASSUME_MACOS compiles the macOS branches on another system, so that a Linux
// build can keep them compiling and check their behaviour.
#include <sys/stat.h>
#include <time.h>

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

}  // namespace zelmor::platform
