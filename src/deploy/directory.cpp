/*
 * Prepares the directory a deploy works on in three separate steps. resolveDeployDir turns the
 * caller's path into an absolute directory path. refuseHomeOrRoot rejects that resolved path when
 * it is the root or a home directory. directoryName picks a display name from the caller's
 * spelling, and falls back to the resolved path. The last two take both spellings so that errors
 * and names follow what the user typed.
 */
#include "deploy/directory.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/config_dir.hpp"
#include "base/fs_lexical.hpp"
#include "base/text.hpp"

namespace zelmor::deploy {

namespace {

std::optional<std::string> realPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

// The user's home directories, resolved: $HOME, and the account's own home in case $HOME
// was changed or is not set.
std::vector<std::string> homeDirectories() {
  std::vector<std::string> out;
  // homeDir's value, when there is one, is resolved so that it compares equal to a resolved deploy
  // path.
  if (auto env = configdir::homeDir())
    if (auto h = realPath(*env)) out.push_back(*h);
  std::vector<char> buf(16384);
  struct passwd pw {
  }, *res = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
    if (auto h = realPath(res->pw_dir)) out.push_back(*h);
  return out;
}

}  // namespace

Result<std::string> resolveDeployDir(const std::string& dir) {
  auto root = realPath(dir);
  struct stat st {};
  // stat follows the resolved path, so a regular file resolves but fails S_ISDIR and gets the same
  // error.
  if (!root || ::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error(text::format("%q is not a directory", dir));
  return *root;
}

// The comparison is an exact string match, so resolved must come from resolveDeployDir, as the
// homes are resolved the same way.
Error refuseHomeOrRoot(const std::string& dir, const std::string& resolved) {
  if (resolved == "/")
    return Error(text::format("refusing to deploy %q: it is the filesystem root; pass the project's directory", dir));
  for (const std::string& home : homeDirectories())
    if (resolved == home)
      return Error(text::format("refusing to deploy %q: it is your home directory; pass the project's directory", dir));
  return {};
}

// Scans dir's elements from the end: "./web/" skips "" and returns "web"; "x/.." stops at "..";
// "/" runs out and takes the resolved path's base name.
std::string directoryName(const std::string& dir, const std::string& resolved) {
  std::string_view rest = dir;
  while (!rest.empty()) {
    const size_t slash = rest.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == "..") break;  // names whatever the link before it leads to: only the resolved path knows
    if (!last.empty() && last != ".") return std::string(last);
    // Without a slash nothing is left, so the loop ends and the resolved name is used.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
  }
  return fs::baseName(resolved);
}

}  // namespace zelmor::deploy
