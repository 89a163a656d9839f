/*
 * Works out where the program's files live from $HOME and $XDG_CONFIG_HOME, and checks that the
 * home directory exists before something is made under it. An unset or relative value is passed
 * over rather than used.
 */
#include "base/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.hpp"
#include "base/platform.hpp"

namespace zelmor::paths {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable reads as empty, so callers treat unset and empty alike.
  return v ? v : "";
}
}  // namespace

Result<std::string> userConfigDir() {
  const std::string home = env("HOME");
#if ZELMOR_MACOS
  if (home.empty()) return Error("$HOME is not defined");
  return home + "/Library/Application Support";
#else
  const std::string xdg = env("XDG_CONFIG_HOME");
  // A relative $XDG_CONFIG_HOME is ignored and $HOME is used instead.
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  if (home.empty()) {
    if (xdg.empty()) return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return Error("$HOME is not defined");
  }
  return home + "/.config";
#endif
}

Result<std::string> configDir() {
  auto base = userConfigDir();
  if (!base) return base.error();
  return fs::join(*base, "zelmor");
}

Error checkHomeFor(const std::string& path) {
  std::string home = env("HOME");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty() || home == "/") return {};
  // The byte after the prefix must be '/', so "/home/ux" is not under "/home/u".
  const bool under = path == home ||
                     (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/');
  if (!under) return {};
  struct stat st {};
  if (::stat(home.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("home directory " + home + " is not a directory");
  }
  if (errno == ENOENT) return Error("home directory " + home + " does not exist");
  return {};  // anything else is for the write itself to report
}

}  // namespace zelmor::paths
