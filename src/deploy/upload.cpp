/*
 * Creates the temporary archive file, packs a directory into it, then reopens the closed file as
 * an upload body; packSource expects a file that createSourceTemp returned.
 */
#include "deploy/upload.hpp"

#include <sys/stat.h>

#include <utility>

#include "deploy/archive.hpp"

namespace zelmor::deploy {

Result<fs::TempFile> createSourceTemp() { return fs::TempFile::create("zelmor-src-*.tgz"); }

Result<PackedSource> packSource(const std::string& dir, const std::string& shownDir, fs::TempFile& tmp) {
  if (Error err = tarGzDir(dir, tmp.fd(), tmp.path(), {.shownAs = shownDir})) {
    (void)tmp.close();
    return err.wrap("pack source");
  }
  if (Error err = tmp.close()) return err;
  auto reader = http::fileReader(tmp.path());
  if (!reader) return reader.error();
  PackedSource out{std::move(*reader), std::nullopt};
  struct stat st {};
  // A failed stat only leaves size empty; the upload still goes ahead.
  if (::stat(tmp.path().c_str(), &st) == 0) out.size = static_cast<int64_t>(st.st_size);
  return out;
}

}  // namespace zelmor::deploy
