#include "agent/notice.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>

#include "agent/upgrade.hpp"
#include "base/config_dir.hpp"
#include "base/fd.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "base/json.hpp"
#include "base/rfc3339.hpp"
#include "base/term.hpp"
#include "base/text.hpp"
#include "build_info.hpp"

namespace zelmor::agent {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr auto kCheckEvery = std::chrono::hours(24);
constexpr auto kCheckTimeout = std::chrono::seconds(2);

Time now() { return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()); }

}  // namespace

bool isDisplayableVersion(std::string_view v) {
  for (size_t i = 0; i < v.size();) {
    const text::Rune r = text::decodeRune(v.substr(i));
    // C0 controls (ESC among them), DEL, C1 controls and stray bytes that a terminal might
    // read as 8-bit controls.
    if (!r.valid || r.rune < 0x20 || (r.rune >= 0x7F && r.rune <= 0x9F)) return false;
    i += r.width;
  }
  return true;
}

std::string formatRFC3339(Time t) {
  if (t == Time::min()) return formatRFC3339Time(RFC3339Time{});
  const auto secs = std::chrono::floor<seconds>(t);
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  if (::localtime_r(&tt, &tm) == nullptr) return formatRFC3339Time(RFC3339Time{});
  RFC3339Time stamp;
  stamp.unixSeconds = secs.time_since_epoch().count();
  stamp.nanos = static_cast<int32_t>((t - secs).count());
  stamp.offsetSeconds = static_cast<int32_t>(tm.tm_gmtoff);
  return formatRFC3339Time(stamp);
}

std::optional<Time> parseRFC3339(std::string_view s) {
  // This file's own stamps separate the fraction with a dot only; a comma is refused here
  // although the platform's records may carry one.
  if (s.size() > 19 && s[19] == ',') return std::nullopt;
  const auto stamp = parseRFC3339Time(s);
  if (!stamp) return std::nullopt;
  // Time counts nanoseconds in 64 bits (about the years 1678 to 2262); beyond that, clamp.
  constexpr int64_t kMaxSecs = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (stamp->unixSeconds < -kMaxSecs) return Time::min();
  if (stamp->unixSeconds > kMaxSecs) return Time::max();
  return Time(seconds(stamp->unixSeconds)) + nanoseconds(stamp->nanos);
}

Result<std::string> updateStatePath() {
  auto dir = configdir::configDir();
  if (!dir) return dir.error();
  return fs::join(*dir, "version-check.json");
}

updateState loadUpdateState() {
  auto path = updateStatePath();
  if (!path) return {};
  auto data = fs::readFile(*path);
  if (!data) return {};
  updateState st;
  if (json::decode(*data, st)) return {};
  return st;
}

Error writeUpdateState(const updateState& state) {
  auto path = updateStatePath();
  if (!path) return path.error();
  auto data = json::write(json::encode(state));
  if (!data) return data.error();
  // The program's own file: never written through a link.
  return configdir::writeUserFile(*path, *data, fs::WriteOptions::ownFile(0600), 0700);
}

void saveUpdateState(const updateState& state) { (void)writeUpdateState(state); }

void notifyIfOutdated() { notifyIfOutdated(STDERR_FILENO, build::kVersion); }

void notifyIfOutdated(int fd, std::string_view version) {
  // Whatever goes wrong here, the command that just ran must not be affected by it.
  try {
    if (version == "dev") return;
    // Off a terminal (scripts, pipes, CI) there is nobody to tell, so nothing is even asked.
    if (!term::isTerminal(fd)) return;

    updateState state = loadUpdateState();
    const Time t = now();
    if (state.CheckedAt < t - kCheckEvery && state.FailedAt < t - kCheckEvery) {
      // The check is recorded as failed before it is made, so that one the endpoint never
      // answers (or one cut short) costs the time-out once, not once per command; and one
      // whose outcome could not be kept, which every command would then make again, is not
      // made at all. The stored answer and its time stay as they were.
      updateState asked = state;
      asked.FailedAt = t;
      if (!writeUpdateState(asked)) {
        state = std::move(asked);
        auto latest = fetchLatestVersion(kCheckTimeout);
        // Text that could steer the terminal is neither kept nor shown.
        if (latest && !latest->empty() && isDisplayableVersion(*latest)) {
          state = updateState{.CheckedAt = t, .Latest = *latest};
          saveUpdateState(state);
        }
      }
    }
    if (state.Latest.empty() || !isDisplayableVersion(state.Latest) || !versionLess(version, state.Latest)) return;

    std::fflush(stderr);
    // A notice that cannot be shown is no failure of the command it follows.
    (void)fs::writeAll(
        fd,
        text::format("\n\x1b[33m→ A new zelmor is available: %s (you have %s). Update with: zelmor upgrade\x1b[0m\n",
                     state.Latest, std::string(version)),
        "standard error");
  } catch (...) {
  }
}

}  // namespace zelmor::agent

namespace zelmor::json {

Value Codec<agent::Time>::encode(const agent::Time& t) { return Value(agent::formatRFC3339(t)); }

Error Codec<agent::Time>::decode(const Value& v, agent::Time& out, const DecodeOptions&, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return detail::typeError(v, where, "Time");
  auto t = agent::parseRFC3339(v.get_ref<const std::string&>());
  if (!t) return Error(text::format("parsing time %q as RFC 3339", v.get_ref<const std::string&>()));
  out = *t;
  return {};
}

Value Codec<agent::Time>::schema() { return Value{{"type", "string"}, {"format", "date-time"}}; }

}  // namespace zelmor::json
