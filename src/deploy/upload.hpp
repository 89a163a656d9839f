#pragma once
// The archive a deploy uploads, shared by the command line and the agent's deploy tool: the
// directory packed into a temporary file, then opened again as the body that
// api::uploadCreate and api::uploadRedeploy stream to the platform. Nothing here prints or
// asks.
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/fs_temp.hpp"
#include "base/http.hpp"

namespace zelmor::deploy {

// The temporary file an archive is packed into: "zelmor-src-*.tgz" in the system's
// temporary directory, mode 0600, removed when the TempFile goes away. Its error is the
// system's, unchanged.
Result<fs::TempFile> createSourceTemp();

struct PackedSource {
  http::BodyReader reader;      // the archive opened again for reading, for one upload
  std::optional<int64_t> size;  // its size in bytes, when it could be read
};

// Packs the whole of dir (never a root_dir subdirectory) into tmp, closes it and opens it
// again for reading. Errors: "pack source: <packer's error>", naming the directory as
// `shownDir` (PackOptions::shownAs), or the close or open error unchanged. tmp is closed
// either way; the file itself stays until tmp goes away.
Result<PackedSource> packSource(const std::string& dir, const std::string& shownDir, fs::TempFile& tmp);

}  // namespace zelmor::deploy
