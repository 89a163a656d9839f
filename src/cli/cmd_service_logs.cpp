/*
 * Reads a service's run history and build history from the platform and prints it as text, or as
 * raw JSON. serviceLogs and serviceExec each send one request and print its reply, followed by a
 * bracketed status line or a note on standard error. serviceBuilds and serviceReleases read --json
 * and the reference, then hand the remaining words to a small command table. That table has the
 * single action word "logs" and lists when no action is given. A HistoryCall carries the resolved
 * reference into those actions, so they reuse its client and service id without resolving again.
 */
#include "cli/cmd_service_logs.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "api/builds.hpp"
#include "api/client.hpp"
#include "api/records.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/command_table.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

using Args = std::vector<std::string>;

// A text as it is, then a line feed unless it already ends with one.
std::string withNewline(std::string s) {
  // An empty text also gets a line feed, so empty log output still prints one blank line before
  // the status line.
  if (s.empty() || s.back() != '\n') s += '\n';
  return s;
}

}  // namespace

std::string elapsed(std::string_view start, std::string_view end) {
  auto a = parseRFC3339Time(start), b = parseRFC3339Time(end);
  // Equal times are not "before" each other, so they pass this check and print as zero seconds.
  if (!a || !b || b->before(*a)) return "-";
  // The arithmetic is done in __int128 so that seconds times 1e9 cannot overflow for times far
  // apart. The nanosecond part may be negative: from 1.9s to 2.1s the result is 1e9 + (1e8 - 9e8)
  // = 2e8.
  const __int128 nanos = (static_cast<__int128>(b->unixSeconds) - a->unixSeconds) * 1000000000 + (b->nanos - a->nanos);
  // The total is never negative here, so integer division rounds half up: 1.4999s gives 1 and 1.5s
  // gives 2.
  const __int128 total = (nanos + 500000000) / 1000000000;  // a half second rounds up
  return text::formatDuration(std::chrono::seconds(static_cast<int64_t>(total)));
}

// The cut is made at 7 bytes, and an empty hash stays empty.
std::string shortSHA(std::string_view sha) { return std::string(sha.size() > 7 ? sha.substr(0, 7) : sha); }

Error cmdLogs(const Args& args) { return serviceLogs(args); }

Error serviceLogs(const Args& args) {
  int64_t tail = 200;
  std::string since, grep, level;
  bool invert = false;
  auto flagSet = newFlagSet("service logs");
  flagSet.intFlag(&tail, "tail", 200, "maximum lines to scan");
  flagSet.stringFlag(&since, "since", "", "only logs newer than this (10m, 2h, or an RFC3339 time)");
  flagSet.stringFlag(&grep, "grep", "", "keep only lines matching this pattern (case-insensitive)");
  flagSet.stringFlag(&level, "level", "", "keep only lines at this severity or above: error, warn, info");
  flagSet.boolFlag(&invert, "invert", false, "keep the lines that do NOT match instead");

  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();

  // All filtering is left to the platform. tail, since, grep, level and invert are sent as given,
  // with no local check of level or since.
  auto reply = api::getLogs(ref->client, ref->svc.ID,
                            {.tail = tail, .since = since, .grep = grep, .level = level, .invert = invert});
  if (!reply) return reply.error();
  std::string out = withNewline(reply->Logs);
  // A filtered reply adds its counts, for example "[status: running · 3 of 200 lines matched]".
  if (reply->Filtered)
    out += text::formatEscaped("[status: %s · %d of %d lines matched]\n", reply->Status, reply->LinesMatched,
                               reply->LinesScanned);
  else
    out += text::formatEscaped("[status: %s]\n", reply->Status);
  writeOut(out);
  return {};
}

Error serviceExec(const Args& args) {
  int64_t timeout = 30;
  auto flagSet = newFlagSet("service exec");
  flagSet.intFlag(&timeout, "timeout", 30, "seconds to allow the command");
  // The flags stand before or right after the reference; the first other word starts the
  // remote command, whose words are sent as they are.
  flagSet.freeWordsAfter(1);

  // Empty words are caught before refAndClientFlags, so a bare `service exec` gets exec's own
  // usage line.
  if (args.empty()) return Error("usage: zelmor service exec <slug|id> <command...>");
  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();
  // The words go as one flat text: the platform's shell splits it again.
  const std::string command = text::trimSpace(text::join(ref->rest, " "));
  // This is checked only after login and resolution, since the command words are known only after
  // the flags are read.
  if (command.empty()) return Error("a command is required");

  // The time limit always goes out, as given.
  auto reply = api::execCommand(ref->client, ref->svc.ID, {.Command = command, .TimeoutSeconds = timeout});
  if (!reply) return reply.error();
  // Output is printed before the success check, so a failing command still shows what it wrote.
  // The truncation note goes to standard error and keeps standard output unchanged.
  if (!reply->Output.empty()) writeOut(withNewline(reply->Output));
  if (reply->Truncated) writeTo(stderr, "[output truncated]\n");
  // A blank platform error is replaced with a fixed message, so a failure never returns an empty
  // error.
  if (!reply->Success) return Error(text::trimSpace(reply->Error).empty() ? "the command failed" : reply->Error);
  return {};
}

namespace {

// What `service builds` and `service releases` read before their action word. The action rows
// read no flags: the command read every flag and help word among all its words first.
struct HistoryCall {
  // Refers to the ServiceRef held by serviceBuilds or serviceReleases; the HistoryCall lives only
  // for that dispatch call, inside the referent's lifetime.
  const ServiceRef& ref;
  bool asJSON = false;
};

Error buildList(const HistoryCall& call, const Args&) {
  std::string raw;
  // The raw reply text is captured only for --json, and is then printed as received in place of
  // the table.
  auto listed = api::listBuilds(call.ref.client, call.ref.svc.ID, call.asJSON ? &raw : nullptr);
  if (!listed) return listed.error();
  const auto& builds = *listed;
  if (call.asJSON) return printJSON(raw);
  // A null list and an empty list both print the same "No builds yet." line.
  if (!builds || builds->empty()) {
    writeOut("No builds yet.\n");
    return {};
  }
  std::string out;
  for (const auto& b : *builds)
    out += text::formatEscaped("%-36s %-8s %-10s %-8s %-6s %s\n", b.ID, shortSHA(b.CommitSHA), b.Status, b.SourceType,
                               elapsed(b.StartedAt, b.FinishedAt), b.CreatedAt);
  writeOut(out);
  return {};
}

// Without a build id the word lists, as if it were not there.
Error buildLogs(const HistoryCall& call, const Args& operands) {
  if (operands.empty()) return buildList(call, operands);
  auto reply = api::getBuildLogs(call.ref.client, call.ref.svc.ID, operands[0]);
  if (!reply) return reply.error();
  std::string out = withNewline(reply->Logs);
  // The build's error line, when present, comes before its status line.
  if (!reply->Error.empty()) out += text::formatEscaped("[error: %s]\n", reply->Error);
  out += text::formatEscaped("[status: %s]\n", reply->Status);
  writeOut(out);
  return {};
}

// `otherwise`, reading no words, is buildList, so the builds are listed when no action word is
// given.
const CommandTable<const HistoryCall&>& buildActions() {
  static const CommandTable<const HistoryCall&> table = {
      .rows = {{.words = {"logs"},
                .handler = buildLogs,
                .reads = 1,
                .usage = "  zelmor service builds  <slug|id> logs <buildId>\n"}},
      .command = "service builds",
      .otherwise = buildList,
      .otherwiseReads = 0,
  };
  return table;
}

Error releaseList(const HistoryCall& call, const Args&) {
  // Unpacks the reference into its client, its service and its remaining words.
  const auto& [c, svc, rest] = call.ref;
  std::string raw;
  auto listed = api::listReleases(c, svc.ID, call.asJSON ? &raw : nullptr);
  if (!listed) return listed.error();
  const auto& releases = *listed;
  if (call.asJSON) return printJSON(raw);
  if (!releases || releases->empty()) {
    writeOut("No releases yet.\n");
    return {};
  }
  std::string out;
  for (const auto& r : *releases) {
    // Only failed releases get a hint. For slug "api" and id "r1" it reads "  (see: zelmor service
    // releases api logs r1)".
    const std::string hint =
        r.Status == "failed" ? "  (see: zelmor service releases " + svc.Slug + " logs " + r.ID + ")" : "";
    out += text::formatEscaped("%-36s %-10s %-12s %-8s %s%s\n", r.ID, r.Status, r.Environment, shortSHA(r.CommitSHA),
                               r.CreatedAt, hint);
  }
  writeOut(out);
  return {};
}

Error releaseLogs(const HistoryCall& call, const Args& operands) {
  const auto& [c, svc, rest] = call.ref;
  std::string releaseID;
  if (!operands.empty()) {
    releaseID = operands[0];
  } else {
    // By default the release that failed: that is the one worth reading.
    auto listed = api::listReleases(c, svc.ID);
    if (!listed) return listed.error();
    auto picked = api::pickRelease(*listed, api::ReleasePick::kFailedElseNewest);
    if (!picked) return picked.error();
    releaseID = std::move(*picked);
  }
  auto reply = api::getReleaseLogs(c, svc.ID, releaseID);
  if (!reply) return reply.error();
  // Empty deploy output gets a placeholder line, so the two bracketed lines never stand alone.
  std::string out = reply->Logs.empty() ? std::string("(no deploy output recorded)\n") : withNewline(reply->Logs);
  out += text::formatEscaped("[release: %s]\n[status: %s]\n", releaseID, reply->Status);
  writeOut(out);
  return {};
}

const CommandTable<const HistoryCall&>& releaseActions() {
  static const CommandTable<const HistoryCall&> table = {
      .rows = {{.words = {"logs"},
                .handler = releaseLogs,
                .reads = 1,
                .usage = "  zelmor service releases <slug|id> logs [releaseId]   Why a deploy didn't go live\n"}},
      .command = "service releases",
      .otherwise = releaseList,
      .otherwiseReads = 0,
  };
  return table;
}

}  // namespace

// These let the service table, which cannot see the local action tables, show their usage rows and
// learn how many words they read.
std::vector<UsageRow> buildActionRows() { return usageRows(buildActions()); }
size_t buildsWordsRead(const std::vector<std::string>& words) { return actionWordsRead<buildActions, 1>(words); }
size_t releasesWordsRead(const std::vector<std::string>& words) { return actionWordsRead<releaseActions, 1>(words); }
std::vector<UsageRow> releaseActionRows() { return usageRows(releaseActions()); }

Error serviceBuilds(const Args& args) {
  bool asJSON = false;
  auto flagSet = newFlagSet("service builds");
  jsonFlag(flagSet, &asJSON);
  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();
  // Words left after the flags and the reference choose the action, and --json travels with the
  // call to both actions.
  return dispatch(buildActions(), ref->rest, HistoryCall{.ref = *ref, .asJSON = asJSON});
}

Error serviceReleases(const Args& args) {
  bool asJSON = false;
  auto flagSet = newFlagSet("service releases");
  jsonFlag(flagSet, &asJSON);
  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();
  return dispatch(releaseActions(), ref->rest, HistoryCall{.ref = *ref, .asJSON = asJSON});
}

}  // namespace zelmor::cli
