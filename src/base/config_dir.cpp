#include "base/config_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/environment.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_lexical.hpp"
#include "base/platform.hpp"

namespace zelmor::configdir {

Result<std::string> homeDir() {
  const std::string home = environment::value("HOME");
  if (home.empty()) return Error("$HOME is not defined");
  return home;
}

Result<std::string> userConfigDir() {
  auto home = homeDir();
#if ZELMOR_MACOS
  if (!home) return home.error();
  return *home + "/Library/Application Support";
#else
  const std::string xdg = environment::value("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  if (!home) {
    if (xdg.empty()) return Error("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return home.error();
  }
  return *home + "/.config";
#endif
}

Result<std::string> configDir() {
  auto base = userConfigDir();
  if (!base) return base.error();
  return fs::join(*base, "zelmor");
}

Error checkHomeFor(const std::string& path) {
  auto defined = homeDir();
  if (!defined) return {};
  std::string home = std::move(*defined);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // The paths built from $HOME are cleaned ("/h/./x", "/h//x" and "/a/b/../h" all lead to
  // "/h/..."), so whether `path` lies under the home is decided on the cleaned forms.
  const std::string cleanHome = fs::cleanPath(home);
  if (home.empty() || cleanHome == "/") return {};
  const std::string p = fs::cleanPath(path);
  const bool under = p == cleanHome || (p.size() > cleanHome.size() && p.compare(0, cleanHome.size(), cleanHome) == 0 &&
                                        p[cleanHome.size()] == '/');
  if (!under) return {};
  // The home must be there both as the system resolves the value ("/a/missing/../h" names
  // nothing) and in the cleaned form the files are written under.
  for (const std::string& dir : {home, cleanHome}) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Error("home directory " + home + " is not a directory");
    }
    if (errno == ENOENT || errno == ENOTDIR) return Error("home directory " + home + " does not exist");
    // Anything else is for the write itself to report.
  }
  return {};
}

Error writeUserFile(const std::string& path, std::string_view data, const fs::WriteOptions& opts, mode_t dirMode) {
  if (Error e = checkHomeFor(path)) return e;
  if (Error e = fs::mkdirAll(fs::dirName(path), dirMode, opts.masked)) return e;
  return fs::writeFileAtomic(path, data, opts);
}

}  // namespace zelmor::configdir
