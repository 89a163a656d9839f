/*
 * Holds, per thread, how many positional words the running command reads, and newFlagSet hands
 * that limit to every set it makes, so that the word "help" among the ignored words still asks for
 * help. WordsRead saves the values it replaces and puts them back when it dies, so nested scopes
 * unwind in reverse order. refAndClientFlags parses first and then passes the positional words to
 * refAndClient, which checks for a word, gets the client and resolves the service in that order,
 * stopping at the first error.
 */
#include "cli/args.hpp"

#include "api/config.hpp"
#include "api/resolve.hpp"
#include "base/text.hpp"

namespace zelmor::cli {

namespace {

// The positional words the command now running reads (WordsRead); every word outside a command.
thread_local size_t g_wordsRead = kEveryWord;
// The callback form of the same limit; nullptr means no callback limit.
thread_local flags::FlagSet::WordsReadFn g_wordsReadWith = nullptr;

}  // namespace

// Saving the outer values before overwriting them lets a handler that runs a lower level's handler
// get its own limits back afterwards.
WordsRead::WordsRead(size_t reads, flags::FlagSet::WordsReadFn readsWith)
    : outer_(g_wordsRead), outerWith_(g_wordsReadWith) {
  g_wordsRead = reads;
  g_wordsReadWith = readsWith;
}
WordsRead::~WordsRead() {
  g_wordsRead = outer_;
  g_wordsReadWith = outerWith_;
}

// A set without an output of its own reports to standard error.
flags::FlagSet newFlagSet(std::string name) {
  flags::FlagSet flagSet(std::move(name));
  // Under kEveryWord the set keeps reading all words, so only a narrower scope adds a limit.
  if (g_wordsRead != kEveryWord) flagSet.ignoresWordsAfter(g_wordsRead);
  if (g_wordsReadWith != nullptr) flagSet.ignoresWordsPast(g_wordsReadWith);
  return flagSet;
}

bool isFlagSet(const flags::FlagSet& flagSet, std::string_view name) { return flagSet.isSet(name); }

void jsonFlag(flags::FlagSet& flagSet, bool* asJSON) {
  flagSet.boolFlag(asJSON, "json", false, "print the raw API response");
}

Result<api::client> loggedInClient() {
  auto cfg = api::requireToken();
  if (!cfg) return cfg.error();
  return api::newClient(*cfg);
}

Error requireServiceRef(const std::vector<std::string>& args) {
  if (args.empty()) return Error("a service slug or id is required");
  return {};
}

Result<ServiceRef> refAndClient(const std::vector<std::string>& args) {
  if (Error e = requireServiceRef(args)) return e;
  auto c = loggedInClient();
  if (!c) return c.error();
  auto svc = api::resolveService(*c, args[0]);
  if (!svc) return svc.error();
  return ServiceRef{std::move(*c), std::move(*svc), std::vector<std::string>(args.begin() + 1, args.end())};
}

Result<ServiceRef> refAndClientFlags(flags::FlagSet& flagSet, const std::vector<std::string>& args) {
  if (Error err = flagSet.parse(args)) return err;
  return refAndClient(flagSet.args());
}

Result<std::map<std::string, std::string>> parseKV(const std::vector<std::string>& words) {
  std::map<std::string, std::string> out;
  for (const auto& w : words) {
    const auto eq = w.find('=');
    // eq == 0 rejects "=x", while "K=" passes with an empty value; "A=1=2" gives key "A" and value
    // "1=2".
    if (eq == std::string::npos || eq == 0) return Error(text::format("invalid KEY=VALUE: %q", w));
    out[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return out;
}

}  // namespace zelmor::cli
