#pragma once
// Files read and written inside a directory tree, whatever links were planted in it.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs_atomic.hpp"

namespace zelmor::fs {

// Files the program writes into a user's project (agent configuration, the skill) must land
// inside it, whatever links were planted there. rel is resolved beneath root one component
// at a time on open descriptors, so the check cannot be raced: a link, at the file or at any
// directory on its way, is followed only when where it leads is root or below it. Otherwise
// the call fails with "<path> is a symbolic link leading outside the project; refusing to
// write through it" and nothing is read, created or written through the link (a dangling
// one included). rel must be relative and stay below root.

// readFile of root/rel. A missing file (or directory on the way) is a not-exist error.
Result<std::string> readFileBeneath(const std::string& root, const std::string& rel);
// writeFileAtomic of root/rel; missing directories are created with exactly dirMode (less the
// umask with opts.masked). A link at the file that stays inside is kept and its target replaced.
Error writeFileBeneath(const std::string& root, const std::string& rel, std::string_view data, const WriteOptions& opts,
                       mode_t dirMode);

}  // namespace zelmor::fs
