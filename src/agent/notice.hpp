#pragma once
// The update notice: after most commands, a user at a terminal is told on standard error
// that a newer release exists. The download endpoint is asked at most once a day, and no
// sooner than a day after a check that failed; the answer is kept in "version-check.json"
// beside the stored login.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::agent {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 with the local zone's offset ("Z" for UTC) and up to nine fractional digits,
// trailing zeros dropped: "2025-03-01T09:30:00.25+03:30".
std::string formatRFC3339(Time t);
// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". A moment outside what Time can
// hold is clamped to its range.
std::optional<Time> parseRFC3339(std::string_view s);

struct updateState {
  Time CheckedAt = Time::min();  // min: never checked (the zero time)
  std::string Latest;
  // The last check that gave no usable version (no answer, an error status, an empty or
  // unprintable text), or is still under way: it is recorded before the request goes out.
  // Kept apart from CheckedAt so that the stored Latest and its notice stay as they were; min:
  // none since the last successful check.
  Time FailedAt = Time::min();

  static constexpr auto fields() {
    return std::tuple{json::field("checked_at", &updateState::CheckedAt), json::field("latest", &updateState::Latest),
                      json::field("failed_at", &updateState::FailedAt, json::kOmitEmpty)};
  }
};

// "<configDir>/version-check.json".
Result<std::string> updateStatePath();
// Never fails: a missing, unreadable or undecodable file gives the empty state.
updateState loadUpdateState();
// Compact JSON, mode 0600, directory created with mode 0700; never through a link, and never
// making a missing home. A write that fails leaves the file as it was and no other file behind.
Error writeUpdateState(const updateState& state);
// writeUpdateState, its failure ignored.
void saveUpdateState(const updateState& state);

// False for a version text holding a control character (C0, DEL, C1, escape) or a byte that
// is not UTF-8: such a text from the download endpoint is never stored nor printed.
bool isDisplayableVersion(std::string_view v);

// The notice, on standard error, for this build's version.
void notifyIfOutdated();
// The same for a given version, written to `fd` (which must be a terminal for anything to
// happen).
void notifyIfOutdated(int fd, std::string_view version);

}  // namespace zelmor::agent

namespace zelmor::json {
// A time field as RFC 3339 text; the zero time (Time::min) is written "0001-01-01T00:00:00Z".
template <>
struct Codec<agent::Time> {
  static Value encode(const agent::Time& t);
  static Error decode(const Value& v, agent::Time& out, const DecodeOptions&, std::string_view where);
  static bool empty(const agent::Time& t) { return t == agent::Time::min(); }
  static Value schema();
};
}  // namespace zelmor::json
