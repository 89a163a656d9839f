#pragma once
// File-system errors: they read like "open /path/to/file: permission denied" and carry a
// PathError, so a caller can tell a missing file (isNotExist) from any other failure.

#include <string>

#include "base/error.hpp"

namespace zelmor::fs {

// The operation, path and errno behind a file-system error.
struct PathError : ErrorDetail {
  std::string op, path;
  int err = 0;
};
// "op path: reason" (the reason is strerror(err) with a lower-case first letter).
Error pathError(std::string op, std::string path, int err);
// True when the error (or one of its causes) is a PathError for ENOENT.
bool isNotExist(const Error& e);

}  // namespace zelmor::fs
