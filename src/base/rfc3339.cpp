/*
 * Parses and writes RFC 3339 time stamps and provides the JSON codec for RFC3339Time. Dates are
 * converted to and from seconds since the Unix epoch with day-count arithmetic that works for any
 * year. parseRFC3339Time checks each fixed-position field, reads an optional fraction and the
 * zone, then subtracts the offset to get UTC seconds. formatRFC3339Time adds the offset back,
 * splits the result into whole days and seconds of day, and turns the days into a date.
 * daysFromCivil and civilFromDays are inverses; both give or take day 0 for 1970-01-01.
 */
#include "base/rfc3339.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

namespace zelmor {

namespace {

// ---- calendar arithmetic (proleptic Gregorian, any year) -------------------------------------

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the previous year, so the leap day falls at the end of
  // the counted year. Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
  // the result is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  int64_t y;
  int m, d;
};

// Inverse of daysFromCivil: z = 0 gives {1970, 1, 1}. The year gets (m <= 2) added back because
// the counted year starts in March.
CivilDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes kDays directly.
int daysIn(int m, int64_t y) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// The decimal number in s[pos, pos+n) when it is all digits and within [lo, hi].
bool number(std::string_view s, size_t pos, size_t n, int lo, int hi, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// C++ division truncates toward zero, so one is subtracted when the remainder is nonzero and the
// signs differ: floorDiv(-1, 86400) is -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<RFC3339Time> parseRFC3339Time(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The shortest accepted form, "YYYY-MM-DDTHH:MM:SSZ", is 20 bytes.
  if (s.size() < 20) return std::nullopt;
  if (!number(s, 0, 4, 0, 9999, year) || !number(s, 5, 2, 1, 12, month) || !number(s, 11, 2, 0, 23, hour) ||
      !number(s, 14, 2, 0, 59, minute) || !number(s, 17, 2, 0, 59, second))
    return std::nullopt;
  // This runs after the month has been checked, because daysIn needs a month from 1 to 12. It also
  // gives the real month length: February 29 passes only in leap years.
  if (!number(s, 8, 2, 1, daysIn(month, year), day)) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  size_t pos = 19;

  int64_t nanos = 0;
  // A comma also starts the fraction. A dot not followed by a digit is left in place, and the zone
  // check then fails.
  if (pos + 1 < s.size() && (s[pos] == '.' || s[pos] == ',') && s[pos + 1] >= '0' && s[pos + 1] <= '9') {
    ++pos;
    int64_t scale = 100000000;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      // Digits beyond the nanosecond are read and dropped.
      nanos += (s[pos] - '0') * scale;
      // The first digit is worth 1e8 ns, so ".5" gives 500000000. After nine digits scale reaches
      // 0, so later digits add nothing.
      scale /= 10;
    }
  }

  const std::string_view zone = s.substr(pos);
  int32_t offset = 0;
  // Only an upper-case "Z" is accepted. "+00:00" also parses, with offset 0, and is written back
  // as "Z".
  if (zone != "Z") {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !number(zone, 1, 2, 0, 23, oh) ||
        !number(zone, 4, 2, 0, 59, om))
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  }

  RFC3339Time t;
  // The offset is east of UTC, so it is subtracted: "01:00:00+01:00" on a day gives midnight UTC
  // of that day.
  t.unixSeconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos = static_cast<int32_t>(nanos);
  t.offsetSeconds = offset;
  return t;
}

std::string formatRFC3339Time(const RFC3339Time& t) {
  const int64_t local = t.unixSeconds + t.offsetSeconds;
  // floorDiv keeps secs in 0..86399 before 1970: local -1 gives day -1 and 86399 seconds, i.e.
  // 1969-12-31T23:59:59.
  const int64_t days = floorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  const CivilDate c = civilFromDays(days);
  std::string out =
      text::format("%04d-%02d-%02dT%02d:%02d:%02d", c.y, c.m, c.d, secs / 3600, secs / 60 % 60, secs % 60);
  if (t.nanos != 0) {
    // 500000000 becomes "500000000", and dropping the trailing zeros leaves ".5".
    std::string digits = text::format("%09d", t.nanos);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    // The offset is written as an absolute value with the sign in front: -5400 gives "-01:30".
    const int32_t a = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    out += text::format("%s%02d:%02d", t.offsetSeconds < 0 ? "-" : "+", a / 3600, a / 60 % 60);
  }
  return out;
}

}  // namespace zelmor

namespace zelmor::json {

Value Codec<RFC3339Time>::encode(const RFC3339Time& t) { return Value(formatRFC3339Time(t)); }

Error Codec<RFC3339Time>::decode(const Value& v, RFC3339Time& out, const DecodeOptions&, std::string_view where) {
  // A JSON null succeeds and leaves `out` as it was.
  if (v.is_null()) return {};
  if (!v.is_string()) return detail::typeError(v, where, "Time");
  const std::string& s = v.get_ref<const std::string&>();
  auto t = parseRFC3339Time(s);
  if (!t) return Error(text::format("parsing time %q as RFC 3339", s));
  out = *t;
  return {};
}

Value Codec<RFC3339Time>::schema() { return Value{{"type", "string"}}; }

}  // namespace zelmor::json
