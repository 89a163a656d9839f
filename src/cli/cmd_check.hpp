#pragma once
// `check [dir] [--json]`: the preflight findings of a directory, without deploying; and the
// printer the deploy command shares for the same findings.
#include <string>
#include <vector>

#include "base/error.hpp"
#include "deploy/preflight.hpp"

namespace zelmor::cli {

// Two lines per finding: "! [severity] message (file)" and "    → action".
std::string formatPreflight(const std::vector<deploy::preflightFinding>& findings);
// Prints formatPreflight's text on standard output; nothing when there are no findings.
void printPreflight(const std::vector<deploy::preflightFinding>& findings);

// Findings never make the command fail; it fails only on a bad flag, a directory that is
// not one, an invalid zelmor.json, or a failed JSON encoding.
Error cmdCheck(const std::vector<std::string>& args);

}  // namespace zelmor::cli
