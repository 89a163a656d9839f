#pragma once
// The deploy of a local directory, one sequence for every front end: the directory and its
// zelmor.json (merged into the caller's settings) and the preflight checks, then the target,
// the archive, the upload and the link. The command line and the agent's tool differ only in
// what they make of it: they learn how it goes through a DeployProgress, called at each step
// and asked before a new service is created, so that this sequence never needs to know
// whether a terminal is there (the command line draws the steps and asks the user, the
// agent's tool passes over them), and each waits for the service in its own way afterwards.
// Nothing here prints or asks.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "deploy/config.hpp"
#include "deploy/preflight.hpp"

namespace zelmor::deploy {

// A directory ready to be deployed, resolved once: every step after prepareDeploy reads,
// packs and links `dir`, never the caller's spelling of it.
struct PreparedDeploy {
  std::string dir;            // absolute, every symbolic link followed (resolveDeployDir)
  std::string shownDir;       // as the caller typed it: how errors name the directory and its files
  std::string directoryName;  // the default name of a new service and the "Packed" line's (directoryName)
  deployConfig file;          // zelmor.json as read; empty when there is none
  bool fileFound = false;
  DeploySettings settings;                 // the caller's, merged over the file's
  std::vector<preflightFinding> findings;  // the checks of the file alone, never of the caller's values
};

struct PrepareOptions {
  // Only the checks will be run: nothing is packed, so the home directory and "/" are not
  // refused, and a tree that cannot be listed fails with checkPreflight's error. A deploy
  // prepared so must not be passed to runDeploy.
  bool checksOnly = false;
};

// Resolves the directory (resolveDeployDir's error), refuses the home directory and "/"
// unless only checking (refuseHomeOrRoot's errors), reads its zelmor.json (its error returned
// unchanged), merges it under the caller's settings and runs the preflight checks. Every
// error names the directory as the caller did, also that of checks that could not list the
// tree (only when checking), as the packing would. Makes no request.
Result<PreparedDeploy> prepareDeploy(const std::string& dir, DeploySettings caller, const PrepareOptions& opts = {});

// The service a deploy went to.
struct DeployUpload {
  bool declined = false;  // the caller turned down creating a new service; nothing was packed
  bool created = false;   // a new service, or a new version of an existing one
  std::string serviceID, slug;
  std::string operationID;   // the upload's operation; "" when the platform named none
  std::string notedBuildID;  // the newest build before a redeploy, when asked for
  // With DeployRunOptions::answerWithin: the time whoever waits for the deploy must answer by,
  // counted from the upload's start, which the upload's reply kept already.
  std::optional<Deadline> answerBy;
};

// How a deploy goes, as it goes, from the packing to the wait that follows the upload (a
// WaitObserver, so that one observer follows the whole deploy). Every method does nothing by
// default.
class DeployProgress : public WaitObserver {
 public:
  // No service is targeted, so a new one will be created with this name in this project (as
  // merged, maybe blank). False stops the deploy before anything is packed.
  virtual bool confirmCreate(const std::string& name, const std::string& project) {
    (void)name, (void)project;
    return true;
  }
  // The directory is about to be packed.
  virtual void packing(const PreparedDeploy& deploy) { (void)deploy; }
  // The archive is packed; its size when it could be read.
  virtual void packed(const PreparedDeploy& deploy, std::optional<int64_t> size) { (void)deploy, (void)size; }
  // The upload begins: to a new service of this name, or to the existing one of this slug.
  virtual void uploading(const std::string& service, bool creating) { (void)service, (void)creating; }
  // The upload failed; its error is the deploy's.
  virtual void uploadFailed() {}
  // The upload was accepted.
  virtual void uploaded(const DeployUpload& upload) { (void)upload; }
};

struct DeployRunOptions {
  // Read the service's newest build before a redeploy, so that the wait can tell the new
  // build from the old one.
  bool noteNewestBuild = false;
  // When set, whoever waits for the deploy must answer within this of the upload's start, on
  // `waiter`'s clock (DeployUpload::answerBy): the upload's whole reply is awaited only for the
  // time left then (api::client::withDeadline; the body's own sending is not limited).
  std::optional<std::chrono::milliseconds> answerWithin;
  Waiter waiter = Waiter::real();
};

// Runs a prepared deploy: the target (the settings' service, else the directory's link, else
// a new service after confirmCreate), the archive in a temporary file (removed before this
// returns), the upload (a new service gets the create form, an existing one the archive
// alone), and the link written after the upload. Errors, unchanged: the temporary file's,
// "pack source: ...", the settings' envError (a new service only), the resolver's and the
// upload's.
Result<DeployUpload> runDeploy(const api::client& c, const PreparedDeploy& deploy, DeployProgress& progress,
                               const DeployRunOptions& opts = {});

}  // namespace zelmor::deploy
