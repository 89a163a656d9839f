#pragma once
// The source upload of a deploy, shared by the command line and the agent's deploy tool:
// the temporary archive that api::uploadCreate and api::uploadRedeploy carry to the platform,
// the text fields of the form that creates a new service, and its name.
// Nothing here prints or asks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/services.hpp"
#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "deploy/deploy_config.hpp"

namespace zelmor::deploy {

// The service's status view, which the deploy wait reads by these names.
using api::getServiceDetail;
using api::serviceDetail;

// `name` unchanged when it is not blank, else `defaultName` (a deploy's is its directory's
// name, directoryName).
std::string nameOr(std::string_view name, std::string_view defaultName);

// ---- the archive ------------------------------------------------------------------------

// The temporary file an archive is packed into: "zelmor-src-*.tgz" in the system's
// temporary directory, mode 0600, removed when the TempFile goes away. Its error is the
// system's, unchanged.
Result<fs::TempFile> createSourceTemp();

struct PackedSource {
  http::BodyReader reader;      // the archive opened again for reading, for one upload
  std::optional<int64_t> size;  // its size in bytes, when it could be read
};

// Packs the whole of dir (never a root_dir subdirectory) into tmp, closes it and opens it
// again for reading. Errors: "pack source: <packer's error>", or the close or open error
// unchanged. tmp is closed either way; the file itself stays until tmp goes away.
Result<PackedSource> packSource(const std::string& dir, fs::TempFile& tmp);

// ---- the form -----------------------------------------------------------------------------

// The text fields a new service is created with, by field name, from merged settings:
// "name" (nameOr of the settings' name and defaultName), "framework" ("auto" when not given, sent
// even when empty), "private", "env" (one compact JSON object with sorted keys; "null" when
// absent), and "build_command", "start_command", "root_dir", "dockerfile_path",
// "build_context" and "project_id" exactly as given when they are not blank (empty after
// trimming white space), "internal_port" when the port is above 0.
std::map<std::string, std::string> createFormFields(std::string_view defaultName, const DeploySettings& settings);

}  // namespace zelmor::deploy
