#pragma once
// RFC 3339 time stamps as the platform writes them, read and written back in the same form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor {

// An RFC 3339 moment as the platform writes it: the instant plus the offset it was written
// with, so that it is written back in the same form ("Z" for a zero offset, fractional
// seconds with trailing zeros dropped). The default value is the zero time,
// 0001-01-01T00:00:00Z.
struct RFC3339Time {
  int64_t unixSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  int32_t nanos = 0;                   // 0 to 999999999
  int32_t offsetSeconds = 0;           // east of UTC

  // Orders by instant; the offset does not take part.
  bool before(const RFC3339Time& o) const {
    return unixSeconds != o.unixSeconds ? unixSeconds < o.unixSeconds : nanos < o.nanos;
  }
  bool isZero() const { return unixSeconds == RFC3339Time{}.unixSeconds && nanos == 0; }
};

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with the ranges RFC 3339 allows (no leap
// second); none for anything else.
std::optional<RFC3339Time> parseRFC3339Time(std::string_view s);
// The same form, the offset as parsed (a zero offset as "Z"), at most nine fractional digits
// with trailing zeros dropped.
std::string formatRFC3339Time(const RFC3339Time& t);

}  // namespace zelmor

namespace zelmor::json {
template <>
struct Codec<RFC3339Time> {
  static Value encode(const RFC3339Time& t);
  static Error decode(const Value& v, RFC3339Time& out, const DecodeOptions&, std::string_view where);
  static bool empty(const RFC3339Time& t) { return t.isZero(); }
  static Value schema();
};
}  // namespace zelmor::json
