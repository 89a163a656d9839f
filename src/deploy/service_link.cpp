#include "deploy/service_link.hpp"

#include "base/fs_atomic.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "base/json.hpp"

namespace zelmor::deploy {

namespace {
std::string linkDir(const std::string& dir) { return fs::join(dir, ".zelmor"); }
std::string linkPath(const std::string& dir) { return fs::join(linkDir(dir), "service.json"); }
}  // namespace

ReadLinkResult readServiceLink(const std::string& dir) {
  auto data = fs::readFile(linkPath(dir));
  if (!data) {
    ReadLinkResult none;
    if (fs::isRefusedFile(data.error())) none.error = data.error();
    return none;
  }
  serviceLink link;
  if (json::decode(*data, link)) return {};
  if (link.ServiceID.empty()) return {};
  return {std::move(link), true};
}

Error writeServiceLink(const std::string& dir, const serviceLink& link) {
  auto text = json::write(json::encode(link), {.indent = 2});
  if (!text) return text.error();
  // A failure here shows up as the failure of the write below.
  (void)fs::mkdirAll(linkDir(dir), 0755);
  // The deployed tree is the user's: a link file they own (a deploy run as root on their
  // checkout) stays theirs, with its other names.
  return fs::writeFileAtomic(linkPath(dir), *text, fs::WriteOptions::ownFileInProject(0644));
}

}  // namespace zelmor::deploy
