#pragma once
// Preflight checks: the usual reasons why a first deploy fails or goes wrong (no start
// script, a server bound to localhost or to a fixed port, SQLite on the throw-away disk,
// Python without a dependency list, committed credentials, secrets in zelmor.json, variables
// the code reads but nothing defines). The checks only read the tree and print nothing; the
// command line and the agent tools present the findings.
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/json_fields.hpp"
#include "deploy/config.hpp"
#include "reposcan/fileset.hpp"

namespace zelmor::deploy {

// One finding.
struct preflightFinding {
  std::string Code;      // what was found, e.g. "missing_start_script"
  std::string Severity;  // "error", "warn" or "info"
  std::string File;      // the file concerned, relative to the checked directory; may be empty
  std::string Message;   // what is wrong
  std::string Action;    // what to do about it

  static constexpr auto fields() {
    using S = preflightFinding;
    using json::field;
    return std::tuple{
        field("code", &S::Code, "What was found"),
        field("severity", &S::Severity, "error, warn or info"),
        field("file", &S::File, json::kOmitEmpty, "The file concerned, relative to the checked directory"),
        field("message", &S::Message, "What is wrong"),
        field("action", &S::Action, "What to do about it"),
    };
  }

  friend bool operator==(const preflightFinding&, const preflightFinding&) = default;
};

// At most this many findings are returned.
inline constexpr std::size_t kPreflightMaxFindings = 15;
// The source walk stops once more than this many bytes of source files have been read.
inline constexpr std::size_t kPreflightSourceBudget = 2 * 1024 * 1024;
// At most this many findings come from the secret scanner.
inline constexpr std::size_t kPreflightMaxSecretFindings = 5;
// At most this many names are listed in the "env_vars_referenced" finding.
inline constexpr std::size_t kPreflightMaxEnvNames = 10;

// Checks `dir` (or its root_dir subdirectory when the record names one) against the record
// that loadDeployConfig read from dir/zelmor.json (the empty record when there is none, never
// one merged with flags). Errors come first, then warnings, then the rest, each group in the
// order the checks ran; at most kPreflightMaxFindings. Never fails; reads only: a part of the
// tree that cannot be listed is passed over (see checkPreflight).
std::vector<preflightFinding> runPreflight(const std::string& dir, const deployConfig& config);

// The same checks over a tree already opened at the root the checks read.
std::vector<preflightFinding> runPreflight(const reposcan::FileSet& root, const deployConfig& config);

// runPreflight for a caller whose answer is the verdict on the tree (`check`, the agent's
// preflight tool): a directory that the archive of `dir` holds (reposcan::ArchiveScope) and
// that cannot be opened or listed, or a file it holds that cannot be opened for reading, fails
// it with the error a deploy of the tree would stop at, rather than findings that say nothing
// of the files never read; this covers the whole archive, also what the scanners pass over
// and what lies outside root_dir. What the archive leaves out may be unreadable, as it may be
// for the deploy. Errors name the directory as `shownDir` (when given, else `dir`) joined with
// the path below it, as the packing names it.
Result<std::vector<preflightFinding>> checkPreflight(const std::string& dir, const deployConfig& config,
                                                     const std::string& shownDir = {});

// "error" 0, "warn" 1, anything else 2.
int severityRank(std::string_view severity);

}  // namespace zelmor::deploy
