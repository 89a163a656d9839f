#include "mcp/tools_core.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "api/account.hpp"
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
  serviceDetailFull detail;
  std::string private_name;
  int64_t internal_port = 0;
  std::vector<std::string> peers;
  static constexpr auto fields() {
    using S = serviceDetailReply;
    return std::tuple{json::embed(&S::detail), json::field("private_name", &S::private_name),
                      json::field("internal_port", &S::internal_port), json::field("peers", &S::peers)};
  }
};

}  // namespace

servicesSummary summarizeServices(const std::vector<api::unifiedSvc>& rows) {
  servicesSummary s;
  s.total = static_cast<int64_t>(rows.size());
  size_t listed = 0;
  for (const auto& row : rows) {
    const std::string status = row.status.empty() ? "unknown" : row.status;
    ++s.by_status[status];
    if (status == "running") ++s.running;
    if (listed < kWhoamiItems) {
      if (!s.items) s.items.emplace();
      s.items->push_back(whoamiService{.slug = row.slug, .status = status, .kind = row.kind, .url = row.url});
      ++listed;
    }
  }
  s.truncated = static_cast<int64_t>(listed) < s.total;
  return s;
}

Result<api::createServiceRequest> createServiceBody(const createServiceInput& in) {
  if (text::isBlank(in.name) || text::isBlank(in.image)) return Error("name and image are required");
  api::createServiceRequest body;
  body.name = in.name;
  body.image = in.image;
  body.private_ = in.private_;
  body.env = in.env;
  const std::string expose = text::toLower(text::trimSpace(in.expose));
  if (!expose.empty()) {
    if (expose != "http" && expose != "tcp" && expose != "private")
      return Error("expose must be one of: http, tcp, private");
    body.expose = expose;
  }
  if (in.port > 0) body.internal_port = in.port;
  if (!text::isBlank(in.project)) body.project_id = in.project;
  const std::string user = text::trimSpace(in.registry_username);
  if (!user.empty()) {
    if (in.registry_token.empty()) return Error("registry_username needs registry_token");
    body.registry.registry_username = user;
    body.registry.registry_password = in.registry_token;
  }
  return body;
}

api::updateServiceRequest updateServiceBody(const updateServiceInput& in) {
  api::updateServiceRequest body;
  auto str = [](std::optional<std::string>& field, const std::string& v) {
    if (!v.empty()) field = v;
  };
  str(body.image, in.image);
  str(body.branch, in.branch);
  body.auto_deploy = in.auto_deploy;
  str(body.framework, in.framework);
  str(body.build_command, in.build_command);
  str(body.start_command, in.start_command);
  str(body.root_dir, in.root_dir);
  str(body.dockerfile_path, in.dockerfile_path);
  str(body.build_context, in.build_context);
  if (!in.watch_paths.empty()) body.watch_paths = in.watch_paths;
  str(body.subdomain, in.subdomain);
  if (in.port > 0) body.internal_port = in.port;
  if (!in.env_set.empty()) body.env_updates = in.env_set;
  if (!in.env_remove.empty()) body.env_remove = in.env_remove;
  const std::string user = text::trimSpace(in.registry_username);
  if (!user.empty()) {
    body.registry.registry_username = user;
    if (!in.registry_token.empty()) body.registry.registry_password = in.registry_token;
  }
  return body;
}

namespace {

Result<whoamiOutput> whoami(const api::client& c, const Empty&) {
  auto email = api::currentAccountEmail(c);
  if (!email) return email.error();
  whoamiOutput out;
  out.email = *email;
  auto rows = api::listServices(c);
  if (!rows) {
    out.services_note = "service summary unavailable: " + rows.error().message();
    return out;
  }
  out.services = summarizeServices(rows->value_or(std::vector<api::unifiedSvc>{}));
  return out;
}

Result<projectListOutput> listProjects(const api::client& c, const Empty&) {
  projectListOutput out;
  if (Error e = api::listProjects(c, out.projects)) return e;
  return out;
}

Result<api::projectDetail> getProject(const api::client& c, const projectRefInput& in) {
  auto p = api::resolveProject(c, in.project);
  if (!p) return p.error();
  api::projectDetail out;
  if (Error e = api::getProject(c, p->id, out)) return e;
  return out;
}

Result<api::projectSummary> createProject(const api::client& c, const createProjectInput& in) {
  if (text::isBlank(in.name)) return Error("name is required");
  api::projectSummary out;
  if (Error e = api::createProject(c, {.description = in.description, .name = in.name}, out)) return e;
  return out;
}

Result<Empty> deleteProject(const api::client& c, const deleteProjectInput& in) {
  if (!in.confirm) return Error("confirm must be true to delete a project");
  auto p = api::resolveProject(c, in.project);
  if (!p) return p.error();
  if (Error e = api::deleteProject(c, p->id)) return e;
  return Empty{};
}

Result<environmentListOutput> listEnvironments(const api::client& c, const listEnvironmentsInput& in) {
  auto p = api::resolveProject(c, in.project);
  if (!p) return p.error();
  environmentListOutput out;
  if (Error e = api::listEnvironments(c, p->id, out.environments)) return e;
  return out;
}

Result<api::envRow> createEnvironment(const api::client& c, const createEnvironmentInput& in) {
  auto p = api::resolveProject(c, in.project);
  if (!p) return p.error();
  // The platform applies its own defaults and rules to what is left out.
  const api::environmentCreateRequest body{
      .auto_deploy = in.auto_deploy, .name = in.name, .source_branch = in.branch, .type = in.type};
  api::envRow out;
  if (Error e = api::createEnvironment(c, p->id, body, out)) return e;
  return out;
}

Result<serviceListOutput> listServices(const api::client& c, const listServicesInput& in) {
  auto rows = api::listServices(c);
  if (!rows) return rows.error();
  std::string projectID;
  const bool filter = !in.project.empty();
  if (filter) {
    auto p = api::resolveProject(c, in.project);
    if (!p) return p.error();
    projectID = p->id;
  }
  serviceListOutput out;
  for (const auto& row : rows->value_or(std::vector<api::unifiedSvc>{})) {
    if (filter && row.project_id != projectID) continue;
    out.services.push_back(serviceListRow{.slug = row.slug,
                                          .status = row.status,
                                          .kind = row.kind,
                                          .source_type = row.source_type,
                                          .url = row.url,
                                          .project_id = row.project_id,
                                          .internal_host = row.private_name});
  }
  return out;
}

Result<serviceDetailFull> getService(const api::client& c, const serviceRefInput& in) {
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  auto reply = api::getService<serviceDetailReply>(c, svc->id);
  if (!reply) return reply.error();
  serviceDetailFull out = std::move(reply->detail);
  out.slug = svc->slug;
  out.internal_address = buildInternalAddress(reply->private_name, reply->internal_port, reply->peers);
  out.env = redactEnvValues(out.env);
  // Live usage is a bonus: without it the service's own record still answers the call.
  if (auto stats = api::getServiceStats(c, svc->id)) {
    out.running = stats->running;
    out.cpu_perc = stats->cpu_perc;
    out.mem_usage = stats->mem_usage;
  }
  return out;
}

Result<api::serviceSummary> createService(const api::client& c, const createServiceInput& in) {
  auto body = createServiceBody(in);
  if (!body) return body.error();
  return api::createService(c, *body);
}

Result<Empty> updateService(const api::client& c, const updateServiceInput& in) {
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  const api::updateServiceRequest body = updateServiceBody(in);
  if (body.empty()) return Error("nothing to update");
  if (Error e = api::updateService(c, svc->id, body)) return e;
  return Empty{};
}

// The action's request without reading its reply; the tool's output is the empty record.
Result<Empty> act(const api::client& c, std::string_view serviceRef, std::string_view action) {
  auto svc = api::resolveService(c, serviceRef);
  if (!svc) return svc.error();
  if (Error e = api::runServiceAction(c, svc->id, action)) return e;
  return Empty{};
}

Result<Empty> serviceLifecycle(const api::client& c, const serviceLifecycleInput& in) {
  if (in.action != "start" && in.action != "stop" && in.action != "restart")
    return Error("action must be one of: start, stop, restart");
  return act(c, in.service, in.action);
}

Result<Empty> suspendService(const api::client& c, const suspendServiceInput& in) {
  if (!in.confirm) return Error("confirm must be true to suspend a service");
  return act(c, in.service, "suspend");
}

Result<Empty> resumeService(const api::client& c, const serviceRefInput& in) { return act(c, in.service, "resume"); }

Result<Empty> deleteService(const api::client& c, const deleteServiceInput& in) {
  if (!in.confirm) return Error("confirm must be true to delete a service");
  auto svc = api::resolveService(c, in.service);
  if (!svc) return svc.error();
  if (Error e = api::deleteService(c, svc->id)) return e;
  return Empty{};
}

}  // namespace

void registerCoreTools(Server& server, const api::client& client) {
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
          tool("zelmor_create_project", "Create a new Zelmor project (workspace).", nonDestructive, createProject),
          tool("zelmor_delete_project",
               "Delete a Zelmor project. Irreversible. The project's services and resources must already be removed. "
               "Ask "
               "the user for explicit confirmation before calling this.",
               destructive, deleteProject),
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
               nonDestructive, createService),
          tool("zelmor_update_service",
               "Update a service's configuration (image, branch, build/start command, port, env vars, etc). Changing "
               "image or env reprovisions the service.",
               nonDestructive, updateService),
          tool("zelmor_service_lifecycle", "Start, stop, or restart a service.", nonDestructive, serviceLifecycle),
          tool("zelmor_suspend_service",
               "Suspend a service, stopping it and pausing billing. Ask the user for confirmation before calling this.",
               destructive, suspendService),
          tool("zelmor_resume_service", "Resume a previously suspended service.", nonDestructive, resumeService),
          tool("zelmor_delete_service",
               "Delete a service. Irreversible. Ask the user for explicit confirmation before calling this.",
               destructive, deleteService),
      });
}

}  // namespace zelmor::mcp
