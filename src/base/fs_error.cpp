/*
 * Builds "op path: reason" errors that carry a PathError with op, path and errno; isNotExist finds
 * that detail to recognise ENOENT.
 */
#include "base/fs_error.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/fs_internal.hpp"

namespace zelmor::fs {

namespace {
struct PathErrorDetail final : PathError {};
}  // namespace

std::string detail::reason(int err) {
  std::string s = std::strerror(err);
  // A capital followed by another capital, as in an acronym, keeps its case.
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

}  // namespace zelmor::fs
