#pragma once
// The directory a deploy works on, resolved once before anything is read, packed, written or
// sent: every later step works on the resolved path, so that the tree checked, the tree
// packed and the tree that gets the link are one, whatever the caller's spelling.
#include <string>

#include "base/error.hpp"

namespace zelmor::deploy {

// Resolves dir once, whole (every symbolic link on its path followed), and returns the
// absolute path of the directory it names. Error: "%q is not a directory" (dir as the caller
// named it) when dir cannot be resolved or is no directory.
Result<std::string> resolveDeployDir(const std::string& dir);

// Refuses a resolved directory that is the user's home directory or the file-system root:
// packing it would upload every key and credential the user keeps there. Errors (dir as the
// caller named it):
//   "refusing to deploy %q: it is your home directory; pass the project's directory"
//   "refusing to deploy %q: it is the filesystem root; pass the project's directory"
Error refuseHomeOrRoot(const std::string& dir, const std::string& resolved);

// The directory's name: the last element of dir as the caller named it, trailing "/" and "."
// elements left out, so that a symbolic link keeps the name it was given ("./web/" is "web");
// when that leaves no name (".", "..", "x/..", "/"), the last element of the resolved path,
// which is the name of the directory that is packed ("/" for the root).
std::string directoryName(const std::string& dir, const std::string& resolved);

}  // namespace zelmor::deploy
