/*
 * Loads zelmor.json from a directory and merges its values into a deploy's settings, where values
 * the caller gave always win. loadDeployConfig tells three cases apart: a missing file (found
 * false, no error), a file that cannot be read (the read error), and content that does not decode
 * or validate (found true, error prefixed with the file name).
 */
#include "deploy/config.hpp"

#include "api/source_settings.hpp"
#include "base/fs_error.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "base/json.hpp"

namespace zelmor::deploy {

namespace {
constexpr const char* kFileName = "zelmor.json";
}

LoadedDeployConfig loadDeployConfig(const std::string& dir) {
  LoadedDeployConfig out;
  auto data = fs::readFile(fs::join(dir, kFileName));
  if (!data) {
    // A missing file is silent: found stays false, error stays empty and config is the empty
    // record.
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
  // Port 0 passes, meaning not set; 70000 gives "zelmor.json: port 70000 is out of range".
  if (cfg.Port < 0 || cfg.Port > 65535) {
    out.error = Error(std::string(kFileName) + ": port " + std::to_string(cfg.Port) + " is out of range");
    return out;
  }
  if (!cfg.HealthPath.empty() && cfg.HealthPath.front() != '/') {
    out.error = Error(std::string(kFileName) + ": health_path must start with \"/\"");
    return out;
  }
  // The record is stored only after every check passes, so on any error config stays empty.
  out.config = std::move(cfg);
  return out;
}

void applyDeployConfig(DeploySettings& s, const deployConfig& file) {
  // A value the caller set is kept even when it is "" because the optional holds it; an empty file
  // text never fills a field.
  auto take = [](std::optional<std::string>& value, const std::string& fromFile) {
    if (!value && !fromFile.empty()) value = fromFile;
  };
  take(s.name, file.Name);
  take(s.project, file.Project);
  take(s.framework, file.Framework);
  // The same rule applies to each source field; the third argument is not used.
  api::mergeSource(s, file, [&take](auto& value, const std::string& fromFile, const auto&) { take(value, fromFile); });
  if (!s.port && file.Port > 0) s.port = file.Port;
  // The file can only turn private on; a caller's explicit false stays false.
  if (!s.isPrivate && file.Private) s.isPrivate = true;
  if (!file.Env.empty()) {
    // The file's map is the base and the caller's entries overwrite it: file {A:1,B:2} and caller
    // {B:3} give {A:1,B:3}.
    std::map<std::string, std::string> env = file.Env;
    if (s.env)
      for (const auto& [k, v] : *s.env) env[k] = v;
    s.env = std::move(env);
  }
}

}  // namespace zelmor::deploy
