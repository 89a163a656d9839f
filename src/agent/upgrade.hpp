#pragma once
// Self-upgrade: the CLI download endpoint, version comparison, and putting a verified new
// executable in place of the running one.
//
// The download endpoint is the only network peer here (no stored login, no platform API).
// Nothing downloaded is installed or run unless its SHA-256 digest matches the endpoint's
// published checksum list. This layer prints nothing itself: lines meant for the user go
// through the sinks the caller hands in.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zelmor::agent {

// The download endpoint: $ZELMOR_CLI_BASE_URL when it is not blank (trimmed, every trailing
// "/" removed), else the built-in base.
std::string cliDownloadBase();

// One GET with a whole-request time-out; a status outside 200-299 is the error "HTTP %d".
Result<std::string> httpGet(const std::string& url, std::chrono::milliseconds timeout);

// The latest published version (base + "/latest/version.txt"), trimmed; possibly empty.
Result<std::string> fetchLatestVersion(std::chrono::milliseconds timeout);

// "zelmor_<os>_<arch>" of this build, such as "zelmor_darwin_arm64".
std::string platformAsset();

// The digest listed for `name` in a checksum list ("<digest> <name>" lines); "" when no
// line has exactly those two fields.
std::string checksumFor(std::string_view list, std::string_view name);

// Major, minor and patch of a version text; see the tests for the tolerated shapes.
std::array<int64_t, 3> parseVer(std::string_view text);
// True when version a is older than version b.
bool versionLess(std::string_view a, std::string_view b);

// Where user-facing lines go.
using Sink = std::function<void(std::string_view)>;

struct InstallOptions {
  Sink notice;                // standard error: "Installing to %s (needs sudo)"
  std::string sudo = "sudo";  // the privilege helper, started with an argument vector
  // Judges the staged copy (given by a path) before it is renamed into place, or the source
  // before sudo installs it; an error leaves the target as it was and is returned.
  std::function<Error(const std::string& staged)> check;
};

// `sudo install -m 755 <source> <destination>`; reads a password from /dev/tty when standard
// input is not a terminal. Errors: "cannot install to %s: %w".
Error sudoInstall(const std::string& source, const std::string& destination, const std::string& sudo = "sudo");
// Stages a copy of source (mode 0755) beside target through fs::AtomicFile (unnamed while it
// is written where the file system allows, never rewritten in place), lets opts.check judge
// it, and renames it over the target. Staging files of upgrades whose process is gone are
// removed on the way. When the user's rights are what refuses it (EACCES, EPERM), lets
// opts.check judge the source itself (refused outright when the source's file system does not
// let programs run) and installs it through sudo instead; any other failure (a full disk, a file-size limit, a
// read-only file system, a refusing check) is returned as it is, and the target stays.
Error replaceBinary(const std::string& source, const std::string& target, const InstallOptions& opts = {});
// Runs `<staged> --version` once with no input or output, in a process group of its own that
// is killed once the trial ends (or the program is stopped by a signal), so that nothing it
// started outlives it; unless it starts and exits 0 within `limit`, "the download is not a
// program for this machine (<why>) — aborting".
Error checkRunsHere(const std::string& staged, std::chrono::milliseconds limit);
// Runs `<executable> refresh-skills` and waits; its failure is ignored.
void refreshSkillsVia(const std::string& executable);

struct UpgradeOptions {
  std::string version;     // this build's version; "" means the built-in one
  std::string executable;  // the file to replace; "" means the running executable
  Sink out;                // standard output lines
  Sink err;                // standard error lines
  std::string sudo = "sudo";
  bool refreshSkills = true;
  std::chrono::milliseconds versionTimeout = std::chrono::seconds(8);
  std::chrono::milliseconds downloadTimeout = std::chrono::seconds(600);
  std::chrono::milliseconds checksumTimeout = std::chrono::seconds(30);
};

// The whole upgrade: compare versions, download the asset to a private temporary file,
// verify it against the checksum list, put it in place and let it refresh the skill copies.
// A published version text holding a control character is refused before any download.
Error upgrade(const UpgradeOptions& opts);

}  // namespace zelmor::agent
