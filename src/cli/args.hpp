#pragma once
// The argument helpers the commands share: a service reference taken from the words with the
// API client, KEY=VALUE words turned into a map, and the repeatable string flag.
#include <map>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/flags.hpp"

namespace zelmor::cli {

// The client, the resolved service and the words after its reference.
struct ServiceRef {
  api::client client;
  api::serviceSummary svc;
  std::vector<std::string> rest;
};

// args[0] is the service reference (used untrimmed). No words: "a service slug or id is
// required" before the login is even looked at; then requireToken, newClient and
// resolveService, each error returned unchanged.
Result<ServiceRef> refAndClient(const std::vector<std::string>& args);

// Parses `args` with `flagSet` first (its error returned unchanged), then refAndClient on the
// positional words left: flags go before the reference, words after it come back unparsed
// (one of the set's flags among them is refused by the parse, which names the place it
// belongs: "the service reference").
Result<ServiceRef> refAndClientFlags(flags::FlagSet& flagSet, const std::vector<std::string>& args);

// What the flag-parse refusals name as the service reference.
inline constexpr const char* kServiceReference = "the service reference";

// For the commands that take their flags after the reference (logs, exec): args[0] is the
// reference, then `flagSet`'s flags, then the command's further words. Before the login is read,
// a help word in the reference's place or among the flags gives errHelp(), and one of the
// set's flags in the reference's place is refused with the command line corrected ("flag
// --tail must come after the service reference: zelmor logs web --tail 50"); then
// refAndClient, then `flagSet` parses the words after the reference (its error returned
// unchanged). `args` must not be empty.
Result<ServiceRef> refThenFlags(flags::FlagSet& flagSet, const std::vector<std::string>& args);

// KEY=VALUE words into a map, split at the first "="; nothing trimmed, later keys replace
// earlier ones. A word without "=" or with an empty key fails the whole call with
// "invalid KEY=VALUE: %q". No words give an empty (not absent) map.
Result<std::map<std::string, std::string>> parseKV(const std::vector<std::string>& words);

// The value of a repeatable string flag: each occurrence appends (no splitting at commas);
// its text form joins the values with ",".
using stringList = flags::StringList;

}  // namespace zelmor::cli
