#pragma once
// Where the program keeps its own files in the user's configuration directory.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zelmor::paths {

// The user's configuration directory: on macOS "$HOME/Library/Application Support",
// elsewhere $XDG_CONFIG_HOME when it is an absolute path, else "$HOME/.config".
// Fails with "$HOME is not defined" (or "neither $XDG_CONFIG_HOME nor $HOME are defined").
Result<std::string> userConfigDir();
// The program's own directory inside it: "<userConfigDir>/zelmor" (the stored login and the
// update-check state).
Result<std::string> configDir();

// Before a directory is made for `path`: when $HOME is set, `path` lies under it and the home
// directory itself does not exist (HOME=/nonexistent, as some services and containers run),
// fails with "home directory <home> does not exist" (or "… is not a directory"), so that no
// home is made by a side effect. None otherwise.
Error checkHomeFor(const std::string& path);

}  // namespace zelmor::paths
