#pragma once
// The source archive of a deploy: a gzip-compressed POSIX tar stream of what
// reposcan::ArchiveScope says a directory's archive holds (all but the names it skips and the
// paths listed in the directory's ".zelmorignore").
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "reposcan/tree_scope.hpp"

namespace zelmor::deploy {

using NameSet = reposcan::NameSet;

// The cleaned relative paths listed in dir/.zelmorignore: one per line, surrounding white
// space trimmed, blank lines and lines starting with "#" skipped. Exact paths, no patterns.
// A missing or unreadable file gives an empty set; a file that is no regular file (a FIFO,
// a link to a device) or is larger than 1 MiB is an error naming it, since the entries it
// would hold could not be honoured: `shownDir` joined with ".zelmorignore", the directory as
// the user spelled it when it was resolved before (dir when empty).
Result<NameSet> readZelmorIgnore(const std::string& dir, const std::string& shownDir = {});

// What the archive of dir holds: readZelmorIgnore's paths over the skipped names; its errors.
Result<reposcan::ArchiveScope> readArchiveScope(const std::string& dir, const std::string& shownDir = {});

// Receives the archive bytes in order; an error stops the packing and is returned as is.
using Sink = std::function<Error(std::string_view bytes)>;

struct PackOptions {
  // Compressing threads; 0 means one per available core. The archive's bytes do not depend
  // on it.
  unsigned threads = 0;
  // How errors name the directory, when not as `dir` was given, cleaned: the caller's own
  // spelling of a directory it resolved before packing it.
  std::string shownAs;
};

// Writes the archive of dir to sink. dir is resolved once, whole, so a directory named
// through a symbolic link packs the tree it leads to. Only regular files and directories
// are stored, in walk order (each directory's children by the bytes of their names);
// symbolic links below the root are neither stored nor followed, and skipped or ignored
// entries are never opened. Every directory and file is opened from the directory holding
// it (fs::walk), so no link put in place of a directory while the packing runs can bring in
// anything from outside the tree, and no path is too long to pack. Memory stays flat:
// contents pass through in fixed chunks. A name that is not UTF-8 is stored as its bytes,
// marked so in its extended header.
// The first failure of the walk, of reading a file or of the sink is returned; a file or
// directory removed while the tree is packed is left out, while one that is replaced or
// changes size fails the packing. The sink is never closed. The gzip stream is one member at
// level 6, compressed on several threads; the sink is called on the calling thread only.
Error tarGzDir(const std::string& dir, const Sink& sink, const PackOptions& opts = {});

// The same, writing to an open file descriptor (errors name `sinkName`).
Error tarGzDir(const std::string& dir, int fd, const std::string& sinkName, const PackOptions& opts = {});

}  // namespace zelmor::deploy
