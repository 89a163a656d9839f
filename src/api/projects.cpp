/*
 * Builds each project and environment path with objectPath, which checks the id before any
 * request. Each function then makes one client call: fetch for readings that may keep the raw
 * reply, and post, patch or del for changes. Each of the two templates is explicitly instantiated
 * here for exactly two types, so any other row or record type will not link.
 */
#include "api/projects.hpp"

#include "api/client_json.hpp"
#include "base/text.hpp"

namespace zelmor::api {

namespace {

constexpr std::string_view kProjects = "/api/projects";

// The suffix follows the id's segment; for example, "/environments" yields the project's
// environments listing, and the empty default yields the project itself.
Result<std::string> pathOfProject(std::string_view id, std::string_view suffix = "") {
  return objectPath("projects", id, suffix);
}

Result<std::string> pathOfEnvironment(std::string_view id) { return objectPath("environments", id); }

}  // namespace

template <class Row>
Result<List<Row>> listProjects(const client& c, std::string* raw) {
  List<Row> out;
  if (Error e = c.fetch(kProjects, out, raw)) return e;
  return out;
}
// These two lines are the only Row types callers can use; a third type needs its own instantiation
// here.
template Result<List<projectSummary>> listProjects(const client&, std::string*);
template Result<List<projectSlugRow>> listProjects(const client&, std::string*);

template <class Out>
Result<Out> getProject(const client& c, std::string_view id, std::string* raw) {
  auto path = pathOfProject(id);
  if (!path) return path.error();
  // Value-initialized so that when a raw buffer takes the reply bytes instead, the returned record
  // still has defined default fields.
  Out out{};
  if (Error e = c.fetch(*path, out, raw)) return e;
  return out;
}
template Result<projectDetailWithOwner> getProject(const client&, std::string_view, std::string*);
template Result<projectDetail> getProject(const client&, std::string_view, std::string*);

Result<projectSummary> createProject(const client& c, const projectRequest& body) {
  projectSummary out;
  if (Error e = c.post(kProjects, body, out)) return e;
  return out;
}

Error updateProject(const client& c, std::string_view id, const projectRequest& body) {
  auto path = pathOfProject(id);
  if (!path) return path.error();
  return c.patch(*path, body);
}

Error deleteProject(const client& c, std::string_view id) {
  auto path = pathOfProject(id);
  if (!path) return path.error();
  // The platform refuses while anything still lives in the project; say what to do about it.
  if (Error e = c.del(*path)) return e.wrapf(e.message() + " (remove the project's services and resources first)");
  return {};
}

Result<List<envRow>> listEnvironments(const client& c, std::string_view projectID, std::string* raw) {
  auto path = pathOfProject(projectID, "/environments");
  if (!path) return path.error();
  List<envRow> out;
  if (Error e = c.fetch(*path, out, raw)) return e;
  return out;
}

Result<envRow> getEnvironment(const client& c, std::string_view id, std::string* raw) {
  auto path = pathOfEnvironment(id);
  if (!path) return path.error();
  envRow out;
  if (Error e = c.fetch(*path, out, raw)) return e;
  return out;
}

Result<envRow> createEnvironment(const client& c, std::string_view projectID, const environmentCreateRequest& body) {
  auto path = pathOfProject(projectID, "/environments");
  if (!path) return path.error();
  envRow out;
  if (Error e = c.post(*path, body, out)) return e;
  return out;
}

Error updateEnvironment(const client& c, std::string_view id, const environmentUpdateRequest& body) {
  auto path = pathOfEnvironment(id);
  if (!path) return path.error();
  return c.patch(*path, body);
}

Error deleteEnvironment(const client& c, std::string_view id) {
  auto path = pathOfEnvironment(id);
  if (!path) return path.error();
  return c.del(*path);
}

Error checkProjectName(std::string_view name, std::string_view message) {
  // Blank means whatever text::isBlank accepts. A non-blank name passes as an empty Error, and the
  // name itself is not trimmed or changed.
  if (text::isBlank(name)) return Error(std::string(message));
  return {};
}

}  // namespace zelmor::api
