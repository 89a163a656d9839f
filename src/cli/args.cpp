#include "cli/args.hpp"

#include <algorithm>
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
  flagSet.setArgumentsName(kServiceReference);
  if (Error err = flagSet.parse(args)) return err;
  if (flagSet.args().empty()) return Error("a service slug or id is required");
  return refAndClient(flagSet.args());
}

Result<ServiceRef> refThenFlags(flags::FlagSet& flagSet, const std::vector<std::string>& args) {
  using Words = std::vector<std::string>;
  // The set's flags written where the reference goes, each with its value.
  size_t ref = 0;
  while (const size_t words = flagSet.flagWordsAt(args, ref)) ref += words;
  if (ref < args.size() && flagSet.isHelpRequest(args[ref])) return flags::errHelp();
  const Words rest(args.begin() + static_cast<std::ptrdiff_t>(std::min(ref + 1, args.size())), args.end());

  // The flags' own words start after the reference: a refusal among them shows it too.
  const Words before = flagSet.wordsBefore(args);
  Words line = before;
  line.insert(line.end(), args.begin(), args.end());
  flagSet.setCommandLine(std::move(line));
  const Error early = flagSet.precheck(rest);
  if (early.is(flags::errHelp())) return early;

  if (ref > 0) {
    // The same command with the reference (the word after the flags, when there is one) first.
    std::string fixed = flags::commandLine(before);
    fixed += " " + (ref < args.size() ? flags::commandLine({args[ref]}) : std::string("<slug|id>"));
    fixed += " " + flags::commandLine(Words(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(ref)));
    if (!rest.empty()) fixed += " " + flags::commandLine(rest);
    const std::string& flag = args.front();
    return Error(
        text::format("flag %s must come after %s: %s", flag.substr(0, flag.find('=')), kServiceReference, fixed));
  }
  if (early) return early;

  auto sref = refAndClient(args);
  if (!sref) return sref.error();
  if (Error e = flagSet.parse(sref->rest)) return e;
  return sref;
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
