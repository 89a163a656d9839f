#pragma once
// Human references to platform objects: a project or service slug, an environment name, a
// domain name, or the object's id. Each resolver lists the candidates once and returns the
// first row whose id or name field equals the reference byte for byte, in the API's order.
// They print nothing and keep no state, so the agent tools call them from several threads.
#include <string_view>

#include "api/client.hpp"
#include "api/files.hpp"
#include "api/records.hpp"
#include "base/error.hpp"

namespace zelmor::api {

// What a command says when no project is named: a blank reference here, no word at all where
// a command reads its words (which it says before the login is read).
inline constexpr const char* kProjectRefRequired = "a project slug or id is required";

// GET /api/projects; "id" or "slug". The reference is trimmed; a blank one fails with
// kProjectRefRequired before any request. Not found: "project %q not found".
Result<projectSummary> resolveProject(const client& c, std::string_view ref);

// GET /api/projects/{projectID}/environments; "id" or "name". Trimmed; blank: "an environment
// name or id is required". Not found: "environment %q not found in project <projectID>".
Result<envRow> resolveEnvironment(const client& c, std::string_view projectID, std::string_view ref);

// GET /api/services; "id" or "slug". The reference is used as given (not trimmed).
// Not found: "service %q not found".
Result<serviceSummary> resolveService(const client& c, std::string_view ref);

// GET /api/services/{serviceID}/domains; "id" or "domain", untrimmed.
// Not found: "domain %q not found".
Result<domainRow> resolveDomain(const client& c, std::string_view serviceID, std::string_view ref);

// The volumes of GET /api/services/{serviceID}; "id" or "mount_path", trimmed. Blank picks the only
// volume and fails listing the mount paths when there are several ("multiple volumes; pass
// --volume <mount-path>:" and one indented line each). None: "this service has no volumes";
// not found: "volume %q not found".
Result<serviceVolume> resolveVolume(const client& c, std::string_view serviceID, std::string_view wanted);

// The path of the service a reference names: resolved by resolveService, then objectPath.
Result<std::string> servicePath(const client& c, std::string_view ref, std::string_view suffix = "");

}  // namespace zelmor::api
