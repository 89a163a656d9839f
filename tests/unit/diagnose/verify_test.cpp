// The URL probe against local app servers: statuses and retries on an injected clock, the
// redirect rule, the body cap, slow and cut-off bodies, refused connections; then the page
// summary and the health-path join.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http.hpp"
#include "base/json.hpp"
#include "diagnose/verify.hpp"
#include "support/fake_platform.hpp"
#include "support/manual_clock.hpp"

namespace zelmor::diagnose {
namespace {

using testsupport::ManualClock;

using namespace std::chrono_literals;
using testsupport::FakePlatform;
using testsupport::Reply;
using Sleeps = std::vector<std::chrono::milliseconds>;

// A text/html reply, with an optional delay before it is sent; the delay is used to test latency
// and timeouts.
Reply html(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
  Reply r{status, std::move(body)};
  r.contentType = "text/html";
  r.delay = delay;
  return r;
}

// The Location header is added only when it is non-empty, so redirect(302, "") is a redirect
// status with no target.
Reply redirect(int status, std::string location) {
  Reply r{status, ""};
  r.contentType = "";
  if (!location.empty()) r.headers.emplace_back("Location", std::move(location));
  return r;
}

// The ManualClock's waiter stands in for real pauses. Retries therefore do not wait, and each
// pause asked for is recorded in clock.sleeps.
struct Probe {
  ManualClock clock;
  ProbeOptions opts;
  Probe() {
    opts.waiter = clock.waiter();
    opts.attemptTimeout = 2s;
  }
  // attempts is the largest number of requests the probe may make.
  Verification run(std::string_view url, int attempts) { return VerifyURL(url, attempts, opts); }
};

// A port on which nothing listens (bound, then closed again).
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // getsockname returns the port in network byte order.
  return ntohs(addr.sin_port);
}

TEST(VerifyURL, AnAnsweringPageGivesStatusTitleSnippetAndLatency) {
  FakePlatform app;
  app.on("GET", "/",
         html(200, "<html><head><title>Acme\n   Shop</title><style>p{}</style></head><body><h1>Welcome</h1></body>",
              30ms));
  Probe p;
  // Blanks around the url are trimmed, and the trimmed form is the URL that is reported.
  const auto v = p.run("  " + app.url() + "/  ", 4);
  EXPECT_EQ(v.URL, app.url() + "/");
  EXPECT_TRUE(v.Checked);
  EXPECT_TRUE(v.OK);
  EXPECT_EQ(v.StatusCode, 200);
  // The latency includes the 30ms the reply was held back.
  EXPECT_GE(v.LatencyMS, 30);
  // The newline and run of spaces inside the title collapse to one space.
  EXPECT_EQ(v.Title, "Acme Shop");
  // The title and style contents are left out of the snippet, and tags are stripped.
  EXPECT_EQ(v.Snippet, "Welcome");
  EXPECT_EQ(v.Error, "");
  // The first attempt succeeded, so no pause was taken.
  EXPECT_TRUE(p.clock.sleeps.empty());

  // One GET with no body and no header but the probe's own User-Agent.
  const auto reqs = app.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].headerNames(), (std::vector<std::string>{"host", "user-agent"}));
  EXPECT_EQ(reqs[0].header("User-Agent"), "zelmor-deploy-check/1");
}

// Each status below 500, 4xx included, is an answer: OK is true and no retry is made.
TEST(VerifyURL, StatusesBelow500AreAnswers) {
  for (int status : {201, 204, 302, 401, 403, 404, 499}) {
    FakePlatform app;
    // A 302 without a Location cannot be followed, so it is the answer itself.
    app.on("GET", "/x", status == 302 ? redirect(302, "") : html(status, "<title>T</title>"));
    Probe p;
    const auto v = p.run(app.url() + "/x", 4);
    EXPECT_TRUE(v.OK) << status;
    EXPECT_EQ(v.StatusCode, status);
    EXPECT_EQ(app.count("GET", "/x"), 1u) << status;
    EXPECT_TRUE(p.clock.sleeps.empty()) << status;
  }
}

TEST(VerifyURL, ServerErrorsAreRetriedFourSecondsApart) {
  FakePlatform app;
  app.on("GET", "/", html(502, "<title>Bad gateway</title>upstream down"));
  Probe p;
  // Four attempts all get 502: four requests with three 4000ms pauses between them, and the last
  // page is kept.
  const auto v = p.run(app.url(), 4);
  EXPECT_EQ(app.count("GET", "/"), 4u);
  EXPECT_EQ(p.clock.sleeps, Sleeps(3, 4000ms));
  EXPECT_FALSE(v.OK);
  EXPECT_TRUE(v.Checked);
  EXPECT_EQ(v.StatusCode, 502);
  // A server error is reported through StatusCode, not through Error.
  EXPECT_EQ(v.Error, "");
  EXPECT_EQ(v.Title, "Bad gateway");
  EXPECT_EQ(v.Snippet, "upstream down");
}

// A caller that must answer by a time: no attempt starts once the pause before it would run past
// that time, whatever attempts were asked for; one whose pause ends at that time is made.
TEST(VerifyURL, NoAttemptStartsPastTheCallersTime) {
  const struct {
    std::chrono::milliseconds within;
    size_t requests;
  } cases[] = {{0ms, 1}, {3999ms, 1}, {4s, 2}, {5s, 2}, {9s, 3}, {60s, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.within.count());
    FakePlatform app;
    app.on("GET", "/", html(502, "<title>Bad gateway</title>upstream down"));
    Probe p;
    // The deadline runs on the same manual clock, so each recorded pause moves it closer.
    p.opts.until = Deadline::after(p.clock.waiter(), c.within);
    const auto v = p.run(app.url(), 4);
    EXPECT_EQ(app.count("GET", "/"), c.requests);
    // There is always one pause fewer than requests: no pause is taken unless an attempt follows
    // it.
    EXPECT_EQ(p.clock.sleeps, Sleeps(c.requests - 1, 4000ms));
    EXPECT_EQ(v.StatusCode, 502);
  }
}

TEST(VerifyURL, ARecoveryEndsTheRetriesAndReplacesThePage) {
  FakePlatform app;
  // Successive requests receive successive replies from the list.
  app.on("GET", "/", {html(503, "<title>Starting</title>wait"), html(500, "oops"), html(200, "ready")});
  Probe p;
  const auto v = p.run(app.url(), 4);
  EXPECT_EQ(app.count("GET", "/"), 3u);
  EXPECT_EQ(p.clock.sleeps, Sleeps(2, 4000ms));
  EXPECT_TRUE(v.OK);
  EXPECT_EQ(v.StatusCode, 200);
  // The 503's title is not kept, because the final answer replaces the whole page summary.
  EXPECT_EQ(v.Title, "");
  EXPECT_EQ(v.Snippet, "ready");
}

TEST(VerifyURL, ARefusedConnectionOnEveryAttempt) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  Probe p;
  // Three refused attempts: two pauses, status 0 and an error that names the URL.
  const auto v = p.run(url, 3);
  EXPECT_TRUE(v.Checked);
  EXPECT_FALSE(v.OK);
  EXPECT_EQ(v.StatusCode, 0);
  // With no answer, LatencyMS stays 0.
  EXPECT_EQ(v.LatencyMS, 0);
  EXPECT_EQ(v.Error.rfind("Get \"" + url + "\": ", 0), 0u) << v.Error;
  EXPECT_EQ(p.clock.sleeps, Sleeps(2, 4000ms));
  // Nothing but the failure is written.
  EXPECT_EQ(json::marshal(v),
            R"({"url":")" + url + R"(","checked":true,"ok":false,"error":)" + json::dump(json::Value(v.Error)) + "}");
}

TEST(VerifyURL, AnEarlierAnswerStaysBesideTheLastError) {
  // The app is held by pointer so the test can destroy it in the middle of the probe.
  auto app = std::make_unique<FakePlatform>();
  const std::string url = app->url() + "/";
  app->on("GET", "/", html(503, "<title>Down</title>maintenance", 20ms));
  Probe p;
  // The app goes away during the pause: the second attempt is refused.
  p.opts.waiter.sleep = [&](std::chrono::milliseconds d) {
    p.clock.sleeps.push_back(d);
    app.reset();
  };
  const auto v = p.run(url, 2);
  EXPECT_FALSE(v.OK);
  // Status, latency, title and snippet from the 503 answer stay in place, and the error of the
  // refused second attempt is added beside them.
  EXPECT_EQ(v.StatusCode, 503);
  EXPECT_GE(v.LatencyMS, 20);
  EXPECT_EQ(v.Title, "Down");
  EXPECT_EQ(v.Snippet, "maintenance");
  EXPECT_EQ(v.Error.rfind("Get \"" + url + "\": ", 0), 0u) << v.Error;
  EXPECT_EQ(p.clock.sleeps, Sleeps{4000ms});
}

TEST(VerifyURL, BlankURLsAreNotProbed) {
  // An empty string, spaces, or a mix of tabs and newlines all count as blank. A blank url is not
  // checked, gets a reason, has no URL in the JSON, and takes no pause.
  for (const char* url : {"", "   ", " \t\n "}) {
    Probe p;
    const auto v = p.run(url, 4);
    EXPECT_FALSE(v.Checked);
    EXPECT_FALSE(v.OK);
    EXPECT_EQ(v.Reason, "no public URL (private or TCP service)");
    EXPECT_EQ(json::marshal(v), R"j({"checked":false,"ok":false,"reason":"no public URL (private or TCP service)"})j");
    EXPECT_TRUE(p.clock.sleeps.empty());
  }
}

TEST(VerifyURL, NoAttemptsMakesNoRequest) {
  FakePlatform app;
  Probe p;
  const auto v = p.run(app.url(), 0);
  // Zero attempts: checked is true, but no request and no error.
  EXPECT_EQ(json::marshal(v), R"({"url":")" + app.url() + R"(","checked":true,"ok":false})");
  EXPECT_EQ(app.requests().size(), 0u);
}

TEST(VerifyURL, AURLWithoutSchemeIsProbedOverHTTPS) {
  FakePlatform app;  // speaks plain HTTP, so the TLS handshake fails
  app.on("GET", "/x", html(200, "plain"));
  const std::string bare = "127.0.0.1:" + std::to_string(app.port()) + "/x";
  Probe p;
  const auto v = p.run(bare, 1);
  EXPECT_EQ(v.URL, "https://" + bare);
  EXPECT_TRUE(v.Checked);
  EXPECT_FALSE(v.OK);
  EXPECT_EQ(v.StatusCode, 0);
  EXPECT_EQ(v.Error.rfind("Get \"https://" + bare + "\": ", 0), 0u) << v.Error;
  EXPECT_EQ(app.count("GET", "/x"), 0u);
}

TEST(VerifyURL, AURLThatCannotBeARequestEndsTheProbeAtOnce) {
  Probe p;
  // The url cannot be parsed, so the probe fails with a "parse" error and never retries, even with
  // 4 attempts allowed.
  const auto v = p.run("http://[::1", 4);
  EXPECT_TRUE(v.Checked);
  EXPECT_FALSE(v.OK);
  EXPECT_EQ(v.Error.rfind("parse \"http://[::1\": ", 0), 0u) << v.Error;
  EXPECT_TRUE(p.clock.sleeps.empty());
}

TEST(VerifyURL, RedirectsOnTheSameHostAreFollowedWithoutCookies) {
  FakePlatform app;
  Reply first = redirect(301, "/login");
  // The cookie set by the first reply must not be sent back on the redirected request.
  first.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
  app.on("GET", "/", first);
  // An absolute Location to the same host and port as the first request.
  app.on("GET", "/login", redirect(302, "http://127.0.0.1:" + std::to_string(app.port()) + "/login/form"));
  app.on("GET", "/login/form", html(200, "<title>Sign in</title>"));
  Probe p;
  const auto v = p.run(app.url() + "/", 1);
  EXPECT_TRUE(v.OK);
  EXPECT_EQ(v.StatusCode, 200);
  EXPECT_EQ(v.Title, "Sign in");
  const auto reqs = app.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].path, "/login/form");
  for (const auto& r : reqs) {
    // All three requests carry only Host and User-Agent, so the cookie is not replayed.
    EXPECT_EQ(r.headerNames(), (std::vector<std::string>{"host", "user-agent"})) << r.path;
    EXPECT_EQ(r.header("User-Agent"), "zelmor-deploy-check/1");
  }
}

// A user and password in the probed URL or in a Location it follows never go out: every
// request carries the probe's User-Agent and nothing else.
TEST(VerifyURL, UserInformationNeverBecomesAHeader) {
  struct Case {
    std::string name;
    std::string first;     // after "http://"
    std::string location;  // of the reply to "/", after "http://"; "" for a page
  };
  const std::vector<Case> cases = {
      {"in the probed URL", "ana:s3cret@127.0.0.1:%d/", ""},
      {"in a Location", "127.0.0.1:%d/", "ana:s3cret@127.0.0.1:%d/next"},
      {"a user alone in a Location", "127.0.0.1:%d/", "ana@127.0.0.1:%d/next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform app;
    auto withPort = [&](std::string s) {
      const auto at = s.find("%d");
      return "http://" + s.replace(at, 2, std::to_string(app.port()));
    };
    app.on("GET", "/", c.location.empty() ? html(200, "<title>Home</title>") : redirect(302, withPort(c.location)));
    app.on("GET", "/next", html(200, "<title>Home</title>"));
    Probe p;
    const auto v = p.run(withPort(c.first), 1);
    EXPECT_EQ(v.StatusCode, 200);
    EXPECT_EQ(v.Title, "Home");
    const auto reqs = app.requests();
    // One request when the page is served at once; two when it redirects to /next.
    ASSERT_EQ(reqs.size(), c.location.empty() ? 1u : 2u);
    for (const auto& r : reqs) EXPECT_EQ(r.headerNames(), (std::vector<std::string>{"host", "user-agent"})) << r.path;
  }
}

TEST(VerifyURL, AnotherPortOnTheSameHostIsFollowed) {
  FakePlatform app, other;
  // Only the port differs from the first request, which still counts as the same host.
  app.on("GET", "/", redirect(307, other.url() + "/landing"));
  other.on("GET", "/landing", html(200, "<title>Landing</title>"));
  Probe p;
  const auto v = p.run(app.url() + "/", 1);
  EXPECT_EQ(v.StatusCode, 200);
  EXPECT_EQ(v.Title, "Landing");
  EXPECT_EQ(other.count("GET", "/landing"), 1u);
}

TEST(VerifyURL, HostNamesAreComparedWithoutRegardToCase) {
  FakePlatform app;
  const std::string port = std::to_string(app.port());
  // LocalHost and localhost are treated as the same host.
  app.on("GET", "/", redirect(302, "http://LocalHost:" + port + "/next"));
  app.on("GET", "/next", html(200, "<title>Next</title>"));
  Probe p;
  const auto v = p.run("http://localhost:" + port + "/", 1);
  EXPECT_EQ(v.StatusCode, 200);
  EXPECT_EQ(v.Title, "Next");
  EXPECT_EQ(app.count("GET", "/next"), 1u);
}

TEST(VerifyURL, ASchemeChangeOnTheSameHostIsFollowed) {
  FakePlatform app;
  const std::string secure = "https://127.0.0.1:" + std::to_string(app.port()) + "/secure";
  app.on("GET", "/", redirect(308, secure));
  Probe p;
  const auto v = p.run(app.url() + "/", 1);
  // Followed: the https request to a plain server then fails.
  EXPECT_EQ(v.StatusCode, 0);
  EXPECT_EQ(v.Error.rfind("Get \"" + secure + "\": ", 0), 0u) << v.Error;
}

// The probe and the transfer of base/http follow a Location to the same request target: a
// plain read (which libcurl follows), a POST that a 302 turns into a GET (followed by hand) and
// the probe (which follows its own) all read it alike.
TEST(VerifyURL, ALocationLeadsWhereTheTransferFollowsIt) {
  struct Case {
    std::string location;
    std::string target;  // the request target the redirect leads to
  };
  FakePlatform app;
  const std::string origin = "http://127.0.0.1:" + std::to_string(app.port());
  // Relative references resolve against /dir/start: "next" gives /dir/next, "?page=2" keeps the
  // path, "../up" gives /up. An absolute path keeps its dot segments. Spaces and non-ASCII bytes
  // are percent-encoded in lower-case hex. The fragment is dropped.
  const std::vector<Case> cases = {
      {"/next", "/next"},
      {"next", "/dir/next"},
      {"?page=2", "/dir/start?page=2"},
      {"../up", "/up"},
      {"/a/./b/../c", "/a/./b/../c"},
      {"/with space", "/with%20space"},
      {"/caf\xC3\xA9", "/caf%c3%a9"},
      {"/p#section", "/p"},
      {"//127.0.0.1:" + std::to_string(app.port()) + "/scheme-relative", "/scheme-relative"},
      {origin + "/absolute?x=1", "/absolute?x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // GET and POST on the start both redirect to the same Location.
    app.on("GET", "/dir/start", redirect(302, c.location));
    app.on("POST", "/dir/start", redirect(302, c.location));
    // Where it lands answers, also when that is the start with a query.
    app.on("GET", c.target, Reply{404, R"({"error":"not found"})"});
    // Reads and clears the request log. It expects the start plus one landing, and returns the
    // landing's target or a request count.
    auto landed = [&] {
      const auto reqs = app.requests();
      app.clearRequests();
      return reqs.size() == 2 ? reqs[1].target : "(" + std::to_string(reqs.size()) + " requests)";
    };

    Probe p;
    const auto v = p.run(origin + "/dir/start", 1);
    // A 404 status shows the probe reached the landing page.
    EXPECT_EQ(v.StatusCode, 404) << v.Error;
    EXPECT_EQ(landed(), c.target) << "the probe";

    http::Request read;
    read.url = origin + "/dir/start";
    auto r = http::send(read);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(landed(), c.target) << "a plain read";

    http::Request post;
    post.method = "POST";
    post.url = origin + "/dir/start";
    post.body = std::string("{}");
    // The 302 turns the POST into a GET, which is why only the GET on the target is registered.
    r = http::send(post);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(landed(), c.target) << "a request with a body";
  }
}

// A Location that is no URL ends the exchange where it stands, in the probe and in the transfer
// (a plain read that libcurl follows, and a POST followed by hand): the target is never asked,
// and the probe and the transfer by hand name the Location as it came.
TEST(VerifyURL, ALocationThatIsNoURLIsNeverFollowed) {
  // One Location with an unclosed bracket, and one whose port is out of range (99999 > 65535).
  for (const std::string location : {"http://[::1", "http://127.0.0.1:99999/x"}) {
    SCOPED_TRACE(location);
    FakePlatform app;
    app.on("GET", "/start", redirect(302, location));
    app.on("POST", "/start", redirect(302, location));
    const std::string start = app.url() + "/start";

    Probe p;
    const auto v = p.run(start, 1);
    EXPECT_FALSE(v.OK);
    EXPECT_EQ(v.StatusCode, 0);
    // The probe's error names the start URL and the Location as sent, followed by a non-empty
    // reason.
    const std::string probeErr = "Get \"" + start + "\": failed to parse Location header \"" + location + "\": ";
    EXPECT_EQ(v.Error.rfind(probeErr, 0), 0u) << v.Error;
    EXPECT_GT(v.Error.size(), probeErr.size()) << "the reason is missing";

    http::Request post;
    post.method = "POST";
    post.url = start;
    post.body = std::string("{}");
    auto r = http::send(post);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Post \"" + start + "\": the redirect's Location \"" + location + "\" is not a URL");

    http::Request get;
    get.url = start;
    r = http::send(get);
    ASSERT_FALSE(r);
    // For the GET that libcurl follows, only the prefix of the message is fixed.
    EXPECT_EQ(r.error().message().rfind("Get \"" + start + "\": ", 0), 0u) << r.error().message();

    // Each asked for the start once, and nothing else was asked.
    EXPECT_EQ(app.requests().size(), 3u);
    EXPECT_EQ(app.count("GET", "/start"), 2u);
  }
}

TEST(VerifyURL, RedirectsThatAreNotFollowedAreTheAnswer) {
  FakePlatform other;
  // A second server that must never be reached. Since it answers 500, asking it would also show up
  // as a failure.
  other.on("GET", "/elsewhere", html(500, "must never be asked"));
  struct Case {
    const char* name;
    Reply reply;
    int status;
  };
  // Not followed: another host name even at the same address, an upper-case scheme to that host,
  // no Location, a file URL, and status 300.
  const std::vector<Case> cases = {
      {"other host name, same address",
       redirect(302, "http://localhost:" + std::to_string(other.port()) + "/elsewhere"), 302},
      {"other host, upper-case scheme",
       redirect(301, "HTTP://localhost:" + std::to_string(other.port()) + "/elsewhere"), 301},
      {"no Location", redirect(302, ""), 302},
      {"file scheme", redirect(302, "file:///etc/passwd"), 302},
      {"not a redirect status", redirect(300, "/elsewhere"), 300},
  };
  for (const auto& c : cases) {
    FakePlatform app;
    app.on("GET", "/", c.reply);
    Probe p;
    // Two attempts are allowed, but the first one is answered, so only one request goes out.
    const auto v = p.run(app.url() + "/", 2);
    EXPECT_TRUE(v.OK) << c.name;
    EXPECT_EQ(v.StatusCode, c.status) << c.name;
    EXPECT_EQ(v.Error, "") << c.name;
    EXPECT_EQ(app.requests().size(), 1u) << c.name;
  }
  EXPECT_EQ(other.requests().size(), 0u);
}

// A Location on the same host but with another scheme is taken up and then rejected. The error
// shows the scheme in lower case, and the attempt counts as failed, so it is retried.
TEST(VerifyURL, ARedirectToAnotherSchemeOnTheSameHostFailsTheAttempt) {
  struct Case {
    const char* location;
    const char* target;  // as the error names it
  };
  for (const Case& c : {Case{"ftp://127.0.0.1/pub", "ftp://127.0.0.1/pub"},
                        Case{"GOPHER://127.0.0.1:70/x", "gopher://127.0.0.1:70/x"}}) {
    FakePlatform app;
    app.on("GET", "/", redirect(302, c.location));
    Probe p;
    const auto v = p.run(app.url() + "/", 2);
    EXPECT_FALSE(v.OK) << c.location;
    EXPECT_EQ(v.StatusCode, 0) << c.location;
    // The scheme is the part of the expected target before the first ':'.
    const std::string scheme = std::string(c.target).substr(0, std::string(c.target).find(':'));
    EXPECT_EQ(v.Error, std::string("Get \"") + c.target + "\": unsupported protocol scheme \"" + scheme + "\"");
    // A failed attempt, so the probe tries again.
    EXPECT_EQ(app.requests().size(), 2u) << c.location;
  }
}

TEST(VerifyURL, AtMostFourRedirectsAreFollowed) {
  FakePlatform app;
  app.on("GET", "/r0", redirect(302, "/r1"));
  app.on("GET", "/r1", redirect(302, "/r2"));
  app.on("GET", "/r2", redirect(302, "/r3"));
  app.on("GET", "/r3", redirect(302, "/r4"));
  app.on("GET", "/r4", redirect(302, "/r5"));
  app.on("GET", "/r5", html(200, "too far"));
  Probe p;
  // Starting at /r0 there are five requests: /r0 and four redirects reaching /r4. The 302 from /r4
  // is then the answer, which is OK because it is below 500.
  auto v = p.run(app.url() + "/r0", 1);
  EXPECT_EQ(app.requests().size(), 5u);
  EXPECT_EQ(app.count("GET", "/r5"), 0u);
  EXPECT_TRUE(v.OK);
  EXPECT_EQ(v.StatusCode, 302);

  // Four redirects reach the page.
  app.clearRequests();
  // Starting one step later, the four redirects reach /r5's page.
  v = p.run(app.url() + "/r1", 1);
  EXPECT_EQ(app.requests().size(), 5u);
  EXPECT_EQ(v.StatusCode, 200);
  EXPECT_EQ(v.Snippet, "too far");
}

TEST(VerifyURL, AtMost64KiBOfAPageAreRead) {
  // A title that begins inside the cap but ends after it is never seen...
  FakePlatform app;
  // 64KiB is 65536 bytes. "<title>Late</title>" is 19 bytes and runs from 65530 to 65549, past the
  // cap. "Near" runs from 65500 and ends at 65519, inside it.
  const std::string late = std::string(65530, 'x') + "<title>Late</title>" + std::string(100000, 'y');
  app.on("GET", "/late", html(200, late));
  // ...while one that ends just inside it is.
  const std::string near = std::string(65500, 'x') + "<title>Near</title>" + std::string(100000, 'y');
  app.on("GET", "/near", html(200, near));
  Probe p;
  auto v = p.run(app.url() + "/late", 1);
  EXPECT_TRUE(v.OK);
  EXPECT_EQ(v.StatusCode, 200);
  EXPECT_EQ(v.Error, "");
  EXPECT_EQ(v.Title, "");
  // The snippet is the first 240 bytes of x, followed by an ellipsis.
  EXPECT_EQ(v.Snippet, std::string(240, 'x') + "…");
  v = p.run(app.url() + "/near", 1);
  EXPECT_EQ(v.Title, "Near");
}

TEST(VerifyURL, ABodyCutShortStillCountsAsTheAnswer) {
  FakePlatform app;
  Reply r = html(200, "<title>Partial</title>half a page");
  // The announced length is larger than the body, so the read ends early. The partial body is
  // still an answer and is not retried.
  r.announcedLength = 5000;  // the connection closes long before
  app.on("GET", "/", r);
  Probe p;
  const auto v = p.run(app.url() + "/", 3);
  EXPECT_TRUE(v.OK);
  EXPECT_EQ(v.StatusCode, 200);
  EXPECT_EQ(v.Error, "");
  EXPECT_EQ(v.Title, "Partial");
  EXPECT_EQ(v.Snippet, "half a page");
  EXPECT_EQ(app.requests().size(), 1u);
}

// An app that sends its headers and the start of its page, then stalls until released.
class StallingApp {
 public:
  StallingApp() {
    svr_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      // The first call sends the head. Later calls block until the app is released, or for 30s,
      // and then return false, which ends the body.
      res.set_content_provider(10000, "text/html", [this](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          static const std::string head = "<title>Slow</title>first words";
          sink.write(head.data(), head.size());
          return true;
        }
        // Far longer than any attempt's time-out: the attempt, not the app, ends the page.
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, 30s, [this] { return released_; });
        return false;
      });
    });
    // Binds to a free loopback port, then listens on its own thread.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  // Releasing the blocked provider before stop lets the server thread finish, so the join can
  // return.
  ~StallingApp() {
    {
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
    svr_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(VerifyURL, ASlowBodyIsCutAtTheAttemptTimeoutAndWhatCameIsUsed) {
  StallingApp app;
  Probe p;
  // Room for the head and the first words to come on a loaded machine under the sanitizers.
  p.opts.attemptTimeout = 1s;
  const auto v = p.run(app.url(), 2);
  EXPECT_TRUE(v.OK);
  EXPECT_EQ(v.StatusCode, 200);
  EXPECT_EQ(v.Error, "");
  EXPECT_EQ(v.Title, "Slow");
  EXPECT_EQ(v.Snippet, "first words");
  // The latency of at least about 1s shows the attempt waited out its whole timeout before using
  // the partial body.
  EXPECT_GE(v.LatencyMS, 990);
  EXPECT_TRUE(p.clock.sleeps.empty());
}

TEST(VerifyURL, AnAppThatNeverAnswersTimesOut) {
  FakePlatform app;
  // The reply is held for 900ms, well past the 150ms timeout, so the probe gets no status and an
  // error that says it timed out.
  app.on("GET", "/", html(200, "late", 900ms));
  Probe p;
  p.opts.attemptTimeout = 150ms;
  const auto v = p.run(app.url() + "/", 1);
  EXPECT_FALSE(v.OK);
  EXPECT_EQ(v.StatusCode, 0);
  EXPECT_EQ(v.Error.rfind("Get \"" + app.url() + "/\": ", 0), 0u) << v.Error;
  EXPECT_NE(v.Error.find("timed out"), std::string::npos) << v.Error;
}

TEST(PageSummary, TitleAndSnippet) {
  struct Case {
    const char* name;
    std::string body;
    std::string title, snippet;
  };
  // 60 copies of "word " make 300 bytes, so the cut at 240 bytes is taken.
  std::string longText;
  for (int i = 0; i < 60; ++i) longText += "word ";
  // "a" plus 130 "é" is 261 bytes. Byte 240 is the first byte of an "é", so the 240-byte cut
  // splits that character and is kept as it falls.
  std::string cutChar = "a";
  for (int i = 0; i < 130; ++i) cutChar += "é";
  // Upper-case SCRIPT and STYLE lose only their tags and keep their content, unlike lower-case
  // ones. Non-breaking and wide Unicode spaces collapse like ASCII blanks.
  const std::vector<Case> cases = {
      {"title across lines", "<html><head><TITLE lang=en>\n  My   App\n\t Home </TITLE></head></html>", "My App Home",
       "My App Home"},
      {"scripts, styles and title leave the snippet",
       "<title>T</title><script type=x>var a = 1;</script><style>p{}</style><p>Hello   <b>world</b></p>", "T",
       "Hello world"},
      {"upper-case elements lose only their tags", "<SCRIPT>var x = 1;</SCRIPT><STYLE>a{}</STYLE><p>Hi</p>", "",
       "var x = 1; a{} Hi"},
      {"elements across lines", "<script>\nalert(1)\n</script>\n<p>\nshown\n</p>", "", "shown"},
      {"plain JSON", R"({"status": "ok"})", "", R"({"status": "ok"})"},
      {"no title element", "<h1>Hello</h1>", "", "Hello"},
      {"empty", "", "", ""},
      {"cut at 240 bytes", longText, "", longText.substr(0, 240) + "…"},
      {"cut inside a character", cutChar, "", cutChar.substr(0, 240) + "…"},
      {"invalid bytes are kept", "\xff<b>x</b>\xfe", "", "\xff x \xfe"},
      {"unicode spaces collapse", "<title>\u00a0A\u2003B\u3000</title>x\u00a0\u00a0y", "A B", "x y"},
  };
  for (const auto& c : cases) {
    // PageSummary returns the title and snippet as a pair.
    const auto [title, snippet] = PageSummary(c.body);
    EXPECT_EQ(title, c.title) << c.name;
    EXPECT_EQ(snippet, c.snippet) << c.name;
  }
}

TEST(JoinHealthPath, Table) {
  struct Case {
    std::string base, path, want;
  };
  // Trailing slashes on the base are dropped before the path is added. An empty base gives an
  // empty result. An empty path, or "/", leaves a single slash.
  const std::vector<Case> cases = {
      {"https://web.example", "/healthz", "https://web.example/healthz"},
      {"https://web.example//", "/healthz", "https://web.example/healthz"},
      {"https://web.example/app/", "/up?full=1", "https://web.example/app/up?full=1"},
      {"https://web.example/", "/", "https://web.example/"},
      {"https://web.example/", "", "https://web.example/"},
      {"", "/healthz", ""},
      // A path that does not begin with "/" could name another host: refused.
      {"https://web.example", "@other.example/x", "https://web.example"},
      {"https://web.example", ".other.example", "https://web.example"},
      {"https://web.example", "healthz", "https://web.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinHealthPath(c.base, c.path), c.want) << c.base << " + " << c.path;
}

}  // namespace
}  // namespace zelmor::diagnose
