#include "cli/cmd_deploy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>

#include "api/config.hpp"
#include "api/resolve.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/cmd_check.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"
#include "deploy/deploy_config.hpp"
#include "deploy/deploy_form.hpp"
#include "deploy/preflight.hpp"
#include "deploy/service_link.hpp"
#include "deploy/stack.hpp"
#include "deploy/watch.hpp"

namespace zelmor::cli {

namespace {

// ---- the temporary archive on an interrupt -----------------------------------------------
//
// The archive is a copy of the user's source, so it must not be left behind in the
// temporary directory when the user presses Ctrl-C during a long upload or watch. While the
// guard is armed, SIGINT, SIGTERM and SIGHUP remove the file and are then re-raised with
// the previous disposition, so the process ends exactly as it would have.

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCleanupSignalCount = sizeof(kCleanupSignals) / sizeof(kCleanupSignals[0]);

char g_tempPath[PATH_MAX];
volatile std::sig_atomic_t g_tempArmed = 0;
struct sigaction g_prevAction[kCleanupSignalCount];
bool g_prevSaved[kCleanupSignalCount];

extern "C" void removeTempAndReraise(int sig) {
  if (g_tempArmed) {
    g_tempArmed = 0;
    ::unlink(g_tempPath);
  }
  for (int i = 0; i < kCleanupSignalCount; ++i)
    if (kCleanupSignals[i] == sig && g_prevSaved[i]) ::sigaction(sig, &g_prevAction[i], nullptr);
  ::raise(sig);  // blocked until the handler returns, then handled as before
}

class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path) {
    if (path.size() >= sizeof g_tempPath) return;
    std::memcpy(g_tempPath, path.c_str(), path.size() + 1);
    g_tempArmed = 1;
    for (int i = 0; i < kCleanupSignalCount; ++i) {
      g_prevSaved[i] = false;
      struct sigaction prev {};
      if (::sigaction(kCleanupSignals[i], nullptr, &prev) != 0) continue;
      if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN) continue;  // stays ignored
      struct sigaction sa {};
      sa.sa_handler = removeTempAndReraise;
      sigemptyset(&sa.sa_mask);
      if (::sigaction(kCleanupSignals[i], &sa, &g_prevAction[i]) == 0) g_prevSaved[i] = true;
    }
  }
  ~RemoveOnSignal() {
    g_tempArmed = 0;
    for (int i = 0; i < kCleanupSignalCount; ++i)
      if (g_prevSaved[i]) {
        ::sigaction(kCleanupSignals[i], &g_prevAction[i], nullptr);
        g_prevSaved[i] = false;
      }
  }
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
};

// ---- helpers ------------------------------------------------------------------------------

bool blank(std::string_view s) { return text::trimSpace(s).empty(); }

void writeLine(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The create confirmation; true to go on. Asked only on a terminal.
bool confirmCreate(const std::string& name, const std::string& projectLabel) {
  auto answer = prompt(text::format("Create service %q in project %q? [Y/n]: ", name, projectLabel));
  const std::string a = answer ? text::toLower(text::trimSpace(*answer)) : "";  // a failed read is ""
  return a.empty() || a == "y" || a == "yes";
}

}  // namespace

std::string nameOr(std::string_view name, const std::string& dir) {
  if (!blank(name)) return std::string(name);
  return deploy::projectName(dir);
}

bool envGiven(const std::vector<std::string>& words, std::string_view key) {
  for (const auto& w : words)
    if (std::string_view(w).substr(0, w.find('=')) == key) return true;
  return false;
}

Error printLive(const api::client& c, std::string_view serviceID, std::string_view slug) {
  auto detail = deploy::getServiceDetail(c, serviceID);
  if (detail && !detail->url.empty())
    okf("Live at %s", detail->url);
  else
    okf("Service %s is running", std::string(slug));
  return {};
}

Error watchDeploy(const api::client& c, std::string_view serviceID, std::string_view slug,
                  std::string_view operationID, std::string_view notedBuildID, const Waiter& waiter) {
  step building = step::startOn(stdout, waiter, "Building image");
  step starting;
  bool switched = false;
  auto current = [&]() -> step& { return switched ? starting : building; };

  deploy::watchHooks hooks;
  hooks.onSwitch = [&] {
    building.done();
    starting = step::startOn(stdout, waiter, "Starting container");
    switched = true;
  };
  hooks.onPass = [&] { current().tick(); };

  if (Error err = deploy::followDeploy(c, serviceID, operationID, notedBuildID, waiter, hooks)) {
    current().fail();
    return err;
  }
  starting.done();
  return printLive(c, serviceID, slug);
}

Error cmdDeploy(const std::vector<std::string>& args) {
  std::string service, name, framework, buildCommand, startCommand, rootDir, dockerfile, buildContext, project;
  bool create = false, isPrivate = false, yes = false;
  int64_t port = 0;
  stringList env;

  auto fs = newFlagSet("deploy");
  fs.String(&service, "service", "", "redeploy this existing service (slug or id)");
  fs.Bool(&create, "create", false, "(deprecated; creation is automatic when no service is targeted)");
  fs.String(&name, "name", "", "name for a new service (default: the directory name)");
  fs.String(&framework, "framework", "auto",
            "stack to build with (auto = detect): node, nextjs, react, vue, svelte, astro, static, python, go, php, "
            "laravel, ruby, rust");
  fs.String(&buildCommand, "build-command", "", "custom build command");
  fs.String(&startCommand, "start-command", "", "custom start/run command");
  fs.String(&rootDir, "root-dir", "", "subdirectory to build from (monorepo root)");
  fs.String(&dockerfile, "dockerfile", "", "path to the Dockerfile, relative to the repo root (monorepo)");
  fs.String(&buildContext, "build-context", "",
            "directory used as the Docker build context, relative to the repo root (default: the root dir)");
  fs.Bool(&isPrivate, "private", false, "keep the service off the public internet");
  fs.Int(&port, "port", 0, "in-container port (default: the built app's $PORT)");
  fs.String(&project, "project", "", "project slug or id for a new service (default: Default)");
  fs.Bool(&yes, "yes", false, "skip the create confirmation prompt");
  fs.Bool(&yes, "y", false, "skip the create confirmation prompt");
  fs.Var(&env, "env", "environment variable KEY=VALUE (repeatable)");
  if (Error err = fs.parse(args)) return err;
  (void)create;  // accepted for old scripts; creation follows from the missing target

  const std::string dir = fs.args().empty() ? "." : fs.args().front();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error(text::format("%q is not a directory", dir));

  // zelmor.json fills in what the command line did not name.
  auto loaded = deploy::loadDeployConfig(dir);
  if (loaded.error) return loaded.error;
  const deploy::deployConfig& file = loaded.config;
  if (loaded.found) {
    auto take = [&fs](std::string& flag, std::string_view flagName, const std::string& value) {
      if (!isFlagSet(fs, flagName) && !value.empty()) flag = value;
    };
    take(name, "name", file.Name);
    take(framework, "framework", file.Framework);
    take(buildCommand, "build-command", file.BuildCommand);
    take(startCommand, "start-command", file.StartCommand);
    take(rootDir, "root-dir", file.RootDir);
    take(dockerfile, "dockerfile", file.Dockerfile);
    take(buildContext, "build-context", file.BuildContext);
    take(project, "project", file.Project);
    if (!isFlagSet(fs, "port") && file.Port > 0) port = file.Port;
    if (!isFlagSet(fs, "private") && file.Private) isPrivate = true;
    stepf("Using %s", "zelmor.json");
  }

  // The checks see the file alone, never the flags.
  printPreflight(deploy::runPreflight(dir, file));

  auto cfg = api::requireToken();
  if (!cfg) return cfg.error();
  const api::client c = api::newClient(*cfg);

  std::string target = service;
  if (target.empty()) {
    auto link = deploy::readServiceLink(dir);
    if (link.ok) target = link.link.service_id;
  }

  const std::string serviceName = nameOr(name, dir);

  if (target.empty() && !yes && isTTY()) {
    const std::string trimmedProject = text::trimSpace(project);
    if (!confirmCreate(serviceName, trimmedProject.empty() ? "Default" : trimmedProject)) {
      writeLine("Aborted.");
      return {};
    }
  }

  const std::string stackDir = blank(rootDir) ? dir : fs::join(dir, rootDir);
  stepf("%s", deploy::describeStack(stackDir, framework, dockerfile).line());

  auto tmp = deploy::createSourceTemp();
  if (!tmp) return tmp.error();
  RemoveOnSignal removeOnSignal(tmp->path());  // ends before the file is removed
  auto packed = deploy::packSource(dir, *tmp);
  if (!packed) return packed.error();
  if (packed->size) stepf("Packed %s \xC2\xB7 %s", deploy::projectName(dir), fmtBytes(*packed->size));

  std::string serviceID, slug, operationID, notedBuildID;
  if (!target.empty()) {
    auto svc = api::resolveService(c, target);
    if (!svc) return svc.error();
    notedBuildID = deploy::newestBuildID(c, svc->id);

    step upload = startStep("Uploading to %s", svc->slug);
    auto reply = deploy::uploadRedeploy(c, svc->id, std::move(packed->reader));
    if (!reply) {
      upload.fail();
      return reply.error();
    }
    upload.done();
    serviceID = svc->id;
    slug = svc->slug;
    operationID = reply->operation_id;
  } else {
    // The file's variables join the command line's as a map, so keys and values holding
    // "=" arrive as written; the command line wins on equal keys.
    auto envMap = parseKV(env.values());
    if (!envMap) return envMap.error();
    for (const auto& [key, value] : file.Env)
      if (!envGiven(env.values(), key)) envMap->emplace(key, value);

    deploy::sourceCreateForm form;
    form.name = serviceName;
    form.framework = framework;
    form.private_ = isPrivate;
    form.env = std::move(*envMap);
    form.buildCommand = buildCommand;
    form.startCommand = startCommand;
    form.rootDir = rootDir;
    form.dockerfile = dockerfile;
    form.buildContext = buildContext;
    form.port = port;
    form.project = project;

    step upload = startStep("Uploading %s", serviceName);
    auto reply = deploy::uploadCreate(c, form, std::move(packed->reader));
    if (!reply) {
      upload.fail();
      return reply.error();
    }
    upload.done();
    stepf("Created service %s", reply->service.slug);
    serviceID = reply->service.id;
    slug = reply->service.slug;
    operationID = reply->operation_id;
  }

  // The link follows the upload, whatever the build then does.
  (void)deploy::writeServiceLink(dir, {serviceID, slug});

  return watchDeploy(c, serviceID, slug, operationID, notedBuildID);
}

}  // namespace zelmor::cli
