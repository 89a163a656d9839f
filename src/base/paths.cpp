#include "base/paths.hpp"

#include <cstdlib>

#include "base/fs.hpp"
#include "base/platform.hpp"

namespace zelmor::paths {

namespace {
std::string env(const char* name) {
  const char* v = std::getenv(name);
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

}  // namespace zelmor::paths
