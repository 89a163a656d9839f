#pragma once
// Whole-file reads with a cap: what the program reads of a user's tree and its own files.

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace zelmor::fs {

// The largest configuration file read: a project's zelmor.json, service link and ignore
// file, the stored login, agent configurations.
inline constexpr size_t kMaxConfigFile = 1024 * 1024;

// What a refused file was (readFile): something other than a regular file, or too large.
struct RefusedFile : ErrorDetail {
  std::string path;
};
// True when the error (or one of its causes) is a RefusedFile.
bool isRefusedFile(const Error& e);

// The whole content of a regular file of at most maxBytes. The file may come from a cloned
// tree, so it is opened without waiting for a writer (a FIFO), accepted only when what was
// opened is a regular file (not a device such as /dev/zero behind a link), and never read
// past the cap. Errors: "open <path>: ...", "read <path>: ..." (PathError; a directory
// reads as EISDIR), "read <path>: not a regular file" and "read <path>: larger than 1 MiB"
// (RefusedFile).
Result<std::string> readFile(const std::string& path, size_t maxBytes = kMaxConfigFile);

// readFile of the entry `name` of the directory open at dirFd, with no whole path to resolve
// (a walk hands over files that way). A symbolic link at name is followed from that
// directory. `shown` names the file in errors.
Result<std::string> readFileAt(int dirFd, const std::string& name, const std::string& shown,
                               size_t maxBytes = kMaxConfigFile);

}  // namespace zelmor::fs
