#pragma once
// `upgrade` (also `update`): replaces this executable with the latest published build.
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zelmor::cli {

// Takes no flags; its arguments are ignored.
Error cmdUpgrade(const std::vector<std::string>& args);

}  // namespace zelmor::cli
