/*
 * Resolves human references by listing once and scanning in reply order. firstMatch makes its own
 * GET into a plain vector, while firstOf scans a List already fetched by listProjects or
 * listEnvironments. Projects and environments trim the reference first, while services and domains
 * compare it as given. Volumes come from listVolumes and have their own rules for a blank or
 * ambiguous choice.
 */
#include "api/resolve.hpp"

#include <string>
#include <vector>

#include "api/client_json.hpp"
#include "api/files.hpp"
#include "api/projects.hpp"
#include "base/text.hpp"

namespace zelmor::api {

namespace {

// One listing, then the first row whose first or second key field equals `ref`. Request and
// decoding errors come back unchanged.
template <class Row, class Key1, class Key2>
Result<Row> firstMatch(const client& c, const std::string& path, std::string_view ref, Key1 k1, Key2 k2,
                       const std::string& notFound) {
  std::vector<Row> rows;
  if (Error err = c.get(path, rows)) return err;
  for (auto& row : rows)
    if (row.*k1 == ref || row.*k2 == ref) return std::move(row);
  return Error(notFound);
}

// The first of the rows listed whose first or second key field equals `ref`.
template <class Row, class Key1, class Key2>
Result<Row> firstOf(List<Row>& rows, std::string_view ref, Key1 k1, Key2 k2, const std::string& notFound) {
  // An unfilled List is treated like an empty one and ends in notFound.
  if (rows)
    for (auto& row : *rows)
      if (row.*k1 == ref || row.*k2 == ref) return std::move(row);
  return Error(notFound);
}

}  // namespace

Result<projectSummary> resolveProject(const client& c, std::string_view ref) {
  const std::string r = text::trimSpace(ref);
  if (r.empty()) return Error(kProjectRefRequired);
  // All projects are listed without filtering, and matching against the trimmed r happens here.
  auto rows = listProjects<projectSummary>(c);
  if (!rows) return rows.error();
  return firstOf(*rows, r, &projectSummary::ID, &projectSummary::Slug, text::format("project %q not found", r));
}

Result<envRow> resolveEnvironment(const client& c, std::string_view projectID, std::string_view ref) {
  const std::string r = text::trimSpace(ref);
  if (r.empty()) return Error("an environment name or id is required");
  auto rows = listEnvironments(c, projectID);
  if (!rows) return rows.error();
  // The not-found text quotes the reference through %q and inserts projectID plainly.
  return firstOf(*rows, r, &envRow::ID, &envRow::Name,
                 text::format("environment %q not found in project %s", r, projectID));
}

Result<serviceSummary> resolveService(const client& c, std::string_view ref) {
  return firstMatch<serviceSummary>(c, "/api/services", ref, &serviceSummary::ID, &serviceSummary::Slug,
                                    text::format("service %q not found", ref));
}

Result<domainRow> resolveDomain(const client& c, std::string_view serviceID, std::string_view ref) {
  auto s = pathSegment(serviceID);
  if (!s) return s.error();
  return firstMatch<domainRow>(c, "/api/services/" + *s + "/domains", ref, &domainRow::ID, &domainRow::Domain,
                               text::format("domain %q not found", ref));
}

Result<serviceVolume> resolveVolume(const client& c, std::string_view serviceID, std::string_view wanted) {
  auto listed = listVolumes(c, serviceID);
  if (!listed) return listed.error();
  const auto& volumes = *listed;
  // A null volume list and an empty one fail alike, before the reference is examined.
  if (!volumes || volumes->empty()) return Error("this service has no volumes");
  const auto& vols = *volumes;
  const std::string want = text::trimSpace(wanted);
  if (want.empty()) {
    // With one volume, a blank choice picks it without a flag; with two, the error lists both
    // mount paths, one per line.
    if (vols.size() == 1) return vols.front();
    std::string msg = "multiple volumes; pass --volume <mount-path>:\n";
    for (const auto& v : vols) msg += text::format("  %s\n", v.MountPath);
    return Error(msg);
  }
  for (const auto& v : vols)
    if (v.ID == want || v.MountPath == want) return v;
  return Error(text::format("volume %q not found", want));
}

Result<std::string> servicePath(const client& c, std::string_view ref, std::string_view suffix) {
  auto s = resolveService(c, ref);
  if (!s) return s.error();
  // The path is built from the resolved ID, never from the reference, so a slug does not reach the
  // path.
  return objectPath("services", s->ID, suffix);
}

}  // namespace zelmor::api
