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
// positional words: the set's flags may stand before or after the reference, and the words
// after it that are not flags come back in order (with the set's free words, unparsed).
Result<ServiceRef> refAndClientFlags(flags::FlagSet& flagSet, const std::vector<std::string>& args);

// KEY=VALUE words into a map, split at the first "="; nothing trimmed, later keys replace
// earlier ones. A word without "=" or with an empty key fails the whole call with
// "invalid KEY=VALUE: %q". No words give an empty (not absent) map.
Result<std::map<std::string, std::string>> parseKV(const std::vector<std::string>& words);

// The value of a repeatable string flag: each occurrence appends (no splitting at commas);
// its text form joins the values with ",".
using stringList = flags::StringList;

}  // namespace zelmor::cli
