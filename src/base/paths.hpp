#pragma once
// Where the program keeps its own files in the user's configuration directory.
#include <string>

#include "base/error.hpp"

namespace zelmor::paths {

// The user's configuration directory: on macOS "$HOME/Library/Application Support",
// elsewhere $XDG_CONFIG_HOME when it is an absolute path, else "$HOME/.config".
// Fails with "$HOME is not defined" (or "neither $XDG_CONFIG_HOME nor $HOME are defined").
Result<std::string> userConfigDir();
// The program's own directory inside it: "<userConfigDir>/zelmor" (the stored login and the
// update-check state).
Result<std::string> configDir();

}  // namespace zelmor::paths
