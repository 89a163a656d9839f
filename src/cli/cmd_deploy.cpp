/*
 * Runs the deploy command. Flags become deploy settings, but only those named on the command line,
 * so that zelmor.json can supply the rest. The directory is then prepared and its preflight
 * findings printed, the login is checked, and the upload runs with ConsoleProgress reporting each
 * step. watchDeploy then follows the build with WatchSteps under one deadline and prints the live
 * address; printLive falls back to the slug when the detail read fails or has no URL.
 */
#include "cli/cmd_deploy.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "api/operation.hpp"
#include "api/services.hpp"
#include "base/fs_lexical.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/cmd_check.hpp"
#include "cli/cmd_service_manage.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"
#include "deploy/run.hpp"
#include "deploy/stack.hpp"
#include "deploy/wait.hpp"

namespace zelmor::cli {

namespace {

// ---- what the command line shows of a deploy -----------------------------------------------

void writeLine(const std::string& s) { writeOut(s + "\n"); }

// The deploy's progress as lines on standard output, and the create confirmation, asked
// only on a terminal without --yes.
class ConsoleProgress final : public deploy::DeployProgress {
 public:
  explicit ConsoleProgress(bool yes) : yes_(yes) {}

  // --yes or a non-terminal agrees without asking; an empty answer or a failed read also counts as
  // yes, so pressing Enter creates, and any answer other than y or yes declines.
  bool confirmCreate(const std::string& name, const std::string& project) override {
    if (yes_ || !isTTY()) return true;
    const std::string trimmed = text::trimSpace(project);
    // A blank or all-space project is shown as "Default".
    auto answer = prompt(text::format("Create service %q in project %q? [Y/n]: ", name,
                                      trimmed.empty() ? std::string("Default") : trimmed));
    const std::string a = answer ? text::toLower(text::trimSpace(*answer)) : "";  // a failed read is ""
    return a.empty() || a == "y" || a == "yes";
  }

  void packing(const deploy::PreparedDeploy& d) override {
    const deploy::DeploySettings& s = d.settings;
    const std::string rootDir = s.RootDir.value_or("");
    // Stack detection looks inside the root directory when one is set; a blank root directory
    // keeps d.dir itself.
    const std::string stackDir = text::trimSpace(rootDir).empty() ? d.dir : fs::join(d.dir, rootDir);
    stepf("%s", deploy::describeStack(stackDir, s.framework.value_or("auto"), s.Dockerfile.value_or("")).line());
  }

  void packed(const deploy::PreparedDeploy& d, std::optional<int64_t> size) override {
    // The packed line appears only when a size is known.
    if (size) stepf("Packed %s \xC2\xB7 %s", d.directoryName, fmtBytes(*size));
  }

  void uploading(const std::string& service, bool creating) override {
    // The step opened here stays open until uploadFailed or uploaded closes it.
    upload_ = creating ? startStep("Uploading %s", service) : startStep("Uploading to %s", service);
  }
  void uploadFailed() override { upload_.fail(); }
  void uploaded(const deploy::DeployUpload& u) override {
    upload_.done();
    if (u.created) stepf("Created service %s", u.slug);
  }

 private:
  bool yes_;
  step upload_;
};

}  // namespace

Error printLive(const api::client& c, std::string_view serviceID, std::string_view slug) {
  auto detail = api::getServiceDetail(c, serviceID);
  if (detail && !detail->URL.empty())
    okf("Live at %s", detail->URL);
  else
    okf("Service %s is running", std::string(slug));
  return {};
}

namespace {

// The two steps of the wait: "Building image" until the container starts, then "Starting
// container"; every pass redraws the current one.
class WatchSteps final : public WaitObserver {
 public:
  explicit WatchSteps(const Waiter& waiter)
      : waiter_(waiter), building_(step::startOn(stdout, waiter, "Building image")) {}

  void phase(std::string_view name) override {
    // Only the first kContainerStarting phase switches steps; later ones and any other phase name
    // are ignored, so building_ is closed once.
    if (name != deploy::kContainerStarting || switched_) return;
    building_.done();
    starting_ = step::startOn(stdout, waiter_, "Starting container");
    switched_ = true;
  }
  // Each poll ticks whichever step is current at that moment.
  void polling() override { current().tick(); }

  void failed() { current().fail(); }
  void succeeded() { starting_.done(); }

 private:
  step& current() { return switched_ ? starting_ : building_; }

  const Waiter& waiter_;
  step building_;
  step starting_;
  bool switched_ = false;
};

}  // namespace

Error watchDeploy(const api::client& c, const deploy::DeployUpload& upload, const Waiter& waiter) {
  // The wait's one deadline, which the read of the live address keeps too.
  const Deadline until = Deadline::after(waiter, api::kWaitLimit);
  // The constructor starts "Building image" at once, before the first poll.
  WatchSteps steps(waiter);
  if (Error err = deploy::waitForDeploy(c, upload, until, steps)) {
    steps.failed();
    return err;
  }
  steps.succeeded();
  return printLive(c.withDeadline(until), upload.serviceID, upload.slug);
}

Error cmdDeploy(const std::vector<std::string>& args) {
  std::string service, name, framework, project;
  SourceBuild source;
  bool create = false, isPrivate = false, yes = false;
  int64_t port = 0;
  stringList env;

  auto flagSet = newFlagSet("deploy");
  flagSet.stringFlag(&service, "service", "", "redeploy this existing service (slug or id)");
  flagSet.boolFlag(&create, "create", false, "(deprecated; creation is automatic when no service is targeted)");
  flagSet.stringFlag(&name, "name", "", "name for a new service (default: the directory name)");
  flagSet.stringFlag(
      &framework, "framework", "auto",
      "stack to build with (auto = detect): node, nextjs, react, vue, svelte, astro, static, python, go, php, "
      "laravel, ruby, rust");
  sourceBuildFlags(flagSet, source);
  flagSet.boolFlag(&isPrivate, "private", false, "keep the service off the public internet");
  flagSet.intFlag(&port, "port", 0, "in-container port (default: the built app's $PORT)");
  flagSet.stringFlag(&project, "project", "", "project slug or id for a new service (default: Default)");
  flagSet.boolFlag(&yes, "yes", false, "skip the create confirmation prompt");
  // -y and --yes bind the same bool, so either one skips the prompt.
  flagSet.boolFlag(&yes, "y", false, "skip the create confirmation prompt");
  flagSet.valueFlag(&env, "env", "environment variable KEY=VALUE (repeatable)");
  if (Error err = flagSet.parse(args)) return err;
  (void)create;  // accepted for old scripts; creation follows from the missing target

  // A flag counts as given when it was named at all; zelmor.json fills in the others.
  deploy::DeploySettings settings;
  settings.service = service;
  // Copies a value only when the flag was named, even with its default: "--port 0" overrides
  // zelmor.json, while a flag left out leaves the setting untouched.
  auto given = [&flagSet](std::string_view flag, auto& into, const auto& value) {
    if (isFlagSet(flagSet, flag)) into = value;
  };
  given("name", settings.name, name);
  given("project", settings.project, project);
  given("framework", settings.framework, framework);
  given("port", settings.port, port);
  given("private", settings.isPrivate, isPrivate);
  // The source-build flags follow the same rule, with each row's flag name passed to given.
  api::mergeSource(settings, source,
                   [&given](auto& into, const std::string& value, const auto& row) { given(row.flag, into, value); });
  // A bad KEY=VALUE is not returned here; it is kept in settings.envError and travels with the
  // settings into prepareDeploy.
  if (auto envMap = parseKV(env.values()))
    settings.env = std::move(*envMap);
  else
    settings.envError = envMap.error();

  const std::string dir = flagSet.args().empty() ? "." : flagSet.args().front();
  // Preparing comes before the login check, so a missing directory or a bad config fails without
  // needing a token.
  auto prepared = deploy::prepareDeploy(dir, std::move(settings));
  if (!prepared) return prepared.error();
  if (prepared->fileFound) stepf("Using %s", "zelmor.json");
  printPreflight(prepared->findings);

  auto c = loggedInClient();
  if (!c) return c.error();

  ConsoleProgress progress(yes);
  auto up = deploy::runDeploy(*c, *prepared, progress, {.noteNewestBuild = true});
  if (!up) return up.error();
  // A declined confirmation prints "Aborted." and ends as a success, not an error.
  if (up->declined) {
    writeLine("Aborted.");
    return {};
  }
  return watchDeploy(*c, *up);
}

}  // namespace zelmor::cli
