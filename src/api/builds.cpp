/*
 * Turns each build, release, log and exec request into a path of escaped ids plus one client call,
 * and returns the decoded record or the first error; path errors come before any request. List
 * reads use client::fetch so a caller can keep the raw reply. pickRelease works on a list already
 * read and makes no request.
 */
#include "api/builds.hpp"

#include <utility>
#include <vector>

#include "api/client_json.hpp"
#include "base/text.hpp"

namespace zelmor::api {

namespace {

// "/api/services/<id>/<collection>/<item><rest>", both ids encoded as one segment each.
Result<std::string> itemPath(std::string_view serviceID, std::string_view collection, std::string_view item,
                             std::string_view rest) {
  // The service id is checked before the item id; collection and rest go in unescaped, and every
  // caller here passes fixed literals for them. With plain ids, ("s1", "builds", "b7", "/logs")
  // yields servicePath("s1") followed by "/builds/b7/logs".
  auto base = servicePath(serviceID);
  if (!base) return base.error();
  auto i = pathSegment(item);
  if (!i) return i.error();
  return *base + "/" + std::string(collection) + "/" + *i + std::string(rest);
}

}  // namespace

std::string logsQuery(const LogsFilter& f) {
  std::vector<std::pair<std::string, std::string>> q;
  // tail is always sent, even when 0; every other key is dropped when it is blank after trimming.
  // For tail 100, level " WARN " and invert set, the pairs are tail=100, level=warn and
  // invert=true.
  q.emplace_back("tail", std::to_string(f.tail));
  auto addTrimmed = [&q](const char* key, std::string value) {
    if (!value.empty()) q.emplace_back(key, std::move(value));
  };
  addTrimmed("since", text::trimSpace(f.since));
  addTrimmed("grep", text::trimSpace(f.grep));
  addTrimmed("level", text::toLower(text::trimSpace(f.level)));
  if (f.invert) q.emplace_back("invert", "true");
  return text::encodeQuery(q);
}

Result<logsOutput> getLogs(const client& c, std::string_view serviceID, const LogsFilter& f) {
  // The query always holds at least tail, so the "?" never ends the path bare.
  auto path = servicePath(serviceID, "/logs?" + logsQuery(f));
  if (!path) return path.error();
  logsOutput out;
  if (Error err = c.get(*path, out)) return err;
  return out;
}

Result<execOutput> execCommand(const client& c, std::string_view serviceID, const execRequest& body) {
  auto path = servicePath(serviceID, "/exec");
  if (!path) return path.error();
  execOutput out;
  if (Error err = c.post(*path, body, out)) return err;
  return out;
}

Result<List<buildRow>> listBuilds(const client& c, std::string_view serviceID, std::string* raw) {
  auto path = servicePath(serviceID, "/builds");
  if (!path) return path.error();
  List<buildRow> out;
  if (Error err = c.fetch(*path, out, raw)) return err;
  return out;
}

Result<buildLogsOutput> getBuildLogs(const client& c, std::string_view serviceID, std::string_view buildID) {
  auto path = itemPath(serviceID, "builds", buildID, "/logs");
  if (!path) return path.error();
  buildLogsOutput out;
  if (Error err = c.get(*path, out)) return err;
  return out;
}

Result<buildExplanation> explainBuild(const client& c, std::string_view serviceID, std::string_view buildID) {
  auto path = itemPath(serviceID, "builds", buildID, "/explain");
  if (!path) return path.error();
  buildExplanation out;
  if (Error err = c.get(*path, out)) return err;
  return out;
}

Result<List<releaseRow>> listReleases(const client& c, std::string_view serviceID, std::string* raw) {
  auto path = servicePath(serviceID, "/releases");
  if (!path) return path.error();
  List<releaseRow> out;
  if (Error err = c.fetch(*path, out, raw)) return err;
  return out;
}

Result<buildLogsOutput> getReleaseLogs(const client& c, std::string_view serviceID, std::string_view releaseID) {
  auto path = itemPath(serviceID, "releases", releaseID, "/logs");
  if (!path) return path.error();
  buildLogsOutput out;
  if (Error err = c.get(*path, out)) return err;
  return out;
}

Error rollback(const client& c, std::string_view serviceID, const rollbackRequest& body) {
  auto path = servicePath(serviceID, "/rollback");
  if (!path) return path.error();
  return c.post(*path, body);
}

// Same path and body as rollback; only the reading of the reply differs.
Result<operationResponse> startRollback(const client& c, std::string_view serviceID, const rollbackRequest& body) {
  auto path = servicePath(serviceID, "/rollback");
  if (!path) return path.error();
  operationResponse out;
  if (Error err = c.post(*path, body, out)) return err;
  return out;
}

Result<std::string> pickRelease(const List<releaseRow>& rows, ReleasePick how) {
  // With rows [ready r3, failed r2] this returns r2; with [ready r3] alone, r3. A null or empty
  // list, or a front row without an id when no failed row has one, gives "no releases yet".
  if (how == ReleasePick::kFailedElseNewest) {
    std::string id;
    if (rows) {
      for (const auto& r : *rows) {
        if (r.Status == "failed") {
          id = r.ID;
          break;
        }
      }
      // A failed release without an id counts as none found.
      if (id.empty() && !rows->empty()) id = rows->front().ID;
    }
    if (id.empty()) return Error("no releases yet");
    return id;
  }
  // Both other modes stop at the first row they accept: kNewest takes rows->front(), and
  // kNewestFailed skips rows not marked failed. For kNewestFailed on [ready r3, failed "", failed
  // r1] the loop breaks at the second row and reports no match rather than r1.
  if (rows) {
    for (const auto& r : *rows) {
      if (how == ReleasePick::kNewestFailed && r.Status != "failed") continue;
      // The chosen row without an id is no reason to fall back to an older one.
      if (r.ID.empty()) break;
      return r.ID;
    }
  }
  return Error("no matching release found");
}

}  // namespace zelmor::api
