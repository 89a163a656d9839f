#include "api/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/config_dir.hpp"
#include "base/environment.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_error.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "build_info.hpp"

namespace zelmor::api {

const std::string& defaultAPIBase() {
  static const std::string base = text::trimTrailingSlashes(build::kDefaultAPIBase);
  return base;
}

std::string config::baseURLOrDefault() const {
  if (text::trimSpace(BaseURL).empty()) return defaultAPIBase();
  return text::trimTrailingSlashes(BaseURL);
}

Result<std::string> userConfigDir() { return configdir::userConfigDir(); }

Result<std::string> configDir() { return configdir::configDir(); }

Result<std::string> configPath() {
  auto dir = configDir();
  if (!dir) return dir.error();
  return fs::join(*dir, "config.json");
}

config loadConfig() {
  config cfg{defaultAPIBase(), ""};
  if (auto path = configPath()) {
    if (auto data = fs::readFile(*path)) {
      // A file that does not decode counts as absent, whole.
      config fromFile = cfg;
      if (!json::decode(*data, fromFile)) cfg = std::move(fromFile);
    }
  }
  if (std::string api = text::trimSpace(environment::value("ZELMOR_API")); !api.empty()) cfg.BaseURL = std::move(api);
  if (std::string token = text::trimSpace(environment::value("ZELMOR_TOKEN")); !token.empty())
    cfg.Token = std::move(token);
  if (cfg.BaseURL.empty()) cfg.BaseURL = defaultAPIBase();
  cfg.BaseURL = text::trimTrailingSlashes(cfg.BaseURL);
  return cfg;
}

Error saveConfig(const config& cfg) {
  // Never stored: every later request would carry it.
  if (Error e = checkCredential(cfg.BaseURL, "the API base URL")) return e;
  if (Error e = checkCredential(cfg.Token, "the token")) return e;
  auto path = configPath();
  if (!path) return path.error();
  auto data = json::write(json::encode(cfg), json::WriteOptions{.indent = 2});
  if (!data) return data.error();

  // The token is a secret: a rewrite keeps the file's mode only when that mode already
  // keeps group and others out.
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0) mode = st.st_mode & 07777;
  // The login is the program's own file: never written through a link, which could make it
  // replace a device or another user's file (root with someone else's HOME).
  return configdir::writeUserFile(*path, *data, fs::WriteOptions::ownFile(mode), 0700);
}

Error clearConfig() {
  auto path = configPath();
  if (!path) return path.error();
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fs::pathError("remove", *path, errno);
  return {};
}

Error checkCredential(std::string_view value, std::string_view what) {
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    // C0, DEL and the C1 controls (U+0080..U+009F, "\xC2\x80".."\xC2\x9F" in UTF-8).
    bool c1 = c == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(value[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7f || c1) return Error(std::string(what) + " holds a control character; refusing to use it");
  }
  return {};
}

Error checkLoadedConfig(bool withToken) {
  const config cfg = loadConfig();
  const bool tokenFromEnv = !text::trimSpace(environment::value("ZELMOR_TOKEN")).empty();
  const bool apiFromEnv = !text::trimSpace(environment::value("ZELMOR_API")).empty();
  std::string stored = "the stored login";
  if (auto path = configPath()) stored += " (" + *path + ")";
  if (Error e = checkCredential(cfg.BaseURL, apiFromEnv ? "ZELMOR_API" : "the API base URL of " + stored)) return e;
  if (!withToken) return {};
  return checkCredential(cfg.Token, tokenFromEnv ? "ZELMOR_TOKEN" : "the token of " + stored);
}

Result<config> requireToken() {
  config cfg = loadConfig();
  if (text::trimSpace(cfg.Token).empty()) return Error("not logged in — run `zelmor login` first");
  if (Error e = checkLoadedConfig()) return e;
  return cfg;
}

}  // namespace zelmor::api
