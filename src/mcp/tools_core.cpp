/*
 * Implements the core account, project, environment and service tools as handlers registered
 * through the tool table, plus plain helpers that shape their inputs and outputs. Handlers that
 * take a service receive it already resolved from the input's reference, and only after any
 * confirm and check guards have passed. Project-scoped handlers resolve the project themselves.
 * summarizeServices, createServiceBody and updateServiceBody build records from rows or inputs
 * without talking to the platform; the handlers send those records through the api layer and
 * return its results or errors.
 */
#include "mcp/tools_core.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "api/account.hpp"
#include "api/client_json.hpp"
#include "api/projects.hpp"
#include "api/resolve.hpp"
#include "api/services.hpp"
#include "base/text.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

// GET /api/services/{id} as get_service reads it: the tool's record plus the private name,
// port and peers the internal address is built from.
struct serviceDetailReply {
  // Read through json::embed rather than a named field; the other three fields feed
  // buildInternalAddress in getService.
  serviceDetailFull Detail;
  std::string PrivateName;
  int64_t InternalPort = 0;
  std::vector<std::string> Peers;
  static constexpr auto fields() {
    using S = serviceDetailReply;
    return std::tuple{json::embed(&S::Detail), json::field("private_name", &S::PrivateName),
                      json::field("internal_port", &S::InternalPort), json::field("peers", &S::Peers)};
  }
};

}  // namespace

servicesSummary summarizeServices(const std::vector<api::unifiedSvc>& rows) {
  servicesSummary s;
  // Total counts every row, while Items holds only the first kWhoamiItems rows in the platform's
  // order; Truncated records that the list was cut short.
  s.Total = static_cast<int64_t>(rows.size());
  size_t listed = 0;
  for (const auto& row : rows) {
    // An empty status is reported as "unknown" in both ByStatus and the listed item, so the counts
    // and the items agree.
    const std::string status = row.Status.empty() ? "unknown" : row.Status;
    ++s.ByStatus[status];
    // Running counts only the exact api::kServiceRunning status; every status, including
    // "unknown", also gets its own ByStatus count.
    if (status == api::kServiceRunning) ++s.Running;
    if (listed < kWhoamiItems) {
      if (!s.Items) s.Items.emplace();
      s.Items->push_back(whoamiService{.Slug = row.Slug, .Status = status, .Kind = row.Kind, .URL = row.URL});
      ++listed;
    }
  }
  // With no rows, listed and Total are both 0, Items stays null and Truncated is false.
  s.Truncated = static_cast<int64_t>(listed) < s.Total;
  return s;
}

Error checkCreateService(const createServiceInput& in) {
  // Runs as the create tool's check guard, before createServiceBody. The kTrimmed blankness rule
  // decides whether a name or image counts as missing.
  return api::checkNameAndImage(in.Name, in.Image, api::Blankness::kTrimmed, "name and image are required");
}

Result<api::createServiceRequest> createServiceBody(const createServiceInput& in) {
  api::createServiceRequest body;
  body.Name = in.Name;
  body.Image = in.Image;
  body.Private = in.Private;
  body.Env = in.Env;
  // The expose value is set through api::setExpose; its error fails the body before any request is
  // made.
  if (Error e = api::setExpose(body, in.Expose, "expose")) return e;
  // A port of 0 or below leaves InternalPort unset, and a blank project leaves ProjectID unset, so
  // the request carries only what the caller gave.
  if (in.Port > 0) body.InternalPort = in.Port;
  if (!text::isBlank(in.Project)) body.ProjectID = in.Project;
  // Registry credentials go through api::setRegistryLogin; its error, carrying the given message,
  // fails the body.
  if (Error e = api::setRegistryLogin(body.Registry, in.RegistryUsername, in.RegistryToken,
                                      "registry_username needs registry_token"))
    return e;
  return body;
}

api::updateServiceRequest updateServiceBody(const updateServiceInput& in) {
  api::updateServiceRequest body;
  // An empty string means "leave the field alone": str sets the optional only for non-empty
  // values, so this body never sets a text field to empty.
  auto str = [](std::optional<std::string>& field, const std::string& v) {
    if (!v.empty()) field = v;
  };
  str(body.Image, in.Image);
  str(body.Branch, in.Branch);
  // AutoDeploy is copied as given, with no emptiness test, unlike the text fields around it.
  body.AutoDeploy = in.AutoDeploy;
  str(body.Framework, in.Framework);
  // Source fields follow the same non-empty rule; the third argument that mergeSource passes is
  // ignored.
  api::mergeSource(body, in, [&str](auto& field, const std::string& v, const auto&) { str(field, v); });
  if (!in.WatchPaths.empty()) body.WatchPaths = in.WatchPaths;
  str(body.Subdomain, in.Subdomain);
  if (in.Port > 0) body.InternalPort = in.Port;
  if (!in.EnvSet.empty()) body.EnvUpdates = in.EnvSet;
  if (!in.EnvRemove.empty()) body.EnvRemove = in.EnvRemove;
  // The registry username is trimmed first. A token is set only together with a non-blank
  // username, so a token given alone is not sent.
  const std::string user = text::trimSpace(in.RegistryUsername);
  if (!user.empty()) {
    body.Registry.RegistryUsername = user;
    if (!in.RegistryToken.empty()) body.Registry.RegistryPassword = in.RegistryToken;
  }
  return body;
}

namespace {

Result<whoamiOutput> whoami(const api::client& c, const Empty&) {
  auto email = api::currentAccountEmail(c);
  if (!email) return email.error();
  whoamiOutput out;
  out.Email = *email;
  auto rows = api::listServices(c);
  // A failed service list doesn't fail whoami: the email still goes out, with the list's error in
  // ServicesNote and no services summary.
  if (!rows) {
    out.ServicesNote = "service summary unavailable: " + rows.error().message();
    return out;
  }
  // A list that came back null is summarized as an empty one.
  out.Services = summarizeServices(rows->value_or(std::vector<api::unifiedSvc>{}));
  return out;
}

Result<projectListOutput> listProjects(const api::client& c, const Empty&) {
  auto rows = api::listProjects<api::projectSummary>(c);
  if (!rows) return rows.error();
  return projectListOutput{.Projects = std::move(*rows)};
}

Result<api::projectDetail> getProject(const api::client& c, const projectRefInput& in) {
  // The reference is resolved first, and the project is then fetched by the resolved id.
  auto p = api::resolveProject(c, in.Project);
  if (!p) return p.error();
  return api::getProject<api::projectDetail>(c, p->ID);
}

Error checkCreateProject(const createProjectInput& in) { return api::checkProjectName(in.Name, "name is required"); }

Result<api::projectSummary> createProject(const api::client& c, const createProjectInput& in) {
  return api::createProject(c, {.Description = in.Description, .Name = in.Name});
}

Result<Empty> deleteProject(const api::client& c, const deleteProjectInput& in) {
  // Resolution happens only after the table's confirm guard has passed, so an unconfirmed call
  // makes no platform request.
  auto p = api::resolveProject(c, in.Project);
  if (!p) return p.error();
  if (Error e = api::deleteProject(c, p->ID)) return e;
  return Empty{};
}

Result<environmentListOutput> listEnvironments(const api::client& c, const listEnvironmentsInput& in) {
  auto p = api::resolveProject(c, in.Project);
  if (!p) return p.error();
  auto rows = api::listEnvironments(c, p->ID);
  if (!rows) return rows.error();
  return environmentListOutput{.Environments = std::move(*rows)};
}

Result<api::envRow> createEnvironment(const api::client& c, const createEnvironmentInput& in) {
  auto p = api::resolveProject(c, in.Project);
  if (!p) return p.error();
  // The platform applies its own defaults and rules to what is left out.
  const api::environmentCreateRequest body{
      .AutoDeploy = in.AutoDeploy, .Name = in.Name, .SourceBranch = in.Branch, .Type = in.Type};
  return api::createEnvironment(c, p->ID, body);
}

Result<serviceListOutput> listServices(const api::client& c, const listServicesInput& in) {
  // The whole service list is fetched before the project is resolved, so a failed list fails the
  // call either way. An empty Project means no filter.
  auto rows = api::listServices(c);
  if (!rows) return rows.error();
  std::string projectID;
  const bool filter = !in.Project.empty();
  if (filter) {
    auto p = api::resolveProject(c, in.Project);
    if (!p) return p.error();
    projectID = p->ID;
  }
  serviceListOutput out;
  for (const auto& row : rows->value_or(std::vector<api::unifiedSvc>{})) {
    // Rows are matched on the resolved project id, not on the reference text, so a slug and an id
    // for the same project select the same services.
    if (filter && row.ProjectID != projectID) continue;
    out.Services.push_back(serviceListRow{.Slug = row.Slug,
                                          .Status = row.Status,
                                          .Kind = row.Kind,
                                          .SourceType = row.SourceType,
                                          .URL = row.URL,
                                          .ProjectID = row.ProjectID,
                                          .InternalHost = row.PrivateName});
  }
  return out;
}

Result<serviceDetailFull> getService(const api::client& c, const api::serviceSummary& svc, const serviceRefInput&) {
  auto reply = api::getService<serviceDetailReply>(c, svc.ID);
  if (!reply) return reply.error();
  // The slug comes from the resolved summary rather than the reply, and env values pass through
  // redactEnvValues before the record is returned.
  serviceDetailFull out = std::move(reply->Detail);
  out.Slug = svc.Slug;
  out.InternalAddress = buildInternalAddress(reply->PrivateName, reply->InternalPort, reply->Peers);
  out.Env = redactEnvValues(out.Env);
  // Live usage is a bonus: without it the service's own record still answers the call.
  if (auto stats = api::getServiceStats(c, svc.ID)) {
    out.Running = stats->Running;
    out.CPUPerc = stats->CPUPerc;
    out.MemUsage = stats->MemUsage;
  }
  return out;
}

Result<api::serviceSummary> createService(const api::client& c, const createServiceInput& in) {
  auto body = createServiceBody(in);
  if (!body) return body.error();
  return api::createService(c, *body);
}

Result<Empty> updateService(const api::client& c, const api::serviceSummary& svc, const updateServiceInput& in) {
  // api::checkSomethingToUpdate inspects the built body, so updateServiceBody's rule that empty
  // means unchanged decides what counts; its error stops the call before updateService runs.
  const api::updateServiceRequest body = updateServiceBody(in);
  if (Error e = api::checkSomethingToUpdate(body, "nothing to update")) return e;
  if (Error e = api::updateService(c, svc.ID, body)) return e;
  return Empty{};
}

// The action's request without reading its reply; the tool's output is the empty record.
Result<Empty> act(const api::client& c, const api::serviceSummary& svc, std::string_view action) {
  if (Error e = api::runServiceAction(c, svc.ID, action)) return e;
  return Empty{};
}

Error checkLifecycleAction(const serviceLifecycleInput& in) {
  // Runs as the lifecycle tool's check guard, before the table resolves the service, so an unknown
  // action fails without any platform call. The comparison is exact and case-sensitive.
  if (in.Action != "start" && in.Action != "stop" && in.Action != "restart")
    return Error("action must be one of: start, stop, restart");
  return {};
}

Result<Empty> serviceLifecycle(const api::client& c, const api::serviceSummary& svc, const serviceLifecycleInput& in) {
  // The action text that passed the check is sent as it is.
  return act(c, svc, in.Action);
}

Result<Empty> suspendService(const api::client& c, const api::serviceSummary& svc, const suspendServiceInput&) {
  // Suspension is a service action named by fixed text, like start and stop, and is reached only
  // after its confirm guard has passed.
  return act(c, svc, "suspend");
}

Result<Empty> resumeService(const api::client& c, const api::serviceSummary& svc, const serviceRefInput&) {
  return act(c, svc, "resume");
}

Result<Empty> deleteService(const api::client& c, const api::serviceSummary& svc, const deleteServiceInput&) {
  // Runs only after the confirm guard has passed and the service reference has resolved.
  if (Error e = api::deleteService(c, svc.ID)) return e;
  return Empty{};
}

}  // namespace

void registerCoreTools(Server& server, const api::client& client) {
  // The three annotation sets are built once and copied into the rows. The project delete, service
  // suspend and service delete rows carry confirm guards; project create, service create and
  // lifecycle carry check guards.
  const ToolAnnotations readOnly = readOnlyAnnotations();
  const ToolAnnotations nonDestructive = nonDestructiveAnnotations();
  const ToolAnnotations destructive = destructiveAnnotations();

  addTools(
      server, client,
      {
          tool(
              "zelmor_whoami",
              "Show who is authenticated and what they are running: the account's email address, how many services "
              "exist and how many are running/failed/stopped, and a compact list of those services. Good first call to "
              "orient yourself before doing anything else.",
              readOnly, whoami),
          tool("zelmor_list_projects",
               "List the caller's Zelmor projects (workspaces grouping services, environments, add-ons and domains).",
               readOnly, listProjects),
          tool("zelmor_get_project",
               "Get details of one Zelmor project by slug or id, including its services and domains.", readOnly,
               getProject),
          tool("zelmor_create_project", "Create a new Zelmor project (workspace).", nonDestructive, createProject,
               {.check = checkCreateProject}),
          tool("zelmor_delete_project",
               "Delete a Zelmor project. Irreversible. The project's services and resources must already be removed. "
               "Ask "
               "the user for explicit confirmation before calling this.",
               destructive, deleteProject, {.confirm = "confirm must be true to delete a project"}),
          tool("zelmor_list_environments",
               "List the environments (e.g. production, staging, preview) belonging to a project.", readOnly,
               listEnvironments),
          tool("zelmor_create_environment", "Create a new environment within a project.", nonDestructive,
               createEnvironment),
          tool(
              "zelmor_list_services",
              "List Zelmor services (git-deployed apps and always-on containers), each with its public URL and its "
              "internal_host \xE2\x80\x94 the hostname sibling services in the same project use to reach it privately. "
              "Filter by project to see everything one product can wire together.",
              readOnly, listServices),
          tool(
              "zelmor_get_service",
              "Get details of one service: status, image, public URL, TCP endpoint (if any), live CPU/memory usage, "
              "and "
              "its private in-project network address \xE2\x80\x94 the hostname other services in the same project use "
              "to reach it, plus the names of those peers. Use the internal address, not the public URL, when wiring "
              "one "
              "service to another.",
              readOnly, getService),
          tool("zelmor_create_service",
               "Create a new image-based Zelmor service (a long-running container). For deploying a local directory's "
               "source code instead, use zelmor_deploy_service_source.",
               nonDestructive, createService, {.check = checkCreateService}),
          tool("zelmor_update_service",
               "Update a service's configuration (image, branch, build/start command, port, env vars, etc). Changing "
               "image or env reprovisions the service.",
               nonDestructive, updateService),
          tool("zelmor_service_lifecycle", "Start, stop, or restart a service.", nonDestructive, serviceLifecycle,
               {.check = checkLifecycleAction}),
          tool("zelmor_suspend_service",
               "Suspend a service, stopping it and pausing billing. Ask the user for confirmation before calling this.",
               destructive, suspendService, {.confirm = "confirm must be true to suspend a service"}),
          tool("zelmor_resume_service", "Resume a previously suspended service.", nonDestructive, resumeService),
          tool("zelmor_delete_service",
               "Delete a service. Irreversible. Ask the user for explicit confirmation before calling this.",
               destructive, deleteService, {.confirm = "confirm must be true to delete a service"}),
      });
}

}  // namespace zelmor::mcp
