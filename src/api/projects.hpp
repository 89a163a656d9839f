#pragma once
// Projects and their environments: list, read, create, update and delete. Every id is a
// resolved one (api/resolve turns a slug or a name into it) and goes into the path as one
// encoded segment; an id that cannot be one ("", ".", "..") fails before any request.
//
// The readings the command line may print as they came (`--json`) take `raw`: with it the
// bytes of a 2xx reply are stored there and the record is left alone (client::fetch).
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/records_project.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

// The body of POST /api/projects and PATCH /api/projects/{id}: the project's editable state,
// both keys always sent, the name as given (blanks included).
struct projectRequest {
  std::string Description, Name;
  static constexpr auto fields() {
    using S = projectRequest;
    return std::tuple{json::field("description", &S::Description), json::field("name", &S::Name)};
  }
};

// The body of POST /api/projects/{id}/environments. An empty name, branch or type is left
// out, so that the platform applies its own default.
struct environmentCreateRequest {
  bool AutoDeploy = true;
  std::string Name, SourceBranch, Type;
  static constexpr auto fields() {
    using S = environmentCreateRequest;
    return std::tuple{json::field("auto_deploy", &S::AutoDeploy), json::field("name", &S::Name, json::kOmitEmpty),
                      json::field("source_branch", &S::SourceBranch, json::kOmitEmpty),
                      json::field("type", &S::Type, json::kOmitEmpty)};
  }
};

// The body of PATCH /api/environments/{id}: the whole editable state, every key sent.
struct environmentUpdateRequest {
  bool AutoDeploy = false;
  std::string Name, SourceBranch;
  static constexpr auto fields() {
    using S = environmentUpdateRequest;
    return std::tuple{json::field("auto_deploy", &S::AutoDeploy), json::field("name", &S::Name),
                      json::field("source_branch", &S::SourceBranch)};
  }
};

// A project row read for its slug only: a malformed field elsewhere in the row must not cost
// a listing that merely names projects.
struct projectSlugRow {
  std::string ID, Slug;
  static constexpr auto fields() {
    return std::tuple{json::field("id", &projectSlugRow::ID), json::field("slug", &projectSlugRow::Slug)};
  }
};

// GET /api/projects: the caller's projects, in the platform's order (null when it sent null),
// each row read as Row: projectSummary or projectSlugRow (instantiated for these two only).
template <class Row>
Result<List<Row>> listProjects(const client& c, std::string* raw = nullptr);

// GET /api/projects/{id}: one project with its services and domains, read as Out:
// projectDetailWithOwner (which also reads the owner) or projectDetail.
template <class Out>
Result<Out> getProject(const client& c, std::string_view id, std::string* raw = nullptr);

// A new project needs a name that is not blank after trimming; `message` is the refusal in
// the caller's own words ("--name is required" on the command line, "name is required" for an
// agent).
Error checkProjectName(std::string_view name, std::string_view message);

// POST /api/projects: the project as created.
Result<projectSummary> createProject(const client& c, const projectRequest& body);

// PATCH /api/projects/{id}; the reply is not read.
Error updateProject(const client& c, std::string_view id, const projectRequest& body);

// DELETE /api/projects/{id}. A refused delete keeps its error and adds the advice:
// "<error> (remove the project's services and resources first)".
Error deleteProject(const client& c, std::string_view id);

// GET /api/projects/{projectID}/environments.
Result<List<envRow>> listEnvironments(const client& c, std::string_view projectID, std::string* raw = nullptr);

// GET /api/environments/{id}.
Result<envRow> getEnvironment(const client& c, std::string_view id, std::string* raw = nullptr);

// POST /api/projects/{projectID}/environments: the environment as created.
Result<envRow> createEnvironment(const client& c, std::string_view projectID, const environmentCreateRequest& body);

// PATCH /api/environments/{id}; the reply is not read.
Error updateEnvironment(const client& c, std::string_view id, const environmentUpdateRequest& body);

// DELETE /api/environments/{id}.
Error deleteEnvironment(const client& c, std::string_view id);

}  // namespace zelmor::api
