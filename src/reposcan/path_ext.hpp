#pragma once
#include <cstddef>
#include <string_view>

namespace zelmor::reposcan::detail {

// The extension of the last path component: from its last "." to the end, or "" when the
// component has no ".".
inline std::string_view pathExt(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

}  // namespace zelmor::reposcan::detail
