#include "api/projects.hpp"

#include "api/client_json.hpp"

namespace zelmor::api {

namespace {

constexpr std::string_view kProjects = "/api/projects";

Result<std::string> pathOfProject(std::string_view id, std::string_view suffix = "") {
  return objectPath("projects", id, suffix);
}

Result<std::string> pathOfEnvironment(std::string_view id) { return objectPath("environments", id); }

}  // namespace

Error listProjects(const client& c, List<projectSummary>& out, std::string* raw) {
  return c.fetch(kProjects, out, raw);
}

Error listProjects(const client& c, List<projectSlugRow>& out) { return c.get(kProjects, out); }

Error getProject(const client& c, std::string_view id, projectDetailWithOwner& out, std::string* raw) {
  auto path = pathOfProject(id);
  if (!path) return path.error();
  return c.fetch(*path, out, raw);
}

Error getProject(const client& c, std::string_view id, projectDetail& out) {
  auto path = pathOfProject(id);
  if (!path) return path.error();
  return c.get(*path, out);
}

Error createProject(const client& c, const projectRequest& body, projectSummary& out) {
  return c.post(kProjects, body, out);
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

Error listEnvironments(const client& c, std::string_view projectID, List<envRow>& out, std::string* raw) {
  auto path = pathOfProject(projectID, "/environments");
  if (!path) return path.error();
  return c.fetch(*path, out, raw);
}

Error getEnvironment(const client& c, std::string_view id, envRow& out, std::string* raw) {
  auto path = pathOfEnvironment(id);
  if (!path) return path.error();
  return c.fetch(*path, out, raw);
}

Error createEnvironment(const client& c, std::string_view projectID, const environmentCreateRequest& body,
                        envRow& out) {
  auto path = pathOfProject(projectID, "/environments");
  if (!path) return path.error();
  return c.post(*path, body, out);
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

}  // namespace zelmor::api
