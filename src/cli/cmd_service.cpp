/*
 * Dispatches `zelmor service <word> ...` through one command table and holds the handlers that act
 * on a single service as a whole. Each handler first resolves the service reference and a
 * logged-in client through refAndClient. It then either prints fields of the resolved service, or
 * starts a platform operation and waits on it with watchOperation before printing a success line.
 * Lifecycle, delete and rollback take a Waiter so the wait's clock and sleep can be replaced, and
 * the table reaches them through wrappers that leave the Waiter at its default.
 */
#include "cli/cmd_service.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "api/builds.hpp"
#include "api/client.hpp"
#include "api/client_json.hpp"
#include "api/operation.hpp"
#include "api/records.hpp"
#include "api/services.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/browser.hpp"
#include "cli/cmd_deploy.hpp"
#include "cli/cmd_service_files.hpp"
#include "cli/cmd_service_logs.hpp"
#include "cli/cmd_service_manage.hpp"
#include "cli/cmd_service_vars.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

// The part of a service's detail that status shows beside its stats.
struct serviceTCPView {
  // Absent when the service detail carries no tcp_endpoint; status then prints no tcp line.
  std::optional<api::tcpEndpoint> TCPEndpoint;
  // Binds the JSON key "tcp_endpoint" to the member, which is the one field this view declares for
  // getService<serviceTCPView> to decode.
  static constexpr auto fields() { return std::tuple{json::field("tcp_endpoint", &serviceTCPView::TCPEndpoint)}; }
};

// Each wrapper fixes the action word and drops the Waiter parameter. A default argument does not
// change a function's type, so serviceLifecycle itself does not match a handler that takes only
// the words.
Error lifecycleStart(const std::vector<std::string>& a) { return serviceLifecycle("start", a); }
Error lifecycleStop(const std::vector<std::string>& a) { return serviceLifecycle("stop", a); }
Error lifecycleRestart(const std::vector<std::string>& a) { return serviceLifecycle("restart", a); }
// Same reason as the wrappers above: serviceDelete and serviceRollback take a second parameter, so
// the table holds these one-parameter forms instead.
Error deleteHandler(const std::vector<std::string>& a) { return serviceDelete(a); }
Error rollbackHandler(const std::vector<std::string>& a) { return serviceRollback(a); }

}  // namespace

// The table is built once, as a function-local static, on the first call; cmdService and every
// later caller share that one object by reference.
const CommandTable<>& serviceSubcommands() {
  static const CommandTable<> table = {
      .rows =
          {
              // Listed in the usage text as "services".
              {.words = {"list", "ls"}, .handler = cmdServices, .reads = 0},
              {.words = {"create"},
               .handler = serviceCreate,
               .reads = 0,
               .usage = "  zelmor service create --name <n> --image <img> [--expose http|tcp|private] [--port N] "
                        "[--env K=V] [--project <slug|id>]\n"},
              {.words = {"deploy"},
               .handler = cmdDeploy,
               .reads = 1,
               .usage = "  zelmor service deploy [dir]      Alias of 'zelmor deploy'\n"},
              {.words = {"update"},
               .handler = serviceUpdate,
               .reads = 1,
               .usage = "  zelmor service update  <slug|id> [--image <img>] [--branch <b>] [--auto-deploy] "
                        "[--env-set K=V] [--env-rm K]\n"
                        "                                   [--framework <stack>] [--build-command <cmd>] "
                        "[--start-command <cmd>] [--root-dir <dir>] [--port N]\n"
                        "                                   [--dockerfile <path>] [--build-context <dir>] "
                        "[--watch-path <glob>]\n"},
              {.words = {"logs"},
               .handler = serviceLogs,
               .reads = 1,
               .usage = "  zelmor service logs    <slug|id> [--tail N] [--since 10m] [--grep <pat>] [--level "
                        "error|warn|info]\n"},
              // Without flags: the table reads their words, so that no flag-like word is data to act on.
              {.words = {"status"},
               .handler = serviceStatus,
               .reader = FlagReader::kNoFlags,
               .reads = 1,
               .usage = "  zelmor service status  <slug|id>\n"},
              {.words = {"open"},
               .handler = serviceOpen,
               .reader = FlagReader::kNoFlags,
               .reads = 1,
               .usage = "  zelmor service open    <slug|id>  Open the service in a browser\n"},
              {.words = {"start"},
               .handler = lifecycleStart,
               .reader = FlagReader::kNoFlags,
               .reads = 1,
               .usage = "  zelmor service start   <slug|id>\n"},
              {.words = {"stop"},
               .handler = lifecycleStop,
               .reader = FlagReader::kNoFlags,
               .reads = 1,
               .usage = "  zelmor service stop    <slug|id>\n"},
              {.words = {"restart"},
               .handler = lifecycleRestart,
               .reader = FlagReader::kNoFlags,
               .reads = 1,
               .usage = "  zelmor service restart <slug|id>\n"},
              {.words = {"env"},
               .handler = serviceEnv,
               .reader = FlagReader::kNoFlags,
               .readsWith = serviceEnvWordsRead,
               .section = "\n  Variables live in three separate stores. Highest precedence wins:\n",
               .usage = "    3. zelmor service env  <slug|id> [set KEY=VALUE... | rm KEY...]\n"
                        "                                   This service's own plain env map (highest precedence)\n"},
              // The typed store, and where the third store lives.
              {.words = {"vars", "variables"},
               .handler = serviceVars,
               .readsWith = serviceVarsWordsRead,
               .usage = "    3. zelmor service vars <slug|id> [--json | set KEY=VALUE [--build-time] [--secret] | rm "
                        "KEY...]\n"
                        "                                   This service's typed store \u2014 same precedence as\n"
                        "                                   its env map, but supports build-time + secret flags\n"
                        "    2. zelmor project env <project> vars <env> \u2026\n"
                        "                                   Shared by every service in one environment\n"},
              {.words = {"exec"},
               .handler = serviceExec,
               .usage = "  zelmor service exec    <slug|id> <command>   Run a command in the container\n"},
              {.words = {"domains"},
               .handler = serviceDomains,
               .readsWith = serviceDomainsWordsRead,
               .usage = "  zelmor service domains <slug|id> [--json | add <domain> | verify <domain|id> | rm "
                        "<domain|id>]\n"},
              {.words = {"builds"},
               .handler = serviceBuilds,
               .readsWith = buildsWordsRead,
               .usage = "  zelmor service builds  <slug|id> [--json]\n",
               .below = buildActionRows},
              {.words = {"releases"},
               .handler = serviceReleases,
               .readsWith = releasesWordsRead,
               .usage = "  zelmor service releases <slug|id> [--json]\n",
               .below = releaseActionRows},
              {.words = {"rollback"},
               .handler = rollbackHandler,
               .reader = FlagReader::kNoFlags,
               .reads = 2,
               .usage = "  zelmor service rollback <slug|id> <buildId>\n"},
              {.words = {"files"},
               .handler = serviceFiles,
               .reads = 2,
               .usage = "  zelmor service files   <slug|id> [path] [--volume <mount|id>]   Browse a volume's files\n"},
              {.words = {"pull"},
               .handler = servicePull,
               .reads = 2,
               .usage = "  zelmor service pull    <slug|id> <remote-path> [-o local] [--volume <mount|id>]\n"},
              {.words = {"push"},
               .handler = servicePush,
               .reads = 2,
               .usage = "  zelmor service push    <slug|id> <local-file> [--dir /path] [--volume <mount|id>]\n"},
              {.words = {"delete", "rm"},
               .handler = deleteHandler,
               .reader = FlagReader::kNoFlags,
               .reads = 1,
               .usage = "  zelmor service delete  <slug|id>\n"},
          },
      .usage =
          "usage: zelmor service "
          "<list|create|deploy|update|logs|status|start|stop|restart|env|vars|domains|builds|releases|rollback|"
          "files|pull|push|delete>",
      .noun = "service",
      .command = "service",
  };
  return table;
}

// All words after "service" go to dispatch, which picks the row from this table.
Error cmdService(const std::vector<std::string>& args) { return dispatch(serviceSubcommands(), args); }

// Labels are left-padded to 8 columns, so "status:" (7 characters) becomes "status: " followed by
// a space and the value, which gives "status:  running".
Error serviceStatus(const std::vector<std::string>& args) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  const auto& svc = ref->svc;
  writeOut(text::formatEscaped("%-8s %s\n", "slug:", svc.Slug));
  writeOut(text::formatEscaped("%-8s %s\n", "status:", svc.Status));
  writeOut(text::formatEscaped("%-8s %s\n", "image:", svc.Image));
  // A service without a URL prints no url line at all, rather than an empty one.
  if (!svc.URL.empty()) writeOut(text::formatEscaped("%-8s %s\n", "url:", svc.URL));

  // The two extra lines are best effort: a failed request only leaves its line out.
  auto detail = api::getService<serviceTCPView>(ref->client, svc.ID);
  // The tcp line needs both a successful request and an endpoint in the reply; a request error is
  // dropped here, not returned.
  if (detail && detail->TCPEndpoint)
    writeOut(text::formatEscaped("%-8s %s:%d\n", "tcp:", detail->TCPEndpoint->Host, detail->TCPEndpoint->Port));
  auto stats = api::getServiceStats(ref->client, svc.ID);
  // Usage is printed only while the stats say Running, so a stopped service prints no usage line
  // even when the request succeeded.
  if (stats && stats->Running)
    writeOut(text::formatEscaped("%-8s cpu %s, mem %s\n", "usage:", stats->CPUPerc, stats->MemUsage));
  // Success is returned even when both extra requests failed, because the four main lines already
  // came from the resolved reference.
  return {};
}

// The success line is printed only after watchOperation returns no error; if the start request or
// the wait fails, that error is returned and nothing is printed.
Error serviceLifecycle(const std::string& action, const std::vector<std::string>& args, const Waiter& waiter) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  // The action word is sent as given, and the operation id in the reply is what the wait follows.
  auto op = api::startServiceAction(ref->client, ref->svc.ID, action);
  if (!op) return op.error();
  if (Error err = watchOperation(ref->client, ref->svc.ID, op->OperationID, waiter)) return err;
  okf("%s completed for %s", action, ref->svc.Slug);
  return {};
}

// The prompt comes after the reference is resolved, so a bad reference or a missing login fails
// before the user is asked anything.
Error serviceDelete(const std::vector<std::string>& args, const Waiter& waiter) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  const auto& svc = ref->svc;
  // End of input or a read error counts as no answer: nothing is deleted.
  auto answer = prompt(text::formatEscaped("Delete service %s? This cannot be undone [y/N]: ", svc.Slug));
  // The answer is trimmed and lower-cased, so " Y " confirms, but "yes" does not, because only the
  // exact text "y" passes.
  const std::string a = answer ? text::toLower(text::trimSpace(*answer)) : std::string();
  if (a != "y") {
    writeOut("Aborted.\n");
    return {};
  }
  // Deletion runs as an operation like the lifecycle actions: it is started, then waited on, and
  // the success line is printed only once the wait ends.
  auto op = api::startServiceDeletion(ref->client, svc.ID);
  if (!op) return op.error();
  if (Error err = watchOperation(ref->client, svc.ID, op->OperationID, waiter)) return err;
  okf("Deleted %s", svc.Slug);
  return {};
}

Error serviceRollback(const std::vector<std::string>& args, const Waiter& waiter) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  // ref->rest holds the words after the reference. The first of them is the build id, and any
  // further words are ignored.
  if (ref->rest.empty()) return Error("usage: zelmor service rollback <ref> <buildId>");
  const std::string& buildID = ref->rest[0];
  // The build id is sent as typed, with no local check; the platform's reply decides whether it
  // exists.
  auto op = api::startRollback(ref->client, ref->svc.ID, {.BuildID = buildID});
  if (!op) return op.error();
  if (Error err = watchOperation(ref->client, ref->svc.ID, op->OperationID, waiter)) return err;
  okf("Rollback of %s to build %s completed", ref->svc.Slug, buildID);
  return {};
}

Error serviceOpen(const std::vector<std::string>& args) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  const std::string& url = ref->svc.URL;
  // The check happens before anything is printed or opened, so a service that has never been
  // deployed produces only this error.
  if (url.empty()) return Error("service has no URL yet — deploy it first");
  // The URL is printed before the browser is tried, so it stays visible even when openBrowser
  // fails; that failure is then the command's result.
  writeOut(text::formatEscaped("%s\n", url));
  return openBrowser(url);
}

}  // namespace zelmor::cli
