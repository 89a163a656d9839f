/*
 * Runs the agent library's upgrade, sending normal output through writeOut and error output to
 * standard error, and returns its result.
 */
#include "cli/cmd_upgrade.hpp"

#include <cstdio>

#include "agent/upgrade.hpp"
#include "cli/console.hpp"

namespace zelmor::cli {

Error cmdUpgrade(const std::vector<std::string>&) {
  agent::UpgradeOptions opts;
  opts.out = writeOut;
  opts.err = [](std::string_view s) { writeTo(stderr, s); };
  return agent::upgrade(opts);
}

}  // namespace zelmor::cli
