#pragma once
// Files on a service's persistent volumes: list a directory (`service files`), download one
// file (`service pull`) and upload one local file (`service push`). Both transfers are
// streamed, so a file of any size passes without being held in memory.
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zelmor::cli {

// `args` are the words after the subcommand word; flags may stand anywhere among them up to "--".
Error serviceFiles(const std::vector<std::string>& args);
Error servicePull(const std::vector<std::string>& args);
Error servicePush(const std::vector<std::string>& args);

}  // namespace zelmor::cli
