#include "base/http.hpp"
#include "base/http_multipart.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/raw_servers.hpp"
#include "support/test_helpers.hpp"
#include "support/wait.hpp"

namespace zelmor {
namespace {

using testsupport::ScopedEnv;

using testsupport::FakePlatform;
using testsupport::Reply;
using namespace std::chrono_literals;

// Deterministic bytes with every byte value, CR/LF runs and boundary-like dashes in them.
std::string payload(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xff);
    if (i % 997 == 0) s.replace(i, std::min<size_t>(6, n - i), "\r\n--\r\n");
  }
  return s;
}

// A reader that hands out `data` in uneven pieces.
http::BodyReader unevenReader(std::string data) {
  auto st = std::make_shared<std::pair<std::string, size_t>>(std::move(data), 0);
  return [st](char* buf, size_t cap) -> Result<size_t> {
    auto& [d, off] = *st;
    size_t n = std::min({cap, d.size() - off, static_cast<size_t>(1 + (off * 7919) % 40000)});
    std::memcpy(buf, d.data() + off, n);
    off += n;
    return n;
  };
}

// Answers every connection with a fixed byte string once the request's head has arrived,
// closes it, and keeps each request line.
class CannedServer {
 public:
  explicit CannedServer(std::string reply) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, reply = std::move(reply)] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
        {
          std::lock_guard lk(mu_);
          lines_.push_back(got.substr(0, got.find("\r\n")));
        }
        (void)!::write(c, reply.data(), reply.size());
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
      }
    });
  }
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

http::Request req(std::string method, std::string url, http::Body body = http::NoBody{}, http::Headers headers = {}) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST(Http, SendsOnlyTheHeadersItIsGiven) {
  struct Case {
    const char* name;
    std::string method;
    http::Body body;
    http::Headers headers;
    std::set<std::string> want;
  };
  std::vector<Case> cases = {
      {"get", "GET", http::NoBody{}, {}, {"host", "user-agent"}},
      {"get with auth",
       "GET",
       http::NoBody{},
       {{"Authorization", "Bearer t"}},
       {"authorization", "host", "user-agent"}},
      {"empty post", "POST", http::NoBody{}, {}, {"content-length", "host", "user-agent"}},
      {"delete", "DELETE", http::NoBody{}, {}, {"host", "user-agent"}},
      {"json post",
       "POST",
       std::string(R"({"a":1})"),
       {{"Content-Type", "application/json"}},
       {"content-length", "content-type", "host", "user-agent"}},
      {"put without type", "PUT", std::string("x"), {}, {"content-length", "host", "user-agent"}},
      {"streamed post",
       "POST",
       testsupport::bytesReader("abc"),
       {{"Content-Type", "text/plain"}},
       {"content-type", "host", "transfer-encoding", "user-agent"}},
  };
  FakePlatform fp;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp.clearRequests();
    auto r = http::send(req(c.method, fp.url() + "/h", c.body, c.headers));
    ASSERT_TRUE(r) << r.error().message();
    auto got = fp.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.method);
    auto names = got[0].headerNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.want);
    if (c.want.count("content-length") && std::holds_alternative<http::NoBody>(c.body)) {
      EXPECT_EQ(got[0].header("Content-Length"), "0");
    }
  }
}

TEST(Http, PathGoesOutExactlyAsGiven) {
  FakePlatform fp;
  for (std::string target : {"/api/cli-tokens/../projects/p1", "/a/./b", "/a%2Fb%2E%2E?q=a+b&r=%20", "/x//y"}) {
    fp.clearRequests();
    auto r = http::send(req("GET", fp.url() + target));
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(fp.requests().size(), 1u);
    EXPECT_EQ(fp.requests()[0].target, target);
  }
}

TEST(Http, StreamedBodyArrivesWholeAndChunked) {
  FakePlatform fp;
  const std::string data = payload(3 * 1024 * 1024 + 17);
  auto r = http::send(req("PUT", fp.url() + "/up", unevenReader(data), {{"Content-Type", "application/x-bytes"}}));
  ASSERT_TRUE(r) << r.error().message();
  auto got = fp.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "PUT");
  EXPECT_TRUE(got[0].chunked);
  EXPECT_TRUE(got[0].body == data) << "body differs: " << got[0].body.size() << " bytes";
}

// A streamed upload's whole reply is awaited until its deadline, or the floor after the body's
// end when that is later; the reply that does come in time is read as usual. A reply whose
// head comes at once and whose body then drips is held to the same time as one that never
// begins.
TEST(Http, AStreamedBodysReplyIsAwaitedUntilItsDeadline) {
  using std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::chrono::milliseconds byFromNow;  // Request::replyBy, from the request's start
    std::chrono::milliseconds floor;
    bool answered;  // the test lets the reply go once the request arrived; else it never comes
    bool drips;     // the reply's body comes a byte a second
    bool wantOK;
    const char* wantWhy = "";
  } cases[] = {
      {"the deadline has passed and the floor runs out", -1h, 200ms, false, false, false, "no reply within"},
      {"the deadline is far off", 1h, 0ms, true, false, true},
      {"the deadline has passed but the floor is long", -1h, 1h, true, false, true},
      // The floor leaves the test room to see the request and let the head go, and the
      // body's four bytes a second apart still end well after it.
      {"the head comes, the body drips past the floor", -1h, 2s, true, true, false, "reply not complete within"},
      {"a dripping body that ends in time", 1h, 0ms, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    const auto gate = fp.newGate();
    fp.on("POST", "/up", Reply{.status = 201, .body = "made", .gate = gate, .bytePause = c.drips ? 1s : 0s});
    std::thread opener;
    if (c.answered)
      opener = std::thread([&fp, gate] {
        testsupport::waitFor([&fp] { return fp.count("POST", "/up") != 0; }, std::chrono::seconds(20));
        fp.openGate(gate);
      });
    http::Request r = req("POST", fp.url() + "/up", unevenReader(payload(100000)));
    r.replyBy = steady_clock::now() + c.byFromNow;
    r.replyFloor = c.floor;
    auto got = http::send(r);
    if (opener.joinable()) opener.join();
    // The client may give up while the fake is still reading the body it sent: the fake
    // records the request only once the body is read.
    testsupport::waitFor([&fp] { return fp.count("POST", "/up") != 0; });
    EXPECT_EQ(fp.count("POST", "/up"), 1u);
    ASSERT_EQ(got.has_value(), c.wantOK) << (got ? got->body : got.error().message());
    if (got) {
      EXPECT_EQ(got->status, 201);
      EXPECT_EQ(got->body, "made");
    } else {
      EXPECT_NE(got.error().message().find(c.wantWhy), std::string::npos) << got.error().message();
      EXPECT_EQ(got.error().message().rfind("Post \"" + fp.url() + "/up\": ", 0), 0u) << got.error().message();
      EXPECT_NE(got.error().find<http::TransportFailure>(), nullptr);
    }
  }
}

TEST(Http, ReaderFailureAbortsTheRequestWithItsError) {
  FakePlatform fp;
  const Error broken("read /src/app.tgz: input/output error");
  auto calls = std::make_shared<int>(0);
  http::BodyReader reader = [calls, broken](char* buf, size_t cap) -> Result<size_t> {
    if (++*calls > 3) return broken;
    std::memset(buf, 'x', std::min<size_t>(cap, 1000));
    return std::min<size_t>(cap, 1000);
  };
  auto r = http::send(req("POST", fp.url() + "/up", reader));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Post \"" + fp.url() + "/up\": read /src/app.tgz: input/output error");
  EXPECT_TRUE(r.error().is(broken));
}

TEST(Http, ReplyCutShortIsAnErrorNeverAShortSuccess) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: text/plain\r\n\r\nonly this";
  {
    CannedServer srv(reply);
    auto r = http::send(req("GET", srv.url() + "/f"));
    ASSERT_FALSE(r) << "got a short body: " << r->body;
    EXPECT_EQ(r.error().message().rfind("Get \"" + srv.url() + "/f\": ", 0), 0u) << r.error().message();
  }
  {
    CannedServer srv(reply);
    std::string got;
    auto r = http::send(req("GET", srv.url() + "/f"), [&](const http::Response&) -> Result<http::BodySink> {
      return http::BodySink([&](std::string_view c) {
        got.append(c);
        return Error();
      });
    });
    EXPECT_FALSE(r) << "streamed a short body as success";
    EXPECT_EQ(got, "only this");
  }
  {
    // Chunked reply that ends without its last chunk.
    CannedServer srv("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
    auto r = http::send(req("GET", srv.url() + "/c"));
    EXPECT_FALSE(r);
  }
}

TEST(Http, StreamedReplyHeadComesFirstThenEveryByte) {
  FakePlatform fp;
  const std::string data = payload(700 * 1024);
  fp.on("GET", "/file", Reply{200, data, {{"X-Size", std::to_string(data.size())}}, {}, "application/octet-stream"});
  std::string got;
  int heads = 0;
  auto r = http::send(req("GET", fp.url() + "/file"), [&](const http::Response& head) -> Result<http::BodySink> {
    ++heads;
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("x-size"), std::to_string(data.size()));
    EXPECT_TRUE(got.empty());
    return http::BodySink([&](std::string_view c) {
      got.append(c);
      return Error();
    });
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(heads, 1);
  EXPECT_TRUE(r->body.empty());
  EXPECT_TRUE(got == data);
}

// A reply read whole stops at 64 MiB, announced or not, and is never held past it; a body
// handed to a sink (a download) has no cap.
TEST(Http, WholeRepliesAreCappedStreamedOnesAreNot) {
  testsupport::RawServer endless(testsupport::RawServer::Kind::kEndless, 80u << 20);
  testsupport::RawServer fits(testsupport::RawServer::Kind::kEndless, 64u << 20);
  FakePlatform fp;
  Reply announced{200, "[]"};
  announced.announcedLength = size_t{1} << 30;
  fp.on("GET", "/announced", announced);

  for (const std::string& url : {endless.url() + "/x", fp.url() + "/announced"}) {
    SCOPED_TRACE(url);
    auto r = http::send(req("GET", url));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Get \"" + url + "\": reply body larger than 64 MiB");
  }
  auto whole = http::send(req("GET", fits.url() + "/x"));
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->body.size(), 64u << 20);

  size_t streamed = 0;
  auto r = http::send(req("GET", endless.url() + "/x"), [&](const http::Response&) -> Result<http::BodySink> {
    return http::BodySink([&](std::string_view c) {
      streamed += c.size();
      return Error();
    });
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(streamed, 80u << 20);
}

// libcurl takes a reply header line of up to 100 KB, and header lines of about 300 KB in all.
// More fails the request under its own name (libcurl reports a long line as running out of
// memory, a long block as a receiving error), read whole or streamed, and as a refusal of the
// reply rather than a failure on the way, which a wait would read again; headers under the
// bounds come whole.
TEST(Http, ReplyHeaderTooLargeIsNamed) {
  using testsupport::RawServer;
  RawServer longLine(RawServer::Kind::kLongHeader, 200u << 10);
  RawServer manyLines(RawServer::Kind::kManyHeaders, 310'000);
  const http::HeadHandler toSink = [](const http::Response&) -> Result<http::BodySink> {
    return http::BodySink([](std::string_view) { return Error(); });
  };
  for (const RawServer* srv : {&longLine, &manyLines}) {
    const std::string url = srv->url() + "/x";
    SCOPED_TRACE(srv == &longLine ? "one long line" : "many lines");
    struct Case {
      std::string name;
      Result<http::Response> got;
      std::string method;
    };
    Case cases[] = {
        {"read whole", http::send(req("GET", url)), "GET"},
        {"streamed to a sink", http::send(req("GET", url), toSink), "GET"},
        {"a request with a body", http::send(req("POST", url, std::string("{}"))), "POST"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_FALSE(c.got);
      EXPECT_EQ(c.got.error().message(), http::transportErrorPrefix(c.method, url) + ": reply header too large");
      EXPECT_EQ(c.got.error().find<http::TransportFailure>(), nullptr);
    }
  }

  RawServer longLineFits(RawServer::Kind::kLongHeader, 90u << 10);
  auto whole = http::send(req("GET", longLineFits.url() + "/x"));
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->header("X-Filler"), std::string(90u << 10, 'a'));
  EXPECT_EQ(whole->body, "{}");

  RawServer manyLinesFit(RawServer::Kind::kManyHeaders, 290'000);
  whole = http::send(req("GET", manyLinesFit.url() + "/x"));
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->header("X-F000289"), std::string(987, 'a'));
  EXPECT_EQ(whole->body, "{}");
}

// A reply whose connection closes before its header block ended has no length to fall short
// of, and libcurl takes it as complete: it is a failure on the way, not a reply, and the
// request was still sent once. A block that did end makes a reply, body or none.
TEST(Http, ReplyCutInsideItsHeaderIsATransportFailure) {
  const std::vector<std::string> cut = {
      "HTTP/1.1 200 OK\r\n",
      "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
  };
  for (const std::string& reply : cut) {
    for (const std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method + " answered " + testing::PrintToString(reply));
      CannedServer srv(reply);
      const std::string url = srv.url() + "/x";
      const http::Body body = method == "GET" ? http::Body(http::NoBody{}) : http::Body(std::string("{}"));
      int heads = 0;
      const http::HeadHandler onHead = [&](const http::Response&) -> Result<http::BodySink> {
        ++heads;
        return http::BodySink{};
      };
      for (const auto& r : {http::send(req(method, url, body)), http::send(req(method, url, body), onHead)}) {
        ASSERT_FALSE(r) << "a reply of status " << r->status;
        EXPECT_EQ(r.error().message(),
                  http::transportErrorPrefix(method, url) + ": connection closed before the reply's header ended");
        EXPECT_NE(r.error().find<http::TransportFailure>(), nullptr);
      }
      EXPECT_EQ(heads, 0);
      EXPECT_EQ(srv.lines(), std::vector<std::string>(2, method + " /x HTTP/1.1"));
    }
  }

  CannedServer ended("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nto the close");
  auto r = http::send(req("GET", ended.url() + "/x"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "to the close");
}

// A header value holding a line break would end its line early and start a header of its
// own: the request is refused before it is sent.
TEST(Http, ControlCharacterInAHeaderIsRefusedBeforeSending) {
  FakePlatform fp;
  fp.on("GET", "/x", Reply{200, "{}"});
  for (const std::string& value :
       std::vector<std::string>{"Bearer tok\r\nX-Injected: yes", std::string("Bearer a\0b", 10), "tab\there"}) {
    auto q = req("GET", fp.url() + "/x");
    q.headers.emplace_back("Authorization", value);
    auto r = http::send(q);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Get \"" + fp.url() + "/x\": header \"Authorization\" holds a control character");
  }
  EXPECT_EQ(fp.requests().size(), 0u);
}

TEST(Http, StreamedReplyStopsAndFailsOnTheCallersTerms) {
  FakePlatform fp;
  fp.on("GET", "/big", Reply{200, payload(2 * 1024 * 1024), {}, {}, "application/octet-stream"});
  fp.on("GET", "/empty", Reply{204});

  // A deliberate stop is success with what was read.
  size_t seen = 0;
  auto stopped = http::send(req("GET", fp.url() + "/big"), [&](const http::Response&) -> Result<http::BodySink> {
    return http::BodySink([&](std::string_view c) {
      seen += c.size();
      return http::errStopBody();
    });
  });
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->status, 200);
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, 2u * 1024 * 1024);

  // The sink's own error comes back as it was.
  const Error full("write out.bin: no space left on device");
  auto failed = http::send(req("GET", fp.url() + "/big"), [&](const http::Response&) -> Result<http::BodySink> {
    return http::BodySink([&](std::string_view) { return full; });
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(full));
  EXPECT_EQ(failed.error().message(), full.message());

  // So does the head handler's, and no body reaches anyone.
  const Error refused("create out.bin: permission denied");
  auto headFail = http::send(req("GET", fp.url() + "/big"),
                             [&](const http::Response&) -> Result<http::BodySink> { return refused; });
  ASSERT_FALSE(headFail);
  EXPECT_TRUE(headFail.error().is(refused));

  // A reply without a body still shows its head.
  int heads = 0;
  auto empty = http::send(req("GET", fp.url() + "/empty"), [&](const http::Response& h) -> Result<http::BodySink> {
    ++heads;
    EXPECT_EQ(h.status, 204);
    return http::BodySink{};
  });
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(heads, 1);
}

TEST(Http, RedirectsAreFollowedAndTheBearerStaysOnItsHost) {
  FakePlatform a, b;
  const std::string otherHost = "http://localhost:" + std::to_string(b.port());
  a.on("GET", "/start", Reply{302, "", {{"Location", a.url() + "/same"}}});
  a.on("GET", "/same", Reply{307, "", {{"Location", otherHost + "/other"}}});
  b.on("GET", "/other", Reply{200, R"({"ok":true})"});
  auto r = http::send(req("GET", a.url() + "/start", http::NoBody{}, {{"Authorization", "Bearer secret"}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(r->url, otherHost + "/other");
  ASSERT_EQ(a.requestsTo("GET", "/same").size(), 1u);
  EXPECT_EQ(a.requestsTo("GET", "/same")[0].header("Authorization"), "Bearer secret");
  ASSERT_EQ(b.requests().size(), 1u);
  EXPECT_FALSE(b.requests()[0].hasHeader("Authorization"));
}

// libcurl makes a Basic Authorization header of the user information in a URL, also in a
// Location it follows; a request that turns that off sends only the headers it was given,
// whoever follows the redirect.
TEST(Http, UserInformationInAURLBecomesAHeaderOnlyWhenAllowed) {
  struct Case {
    std::string name;
    std::string method;
    http::Body body;
    int status;
  };
  const std::vector<Case> cases = {
      {"a plain read, followed by libcurl", "GET", http::NoBody{}, 302},
      {"a write, followed by hand", "POST", std::string("{}"), 307},
  };
  for (const Case& c : cases) {
    for (bool allowed : {true, false}) {
      SCOPED_TRACE(c.name + (allowed ? ", allowed" : ", not allowed"));
      FakePlatform fp;
      const std::string withUser = "http://ana:s3cret@127.0.0.1:" + std::to_string(fp.port());
      fp.on(c.method, "/start", Reply{c.status, "", {{"Location", withUser + "/next"}}});
      fp.on(c.method, "/next", Reply{200, "{}"});
      for (const std::string& first : {fp.url() + "/start", withUser + "/next"}) {
        auto q = req(c.method, first, c.body);
        q.urlCredentials = allowed;
        auto r = http::send(q);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, 200);
      }
      const auto reqs = fp.requestsTo(c.method, "/next");
      ASSERT_EQ(reqs.size(), 2u);
      for (const auto& got : reqs) EXPECT_EQ(got.header("Authorization"), allowed ? "Basic YW5hOnMzY3JldA==" : "");
      EXPECT_FALSE(fp.requestsTo(c.method, "/start")[0].hasHeader("Authorization"));
    }
  }
}

TEST(Http, RedirectLoopEndsAfterTenRedirects) {
  FakePlatform fp;
  fp.on("GET", "/loop", Reply{302, "", {{"Location", "/loop"}}});
  auto r = http::send(req("GET", fp.url() + "/loop"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("edirect"), std::string::npos) << r.error().message();
  EXPECT_EQ(fp.count("GET", "/loop"), 11u);
}

TEST(Http, LoopbackNeverGoesThroughAProxy) {
  FakePlatform proxy, target;
  target.on("GET", "/direct", Reply{200, "direct"});
  proxy.onCall("GET", "/direct", [](const auto&) { return Reply{200, "via proxy"}; });
  ScopedEnv p1("http_proxy", proxy.url().c_str());
  ScopedEnv p2("HTTPS_PROXY", proxy.url().c_str());
  ScopedEnv p3("ALL_PROXY", proxy.url().c_str());
  ScopedEnv n1("no_proxy", nullptr);
  ScopedEnv n2("NO_PROXY", nullptr);
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto r = http::send(req("GET", "http://" + host + ":" + std::to_string(target.port()) + "/direct"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "direct") << host;
  }
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(target.count("GET", "/direct"), 2u);
}

TEST(Http, BadURLsFailBeforeAnythingIsSent) {
  FakePlatform fp;
  const std::string port = std::to_string(fp.port());
  for (std::string url : {"http://127.0.0.1:" + port + "/a b", std::string("file:///etc/passwd"),
                          "ftp://127.0.0.1:" + port + "/", std::string("127.0.0.1:") + port + "/x"}) {
    auto r = http::send(req("GET", url));
    EXPECT_FALSE(r) << url;
  }
  auto spaced = http::send(req("GET", "http://127.0.0.1:" + port + "/a b"));
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().message().rfind("parse \"http://127.0.0.1:" + port + "/a b\": ", 0), 0u)
      << spaced.error().message();
  EXPECT_EQ(spaced.error().find<http::TransportFailure>(), nullptr);
  EXPECT_TRUE(fp.requests().empty());
}

TEST(Http, TransportErrorNamesMethodAndURLButNoPassword) {
  std::string closed;
  {
    FakePlatform gone;
    closed = "127.0.0.1:" + std::to_string(gone.port());
  }
  auto r = http::send(req("POST", "http://user:hunter2@" + closed + "/api/x", std::string("{}")));
  ASSERT_FALSE(r);
  const std::string& msg = r.error().message();
  EXPECT_EQ(msg.rfind("Post \"http://user:xxxxx@" + closed + "/api/x\": ", 0), 0u) << msg;
  EXPECT_EQ(msg.find("hunter2"), std::string::npos) << msg;
  EXPECT_NE(r.error().find<http::TransportFailure>(), nullptr) << "a refused connection is a failure on the way";
}

TEST(Http, MultipartWriterFraming) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string fileField, fileName, content;
    std::string want;
  };
  std::vector<Case> cases = {
      {"file only",
       {},
       "source",
       "source.tgz",
       "\x1f\x8b\r\n",
       "--B\r\nContent-Disposition: form-data; name=\"source\"; filename=\"source.tgz\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n\x1f\x8b\r\n\r\n--B--\r\n"},
      {"fields then file",
       {{"name", "web"}, {"port", "8080"}},
       "file",
       "a.txt",
       "",
       "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nweb"
       "\r\n--B\r\nContent-Disposition: form-data; name=\"port\"\r\n\r\n8080"
       "\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n\r\n--B--\r\n"},
      {"names cannot break their header line",
       {{"a\"b\r\nX-Evil: 1", "v"}},
       "f",
       "x\"\ny.txt",
       "z",
       "--B\r\nContent-Disposition: form-data; name=\"a%22b%0D%0AX-Evil: 1\"\r\n\r\nv"
       "\r\n--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x%22%0Ay.txt\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\nz\r\n--B--\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    http::MultipartWriter w(
        [&](std::string_view s) {
          out.append(s);
          return Error();
        },
        "B");
    for (const auto& [k, v] : c.fields) ASSERT_FALSE(w.writeField(k, v));
    ASSERT_FALSE(w.createFormFile(c.fileField, c.fileName));
    ASSERT_FALSE(w.write(c.content));
    ASSERT_FALSE(w.close());
    EXPECT_EQ(out, c.want);
  }
  EXPECT_EQ(http::MultipartWriter([](std::string_view) { return Error(); }, "ab-9").formDataContentType(),
            "multipart/form-data; boundary=ab-9");
}

TEST(Http, FormStreamSendsFieldsThenTheFile) {
  FakePlatform fp;
  const std::string data = payload(1024 * 1024 + 3);
  http::FormStream form({{"name", "web"}, {"project", "p1"}}, "source", "source.tgz", unevenReader(data));
  auto r =
      http::send(req("POST", fp.url() + "/api/services/source", form.body(), {{"Content-Type", form.contentType()}}));
  ASSERT_TRUE(r) << r.error().message();
  auto got = fp.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].chunked);
  EXPECT_EQ(got[0].header("Content-Type"), form.contentType());
  ASSERT_EQ(got[0].parts.size(), 3u);
  EXPECT_EQ(got[0].parts[0].name, "name");
  EXPECT_EQ(got[0].parts[0].data, "web");
  EXPECT_EQ(got[0].parts[1].name, "project");
  EXPECT_EQ(got[0].parts[1].data, "p1");
  EXPECT_EQ(got[0].parts[2].name, "source");
  EXPECT_EQ(got[0].parts[2].filename, "source.tgz");
  EXPECT_EQ(got[0].parts[2].contentType, "application/octet-stream");
  EXPECT_TRUE(got[0].parts[2].data == data);
}

TEST(Http, FormStreamsGetFreshBoundaries) {
  http::FormStream a({}, "f", "f", testsupport::bytesReader("")), b({}, "f", "f", testsupport::bytesReader(""));
  EXPECT_NE(a.contentType(), b.contentType());
}

TEST(Http, FormStreamCarriesTheFileReadersFailure) {
  FakePlatform fp;
  const Error broken("read /src/app.tgz: input/output error");
  auto calls = std::make_shared<int>(0);
  http::FormStream form({{"name", "web"}}, "source", "source.tgz",
                        [calls, broken](char* buf, size_t cap) -> Result<size_t> {
                          if (++*calls > 2) return broken;
                          std::memset(buf, 'x', std::min<size_t>(cap, 100));
                          return std::min<size_t>(cap, 100);
                        });
  auto r = http::send(req("POST", fp.url() + "/up", form.body(), {{"Content-Type", form.contentType()}}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(broken)) << r.error().message();
}

TEST(Http, RequestsToOneHostShareOneConnection) {
  FakePlatform fp;
  fp.on("GET", "/a", Reply{200, "[]"});
  fp.on("POST", "/b", Reply{201, "{}"});
  // From one thread, then from threads one after another: the connection outlives both.
  ASSERT_TRUE(http::send(req("GET", fp.url() + "/a")));
  std::thread([&] { ASSERT_TRUE(http::send(req("GET", fp.url() + "/a"))); }).join();
  std::thread([&] { ASSERT_TRUE(http::send(req("GET", fp.url() + "/missing"))); }).join();
  auto got = fp.requests();
  ASSERT_EQ(got.size(), 3u);
  std::set<int> ports;
  for (const auto& r : got) ports.insert(r.remotePort);
  EXPECT_EQ(ports.size(), 1u) << "connections opened: " << ports.size();

  // Each write opens a connection of its own and leaves the reads theirs.
  std::set<int> writePorts;
  for (const char* method : {"POST", "DELETE"}) {
    ASSERT_TRUE(http::send(req(method, fp.url() + "/b")));
    writePorts.insert(fp.requests().back().remotePort);
    ASSERT_TRUE(http::send(req("GET", fp.url() + "/a")));
    EXPECT_EQ(fp.requests().back().remotePort, *ports.begin()) << "a read after a " << method;
  }
  EXPECT_EQ(writePorts.size(), 2u);
  EXPECT_EQ(writePorts.count(*ports.begin()), 0u) << "a write rode the kept connection";

  // Once let go of, the next request opens a new one.
  http::closeIdleConnections();
  ASSERT_TRUE(http::send(req("GET", fp.url() + "/a")));
  EXPECT_NE(fp.requests().back().remotePort, *ports.begin());
}

// The peer takes a request and closes the connection without answering. libcurl would send
// the request again on a new connection when the one it went out on had been kept from an
// earlier exchange: a read may be, anything else runs once and fails.
TEST(Http, OnlyAPlainReadIsSentAgainAfterALostAnswer) {
  struct Case {
    const char* name;
    std::string method;
    http::Body body;
    size_t wantSent;  // how many times the server received it
  };
  std::vector<Case> cases = {
      {"GET", "GET", http::NoBody{}, 2},
      {"POST with a body", "POST", std::string(R"({"command":"./migrate.sh"})"), 1},
      {"POST without a body", "POST", http::NoBody{}, 1},
      {"streamed POST", "POST", testsupport::bytesReader("abc"), 1},
      {"PUT", "PUT", std::string(R"({"KEY":"v"})"), 1},
      {"PATCH", "PATCH", std::string(R"({"name":"x"})"), 1},
      {"DELETE", "DELETE", http::NoBody{}, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    fp.on("GET", "/warm", Reply{200, "[]"});
    fp.on(c.method, "/act", Reply{200, R"({"ok":true})"});
    testsupport::AnswerDropper dropper(fp.port(), {c.method});
    // An earlier exchange leaves a connection to be kept; a GET's own is not dropped.
    if (c.method != "GET") {
      ASSERT_TRUE(http::send(req("GET", dropper.url() + "/warm")));
    } else {
      ASSERT_TRUE(http::send(req("HEAD", dropper.url() + "/warm")));
    }
    auto r = http::send(req(c.method, dropper.url() + "/act", c.body));
    EXPECT_EQ(dropper.dropped(), 1);
    EXPECT_EQ(fp.count(c.method, "/act"), c.wantSent);
    if (c.wantSent == 1) {
      ASSERT_FALSE(r) << "status " << r->status;
      EXPECT_EQ(r.error().message().rfind(http::transportErrorPrefix(c.method, dropper.url() + "/act") + ": ", 0), 0u)
          << r.error().message();
      EXPECT_NE(r.error().find<http::TransportFailure>(), nullptr);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->body, R"({"ok":true})");
    }
  }
}

// A redirect to another scheme, host or port is followed only by a GET or HEAD without a
// body; any other request fails naming the target, and nothing reaches it.
TEST(Http, RequestsOtherThanPlainReadsNeverLeaveTheOrigin) {
  FakePlatform api, other;
  other.onCall("POST", "/landed", [](const auto&) { return Reply{200, R"({"token":"zlm_other"})"}; });
  const std::string port = std::to_string(api.port());
  struct Case {
    const char* name;
    std::string method;
    http::Body body;
    int status;
    std::string location;
  };
  std::vector<Case> cases = {
      {"307 to another port", "POST", std::string(R"({"password":"s3cret"})"), 307, other.url() + "/landed"},
      {"308 to another port", "PUT", std::string(R"({"DB_PASSWORD":"s3cret"})"), 308, other.url() + "/landed"},
      {"PATCH", "PATCH", std::string("{}"), 307, other.url() + "/landed"},
      {"streamed", "POST", testsupport::bytesReader("archive"), 307, other.url() + "/landed"},
      {"DELETE", "DELETE", http::NoBody{}, 308, other.url() + "/landed"},
      {"303 of a POST", "POST", std::string("{}"), 303, other.url() + "/landed"},
      {"302 of a POST", "POST", std::string("{}"), 302, other.url() + "/landed"},
      {"another name of the same host", "POST", std::string("{}"), 307, "http://localhost:" + port + "/landed"},
      {"another scheme", "POST", std::string("{}"), 307, "https://127.0.0.1:" + port + "/landed"},
      {"a password in the target", "POST", std::string("{}"), 307,
       "http://u:hunter2@127.0.0.1:" + std::to_string(other.port()) + "/landed"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.clearRequests();
    api.on(c.method, "/act", Reply{c.status, "", {{"Location", c.location}}, {}, ""});
    auto r = http::send(req(c.method, api.url() + "/act", c.body, {{"Authorization", "Bearer t"}}));
    ASSERT_FALSE(r) << "status " << r->status;
    auto* refused = r.error().find<http::RedirectRefused>();
    ASSERT_NE(refused, nullptr) << r.error().message();
    std::string shown = c.location;
    if (auto pw = shown.find("hunter2"); pw != std::string::npos) shown.replace(pw, 7, "xxxxx");
    EXPECT_EQ(refused->target, shown);
    EXPECT_EQ(r.error().message(), http::transportErrorPrefix(c.method, api.url() + "/act") + ": redirected to \"" +
                                       shown + "\", another origin; not sent there");
    EXPECT_EQ(r.error().find<http::TransportFailure>(), nullptr);
    EXPECT_EQ(api.requests().size(), 1u);
  }
  EXPECT_TRUE(other.requests().empty());
}

// Within the origin a redirect is followed as before: 307 and 308 repeat the method and its
// body, 301 and 302 turn a POST into a GET, 303 anything but a HEAD; at most 10 of them.
TEST(Http, RedirectsWithinTheOriginAreFollowed) {
  struct Case {
    const char* name;
    std::string method;
    http::Body body;
    int status;
    std::string wantMethod, wantBody;
  };
  const std::string json = R"({"a":1})";
  std::vector<Case> cases = {
      {"307 repeats a POST", "POST", json, 307, "POST", json},
      {"308 repeats a PUT", "PUT", json, 308, "PUT", json},
      {"307 repeats a DELETE", "DELETE", http::NoBody{}, 307, "DELETE", ""},
      {"301 keeps a DELETE", "DELETE", http::NoBody{}, 301, "DELETE", ""},
      {"302 turns a POST into a GET", "POST", json, 302, "GET", ""},
      {"301 turns a POST into a GET", "POST", json, 301, "GET", ""},
      {"303 turns a PATCH into a GET", "PATCH", json, 303, "GET", ""},
  };
  FakePlatform fp;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp.clearRequests();
    fp.on(c.method, "/from", Reply{c.status, "moved", {{"Location", "/to?x=1"}}, {}, "text/plain"});
    fp.on(c.wantMethod, "/to", Reply{200, R"({"ok":true})"});
    http::Headers headers = {{"Authorization", "Bearer t"}};
    if (!std::holds_alternative<http::NoBody>(c.body)) headers.emplace_back("Content-Type", "application/json");
    auto r = http::send(req(c.method, fp.url() + "/from", c.body, headers));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"ok":true})");
    EXPECT_EQ(r->url, fp.url() + "/to?x=1");
    auto got = fp.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].method, c.wantMethod);
    EXPECT_EQ(got[1].target, "/to?x=1");
    EXPECT_EQ(got[1].body, c.wantBody);
    EXPECT_EQ(got[1].header("Authorization"), "Bearer t");
    EXPECT_EQ(got[1].hasHeader("Content-Type"), !c.wantBody.empty());
  }

  // A streamed body is gone once sent: a redirect that asks for it again fails.
  fp.clearRequests();
  fp.on("POST", "/from", Reply{307, "", {{"Location", "/to"}}, {}, ""});
  auto streamed = http::send(req("POST", fp.url() + "/from", testsupport::bytesReader("archive")));
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().message(), "Post \"" + fp.url() + "/from\": redirected to \"" + fp.url() +
                                            "/to\", where a streamed body cannot be sent again");
  EXPECT_EQ(fp.count("POST", "/to"), 0u);

  // A loop ends after the tenth redirect, as a read's does.
  fp.clearRequests();
  fp.on("POST", "/loop", Reply{307, "", {{"Location", "/loop"}}, {}, ""});
  auto loop = http::send(req("POST", fp.url() + "/loop", std::string("{}")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(), "Post \"" + fp.url() + "/loop\": Maximum (10) redirects followed");
  EXPECT_EQ(fp.count("POST", "/loop"), 11u);
}

// A stand-in forward proxy: answers every request with a fixed reply and records the
// request line it was sent.
class RecordingProxy : public CannedServer {
 public:
  RecordingProxy() : CannedServer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy") {}
};

TEST(Http, UpperCaseHTTPProxyIsHonouredOutsideCGI) {
  RecordingProxy used, other;
  const std::string target = "http://zelmor-proxy-test.invalid/api/x";
  struct Case {
    const char* name;
    std::optional<std::string> upper, lower, requestMethod, noProxy;
    RecordingProxy* want;  // nullptr: no proxy, so the made-up host cannot be reached
  };
  std::vector<Case> cases = {
      {"upper case alone", used.url(), {}, {}, {}, &used},
      {"lower case wins", other.url(), used.url(), {}, {}, &used},
      {"empty lower case does not count", used.url(), std::string(), {}, {}, &used},
      {"under CGI the upper case is ignored", used.url(), {}, std::string("GET"), {}, nullptr},
      {"no_proxy still applies", used.url(), {}, {}, std::string(".invalid"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv e1("HTTP_PROXY", c.upper ? c.upper->c_str() : nullptr);
    ScopedEnv e2("http_proxy", c.lower ? c.lower->c_str() : nullptr);
    ScopedEnv e3("REQUEST_METHOD", c.requestMethod ? c.requestMethod->c_str() : nullptr);
    ScopedEnv e4("no_proxy", c.noProxy ? c.noProxy->c_str() : nullptr);
    ScopedEnv e5("NO_PROXY", nullptr);
    ScopedEnv e6("ALL_PROXY", nullptr);
    ScopedEnv e7("all_proxy", nullptr);
    size_t usedBefore = used.lines().size(), otherBefore = other.lines().size();
    http::Request r = req("GET", target);
    r.timeout = std::chrono::seconds(5);
    auto got = http::send(r);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->body, "via proxy");
      ASSERT_EQ(used.lines().size(), usedBefore + 1);
      EXPECT_EQ(used.lines().back(), "GET " + target + " HTTP/1.1");
    } else {
      EXPECT_FALSE(got);
      EXPECT_EQ(used.lines().size(), usedBefore);
    }
    EXPECT_EQ(other.lines().size(), otherBefore);
  }
}

TEST(Http, FileReaderReportsAMissingFile) {
  auto r = http::fileReader("/nonexistent-dir/zelmor-test.bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open /nonexistent-dir/zelmor-test.bin: no such file or directory");
}

}  // namespace
}  // namespace zelmor
