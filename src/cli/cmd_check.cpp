/*
 * Formats preflight findings as two lines each, and runs the check command: parse the flags,
 * confirm the directory, load zelmor.json, run the preflight, then print one JSON object or the
 * readable text.
 */
#include "cli/cmd_check.hpp"

#include <sys/stat.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"
#include "deploy/config.hpp"

namespace zelmor::cli {

std::string formatPreflight(const std::vector<deploy::preflightFinding>& findings) {
  std::string out;
  for (const auto& f : findings) {
    out += text::formatEscaped("! [%s] %s%s\n", f.Severity, f.Message, f.File.empty() ? "" : " (" + f.File + ")");
    out += text::formatEscaped("    \xE2\x86\x92 %s\n", f.Action);
  }
  return out;
}

void printPreflight(const std::vector<deploy::preflightFinding>& findings) { writeOut(formatPreflight(findings)); }

Error cmdCheck(const std::vector<std::string>& args) {
  auto flagSet = newFlagSet("check");
  bool asJSON = false;
  flagSet.boolFlag(&asJSON, "json", false, "print findings as JSON");
  if (Error e = flagSet.parse(args)) return e;

  // Only the first positional word is used; with none, the current directory is checked.
  const std::string dir = flagSet.args().empty() ? "." : flagSet.args().front();
  struct stat st {};
  // stat follows symbolic links, so a link to a directory passes; a missing path and a regular
  // file get the same error.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error(text::format("%q is not a directory", dir));

  auto loaded = deploy::loadDeployConfig(dir);
  if (loaded.error) return loaded.error;

  // Findings about the part of the tree that could be read would pass for a verdict on all of
  // it: a tree that a deploy could not pack fails here with the same error.
  auto checked = deploy::checkPreflight(dir, loaded.config);
  if (!checked) return checked.error();
  const auto& findings = *checked;

  if (asJSON) {
    json::Value out = json::Value::object();
    // The JSON output carries config_found next to the findings, so a script can tell whether
    // defaults came from a file.
    out["config_found"] = loaded.found;
    out["findings"] = json::encode(findings);
    auto raw = json::write(out);
    if (!raw) return raw.error();
    return printJSON(*raw);
  }

  // The note about a missing file appears in text mode only, ahead of the findings.
  if (!loaded.found)
    writeOut(text::format("No %s (optional) \xE2\x80\x94 see 'zelmor help' for the fields.\n", "zelmor.json"));
  if (findings.empty())
    okf("No problems found");
  else
    printPreflight(findings);
  return {};
}

}  // namespace zelmor::cli
