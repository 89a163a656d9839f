#pragma once
// Files on a service's persistent volumes: list a directory (`service files`), download one
// file (`service pull`) and upload one local file (`service push`). Both transfers are
// streamed, so a file of any size passes without being held in memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace zelmor::cli {

// One volume of a service, from the "volumes" of GET /api/services/{id}.
struct serviceVolume {
  std::string id, mount_path, kind;
  int64_t size_gb = 0;
  static constexpr auto fields() {
    using S = serviceVolume;
    return std::tuple{json::field("id", &S::id), json::field("mount_path", &S::mount_path),
                      json::field("kind", &S::kind), json::field("size_gb", &S::size_gb)};
  }
};

// One entry of a volume directory listing.
struct volumeFileEntry {
  std::string name;
  bool is_dir = false;
  int64_t size = 0;
  static constexpr auto fields() {
    using S = volumeFileEntry;
    return std::tuple{json::field("name", &S::name), json::field("is_dir", &S::is_dir), json::field("size", &S::size)};
  }
};

// GET /api/services/{id}/volumes/{vid}/files.
struct volumeListing {
  std::string path;
  bool writable = false;
  api::List<volumeFileEntry> files;
  static constexpr auto fields() {
    using S = volumeListing;
    return std::tuple{json::field("path", &S::path), json::field("writable", &S::writable),
                      json::field("files", &S::files)};
  }
};

// `args` are the words after the subcommand word; flags come before the service reference.
Error serviceFiles(const std::vector<std::string>& args);
Error servicePull(const std::vector<std::string>& args);
Error servicePush(const std::vector<std::string>& args);

// The volume `wanted` names by id or mount path (trimmed, matched exactly); blank picks the
// only volume and fails listing the mount paths when there are several.
Result<serviceVolume> resolveVolume(const api::client& c, std::string_view serviceID, std::string_view wanted);

// The last element of a "/"-separated path: "." for "", "/" for only slashes, trailing
// slashes ignored.
std::string pathBase(std::string_view path);

}  // namespace zelmor::cli
