/*
 * Resolves a deploy directory with realpath, and refuses a directory that resolves to the
 * filesystem root or to one of the user's home directories.
 */
#include "deploy/deploy_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace zelmor::deploy {

namespace {

std::optional<std::string> realPath(const std::string& path) {
  // An empty path, such as an empty $HOME, yields nothing instead of resolving.
  if (path.empty()) return std::nullopt;
  // With a null buffer realpath allocates the result, which is copied and then freed.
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
  if (const char* env = std::getenv("HOME"))
    if (auto h = realPath(env)) out.push_back(*h);
  // If this buffer is too small, getpwuid_r fails and only the account's home is left out.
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
  // Any realpath failure, such as a missing path or a denied permission, is reported with dir
  // spelled as the caller gave it.
  if (!root) return Error(text::format("%q is not a directory", dir));
  if (*root == "/")
    return Error(text::format("refusing to deploy %q: it is the filesystem root; pass the project's directory", dir));
  // Comparing resolved paths catches a home directory reached through a link or through "./"
  // spellings.
  for (const std::string& home : homeDirectories())
    if (*root == home)
      return Error(text::format("refusing to deploy %q: it is your home directory; pass the project's directory", dir));
  return *root;
}

}  // namespace zelmor::deploy
