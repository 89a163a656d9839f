#pragma once
// The directory a deploy uploads, as both front ends must see it before anything is packed,
// written or sent.
#include <string>

#include "base/error.hpp"

namespace zelmor::deploy {

// Resolves dir once, whole (every symbolic link on its path followed), and returns the
// absolute path of the tree to pack. A directory that resolves to the user's home directory
// or to the file-system root is refused: packing it would upload every key and credential
// the user keeps there. Errors:
//   "refusing to deploy %q: it is your home directory; pass the project's directory"
//   "refusing to deploy %q: it is the filesystem root; pass the project's directory"
//   "%q is not a directory" when dir cannot be resolved
// (dir as the caller named it).
Result<std::string> resolveDeployDir(const std::string& dir);

}  // namespace zelmor::deploy
