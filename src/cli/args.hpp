#pragma once
// The argument helpers the commands share: a command's flag set and its --json flag, the
// client of a logged-in command, a service reference taken from the words with the API client,
// KEY=VALUE words turned into a map, and the repeatable string flag.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/flags.hpp"

namespace zelmor::cli {

// A command's own flag set, named after its command words as the user types
// them ("login", "token create"). Parse errors come back to the caller after
// the complaint and the set's usage listing went to standard error. The set
// takes its flags wherever they stand among the command's words, up to "--"; a
// help word among them is a help request, answered before anything is read or
// sent.
flags::FlagSet newFlagSet(std::string name);

// A command that reads every positional word it is given (or hands them to a level below).
inline constexpr size_t kEveryWord = static_cast<size_t>(-1);

// While it lives, the sets newFlagSet makes on this thread belong to a command that reads only
// its first `reads` positional words (kEveryWord: all of them), or as many as `readsWith` says
// of the words before one, so that the word "help" among those it would ignore asks for help.
// The command table sets it around each handler it runs.
class WordsRead {
 public:
  explicit WordsRead(size_t reads, flags::FlagSet::WordsReadFn readsWith = nullptr);
  ~WordsRead();
  WordsRead(const WordsRead&) = delete;
  WordsRead& operator=(const WordsRead&) = delete;

 private:
  size_t outer_;
  flags::FlagSet::WordsReadFn outerWith_;
};

// Whether the flag `name` was given on the command line in the last parse,
// even with its default value.
bool isFlagSet(const flags::FlagSet& flagSet, std::string_view name);

// Declares --json on `flagSet`, bound to `asJSON` (which must outlive the set): print the
// platform's reply as it came instead of the table.
void jsonFlag(flags::FlagSet& flagSet, bool* asJSON);

// The client of a command that needs the login: requireToken, then newClient; the error of
// requireToken unchanged.
Result<api::client> loggedInClient();

// The client, the resolved service and the words after its reference.
struct ServiceRef {
  api::client client;
  api::serviceSummary svc;
  std::vector<std::string> rest;
};

// "a service slug or id is required" when `args` holds no word: the one check of a command
// that needs a service reference, made before the login is even looked at.
Error requireServiceRef(const std::vector<std::string>& args);

// args[0] is the service reference (used untrimmed): requireServiceRef, then loggedInClient
// and resolveService, each error returned unchanged.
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
