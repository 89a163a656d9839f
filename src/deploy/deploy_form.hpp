#pragma once
// The source upload of a deploy, shared by the command line and the agent's deploy tool:
// the temporary archive, the multipart forms that carry it to the platform (a new service,
// or a new version of an existing one), and the small reads around them (the service's
// status view, its newest build, the default service name). Nothing here prints or asks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "deploy/deploy_config.hpp"

namespace zelmor::deploy {

// The status view of one service, as GET /api/services/{id} gives it (other keys ignored).
struct serviceDetail {
  std::string status;  // "running", "failed", "starting", anything else still in progress
  std::string url;     // the public address; empty when it has none
  std::string error;   // the platform's explanation of a failure

  static constexpr auto fields() {
    using S = serviceDetail;
    return std::tuple{json::field("status", &S::status), json::field("url", &S::url), json::field("error", &S::error)};
  }
};

// GET /api/services/{id} as a serviceDetail; the request's error unchanged.
Result<serviceDetail> getServiceDetail(const api::client& c, std::string_view serviceID);

// The id of the service's newest build (GET /api/services/{id}/builds, newest first), or ""
// when the request fails or there is none. Never fails.
std::string newestBuildID(const api::client& c, std::string_view serviceID);

// `name` unchanged when it is not blank, else the directory's projectName.
std::string nameOr(std::string_view name, const std::string& dir);

// The last element of the directory's absolute path ("/" for the root), or "app" when the
// absolute path cannot be formed. The default name of a new service.
std::string projectName(const std::string& dir);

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

// ---- the forms --------------------------------------------------------------------------

// The file part every source upload carries.
inline constexpr std::string_view kSourceField = "source";
inline constexpr std::string_view kSourceFileName = "source.tgz";

// The text fields a new service is created with, by field name, from merged settings:
// "name" (nameOr of the settings' name and dir), "framework" ("auto" when not given, sent
// even when empty), "private", "env" (one compact JSON object with sorted keys; "null" when
// absent), and "build_command", "start_command", "root_dir", "dockerfile_path",
// "build_context" and "project_id" exactly as given when they are not blank (empty after
// trimming white space), "internal_port" when the port is above 0.
std::map<std::string, std::string> createFormFields(const std::string& dir, const DeploySettings& settings);

// The reply to a create: the new service plus the operation that builds and starts it.
struct createdService {
  api::serviceSummary service;
  std::string operation_id;
  static constexpr auto fields() {
    using S = createdService;
    return std::tuple{json::embed(&S::service), json::field("operation_id", &S::operation_id)};
  }
};

// The reply to a redeploy.
struct redeployReply {
  std::string status, operation_id;
  static constexpr auto fields() {
    using S = redeployReply;
    return std::tuple{json::field("status", &S::status), json::field("operation_id", &S::operation_id)};
  }
};

// POST /api/services/source: the create form's text fields, then the archive. The client's error
// unchanged.
Result<createdService> uploadCreate(const api::client& c, const std::map<std::string, std::string>& fields,
                                    http::BodyReader archive);

// POST /api/services/{id}/deploy/upload with the archive alone: nothing else of a deploy's
// settings reaches the platform on a redeploy. The client's error unchanged.
Result<redeployReply> uploadRedeploy(const api::client& c, std::string_view serviceID, http::BodyReader archive);

}  // namespace zelmor::deploy
