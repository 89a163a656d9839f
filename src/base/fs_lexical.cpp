/*
 * Cuts and joins "/"-separated paths by their text alone: cleanPath normalises, and join and
 * dirName both pass their result through it, so every path they return is already clean.
 */
#include "base/fs_lexical.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fs_internal.hpp"

namespace zelmor::fs {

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
      // A ".." cancels the element before it unless that is itself a kept ".."; with nothing to
      // cancel, a relative path keeps it, so "../../x" stays as is, while a rooted path drops it.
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
  if (out.empty()) out.push_back('.');  // not `= "."`: g++ 12 warns falsely (-Wrestrict) on that here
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
  // Keeping the slash up to i makes "/x" give "/" rather than ".", since cleanPath of "/" is "/";
  // "a/b" gives "a".
  return cleanPath(path.substr(0, i + 1));
}

}  // namespace zelmor::fs
