/*
 * Volume file operations of a service over the API client: listing its volumes, listing one
 * directory of a volume, streaming a file down to a sink the caller opens, and uploading one file
 * as a multipart form. Each request path is built first, so an empty, "." or ".." identifier fails
 * before anything is sent.
 */
#include "api/files.hpp"

#include <utility>

#include "api/client_json.hpp"
#include "base/text.hpp"

namespace zelmor::api {

namespace {

// "/api/services/<id>/volumes/<volumeID><rest>?path=<path>", both ids encoded as one segment
// each.
Result<std::string> volumePath(std::string_view serviceID, std::string_view volumeID, std::string_view rest,
                               std::string_view path) {
  auto base = servicePath(serviceID, "/volumes/");
  if (!base) return base.error();
  auto vid = pathSegment(volumeID);
  if (!vid) return vid.error();
  // The file path travels as the query's "path" value rather than as segments, so its slashes need
  // no segment encoding.
  return *base + *vid + std::string(rest) + "?" + text::encodeQuery({{"path", std::string(path)}});
}

// The volumes of GET /api/services/{id}.
struct serviceVolumes {
  List<serviceVolume> Volumes;
  static constexpr auto fields() { return std::tuple{json::field("volumes", &serviceVolumes::Volumes)}; }
};

}  // namespace

Result<List<serviceVolume>> listVolumes(const client& c, std::string_view serviceID) {
  auto path = servicePath(serviceID);
  if (!path) return path.error();
  serviceVolumes reply;
  if (Error e = c.get(*path, reply)) return e;
  return std::move(reply.Volumes);
}

Result<volumeListing> listVolumeFiles(const client& c, std::string_view serviceID, std::string_view volumeID,
                                      std::string_view dir) {
  auto path = volumePath(serviceID, volumeID, "/files", dir);
  if (!path) return path.error();
  volumeListing out;
  if (Error e = c.get(*path, out)) return e;
  return out;
}

Error downloadVolumeFile(const client& c, std::string_view serviceID, std::string_view volumeID, std::string_view path,
                         const OpenSink& open) {
  auto p = volumePath(serviceID, volumeID, "/file", path);
  if (!p) return p.error();
  // The sink comes from open() only after a 2xx status, so a refused download never opens one.
  auto reply =
      c.roundTrip("GET", *p, http::NoBody{}, "", [&open](const http::Response& head) -> Result<http::BodySink> {
        // A refused download reports only its status; its body is not read.
        if (head.status < 200 || head.status > 299) return newAPIError(head.status, "download failed");
        return open();
      });
  // The response is dropped: its body already went to the sink, and an error from open() or the
  // sink comes back unchanged.
  if (!reply) return reply.error();
  return {};
}

Error uploadVolumeFile(const client& c, std::string_view serviceID, std::string_view volumeID, std::string_view dir,
                       std::string_view fileName, http::BodyReader reader) {
  auto path = volumePath(serviceID, volumeID, "/file", dir);
  if (!path) return path.error();
  // The form carries only the "file" part and no reply is decoded; a failing status still comes
  // back as its apiError.
  return c.upload(*path, "file", fileName, std::move(reader));
}

}  // namespace zelmor::api
