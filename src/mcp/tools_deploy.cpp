#include "mcp/tools_deploy.hpp"

#include <utility>

#include "api/records.hpp"
#include "base/text.hpp"
#include "deploy/run.hpp"
#include "deploy/wait.hpp"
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

// The same as a span the clocks can add to now: beyond a century it is a century.
std::chrono::milliseconds reachableLength(std::chrono::seconds length) {
  constexpr std::chrono::hours kCentury{24 * 365 * 100};
  return length > kCentury ? std::chrono::milliseconds(kCentury) : std::chrono::milliseconds(length);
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
  s.service = text::trimSpace(in.Service);
  auto given = [](std::optional<std::string>& into, const std::string& value) {
    if (!text::isBlank(value)) into = value;
  };
  given(s.name, in.Name);
  given(s.project, in.Project);
  given(s.framework, in.Framework);
  api::mergeSource(s, in, [&given](auto& into, const std::string& value, const auto&) { given(into, value); });
  if (in.Port != 0) s.port = in.Port;
  if (in.Private) s.isPrivate = true;
  s.env = in.Env;
  return s;
}

deployResult waitForDeployResult(const api::client& client, const deploy::DeployUpload& up,
                                 const deployServiceSourceInput& in, const std::string& healthPath,
                                 const Deadline& until, const DeployOptions& opts) {
  const api::client c = client.withDeadline(until);
  deployResult out;
  out.ServiceID = up.serviceID;
  out.Slug = up.slug;

  if (in.Wait.has_value() && !*in.Wait) {
    out.Status = api::kServiceProvisioning;
    out.Note = kDeployQueuedNote;
    return out;
  }

  deploy::ServiceWait w = deploy::waitForServiceTimeout(c, up.serviceID, until);

  if (w.error.is(deploy::errStillProvisioning())) {
    // Reads that kept failing on the way say nothing of the deploy, which may well be coming
    // up: the agent is told to poll, never to deploy again.
    out.Status = w.read ? w.last.Status : "unknown";
    out.Note = stillBuildingNote(waitLength(in.TimeoutSeconds));
    return out;
  }
  if (w.error) {
    // A failed service and a status read refused by the platform alike: the agent gets the
    // logs and the platform's explanation, not the wait's error.
    diagnose::ProbeOptions probe = opts.probe;
    probe.until = until;
    out.Diagnosis = deployDiagnosis(c, up.serviceID, up.slug, probe, true);
    out.Status = text::firstNonBlank({out.Diagnosis->Status, "failed"});
    out.Note = kDeployFailedNote;
    return out;
  }

  out.Status = w.last.Status;
  out.URL = w.last.URL;
  // The app's own page is read within the call's time as well.
  diagnose::ProbeOptions probe = opts.probe;
  probe.until = until;
  out.Verification = diagnose::VerifyURL(diagnose::JoinHealthPath(w.last.URL, healthPath), kVerifyAttempts, probe);
  if (out.Verification->Checked && !out.Verification->OK) {
    out.Diagnosis = deployDiagnosis(c, up.serviceID, up.slug, probe, false);
    out.Note = kDeployUnreachableNote;
  }
  return out;
}

Result<deployResult> deployFromDirectory(const api::client& c, const deployServiceSourceInput& in,
                                         const DeployOptions& opts) {
  auto prepared = deploy::prepareDeploy(toolDirectory(in.Path), deploySettingsOf(in));
  if (!prepared) return prepared.error();
  const std::chrono::milliseconds within = reachableLength(waitLength(in.TimeoutSeconds));
  deploy::DeployProgress quiet;  // the agent gets the outcome, not the steps
  auto up = deploy::runDeploy(c, *prepared, quiet, {.answerWithin = within, .waiter = opts.waiter});
  if (!up) return up.error();
  // The call's one deadline, from the upload's start: the upload's reply kept it already.
  const Deadline until = up->answerBy ? *up->answerBy : Deadline::after(opts.waiter, within);
  deployResult out = waitForDeployResult(c, *up, in, prepared->file.HealthPath, until, opts);
  out.Preflight = std::move(prepared->findings);
  return out;
}

Result<preflightOutput> preflightDirectory(const preflightInput& in) {
  auto prepared = deploy::prepareDeploy(toolDirectory(in.Path), {}, {.checksOnly = true});
  if (!prepared) return prepared.error();
  preflightOutput out;
  out.ConfigFound = prepared->fileFound;
  if (prepared->fileFound) {
    out.Config = std::move(prepared->file);
    // A committed zelmor.json may hold the very secrets the findings warn about: a variable is
    // secret by its name here, the way a platform's are.
    out.Config->Env = redactEnvValues(out.Config->Env);
  }
  if (!prepared->findings.empty()) out.Findings = std::move(prepared->findings);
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
