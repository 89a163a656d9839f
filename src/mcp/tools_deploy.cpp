#include "mcp/tools_deploy.hpp"

#include <utility>

#include "base/text.hpp"
#include "deploy/deploy_run.hpp"
#include "deploy/deploy_wait.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

// The directory a tool works on: "path" trimmed, "." when that leaves nothing.
std::string toolDirectory(std::string_view path) {
  std::string dir = text::trimSpace(path);
  return dir.empty() ? "." : dir;
}

// The wait's length: "timeout_seconds", or the default when that is 0 or negative.
std::chrono::seconds waitLength(int64_t timeoutSeconds) {
  return timeoutSeconds > 0 ? std::chrono::seconds(timeoutSeconds) : kDeployWaitDefault;
}

// What the service's diagnosis looks like inside a deploy result: its logs cut to their tail.
diagnose::diagnosisOutput deployDiagnosis(const api::client& c, const std::string& id, const std::string& slug,
                                          const diagnose::ProbeOptions& probe, bool keepBuildLogs) {
  diagnose::diagnosisOutput d = diagnose::diagnoseService(c, id, slug, probe);
  d.ContainerLogs = diagnose::truncateLogs(d.ContainerLogs, kDeployLogBytes);
  if (keepBuildLogs)
    d.BuildLogs = diagnose::truncateLogs(d.BuildLogs, kDeployLogBytes);
  else
    d.BuildLogs.clear();
  return d;
}

}  // namespace

const char* const kDeployQueuedNote =
    "The build was queued. Poll zelmor_get_service until status is \"running\", then call zelmor_diagnose_service "
    "if it reaches \"failed\".";
const char* const kDeployFailedNote =
    "The deploy did not come up. The build/container logs and any platform explanation are in `diagnosis` "
    "\xE2\x80\x94 fix the cause and call zelmor_deploy_service_source again.";
const char* const kDeployUnreachableNote =
    "The container is running but the URL did not answer successfully. Read `diagnosis.fix_hints` and "
    "`container_logs`, fix the cause and redeploy.";

std::string stillBuildingNote(std::chrono::seconds waited) {
  return "Still building after " + text::formatDuration(waited) +
         ". Poll zelmor_get_service until status is \"running\" or \"failed\".";
}

deploy::DeploySettings deploySettingsOf(const deployServiceSourceInput& in) {
  deploy::DeploySettings s;
  s.service = text::trimSpace(in.service);
  auto given = [](std::optional<std::string>& into, const std::string& value) {
    if (!text::isBlank(value)) into = value;
  };
  given(s.name, in.name);
  given(s.project, in.project);
  given(s.framework, in.framework);
  given(s.buildCommand, in.build_command);
  given(s.startCommand, in.start_command);
  given(s.rootDir, in.root_dir);
  given(s.dockerfile, in.dockerfile);
  given(s.buildContext, in.build_context);
  if (in.port != 0) s.port = in.port;
  if (in.private_) s.private_ = true;
  s.env = in.env;
  return s;
}

deployResult waitForDeployResult(const api::client& c, const deploy::DeployUpload& up,
                                 const deployServiceSourceInput& in, const std::string& healthPath,
                                 const DeployOptions& opts) {
  deployResult out;
  out.service_id = up.serviceID;
  out.slug = up.slug;

  if (in.wait.has_value() && !*in.wait) {
    out.status = "provisioning";
    out.note = kDeployQueuedNote;
    return out;
  }

  const std::chrono::seconds length = waitLength(in.timeout_seconds);
  deploy::ServiceWait w = deploy::waitForServiceTimeout(c, up.serviceID, length, opts.waiter);

  if (w.error.is(deploy::errStillProvisioning())) {
    // Reads that kept failing on the way say nothing of the deploy, which may well be coming
    // up: the agent is told to poll, never to deploy again.
    out.status = w.read ? w.last.status : "unknown";
    out.note = stillBuildingNote(length);
    return out;
  }
  if (w.error) {
    // A failed service and a status read refused by the platform alike: the agent gets the
    // logs and the platform's explanation, not the wait's error.
    out.diagnosis = deployDiagnosis(c, up.serviceID, up.slug, opts.probe, true);
    out.status = text::firstNonBlank({out.diagnosis->Status, "failed"});
    out.note = kDeployFailedNote;
    return out;
  }

  out.status = w.last.status;
  out.url = w.last.url;
  out.verification = diagnose::VerifyURL(diagnose::JoinHealthPath(w.last.url, healthPath), kVerifyAttempts, opts.probe);
  if (out.verification->Checked && !out.verification->OK) {
    out.diagnosis = deployDiagnosis(c, up.serviceID, up.slug, opts.probe, false);
    out.note = kDeployUnreachableNote;
  }
  return out;
}

Result<deployResult> deployFromDirectory(const api::client& c, const deployServiceSourceInput& in,
                                         const DeployOptions& opts) {
  auto prepared = deploy::prepareDeploy(toolDirectory(in.path), deploySettingsOf(in));
  if (!prepared) return prepared.error();
  deploy::DeployProgress unseen;  // the agent gets the outcome, not the steps
  auto up = deploy::runDeploy(c, *prepared, unseen);
  if (!up) return up.error();
  deployResult out = waitForDeployResult(c, *up, in, prepared->file.HealthPath, opts);
  out.preflight = std::move(prepared->findings);
  return out;
}

Result<preflightOutput> preflightDirectory(const preflightInput& in) {
  auto prepared = deploy::prepareDeploy(toolDirectory(in.path), {}, {.checksOnly = true});
  if (!prepared) return prepared.error();
  preflightOutput out;
  out.config_found = prepared->fileFound;
  if (prepared->fileFound) {
    out.config = std::move(prepared->file);
    // A committed zelmor.json may hold the very secrets the findings warn about.
    out.config->Env = redactEnvValues(out.config->Env);
  }
  if (!prepared->findings.empty()) out.findings = std::move(prepared->findings);
  return out;
}

namespace {

Result<deployResult> deployServiceSource(const api::client& c, const deployServiceSourceInput& in) {
  return deployFromDirectory(c, in);
}

}  // namespace

void registerDeployTools(Server& server, const api::client& client) {
  // The deploy's call context is not consulted: a deploy runs to its own end even when the
  // agent cancels the call.
  addTools(
      server, client,
      {
          tool("zelmor_deploy_service_source",
               "Build a local directory into a Zelmor service and deploy it (the same operation as `zelmor deploy`). "
               "Only works for local-directory deploys; git-integrated services deploy via push/webhook instead. "
               "With no service given, redeploys the directory's linked service if one exists, else creates a new "
               "one. Waits for the build by default and, if it fails, returns the build logs and failure "
               "explanation inline under `diagnosis`; a build still running at the timeout returns status "
               "\"provisioning\" for you to poll with zelmor_get_service.",
               nonDestructiveAnnotations(), deployServiceSource),
          tool("zelmor_preflight",
               "Check a local directory for the usual reasons a first deploy fails (no start script, hard-coded "
               "port, server bound to localhost, SQLite on the container disk, committed .env or secrets, missing "
               "requirements.txt, env vars the code reads but nothing defines) without uploading or deploying "
               "anything. Also reports the directory's zelmor.json, if any. zelmor_deploy_service_source runs the "
               "same checks and returns them under `preflight`.",
               readOnlyAnnotations(), preflightDirectory),
      });
}

}  // namespace zelmor::mcp
