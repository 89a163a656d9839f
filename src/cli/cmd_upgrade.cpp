#include "cli/cmd_upgrade.hpp"

#include <cstdio>

#include "agent/upgrade.hpp"
#include "cli/console.hpp"

namespace zelmor::cli {

namespace {
void writeErrLine(std::string_view s) {
  std::fflush(stdout);
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

Error cmdUpgrade(const std::vector<std::string>&) {
  agent::UpgradeOptions opts;
  opts.out = writeOut;
  opts.err = writeErrLine;
  return agent::upgrade(opts);
}

}  // namespace zelmor::cli
