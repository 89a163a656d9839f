// The flag parser: arguments are the input split at NUL bytes. Parsing never crashes, and
// after a successful parse the arguments left over are a tail of the input.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/flags.hpp"
#include "sandbox.hpp"

using namespace zelmor;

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

  if (!flagSet.parse(args)) {
    const auto& rest = flagSet.args();
    if (rest.size() > args.size()) std::abort();
    // The positional arguments are the input's last ones, with at most a "--" dropped.
    for (size_t i = 0; i < rest.size(); ++i)
      if (rest[rest.size() - 1 - i] != args[args.size() - 1 - i]) std::abort();
    (void)flagSet.isSet("lines");
  }
  flagSet.printDefaults();

  // The same set reading the words after its arguments too: a refusal or a help request
  // comes before anything is set, and a parse that passes leaves a tail of the input.
  {
    flags::FlagSet checked("fuzz checked");
    checked.setOutput(&out);
    checked.stringFlag(&service, "service", "", "service");
    checked.stringFlag(&format, "o", "table", "output format");
    checked.boolFlag(&json, "json", false, "print JSON");
    checked.checkWordsAfterArguments(true);
    checked.setArgumentsName("the reference");
    std::vector<std::string> line = {"zelmor", "fuzz"};
    line.insert(line.end(), args.begin(), args.end());
    checked.setCommandLine(line);
    const Error early = checked.precheck(args);
    const Error err = checked.parse(args);
    if (early && err.message() != early.message()) std::abort();
    if (!err && checked.args().size() > args.size()) std::abort();
    for (size_t i = 0; i <= args.size(); ++i)
      if (checked.flagWordsAt(args, i) > 2) std::abort();
    (void)flags::commandLine(args);
  }

  for (const std::string& a : args) {
    (void)flags::parseInt(a);
    (void)flags::parseFloat(a);
    (void)flags::parseBool(a);
  }
  return 0;
}
