#pragma once
// Files on a service's persistent volumes: the volumes a service has, a directory listing,
// and one file down or up. Both transfers stream, so a file of any size passes without being
// held in memory.
//
// Every function takes resolved ids, makes one request, prints nothing and keeps no state.
// An id that cannot be a path segment fails before any request, with api::pathSegment's error.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

// One volume of a service, from the "volumes" of GET /api/services/{id}.
struct serviceVolume {
  std::string ID, MountPath, Kind;
  int64_t SizeGB = 0;
  static constexpr auto fields() {
    using S = serviceVolume;
    return std::tuple{json::field("id", &S::ID), json::field("mount_path", &S::MountPath),
                      json::field("kind", &S::Kind), json::field("size_gb", &S::SizeGB)};
  }
};

// One entry of a volume directory listing.
struct volumeFileEntry {
  std::string Name;
  bool IsDir = false;
  int64_t Size = 0;
  static constexpr auto fields() {
    using S = volumeFileEntry;
    return std::tuple{json::field("name", &S::Name), json::field("is_dir", &S::IsDir), json::field("size", &S::Size)};
  }
};

// GET /api/services/{id}/volumes/{volumeID}/files.
struct volumeListing {
  std::string Path;
  bool Writable = false;
  List<volumeFileEntry> Files;
  static constexpr auto fields() {
    using S = volumeListing;
    return std::tuple{json::field("path", &S::Path), json::field("writable", &S::Writable),
                      json::field("files", &S::Files)};
  }
};

// The volumes in GET /api/services/{id}; the rest of the reply is not read. Null when the
// reply has none.
Result<List<serviceVolume>> listVolumes(const client& c, std::string_view serviceID);

// The directory `dir` of a volume (a path inside it, sent as the "path" query).
Result<volumeListing> listVolumeFiles(const client& c, std::string_view serviceID, std::string_view volumeID,
                                      std::string_view dir);

// Where a download's bytes go, asked for once the platform has accepted the request.
using OpenSink = std::function<Result<http::BodySink>()>;

// GET .../volumes/{volumeID}/file of the file at `path`. A refusal (a status outside 200-299)
// is an apiError "download failed" with that status, its body not read and `open` not called;
// otherwise `open` is called once (a reply without a body included) and the body streamed
// into the sink it returns. An error of `open` or of the sink ends the download unchanged.
Error downloadVolumeFile(const client& c, std::string_view serviceID, std::string_view volumeID, std::string_view path,
                         const OpenSink& open);

// POST .../volumes/{volumeID}/file into the directory `dir`: a multipart form whose "file"
// part is named `fileName` and holds every byte of `reader`.
Error uploadVolumeFile(const client& c, std::string_view serviceID, std::string_view volumeID, std::string_view dir,
                       std::string_view fileName, http::BodyReader reader);

}  // namespace zelmor::api
