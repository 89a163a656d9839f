#include "cli/browser.hpp"

#include "base/platform.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace zelmor::cli {

namespace {

#if ZELMOR_MACOS
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

// Only web addresses go to the opener: it would as happily run a local file or hand a
// custom scheme to whatever application claims it.
bool isWebURL(std::string_view url) {
  const std::string lower = text::toLower(url.substr(0, 8));
  return text::hasPrefix(lower, "http://") || text::hasPrefix(lower, "https://");
}

}  // namespace

Result<std::vector<std::string>> browserCommand(std::string_view url) {
  if (!isWebURL(url)) return Error(text::format("refusing to open %q: only http and https URLs are opened", url));
  return std::vector<std::string>{kOpener, std::string(url)};
}

Error openBrowser(std::string_view url) {
  auto argv = browserCommand(url);
  if (!argv) return argv.error();
  process::SpawnOptions opts;
  opts.in = process::Stdio::kNull;
  opts.out = process::Stdio::kNull;
  opts.err = process::Stdio::kNull;
  auto pid = process::start(*argv, opts);
  if (!pid) return pid.error();
  return Error();
}

}  // namespace zelmor::cli
