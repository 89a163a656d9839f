#pragma once
// Where the program keeps its own files in the user's configuration directory.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zelmor::fs {
struct WriteOptions;
}  // namespace zelmor::fs

namespace zelmor::configdir {

// The user's home directory as $HOME spells it: the one place the program reads it. Unset or
// empty, there is none: "$HOME is not defined". Whether the directory is there is for the
// caller that needs it (checkHomeFor before a write).
Result<std::string> homeDir();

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
// home is made by a side effect. None otherwise. The home is the directory $HOME names,
// however it is spelled ("/h/.", "//h", "/a/b/../h").
Error checkHomeFor(const std::string& path);

// Writes a file of the user's own under their home or configuration directory (the stored
// login, the update-check state, the global skill): refuses a missing home (checkHomeFor),
// makes the file's directory and any missing parent with dirMode (less the umask when
// opts.masked) and replaces the file through fs::AtomicFile with opts. The errors are those
// of the three steps, unchanged; a write that fails leaves no file behind.
Error writeUserFile(const std::string& path, std::string_view data, const fs::WriteOptions& opts, mode_t dirMode);

}  // namespace zelmor::configdir
