/*
 * Reads dir/zelmor.json into a loadedDeployConfig. A missing file gives found false with no error,
 * an unreadable one gives the read error, and invalid content gives found true with an error
 * naming the file.
 */
#include "deploy/deploy_config.hpp"

#include "base/fs.hpp"

namespace zelmor::deploy {

namespace {
constexpr const char* kFileName = "zelmor.json";
}

loadedDeployConfig loadDeployConfig(const std::string& dir) {
  loadedDeployConfig out;
  auto data = fs::readFile(fs::join(dir, kFileName));
  if (!data) {
    if (!fs::isNotExist(data.error())) out.error = data.error();
    return out;
  }
  out.found = true;

  // Only the first value counts; whatever follows it is not looked at.
  deployConfig cfg;
  if (Error e = json::decodeFirst(*data, cfg, {.strict = true})) {
    out.error = e.wrap(kFileName);
    return out;
  }
  // Port 0 means not set and passes.
  if (cfg.Port < 0 || cfg.Port > 65535) {
    out.error = Error(std::string(kFileName) + ": port " + std::to_string(cfg.Port) + " is out of range");
    return out;
  }
  if (!cfg.HealthPath.empty() && cfg.HealthPath.front() != '/') {
    out.error = Error(std::string(kFileName) + ": health_path must start with \"/\"");
    return out;
  }
  // config is filled only once every check has passed, so it stays empty whenever error is set.
  out.config = std::move(cfg);
  return out;
}

}  // namespace zelmor::deploy
