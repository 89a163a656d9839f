// The probe of a deployed application's public URL, and the title and text of the page it
// answers with.
//
// The probe is its own HTTP client: no token, no cookies, only its User-Agent. It follows
// redirects itself so that it can hold them to the first request's host name: a page that
// redirects elsewhere is judged by its own answer, a redirect never carries the probe to
// another host, and one to anything but http and https on the same host fails the attempt.
#include <algorithm>
#include <string>
#include <utility>

#include "base/http.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "diagnose/matcher.hpp"
#include "diagnose/verify.hpp"

namespace zelmor::diagnose {

namespace {

using Clock = std::chrono::steady_clock;

// At most this many requests per attempt: the first and four redirects.
constexpr int kMaxRequestsPerAttempt = 5;

struct Target {
  std::string url;     // in full
  std::string scheme;  // lower case
  std::string host;    // without port and brackets
};

// The probe's first URL, taken as written: any scheme parses (the transfer refuses what it does
// not speak).
Result<Target> parseTarget(const std::string& ref) {
  auto parts = url::parse(ref, url::Schemes::kAny);
  if (!parts) return parts.error();
  return Target{ref, std::move(parts->scheme), std::move(parts->host)};
}

// Where a redirect's Location leads from `from`, read as the transfer reads one it follows.
Result<Target> redirectTarget(const std::string& location, const std::string& from) {
  auto to = url::resolve(from, location);
  if (!to) return to.error();
  return parseTarget(*to);
}

struct Answer {
  bool answered = false;
  std::string error;  // when not answered
  int status = 0;
  std::string body;  // at most kProbeBodyCap bytes
};

// One attempt: the request and the redirects it may follow, within `deadline`.
Answer probeOnce(const Target& first, Clock::time_point deadline) {
  Target cur = first;
  for (int made = 0;;) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0)
      return Answer{false,
                    http::transportErrorPrefix("GET", cur.url) + ": timeout exceeded before the request was sent"};

    http::Request req;
    req.method = "GET";
    req.url = cur.url;
    req.headers = {{"User-Agent", kProbeUserAgent}};
    req.timeout = remaining;
    req.followRedirects = false;
    // A password in the URL or in a Location would otherwise go out as a header of its own.
    req.urlCredentials = false;

    Answer a;
    http::Headers headers;
    const http::HeadHandler onHead = [&](const http::Response& head) -> Result<http::BodySink> {
      a.answered = true;
      a.status = head.status;
      headers = head.headers;
      return http::BodySink([&a](std::string_view chunk) -> Error {
        a.body.append(chunk.substr(0, kProbeBodyCap - a.body.size()));
        return a.body.size() >= kProbeBodyCap ? http::errStopBody() : Error();
      });
    };
    auto r = http::send(req, onHead);
    ++made;
    // A failure after the answer began (a body cut short or too slow) keeps what was read.
    if (!r && !a.answered) return Answer{false, r.error().message()};

    std::string location;
    for (const auto& [k, v] : headers)
      if (text::equalFold(k, "Location")) {
        location = v;
        break;
      }
    if (!url::isRedirectStatus(a.status) || location.empty() || made >= kMaxRequestsPerAttempt) return a;

    auto next = redirectTarget(location, cur.url);
    if (!next)
      return Answer{false, http::transportErrorPrefix("GET", cur.url) + ": failed to parse Location header " +
                               text::quote(location) + ": " + next.error().message()};
    // A redirect away from the first host is not followed: its own answer counts. One that
    // stays on the host but leaves http(s) cannot be followed either, and an app that sends
    // its visitors there is not serving the page: the attempt fails.
    if (!text::equalFold(next->host, first.host)) return a;
    if (next->scheme != "http" && next->scheme != "https")
      return Answer{false, http::transportErrorPrefix("GET", next->url) + ": unsupported protocol scheme " +
                               text::quote(next->scheme)};
    cur = std::move(next.value());
  }
}

std::string collapseSpace(std::string_view s) { return text::join(text::fields(s), " "); }

}  // namespace

Verification VerifyURL(std::string_view rawURL, int attempts, const ProbeOptions& opts) {
  Verification v;
  std::string probed = text::trimSpace(rawURL);
  if (probed.empty()) {
    v.Reason = kNoPublicURL;
    return v;
  }
  if (probed.find("://") == std::string::npos) probed = "https://" + probed;
  v.URL = probed;
  v.Checked = true;
  if (attempts <= 0) return v;

  auto first = parseTarget(probed);
  if (!first) {
    v.Error = "parse " + text::quote(probed) + ": " + first.error().message();
    return v;
  }

  // The attempts are a wait: at once, then one pause after each answer of 500 or more (or none)
  // until an answer below 500 or the last attempt. A caller's time ends it before a pause that
  // would run past that time; without one it never ends early.
  const Deadline lastPause = opts.until ? opts.until->earlier(kProbeRetryWait)
                                        : Deadline::after(opts.waiter, std::chrono::milliseconds::max());
  int made = 0;
  (void)waitUntil(
      lastPause, {.interval = kProbeRetryWait, .test = DeadlineTest::kAfterAttempt},
      [&]() -> std::optional<Error> {
        ++made;
        const std::chrono::milliseconds limit =
            opts.until ? opts.until->readLimit(opts.attemptTimeout) : opts.attemptTimeout;
        const auto start = Clock::now();
        Answer a = probeOnce(*first, start + limit);
        if (!a.answered) {
          // An earlier answer's status, latency and page stay beside this error.
          v.Error = a.error;
        } else {
          v.LatencyMS = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
          v.StatusCode = a.status;
          v.Error.clear();
          std::tie(v.Title, v.Snippet) = PageSummary(a.body);
          v.OK = a.status < 500;
        }
        if (v.OK || made >= attempts) return Error();
        return std::nullopt;
      },
      Error());
  return v;
}

std::pair<std::string, std::string> PageSummary(std::string_view body) {
  static const auto titleRe = detail::compile(R"re((?is)<title[^>]*>(.*?)</title>)re");
  static const auto markupRe =
      detail::compile(R"re((?s)<(script|style|title)[^>]*>.*?</(script|style|title)>|<[^>]+>)re");
  constexpr size_t kSnippetBytes = 240;

  std::string title;
  {
    const detail::Subject subject(body);
    detail::Match m;
    if (detail::find(*titleRe, subject, 0, m)) title = collapseSpace(m.groups[1]);
  }
  std::string snippet = collapseSpace(detail::replaceAll(*markupRe, body, " "));
  if (snippet.size() > kSnippetBytes) {
    snippet.resize(kSnippetBytes);  // may split a character; the JSON writer shows U+FFFD
    snippet += "…";
  }
  return {std::move(title), std::move(snippet)};
}

std::string JoinHealthPath(std::string_view base, std::string_view path) {
  if (base.empty() || path.empty() || path.front() != '/') return std::string(base);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

}  // namespace zelmor::diagnose
