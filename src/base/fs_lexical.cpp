#include "base/fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fs_internal.hpp"

namespace zelmor::fs {

// ---- errors ---------------------------------------------------------------------------

namespace {
struct PathErrorDetail final : PathError {};
}  // namespace

std::string detail::reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error pathError(std::string op, std::string path, int err) {
  auto d = std::make_shared<PathErrorDetail>();
  d->op = op;
  d->path = path;
  d->err = err;
  std::string msg = op + " " + path + ": " + detail::reason(err);
  return Error(std::move(msg), std::move(d));
}

bool isNotExist(const Error& e) {
  const PathError* p = e.find<PathError>();
  return p && p->err == ENOENT;
}

// ---- paths ----------------------------------------------------------------------------

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..")
        elems.pop_back();
      else if (!rooted)
        elems.push_back(e);
      // ".." at the root stays at the root
      continue;
    }
    elems.push_back(e);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k) out.push_back('/');
    out.append(elems[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s;
  s.reserve(a.size() + 1 + b.size());
  s.append(a);
  s.push_back('/');
  s.append(b);
  return cleanPath(s);
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t i = path.rfind('/');
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string dirName(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, i + 1));
}

Error mkdirAll(const std::string& path, mode_t mode, bool masked) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, ENOTDIR);
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (Error e = mkdirAll(path.substr(0, j - 1), mode, masked)) return e;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, err);
  }
  // mkdir applies the umask; unless that is wanted, the directory must have the mode asked for.
  if (!masked && ::chmod(path.c_str(), mode) != 0) return pathError("chmod", path, errno);
  return {};
}

}  // namespace zelmor::fs
