#pragma once
// Temporary files that never outlive their owner.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/fd.hpp"

namespace zelmor::fs {

// $TMPDIR when set and not empty, else "/tmp".
std::string tempDir();

// A file created with mode 0600 under a fresh name, removed when the object is destroyed.
class TempFile {
 public:
  // The last "*" of pattern is replaced by "<pid>-<random>" ("zelmor-src-*.tgz"); without
  // a "*" it is appended. dir "" means tempDir(). Files of the same pattern whose process
  // is gone (killed before it could remove them) are removed first.
  static Result<TempFile> create(std::string_view pattern, const std::string& dir = "");

  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&& o) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();  // closes the descriptor if still open and removes the file

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }  // -1 once closed
  // Closes the descriptor (the file stays until destruction); a failed close is reported,
  // since data may have been lost. Closing twice is a no-op.
  Error close();

 private:
  TempFile(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  void release() noexcept;
  std::string path_;
  Fd fd_;
  int slot_ = -1;  // its place in the signal registry
};

}  // namespace zelmor::fs
