#pragma once
// What a service is doing and has done: one filtered snapshot of its container log
// (`service logs`, and the top-level `logs`), a one-shot command inside its container
// (`service exec`), and its builds and releases with their logs.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/command_table.hpp"

namespace zelmor::cli {

// The handler of the top-level `logs`: the same as `service logs`.
Error cmdLogs(const std::vector<std::string>& args);

// `args` are the words after the subcommand word. logs and exec take the service reference
// first and their flags after it; builds and releases take their flags before it.
Error serviceLogs(const std::vector<std::string>& args);
Error serviceExec(const std::vector<std::string>& args);
Error serviceBuilds(const std::vector<std::string>& args);
Error serviceReleases(const std::vector<std::string>& args);
// The action words after the reference of builds and releases, with their usage lines (the
// `below` of their rows).
std::vector<UsageRow> buildActionRows();
std::vector<UsageRow> releaseActionRows();
// How many of their words builds and releases read, given the words before one (their rows'
// readsWith).
size_t buildsWordsRead(const std::vector<std::string>& words);
size_t releasesWordsRead(const std::vector<std::string>& words);

// The run time between two RFC 3339 times, rounded to whole seconds ("0s", "1m5s",
// "26h3m7s"); "-" when either does not parse or end is before start.
std::string elapsed(std::string_view start, std::string_view end);
// The first 7 bytes of a commit hash; a shorter one whole.
std::string shortSHA(std::string_view sha);

}  // namespace zelmor::cli
