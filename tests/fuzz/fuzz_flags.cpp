// The flag parser: arguments are the input split at NUL bytes. Parsing never crashes; after a
// successful parse the positional words are the input's, in order, and the free words its
// tail; a help request sets nothing and prints nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/flags.hpp"
#include "sandbox.hpp"

using namespace zelmor;

namespace {

// Whether `part` is `whole` with some words left out, the others in order.
bool isSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  size_t at = 0;
  for (const auto& w : whole)
    if (at < part.size() && part[at] == w) ++at;
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  for (std::string_view a : fuzz::splitNul(data, size)) args.emplace_back(a);

  std::ostringstream out;
  flags::FlagSet flagSet("fuzz");
  flagSet.setOutput(&out);
  std::string service, format;
  int64_t lines = 0;
  double cpu = 0;
  bool json = false, yes = true;
  flags::StringList env;
  flagSet.stringFlag(&service, "service", "", "service `slug` or id");
  flagSet.stringFlag(&format, "o", "table", "output format");
  flagSet.intFlag(&lines, "lines", 100, "number of lines");
  flagSet.floatFlag(&cpu, "cpu", 0.5, "CPU share");
  flagSet.boolFlag(&json, "json", false, "print JSON");
  flagSet.boolFlag(&yes, "yes", true, "skip the prompt");
  flagSet.valueFlag(&env, "env", "KEY=VALUE (repeatable)");

  const std::vector<std::string> names = {"service", "o", "lines", "cpu", "json", "yes", "env"};
  const Error err = flagSet.parse(args);
  if (!err) {
    if (!isSubsequence(flagSet.args(), args)) std::abort();
  } else if (err.is(flags::errHelp())) {
    if (!out.str().empty()) std::abort();
    for (const auto& n : names)
      if (flagSet.isSet(n)) std::abort();
  }
  flagSet.printDefaults();

  // A set whose words after the first positional one and its flags are free (a remote
  // command): they come back whole, as the input's tail.
  {
    flags::FlagSet free("fuzz free");
    free.setOutput(&out);
    free.stringFlag(&service, "service", "", "service");
    free.stringFlag(&format, "o", "table", "output format");
    free.boolFlag(&json, "json", false, "print JSON");
    free.freeWordsAfter(1);
    if (!free.parse(args)) {
      const auto& rest = free.args();
      if (!isSubsequence(rest, args)) std::abort();
      if (rest.size() > 1 && !std::equal(rest.begin() + 1, rest.end(), args.end() - (rest.size() - 1))) std::abort();
    }
  }

  for (const std::string& a : args) {
    (void)flags::parseInt(a);
    (void)flags::parseFloat(a);
    (void)flags::parseBool(a);
  }
  return 0;
}
