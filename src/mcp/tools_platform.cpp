/*
 * Handlers of the platform tools for templates, add-ons, diagnosis and metrics, plus the add-on
 * console wait. Most handlers trim their text inputs, resolve a project when one is named, make
 * one request and repackage the reply. A deployed template's generated credentials are reduced to
 * their key names. The console handler runs api::waitForAddonConsole with a Waiter whose pauses go
 * through the call's Context and with an observer that reports cancellation, then adds a note for
 * the status it reached. registerPlatformTools builds the tool table; its two-argument form uses
 * default options, whose console waiter is callWaiter.
 */
#include "mcp/tools_platform.hpp"

#include <string>
#include <utility>

#include "api/addons.hpp"
#include "api/resolve.hpp"
#include "base/text.hpp"
#include "diagnose/service_diagnosis.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

// Shared by the create-addon and add-database checks, so both refuse a blank kind with the same
// text.
constexpr const char* kKindRequired = "kind is required (postgres, redis, minio, rabbitmq, mariadb, mongodb)";

// The add-on kind as it is sent: trimmed and lower-cased. Which kinds exist is the
// platform's to say; the row's check refuses only a blank one.
std::string addonKind(std::string_view kind) { return text::toLower(text::trimSpace(kind)); }

// A template so that createAddonInput and addDatabaseInput, which both have Kind, share one check;
// " Postgres " passes and is sent as "postgres", while "  " is refused.
template <class In>
Error checkKind(const In& in) {
  if (addonKind(in.Kind).empty()) return Error(kKindRequired);
  return {};
}

}  // namespace

// The clock and deadline stay those of Waiter::real; only sleep is replaced. The lambda holds ctx
// by reference, so the Waiter must not outlive the call's Context. The result of sleepFor is
// discarded because cancellation is read afterwards by the observer in openAddonConsole.
Waiter callWaiter(const Context& ctx) {
  Waiter w = Waiter::real();
  // Only the pauses listen to the call.
  w.sleep = [&ctx](std::chrono::milliseconds d) { (void)ctx.sleepFor(d); };
  return w;
}

Result<api::addonConsoleOutput> openAddonConsole(const api::client& c, const Context& ctx, std::string_view addon,
                                                 const Waiter& waiter) {
  // A cancelled call ends the wait after the pause it cut short.
  class CallWatch final : public WaitObserver {
   public:
    explicit CallWatch(const Context& ctx) : ctx_(ctx) {}
    // An empty Error lets the wait go on; a cancelled call turns into kCallCancelled at the next
    // check.
    Error interruption() override { return ctx_.cancelled() ? Error(kCallCancelled) : Error(); }

   private:
    const Context& ctx_;
  } watch(ctx);
  // The observer lives on this frame, so it lasts exactly as long as the wait that consults it.
  auto out = api::waitForAddonConsole(c, text::trimSpace(addon), waiter, watch);
  if (!out) return out.error();
  // Any status other than "ready" or "provisioning" leaves Note as the reply set it.
  if (out->Status == "ready")
    out->Note = kConsoleReadyNote;
  else if (out->Status == "provisioning")
    out->Note = kConsoleStartingNote;
  return out;
}

namespace {

Result<templateListOutput> listTemplates(const api::client& c, const Empty&) {
  auto rows = api::listTemplates(c);
  if (!rows) return rows.error();
  templateListOutput out;
  out.Templates = std::move(*rows);
  return out;
}

// Shared by the get and deploy template rows; the slug is trimmed later by each handler.
template <class In>
Error checkSlug(const In& in) {
  if (text::isBlank(in.Slug)) return Error("slug is required");
  return {};
}

Result<api::templateDetailOutput> getTemplate(const api::client& c, const templateRefInput& in) {
  return api::getTemplate(c, text::trimSpace(in.Slug));
}

// A blank project skips resolution and leaves body.ProjectID unset; a named project that fails to
// resolve ends the call before any deploy request is sent.
Result<deployTemplateOutput> deployTemplate(const api::client& c, const deployTemplateInput& in) {
  const std::string slug = text::trimSpace(in.Slug);
  api::deployTemplateRequest body;
  body.Name = text::trimSpace(in.Name);
  const std::string project = text::trimSpace(in.Project);
  if (!project.empty()) {
    auto p = api::resolveProject(c, project);
    if (!p) return p.error();
    body.ProjectID = p->ID;
  }
  auto reply = api::deployTemplate(c, slug, body);
  if (!reply) return reply.error();
  // The generated credentials are read only to name them: their values never leave here.
  deployTemplateOutput out;
  out.StackID = std::move(reply->StackID);
  out.Template = std::move(reply->Template);
  out.Services = std::move(reply->Services);
  // Only the keys are copied, so the secret values are dropped with the reply; with no secrets the
  // list stays empty rather than null.
  for (const auto& [key, value] : reply->Secrets) out.GeneratedSecretKeys.push_back(key);
  out.Note = kDeployTemplateNote;
  return out;
}

// The project reference goes to api::resolveProject as given; the add-ons are then listed by the
// resolved id.
Result<addonListOutput> listAddons(const api::client& c, const projectRefInput& in) {
  auto p = api::resolveProject(c, in.Project);
  if (!p) return p.error();
  auto rows = api::listAddons(c, p->ID);
  if (!rows) return rows.error();
  addonListOutput out;
  out.Addons = std::move(*rows);
  return out;
}

// The project is resolved first, so an unknown project fails without creating anything; name and
// version are trimmed and may be sent empty.
Result<api::addonCreateOutput> createAddon(const api::client& c, const createAddonInput& in) {
  auto p = api::resolveProject(c, in.Project);
  if (!p) return p.error();
  return api::createAddon(
      c, p->ID, {.Kind = addonKind(in.Kind), .Name = text::trimSpace(in.Name), .Version = text::trimSpace(in.Version)});
}

Result<addDatabaseOutput> addDatabase(const api::client& c, const api::serviceSummary& svc,
                                      const addDatabaseInput& in) {
  auto reply = api::addQuickAddon(c, svc.ID, {.Kind = addonKind(in.Kind)});
  if (!reply) return reply.error();
  addDatabaseOutput out;
  out.AddonID = std::move(reply->ID);
  out.Kind = std::move(reply->Kind);
  out.Status = std::move(reply->Status);
  out.Applied = reply->Applied;
  out.RedeployRequired = reply->RedeployRequired;
  // The note follows RedeployRequired: true tells the agent to restart the service itself, false
  // says a redeploy is already under way.
  out.Note = reply->RedeployRequired ? kAddDatabaseRestartNote : kAddDatabaseRedeployedNote;
  return out;
}

// The add-on of a bind or unbind, named by its id.
template <class In>
Error checkAddon(const In& in) {
  if (text::isBlank(in.Addon)) return Error("addon is required");
  return {};
}

// The resolved service's id becomes ResourceID, the target of the binding; a blank prefix is sent
// as an empty string.
Result<api::addonBindOutput> bindAddon(const api::client& c, const api::serviceSummary& svc, const bindAddonInput& in) {
  return api::bindAddon(c, text::trimSpace(in.Addon),
                        {.EnvPrefix = text::trimSpace(in.EnvPrefix), .ResourceID = svc.ID});
}

Result<Empty> unbindAddon(const api::client& c, const api::serviceSummary& svc, const unbindAddonInput& in) {
  if (Error e = api::unbindAddon(c, text::trimSpace(in.Addon), svc.ID)) return e;
  return Empty{};
}

// Both the id and the slug of the resolved service are passed on to the diagnosis.
Result<diagnose::diagnosisOutput> diagnoseService(const api::client& c, const api::serviceSummary& svc,
                                                  const serviceRefInput&) {
  return diagnose::diagnoseService(c, svc.ID, svc.Slug);
}

Result<api::metricsOutput> getMetrics(const api::client& c, const api::serviceSummary& svc, const metricsInput&) {
  return api::getServiceMetrics(c, svc.ID);
}

}  // namespace

// Default options, so the console tool pauses with callWaiter.
void registerPlatformTools(Server& server, const api::client& client) {
  registerPlatformTools(server, client, PlatformToolOptions{});
}

void registerPlatformTools(Server& server, const api::client& client, PlatformToolOptions opts) {
  const ToolAnnotations readOnly = readOnlyAnnotations();
  const ToolAnnotations nonDestructive = nonDestructiveAnnotations();
  const ToolAnnotations destructive = destructiveAnnotations();

  addTools(
      server, client,
      {
          tool("zelmor_list_templates",
               "List the Zelmor marketplace templates that can be deployed in one call (databases, brokers, and "
               "ready-made "
               "apps). Use this before zelmor_deploy_template so the slug is real. For a managed database attached to "
               "an "
               "existing service, prefer zelmor_add_database.",
               readOnly, listTemplates),
          tool("zelmor_get_template",
               "Get one marketplace template's components: images, ports, and the environment variables it expects.",
               readOnly, getTemplate, {.check = checkSlug<templateRefInput>}),
          tool("zelmor_deploy_template",
               "Deploy a marketplace template as one or more services. Images, resource floors and config files come "
               "from "
               "the platform catalog, and any credentials the template needs are generated server-side and injected "
               "into "
               "the deployed services. Returns the created services and their URLs.",
               nonDestructive, deployTemplate, {.check = checkSlug<deployTemplateInput>}),
          tool("zelmor_list_addons",
               "List a project's managed add-ons (databases, caches, object storage) with the connection env var names "
               "each "
               "injects into services bound to it.",
               readOnly, listAddons),
          tool<addonConsoleInput, api::addonConsoleOutput>(
              "zelmor_addon_console",
              "Open the add-on's own web console (MinIO Console for object storage) and return a link the user can "
              "click. The link is single-use, expires in a minute, and logs in without exposing the add-on's "
              "credentials. Give it to the user; it is not an API you can browse.",
              std::nullopt,
              [waiterFor = std::move(opts.consoleWaiter)](const api::client& c, Context& ctx,
                                                          const addonConsoleInput& in) {
                // waiterFor is called on every tool call, so each wait gets a Waiter tied to that
                // call's own Context; the options' waiter was moved into this capture and lives as
                // long as the tool table.
                return openAddonConsole(c, ctx, in.Addon, waiterFor(ctx));
              }),
          tool("zelmor_create_addon",
               "Provision a managed add-on into a project (postgres, redis, minio, rabbitmq, mariadb, mongodb). "
               "Credentials "
               "are generated server-side. Bind it to a service with zelmor_bind_addon to inject its connection env, "
               "or use "
               "zelmor_add_database to create and bind in one call.",
               nonDestructive, createAddon, {.check = checkKind<createAddonInput>}),
          tool(
              "zelmor_add_database",
              "One-call 'give this service a database': provisions a managed add-on (postgres, redis, minio, rabbitmq, "
              "mariadb, mongodb) in the service's project and binds it, so the connection env (DATABASE_URL, "
              "REDIS_URL, "
              "\u2026) is injected into the service automatically. This is the tool to use when a deployed app needs a "
              "datastore.",
              nonDestructive, addDatabase, {.check = checkKind<addDatabaseInput>}),
          tool("zelmor_bind_addon",
               "Attach an existing add-on to a service so its connection env is injected. A running Docker service is "
               "re-provisioned immediately to pick the variables up.",
               nonDestructive, bindAddon, {.check = checkAddon<bindAddonInput>}),
          tool("zelmor_unbind_addon",
               "Detach an add-on from a service, removing its injected connection env. The service will lose access to "
               "the "
               "datastore. Ask the user for confirmation before calling this.",
               destructive, unbindAddon,
               {.confirm = "confirm must be true to unbind an add-on", .check = checkAddon<unbindAddonInput>}),
          tool("zelmor_diagnose_service",
               "Diagnose a broken or failing service in one call: current status, recent container logs, the latest "
               "build's "
               "status and logs, and the platform's own explanation of a build failure when it has one. Prefer this "
               "over "
               "calling get_logs/list_builds/get_build_logs separately.",
               readOnly, diagnoseService),
          tool("zelmor_get_metrics",
               "Get a service's request traffic over the last 24h/7d/30d (request count, 5xx count, average latency, "
               "bytes "
               "out) plus its allocated volume size. HTTP services only \u2014 a raw-TCP service (database, broker) is "
               "reached "
               "without an HTTP proxy in path and records no request metrics.",
               readOnly, getMetrics),
      });
}

}  // namespace zelmor::mcp
