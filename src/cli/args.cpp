#include "cli/args.hpp"

#include "api/config.hpp"
#include "api/resolve.hpp"

#include "base/text.hpp"

namespace zelmor::cli {

Result<ServiceRef> refAndClient(const std::vector<std::string>& args) {
  if (args.empty()) return Error("a service slug or id is required");
  auto cfg = api::requireToken();
  if (!cfg) return cfg.error();
  api::client c = api::newClient(*cfg);
  auto svc = api::resolveService(c, args[0]);
  if (!svc) return svc.error();
  return ServiceRef{std::move(c), std::move(*svc), std::vector<std::string>(args.begin() + 1, args.end())};
}

Result<ServiceRef> refAndClientFlags(flags::FlagSet& flagSet, const std::vector<std::string>& args) {
  if (Error err = flagSet.parse(args)) return err;
  if (flagSet.args().empty()) return Error("a service slug or id is required");
  return refAndClient(flagSet.args());
}

Result<std::map<std::string, std::string>> parseKV(const std::vector<std::string>& words) {
  std::map<std::string, std::string> out;
  for (const auto& w : words) {
    const auto eq = w.find('=');
    if (eq == std::string::npos || eq == 0) return Error(text::format("invalid KEY=VALUE: %q", w));
    out[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return out;
}

}  // namespace zelmor::cli
