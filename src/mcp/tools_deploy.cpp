#include "mcp/tools_deploy.hpp"

#include <sys/stat.h>

#include <utility>

#include "api/resolve.hpp"
#include "base/text.hpp"
#include "deploy/service_link.hpp"
#include "mcp/conventions.hpp"

namespace zelmor::mcp {

namespace {

bool blank(std::string_view s) { return text::trimSpace(s).empty(); }

// The directory a tool works on: "path" trimmed, "." when that leaves nothing; it must be a
// directory once symbolic links are followed.
Result<std::string> toolDirectory(std::string_view path) {
  std::string dir = text::trimSpace(path);
  if (dir.empty()) dir = ".";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error(text::format("%q is not a directory", dir));
  return dir;
}

// now + length, held at the clock's end instead of overflowing for absurd lengths.
Waiter::time_point deadlineAfter(Waiter::time_point now, std::chrono::seconds length) {
  using D = Waiter::time_point::duration;
  const auto room = Waiter::time_point::max() - now;
  if (length >= std::chrono::duration_cast<std::chrono::seconds>(room)) return Waiter::time_point::max();
  return now + std::chrono::duration_cast<D>(length);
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

// The uploaded service: its id and slug.
struct uploaded {
  std::string id, slug;
};

// Packs dir into a private temporary file and sends it; the file is gone when this returns.
Result<uploaded> packAndUpload(const api::client& c, const std::string& dir, const std::string& target,
                               const deployServiceSourceInput& in) {
  auto tmp = deploy::createSourceTemp();
  if (!tmp) return tmp.error();
  auto packed = deploy::packSource(dir, *tmp);
  if (!packed) return packed.error();

  if (target.empty()) {
    auto reply = deploy::uploadCreate(c, deployCreateForm(dir, in), std::move(packed->reader));
    if (!reply) return reply.error();
    return uploaded{reply->service.id, reply->service.slug};
  }
  auto svc = api::resolveService(c, target);
  if (!svc) return svc.error();
  auto reply = deploy::uploadRedeploy(c, svc->id, std::move(packed->reader));
  if (!reply) return reply.error();
  return uploaded{svc->id, svc->slug};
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

std::string formatWaitLength(std::chrono::seconds length) {
  int64_t total = length.count();
  std::string sign;
  if (total < 0) {
    sign = "-";
    total = -total;
  }
  const int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
  if (h > 0) return sign + std::to_string(h) + "h" + std::to_string(m) + "m" + std::to_string(s) + "s";
  if (m > 0) return sign + std::to_string(m) + "m" + std::to_string(s) + "s";
  return sign + std::to_string(s) + "s";
}

std::string stillBuildingNote(std::chrono::seconds waited) {
  return "Still building after " + formatWaitLength(waited) +
         ". Poll zelmor_get_service until status is \"running\" or \"failed\".";
}

const Error& errStillProvisioning() {
  static const Error err("service is still provisioning");
  return err;
}

serviceWait waitForServiceTimeout(const api::client& c, std::string_view serviceID, std::chrono::seconds length,
                                  const Waiter& waiter) {
  const auto deadline = deadlineAfter(waiter.now(), length);
  serviceWait w;
  for (;;) {
    auto d = deploy::getServiceDetail(c, serviceID);
    if (!d) {
      w.error = d.error();
      return w;
    }
    w.last = std::move(*d);
    if (w.last.status == "failed") {
      w.error = Error(w.last.error.empty() ? "service failed" : "service failed: " + w.last.error);
      return w;
    }
    if (w.last.status == "running") return w;
    if (waiter.now() > deadline) {
      w.error = errStillProvisioning();
      return w;
    }
    waiter.sleep(kDeployPollInterval);
  }
}

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts)
    if (!blank(t)) return std::string(t);
  return "";
}

void applyDeployConfig(deployServiceSourceInput& in, const deploy::deployConfig& file) {
  auto take = [](std::string& value, const std::string& fromFile) {
    if (blank(value)) value = fromFile;
  };
  take(in.name, file.Name);
  take(in.project, file.Project);
  take(in.framework, file.Framework);
  take(in.build_command, file.BuildCommand);
  take(in.start_command, file.StartCommand);
  take(in.root_dir, file.RootDir);
  take(in.dockerfile, file.Dockerfile);
  take(in.build_context, file.BuildContext);
  if (in.port == 0) in.port = file.Port;
  in.private_ = in.private_ || file.Private;
  if (!file.Env.empty()) {
    std::map<std::string, std::string> env = file.Env;
    if (in.env)
      for (const auto& [k, v] : *in.env) env[k] = v;
    in.env = std::move(env);
  }
}

deploy::sourceCreateForm deployCreateForm(const std::string& dir, const deployServiceSourceInput& in) {
  deploy::sourceCreateForm form;
  form.name = blank(in.name) ? deploy::projectName(dir) : in.name;
  form.framework = in.framework.empty() ? "auto" : in.framework;
  form.private_ = in.private_;
  form.env = in.env;
  form.buildCommand = in.build_command;
  form.startCommand = in.start_command;
  form.rootDir = in.root_dir;
  form.dockerfile = in.dockerfile;
  form.buildContext = in.build_context;
  form.port = in.port;
  form.project = in.project;
  return form;
}

Result<deployResult> deploySource(const api::client& c, const std::string& dir, const deployServiceSourceInput& in,
                                  const deploy::deployConfig& file, const deployOptions& opts) {
  std::string target = text::trimSpace(in.service);
  if (target.empty()) {
    auto link = deploy::readServiceLink(dir);
    if (link.ok) target = link.link.service_id;
  }

  auto svc = packAndUpload(c, dir, target, in);
  if (!svc) return svc.error();

  // The link follows every successful upload, whatever the build then does.
  (void)deploy::writeServiceLink(dir, {svc->id, svc->slug});

  deployResult out;
  out.service_id = svc->id;
  out.slug = svc->slug;

  if (in.wait.has_value() && !*in.wait) {
    out.status = "provisioning";
    out.note = kDeployQueuedNote;
    return out;
  }

  const std::chrono::seconds length = waitLength(in.timeout_seconds);
  serviceWait w = waitForServiceTimeout(c, svc->id, length, opts.waiter);

  if (w.error.is(errStillProvisioning())) {
    out.status = w.last.status;
    out.note = stillBuildingNote(length);
    return out;
  }
  if (w.error) {
    // A failed service and a status read that failed alike: the agent gets the logs and the
    // platform's explanation, not the wait's error.
    out.diagnosis = deployDiagnosis(c, svc->id, svc->slug, opts.probe, true);
    out.status = firstNonEmpty({out.diagnosis->Status, "failed"});
    out.note = kDeployFailedNote;
    return out;
  }

  out.status = w.last.status;
  out.url = w.last.url;
  out.verification = diagnose::VerifyURL(diagnose::JoinHealthPath(w.last.url, file.HealthPath), kVerifyAttempts,
                                         opts.probe);
  if (out.verification->Checked && !out.verification->OK) {
    out.diagnosis = deployDiagnosis(c, svc->id, svc->slug, opts.probe, false);
    out.note = kDeployUnreachableNote;
  }
  return out;
}

Result<deployResult> deployFromDirectory(const api::client& c, deployServiceSourceInput in, const deployOptions& opts) {
  auto dir = toolDirectory(in.path);
  if (!dir) return dir.error();
  auto loaded = deploy::loadDeployConfig(*dir);
  if (loaded.error) return loaded.error;
  applyDeployConfig(in, loaded.config);
  // The checks see the file alone, never the agent's values.
  std::vector<deploy::preflightFinding> findings = deploy::runPreflight(*dir, loaded.config);
  auto result = deploySource(c, *dir, in, loaded.config, opts);
  if (!result) return result.error();
  result->preflight = std::move(findings);
  return result;
}

Result<preflightOutput> preflightDirectory(const preflightInput& in) {
  auto dir = toolDirectory(in.path);
  if (!dir) return dir.error();
  auto loaded = deploy::loadDeployConfig(*dir);
  if (loaded.error) return loaded.error;
  preflightOutput out;
  out.config_found = loaded.found;
  if (loaded.found) out.config = loaded.config;
  auto findings = deploy::runPreflight(*dir, loaded.config);
  if (!findings.empty()) out.findings = std::move(findings);
  return out;
}

void registerDeployTools(Server& server, const api::client& client) {
  server.addTool<deployServiceSourceInput, deployResult>(
      Tool{.name = "zelmor_deploy_service_source",
           .description =
               "Build a local directory into a Zelmor service and deploy it (the same operation as `zelmor deploy`). "
               "Only works for local-directory deploys; git-integrated services deploy via push/webhook instead. "
               "With no service given, redeploys the directory's linked service if one exists, else creates a new "
               "one. Waits for the build by default and, if it fails, returns the build logs and failure "
               "explanation inline under `diagnosis`; a build still running at the timeout returns status "
               "\"provisioning\" for you to poll with zelmor_get_service.",
           .annotations = nonDestructiveAnnotations()},
      // The call's context is not consulted: a deploy runs to its own end even when the agent
      // cancels the call.
      [c = &client](Context&, const deployServiceSourceInput& in) -> Result<deployResult> {
        return deployFromDirectory(*c, in);
      });

  server.addTool<preflightInput, preflightOutput>(
      Tool{.name = "zelmor_preflight",
           .description =
               "Check a local directory for the usual reasons a first deploy fails (no start script, hard-coded "
               "port, server bound to localhost, SQLite on the container disk, committed .env or secrets, missing "
               "requirements.txt, env vars the code reads but nothing defines) without uploading or deploying "
               "anything. Also reports the directory's zelmor.json, if any. zelmor_deploy_service_source runs the "
               "same checks and returns them under `preflight`.",
           .annotations = readOnlyAnnotations()},
      [](Context&, const preflightInput& in) -> Result<preflightOutput> { return preflightDirectory(in); });
}

}  // namespace zelmor::mcp
