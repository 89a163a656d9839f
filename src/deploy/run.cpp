/*
 * Prepares and runs the deploy of a local directory in two calls that share a PreparedDeploy.
 * prepareDeploy resolves the directory, loads its zelmor.json, merges it into the caller's
 * settings and runs the preflight checks; it makes no request. runDeploy then picks the target
 * (the settings' service, else the link file, else a new service the progress observer must
 * confirm), packs the resolved directory into a temporary file, uploads it and writes the link.
 * The DeployProgress observer hears of each step in that order.
 */
#include "deploy/run.hpp"

#include <utility>

#include "api/resolve.hpp"
#include "api/services.hpp"
#include "deploy/directory.hpp"
#include "deploy/form.hpp"
#include "deploy/service_link.hpp"
#include "deploy/upload.hpp"

namespace zelmor::deploy {

Result<PreparedDeploy> prepareDeploy(const std::string& dir, DeploySettings caller, const PrepareOptions& opts) {
  auto root = resolveDeployDir(dir);
  if (!root) return root.error();
  // The refusal compares the caller's spelling with the resolved root; it is skipped when only
  // checking, because nothing will be packed then.
  if (!opts.checksOnly)
    if (Error err = refuseHomeOrRoot(dir, *root)) return err;
  auto loaded = loadDeployConfig(*root);
  if (loaded.error) return loaded.error;
  PreparedDeploy out;
  out.dir = std::move(*root);
  out.shownDir = dir;
  out.directoryName = directoryName(dir, out.dir);
  out.fileFound = loaded.found;
  out.file = std::move(loaded.config);
  out.settings = std::move(caller);
  // applyDeployConfig changes only the settings copy; the checks below read out.file, so the
  // caller's flags never change the findings.
  applyDeployConfig(out.settings, out.file);
  if (opts.checksOnly) {
    // The checks are the answer: a tree they could not read is that answer's error.
    auto checked = checkPreflight(out.dir, out.file, out.shownDir);
    if (!checked) return checked.error();
    out.findings = std::move(*checked);
  } else {
    // The packing that follows reads the whole tree and fails where it cannot.
    out.findings = runPreflight(out.dir, out.file);
  }
  return out;
}

Result<DeployUpload> runDeploy(const api::client& c, const PreparedDeploy& deploy, DeployProgress& progress,
                               const DeployRunOptions& opts) {
  const std::string& dir = deploy.dir;
  const DeploySettings& s = deploy.settings;

  std::string target = s.service;
  if (target.empty()) {
    auto link = readServiceLink(dir);
    // An existing but unusable link file stops the deploy; a missing or invalid link leaves the
    // target empty, which means a new service.
    if (link.error) return link.error;
    if (link.ok) target = link.link.ServiceID;
  }

  DeployUpload out;
  out.created = target.empty();
  const std::string name = nameOr(s.name.value_or(""), deploy.directoryName);
  // Declining returns with both created and declined set, before any temporary file exists.
  if (out.created && !progress.confirmCreate(name, s.project.value_or(""))) {
    out.declined = true;
    return out;
  }

  progress.packing(deploy);
  auto tmp = createSourceTemp();
  if (!tmp) return tmp.error();
  auto packed = packSource(dir, deploy.shownDir, *tmp);
  if (!packed) return packed.error();
  progress.packed(deploy, packed->size);

  // The upload's reply is the first read of whatever waits for the deploy: its time starts
  // with the upload.
  auto uploadClient = [&c, &opts, &out] {
    if (!opts.answerWithin) return c;
    out.answerBy = Deadline::after(opts.waiter, *opts.answerWithin);
    return c.withDeadline(*out.answerBy);
  };

  if (!out.created) {
    auto svc = api::resolveService(c, target);
    if (!svc) return svc.error();
    // Read before the upload, so that the build noted is one that existed before this archive
    // arrived.
    if (opts.noteNewestBuild) out.notedBuildID = api::newestBuildID(c, svc->ID);
    progress.uploading(svc->Slug, false);
    auto reply = api::uploadRedeploy(uploadClient(), svc->ID, std::move(packed->reader));
    if (!reply) {
      progress.uploadFailed();
      return reply.error();
    }
    out.serviceID = svc->ID;
    out.slug = svc->Slug;
    out.operationID = reply->OperationID;
  } else {
    // The environment error only blocks a new service's create form; a redeploy sends the archive
    // alone and never reads it.
    if (s.envError) return s.envError;
    progress.uploading(name, true);
    auto reply = api::uploadCreate(uploadClient(), createForm(deploy.directoryName, s), std::move(packed->reader));
    if (!reply) {
      progress.uploadFailed();
      return reply.error();
    }
    out.serviceID = reply->Service.ID;
    out.slug = reply->Service.Slug;
    out.operationID = reply->OperationID;
  }
  progress.uploaded(out);

  // The link follows every successful upload, whatever the build then does.
  (void)writeServiceLink(dir, {out.serviceID, out.slug});
  return out;
}

}  // namespace zelmor::deploy
