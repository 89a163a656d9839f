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
  std::optional<api::tcpEndpoint> TCPEndpoint;
  static constexpr auto fields() { return std::tuple{json::field("tcp_endpoint", &serviceTCPView::TCPEndpoint)}; }
};

Error lifecycleStart(const std::vector<std::string>& a) { return serviceLifecycle("start", a); }
Error lifecycleStop(const std::vector<std::string>& a) { return serviceLifecycle("stop", a); }
Error lifecycleRestart(const std::vector<std::string>& a) { return serviceLifecycle("restart", a); }
Error deleteHandler(const std::vector<std::string>& a) { return serviceDelete(a); }
Error rollbackHandler(const std::vector<std::string>& a) { return serviceRollback(a); }

}  // namespace

const CommandTable<>& serviceSubcommands() {
  static const CommandTable<> table = {
      .rows =
          {
              {{"list", "ls"}, cmdServices},
              {{"create"}, serviceCreate},
              {{"deploy"}, cmdDeploy},
              {{"update"}, serviceUpdate},
              {{"logs"}, serviceLogs},
              {{"exec"}, serviceExec},
              // Without flags: the table reads their words, so that no flag-like word is data to act on.
              {{"status"}, serviceStatus, FlagReader::kNoFlags},
              {{"start"}, lifecycleStart, FlagReader::kNoFlags},
              {{"stop"}, lifecycleStop, FlagReader::kNoFlags},
              {{"restart"}, lifecycleRestart, FlagReader::kNoFlags},
              {{"open"}, serviceOpen, FlagReader::kNoFlags},
              {{"env"}, serviceEnv, FlagReader::kNoFlags},
              {{"vars", "variables"}, serviceVars},
              {{"domains"}, serviceDomains},
              {{"builds"}, serviceBuilds},
              {{"releases"}, serviceReleases},
              {{"rollback"}, rollbackHandler, FlagReader::kNoFlags},
              {{"files"}, serviceFiles},
              {{"pull"}, servicePull},
              {{"push"}, servicePush},
              {{"delete", "rm"}, deleteHandler, FlagReader::kNoFlags},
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

Error cmdService(const std::vector<std::string>& args) { return dispatch(serviceSubcommands(), args); }

Error serviceStatus(const std::vector<std::string>& args) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  const auto& svc = ref->svc;
  writeOut(text::formatEscaped("%-8s %s\n", "slug:", svc.Slug));
  writeOut(text::formatEscaped("%-8s %s\n", "status:", svc.Status));
  writeOut(text::formatEscaped("%-8s %s\n", "image:", svc.Image));
  if (!svc.URL.empty()) writeOut(text::formatEscaped("%-8s %s\n", "url:", svc.URL));

  // The two extra lines are best effort: a failed request only leaves its line out.
  auto detail = api::getService<serviceTCPView>(ref->client, svc.ID);
  if (detail && detail->TCPEndpoint)
    writeOut(text::formatEscaped("%-8s %s:%d\n", "tcp:", detail->TCPEndpoint->Host, detail->TCPEndpoint->Port));
  auto stats = api::getServiceStats(ref->client, svc.ID);
  if (stats && stats->Running)
    writeOut(text::formatEscaped("%-8s cpu %s, mem %s\n", "usage:", stats->CPUPerc, stats->MemUsage));
  return {};
}

Error serviceLifecycle(const std::string& action, const std::vector<std::string>& args, const Waiter& waiter) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  auto op = api::startServiceAction(ref->client, ref->svc.ID, action);
  if (!op) return op.error();
  if (Error err = watchOperation(ref->client, ref->svc.ID, op->OperationID, waiter)) return err;
  okf("%s completed for %s", action, ref->svc.Slug);
  return {};
}

Error serviceDelete(const std::vector<std::string>& args, const Waiter& waiter) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  const auto& svc = ref->svc;
  // End of input or a read error counts as no answer: nothing is deleted.
  auto answer = prompt(text::formatEscaped("Delete service %s? This cannot be undone [y/N]: ", svc.Slug));
  const std::string a = answer ? text::toLower(text::trimSpace(*answer)) : std::string();
  if (a != "y") {
    writeOut("Aborted.\n");
    return {};
  }
  auto op = api::startServiceDeletion(ref->client, svc.ID);
  if (!op) return op.error();
  if (Error err = watchOperation(ref->client, svc.ID, op->OperationID, waiter)) return err;
  okf("Deleted %s", svc.Slug);
  return {};
}

Error serviceRollback(const std::vector<std::string>& args, const Waiter& waiter) {
  auto ref = refAndClient(args);
  if (!ref) return ref.error();
  if (ref->rest.empty()) return Error("usage: zelmor service rollback <ref> <buildId>");
  const std::string& buildID = ref->rest[0];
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
  if (url.empty()) return Error("service has no URL yet — deploy it first");
  writeOut(text::formatEscaped("%s\n", url));
  return openBrowser(url);
}

}  // namespace zelmor::cli
