#pragma once
// What the parts of base/fs share among themselves; no other file includes this.
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace zelmor::fs::detail {

// strerror(err) with a lower-case first letter, as error texts show it.
std::string reason(int err);

// dir joined with name as given ("." and a trailing "/" of dir are not repeated).
std::string childPath(const std::string& dir, const std::string& name);

// Twelve characters of [0-9a-z], different on every call.
std::string randomPart();
// A pattern of temporary and staging names: its last "*" stands for "<pid>-<random>" (without
// a "*" that part is appended).
struct NamePattern {
  std::string prefix, suffix;  // around the "*"
  explicit NamePattern(std::string_view pattern);
  // prefix + "<pid>-<random>" + suffix, different on every call.
  std::string fresh() const;
};
// True when s is "<pid>-<random>" exactly as NamePattern::fresh makes it (a process id
// without leading zeros, "-", twelve of [0-9a-z]); pid is set.
bool isPidAndRandom(std::string_view s, pid_t& pid);
// True when s is a random part alone.
bool isRandomPart(std::string_view s);
// True when the process pid is known to be gone.
bool processGone(pid_t pid);
// Removes the files of the directory dfd named exactly as the pattern makes them whose
// process is gone: what a writer killed with SIGKILL left. Only a regular file of this
// process's user with no other name goes; a file of a live writer, and any name of another
// shape, however old, is never touched.
void removeDeadWriters(int dfd, const NamePattern& pattern);

// Lists path in the signal cleanup registry; the slot, or -1 when it could not be listed
// (the owner still removes the file itself, only a signal would miss it).
int listPath(const std::string& path);
// Takes a slot out of the registry; -1 is ignored.
void unlistPath(int slot);

// How a file is opened for readOpened: without waiting for a writer (a FIFO) and without
// becoming the controlling terminal.
inline constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Reads what fd holds (opened with kReadFlags) to its end, then closes it: only a regular
// file, and at most maxBytes of it. `path` names it in errors.
Result<std::string> readOpened(Fd fd, const std::string& path, size_t maxBytes);

}  // namespace zelmor::fs::detail
