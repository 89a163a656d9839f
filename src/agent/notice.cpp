#include "agent/notice.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>

#include "agent/upgrade.hpp"
#include "base/fs.hpp"
#include "base/paths.hpp"
#include "base/term.hpp"
#include "base/text.hpp"
#include "build_info.hpp"

namespace zelmor::agent {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr auto kCheckEvery = std::chrono::hours(24);
constexpr auto kCheckTimeout = std::chrono::seconds(2);

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool readDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

Time now() { return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()); }

void writeAllTo(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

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
  if (t == Time::min()) return "0001-01-01T00:00:00Z";
  const auto secs = std::chrono::floor<seconds>(t);
  const int64_t frac = (t - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  if (::localtime_r(&tt, &tm) == nullptr) return "0001-01-01T00:00:00Z";

  std::string out = text::format("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = text::format("%09d", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    out += "Z";
  } else {
    const long a = off < 0 ? -off : off;
    out += text::format("%s%02d:%02d", off < 0 ? "-" : "+", a / 3600, a / 60 % 60);
  }
  return out;
}

std::optional<Time> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (s.size() < 20 || !readDigits(s, 0, 4, y) || s[4] != '-' || !readDigits(s, 5, 2, mo) || s[7] != '-' ||
      !readDigits(s, 8, 2, d) || s[10] != 'T' || !readDigits(s, 11, 2, h) || s[13] != ':' ||
      !readDigits(s, 14, 2, mi) || s[16] != ':' || !readDigits(s, 17, 2, sec))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    size_t n = 0;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
      ++n;
    }
    if (n == 0) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!readDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !readDigits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const int64_t secs = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                       mi * 60 + sec - offset;
  // Time counts nanoseconds in 64 bits (about the years 1678 to 2262); beyond that, clamp.
  constexpr int64_t kMaxSecs = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (secs < -kMaxSecs) return Time::min();
  if (secs > kMaxSecs) return Time::max();
  return Time(seconds(secs)) + nanoseconds(nanos);
}

Result<std::string> updateStatePath() {
  auto dir = paths::configDir();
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

void saveUpdateState(const updateState& state) {
  auto path = updateStatePath();
  if (!path) return;
  (void)fs::mkdirAll(fs::dirName(*path), 0700);
  auto data = json::write(json::encode(state));
  if (!data) return;
  (void)fs::writeFileAtomic(*path, *data, fs::WriteOptions{.mode = 0600});
}

void notifyIfOutdated() { notifyIfOutdated(STDERR_FILENO, build::kVersion); }

void notifyIfOutdated(int fd, std::string_view version) {
  // Whatever goes wrong here, the command that just ran must not be affected by it.
  try {
    if (version == "dev") return;
    // Off a terminal (scripts, pipes, CI) there is nobody to tell, so nothing is even asked.
    if (!term::isTerminal(fd)) return;

    updateState state = loadUpdateState();
    const Time t = now();
    if (state.CheckedAt < t - kCheckEvery) {
      auto latest = fetchLatestVersion(kCheckTimeout);
      // Text that could steer the terminal is neither kept nor shown.
      if (latest && !latest->empty() && isDisplayableVersion(*latest)) {
        state = updateState{t, *latest};
        saveUpdateState(state);
      }
    }
    if (state.Latest.empty() || !isDisplayableVersion(state.Latest) || !versionLess(version, state.Latest)) return;

    std::fflush(stderr);
    writeAllTo(fd, text::format(
                       "\n\x1b[33m→ A new zelmor is available: %s (you have %s). Update with: zelmor upgrade\x1b[0m\n",
                       state.Latest, std::string(version)));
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

}  // namespace zelmor::json
