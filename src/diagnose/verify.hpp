#pragma once
// The probe of a deployed application's public URL. Nothing here prints, and nothing here
// returns an error: every problem of a probe is reported inside its result. The page patterns
// are shared read-only, so probes may run on several threads at once.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/clock.hpp"
#include "base/json_fields.hpp"

namespace zelmor::diagnose {

// The result of probing one URL.
struct Verification {
  std::string URL;        // after the https:// default
  bool Checked = false;   // a non-blank URL was given
  bool OK = false;        // the last answer had a status below 500
  int StatusCode = 0;     // of the last answer
  int64_t LatencyMS = 0;  // of the last answered attempt, redirects and body read included
  std::string Title;
  std::string Snippet;
  std::string Error;   // why the last attempt got no answer
  std::string Reason;  // why nothing was probed

  static constexpr auto fields() {
    using S = Verification;
    using json::field;
    using json::kOmitEmpty;
    return std::tuple{field("url", &S::URL, kOmitEmpty),
                      field("checked", &S::Checked),
                      field("ok", &S::OK),
                      field("status_code", &S::StatusCode, kOmitEmpty),
                      field("latency_ms", &S::LatencyMS, kOmitEmpty),
                      field("title", &S::Title, kOmitEmpty),
                      field("body_snippet", &S::Snippet, kOmitEmpty),
                      field("error", &S::Error, kOmitEmpty),
                      field("reason", &S::Reason, kOmitEmpty)};
  }
};

inline constexpr const char* kNoPublicURL = "no public URL (private or TCP service)";
inline constexpr const char* kProbeUserAgent = "zelmor-deploy-check/1";
inline constexpr std::chrono::milliseconds kProbeAttemptTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kProbeRetryWait = std::chrono::seconds(4);
inline constexpr size_t kProbeBodyCap = 65536;

struct ProbeOptions {
  // Sleeps the pause between attempts (tests pass a ManualClock's waiter); with `until`, its
  // clock does.
  Waiter waiter = Waiter::real();
  // The whole exchange of one attempt: connecting, redirects and reading the body.
  std::chrono::milliseconds attemptTimeout = kProbeAttemptTimeout;
  // When set, the time the caller must answer by: no attempt is made whose pause before it
  // would end after it, and an attempt gets at most the time left, though never less than
  // kLeastRead (Deadline::readLimit), so that a probe that hangs cannot carry its caller past it.
  std::optional<Deadline> until;
};

// GETs the URL (https:// put in front when it has no "://") up to `attempts` times, 4 seconds
// apart, until an answer below 500 comes. Sends only "User-Agent: zelmor-deploy-check/1",
// keeps no cookies, reads at most 64 KiB of a page, and follows at most four redirects, and
// only to http or https on the first request's host name. Never fails: a blank URL gives
// "reason", a request without an answer "error".
Verification VerifyURL(std::string_view url, int attempts, const ProbeOptions& opts = {});

// The page's title and a text snippet of at most 240 bytes plus "…", both with runs of white
// space collapsed to one blank; markup, scripts and styles left out of the snippet.
std::pair<std::string, std::string> PageSummary(std::string_view body);

// The base without its trailing slashes followed by the path. An empty base or path gives
// the base unchanged, and so does a path that does not begin with "/": text from a
// repository's configuration must never be able to turn the probe to another host
// ("@elsewhere.example", ".elsewhere.example").
std::string JoinHealthPath(std::string_view base, std::string_view path);

}  // namespace zelmor::diagnose
