/*
 * Exercises api::client against an in-process FakePlatform. Each test scripts replies with fp.on
 * for a method and target, makes calls through the client, then checks the returned Error text,
 * any apiError reachable through its wrap chain, the decoded output, and the requests the fake
 * recorded. Errors are compared by their full message, so the "(HTTP n)" suffix and the "Post
 * \"url\": " prefix are part of what is pinned down. A script stays on a FakePlatform until a
 * later fp.on for the same method and target replaces it, and recorded requests pile up until
 * clearRequests. The last test checks the fake's own sequencing, query matching and 404 default,
 * which the other tests rely on.
 */
#include "api/client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "api/account.hpp"
#include "api/client_json.hpp"
#include "support/fake_platform.hpp"
#include "support/test_helpers.hpp"

namespace zelmor {
namespace {

using testsupport::FakePlatform;
using testsupport::Reply;

// Reply shape decoded by most tests. fields() maps each JSON key to a member. Because port is
// int64_t, a quoted number such as "8080" fails to decode (see /badtype).
struct Item {
  std::string id, name;
  int64_t port = 0;
  static constexpr auto fields() {
    return std::tuple{json::field("id", &Item::id), json::field("name", &Item::name), json::field("port", &Item::port)};
  }
};

struct CreateReq {
  std::string name;
  std::string note;
  static constexpr auto fields() {
    return std::tuple{json::field("name", &CreateReq::name), json::field("note", &CreateReq::note)};
  }
};

// newAPIError appends the status in parentheses and uses "request failed" when the message is
// empty. find walks through every wrap layer to the original apiError, so a caller can branch on
// the status however many contexts were added.
TEST(APIError, TextAndLookupThroughWrappers) {
  Error e = api::newAPIError(404, "service not found");
  EXPECT_EQ(e.message(), "service not found (HTTP 404)");
  EXPECT_EQ(api::newAPIError(502, "").message(), "request failed (HTTP 502)");
  Error wrapped = e.wrap("resolve service").wrap("deploy");
  const auto* found = wrapped.find<api::apiError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->status, 404);
  EXPECT_EQ(found->msg, "service not found");
}

// Any status outside 200–299 yields an apiError. Its msg is the string under a top-level error
// key, matched in any letter case (the 409 case). It is empty for a non-JSON body, a non-string
// error, other keys only, or a non-object body.
TEST(Client, RepliesOutsideTwoHundredsBecomeAPIErrors) {
  struct Case {
    int status;
    std::string body, contentType;
    std::string wantText, wantMsg;
  };
  const std::vector<Case> cases = {
      {404, R"({"error":"service not found"})", "application/json", "service not found (HTTP 404)",
       "service not found"},
      {502, "<html><body>Bad Gateway</body></html>", "text/html", "request failed (HTTP 502)", ""},
      {400, R"({"error":{"code":"bad"}})", "application/json", "request failed (HTTP 400)", ""},
      {400, R"({"message":"nope"})", "application/json", "request failed (HTTP 400)", ""},
      {422, R"({"error":null})", "application/json", "request failed (HTTP 422)", ""},
      {403, R"(["error"])", "application/json", "request failed (HTTP 403)", ""},
      {500, "", "", "request failed (HTTP 500)", ""},
      {409, R"({"Error":"name taken","detail":1})", "application/json", "name taken (HTTP 409)", "name taken"},
      {429, R"({"error":"slow down"})", "application/json", "slow down (HTTP 429)", "slow down"},
      {301, R"({"error":"moved"})", "application/json", "moved (HTTP 301)", "moved"},  // no Location: not followed
  };
  FakePlatform fp;
  api::client c(fp.url(), "tok");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status);
    // The same reply is scripted for DELETE so that del can be judged against the identical body
    // and status.
    fp.on("GET", "/api/thing", Reply{k.status, k.body, {}, {}, k.contentType});
    fp.on("DELETE", "/api/thing", Reply{k.status, k.body, {}, {}, k.contentType});
    // Seeded with values so the test can show that a failing reply never writes into the output.
    Item out{"keep", "me", 7};
    Error e = c.get("/api/thing", out);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), k.wantText);
    const auto* ae = e.find<api::apiError>();
    ASSERT_NE(ae, nullptr);
    EXPECT_EQ(ae->status, k.status);
    EXPECT_EQ(ae->msg, k.wantMsg);
    EXPECT_EQ(out.id, "keep");  // untouched
    EXPECT_EQ(out.port, 7);

    // getRaw and del must report the same text as get, so all three paths share one status
    // judgement.
    auto raw = c.getRaw("/api/thing");
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message(), k.wantText);
    EXPECT_EQ(c.del("/api/thing").message(), k.wantText);
  }
}

TEST(Client, SuccessfulRepliesAndTheirBodies) {
  FakePlatform fp;
  api::client c(fp.url(), "tok");
  fp.on("GET", "/empty", Reply{204, "", {}, {}, ""});
  fp.on("GET", "/html", Reply{200, "<html>hi</html>", {}, {}, "text/html"});
  fp.on("DELETE", "/html", Reply{200, "<html>hi</html>", {}, {}, "text/html"});
  fp.on("GET", "/item", Reply{200, R"({"ID":"s1","Name":"web","port":8080,"other":true})"});
  fp.on("GET", "/badtype", Reply{200, R"({"id":"s1","port":"8080"})"});

  // A 204 with an empty body succeeds and leaves out as it was.
  Item out{"keep", "me", 7};
  EXPECT_FALSE(c.get("/empty", out));
  EXPECT_EQ(out.id, "keep");

  // A 200 with a non-JSON body fails get with a plain error rather than an apiError, while del,
  // which reads no body, still succeeds.
  Error html = c.get("/html", out);
  ASSERT_TRUE(html);
  EXPECT_EQ(html.find<api::apiError>(), nullptr);
  EXPECT_FALSE(c.del("/html"));

  // Keys match in any letter case ("ID" fills id) and unknown keys such as "other" are skipped.
  ASSERT_FALSE(c.get("/item", out));
  EXPECT_EQ(out.id, "s1");
  EXPECT_EQ(out.name, "web");
  EXPECT_EQ(out.port, 8080);

  // A string where port expects an integer fails decoding, again without an apiError.
  Error typed = c.get("/badtype", out);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed.find<api::apiError>(), nullptr);

  std::vector<Item> list;
  fp.on("GET", "/list", Reply{200, R"([{"id":"a"},{"id":"b"}])"});
  ASSERT_FALSE(c.get("/list", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, "b");

  // The explicit length of 11 keeps the leading NUL byte. getRaw must return the bytes unchanged
  // whatever the content type.
  fp.on("GET", "/raw", Reply{200, std::string("\x00\xff{not json", 11), {}, {}, "application/octet-stream"});
  auto raw = c.getRaw("/raw");
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(*raw, std::string("\x00\xff{not json", 11));
}

// A reply that breaks off mid-body is judged by the status that did arrive: a refusal stays
// the platform's apiError (so a login poll refused with 403 ends instead of polling on), an
// accepted request whose body nobody reads succeeds, and a cut-off body is never decoded or
// handed on as if it were whole.
TEST(Client, RepliesCutOffMidBody) {
  FakePlatform fp;
  api::client c(fp.url(), "tok");
  auto cut = [](int status, std::string body) {
    Reply r{status, std::move(body)};
    // The fake announces 50 more bytes than it sends; the 25-byte access_denied body, for example,
    // is announced as 75, so the client sees the stream end short.
    r.announcedLength = r.body.size() + 50;
    return r;
  };
  fp.on("POST", "/api/auth/cli/device/token", cut(403, R"({"error":"access_denied"})"));
  fp.on("DELETE", "/api/services/s1", cut(200, R"({"operation_id":"op1"})"));
  fp.on("GET", "/api/services", cut(200, R"([{"id":"s1"},{"id":"s2"}])"));
  fp.on("GET", "/api/empty", cut(200, ""));

  Error refused = c.post("/api/auth/cli/device/token", api::kNoBody);
  ASSERT_TRUE(refused);
  const auto* ae = refused.find<api::apiError>();
  ASSERT_NE(ae, nullptr) << refused.message();
  EXPECT_EQ(ae->status, 403);
  // The whole error body arrived before the connection broke, so its message is used.
  EXPECT_EQ(refused.message(), "access_denied (HTTP 403)");

  // A 200 whose body goes unread still counts as success for del, even though the body was cut
  // off.
  EXPECT_FALSE(c.del("/api/services/s1"));

  std::vector<Item> rows;
  Error partial = c.get("/api/services", rows);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial.find<api::apiError>(), nullptr);
  // The error is the transport failure prefixed with the method and quoted URL. rows stays empty
  // because the partial array is never decoded.
  EXPECT_EQ(partial.message().rfind("Get \"" + fp.url() + "/api/services\": ", 0), 0u) << partial.message();
  EXPECT_TRUE(rows.empty());

  EXPECT_FALSE(c.getRaw("/api/services")) << "a cut-off reply was printed as if whole";
  Item out;
  // A cut-off empty body is an error for get, unlike the complete empty 204 above, which succeeds.
  EXPECT_TRUE(c.get("/api/empty", out));
}

// Each case makes one call. The recorded request must show the method, an Authorization header
// only when the token is non-empty ("Bearer " plus the token verbatim, inner space included),
// Content-Type application/json only when a body is sent, and never an Accept or Expect header.
TEST(Client, RequestHeadersAndBodies) {
  FakePlatform fp;
  fp.on("POST", "/api/x", Reply{200, R"({"id":"new"})"});
  fp.on("PUT", "/api/x", Reply{200, ""});
  fp.on("PATCH", "/api/x", Reply{200, ""});
  fp.on("DELETE", "/api/x", Reply{200, R"({"id":"gone"})"});
  fp.on("GET", "/api/x", Reply{200, "{}"});

  api::client anon(fp.url(), "");
  api::client authed(fp.url(), "tok en");
  Item out;

  struct Case {
    const char* name;
    std::function<Error()> call;
    std::string method, auth, contentType, body;
  };
  const CreateReq body{"web & <api>", ""};
  const std::vector<Case> cases = {
      {"get, no token", [&] { return anon.get("/api/x", out); }, "GET", "", "", ""},
      {"get, token", [&] { return authed.get("/api/x", out); }, "GET", "Bearer tok en", "", ""},
      {"post without body", [&] { return anon.post("/api/x", api::kNoBody, out); }, "POST", "", "", ""},
      {"post record", [&] { return authed.post("/api/x", body, out); }, "POST", "Bearer tok en", "application/json",
       R"({"name":"web \u0026 \u003capi\u003e","note":""})"},
      {"post value",
       [&] {
         // The expected body puts b before a, so json::Value keeps insertion order rather than
         // sorting keys.
         return authed.post("/api/x", json::Value{{"b", 1}, {"a", "x"}});
       },
       "POST", "Bearer tok en", "application/json", R"({"b":1,"a":"x"})"},
      {"put",
       [&] {
         return authed.put("/api/x", json::Value{{"k", "v"}});
       },
       "PUT", "Bearer tok en", "application/json", R"({"k":"v"})"},
      {"patch", [&] { return authed.patch("/api/x", body, out); }, "PATCH", "Bearer tok en", "application/json",
       R"({"name":"web \u0026 \u003capi\u003e","note":""})"},
      {"delete", [&] { return authed.del("/api/x"); }, "DELETE", "Bearer tok en", "", ""},
      {"deleteJSON", [&] { return authed.deleteJSON("/api/x", out); }, "DELETE", "Bearer tok en", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fp.clearRequests();
    Error e = k.call();
    ASSERT_FALSE(e) << e.message();
    auto got = fp.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, k.method);
    EXPECT_EQ(got[0].hasHeader("Authorization"), !k.auth.empty());
    EXPECT_EQ(got[0].header("Authorization"), k.auth);
    EXPECT_EQ(got[0].hasHeader("Content-Type"), !k.contentType.empty());
    EXPECT_EQ(got[0].header("Content-Type"), k.contentType);
    EXPECT_EQ(got[0].body, k.body);
    EXPECT_FALSE(got[0].hasHeader("Accept"));
    EXPECT_FALSE(got[0].hasHeader("Expect"));
  }
  // out was last written by deleteJSON, which decodes the DELETE reply, whereas del does not take
  // an output.
  EXPECT_EQ(out.id, "gone");
}

// Encoding a NaN fails before any connection is made, so the fake records no request.
TEST(Client, BodyThatCannotBeEncodedSendsNothing) {
  FakePlatform fp;
  api::client c(fp.url(), "tok");
  Error e = c.post("/api/x", json::Value{{"n", std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_TRUE(e);
  EXPECT_TRUE(fp.requests().empty());
}

TEST(Client, PathIsAppendedToTheBaseURLAsIs) {
  FakePlatform fp;
  // Trailing slashes are trimmed from the base URL, while the path given to roundTrip is appended
  // verbatim, query string included.
  api::client c = api::newClient(api::config{fp.url() + "/prefix///", "t"});
  EXPECT_EQ(c.baseURL(), fp.url() + "/prefix");
  EXPECT_EQ(c.token(), "t");
  auto r = c.roundTrip("GET", "/api/services?project=p1&limit=5");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 404);  // not scripted: the fake's default
  EXPECT_EQ(r->body, R"({"error":"not found"})");
  ASSERT_EQ(fp.requests().size(), 1u);
  EXPECT_EQ(fp.requests()[0].target, "/prefix/api/services?project=p1&limit=5");
}

// pathSegment percent-encodes characters such as '/', ' ', '?', '#' and each UTF-8 byte ("ü"
// becomes %C3%BC). It rejects "", "." and "..", while "..." and "../x" are accepted because, once
// encoded, they stay a single segment.
TEST(Client, IdentifiersBecomeOnePathSegment) {
  struct Case {
    std::string id, want;
  };
  for (const auto& k : std::vector<Case>{{"svc_123", "svc_123"},
                                         {"my-app.v2", "my-app.v2"},
                                         {"a/b", "a%2Fb"},
                                         {"a b?c#d", "a%20b%3Fc%23d"},
                                         {"...", "..."},
                                         {"../x", "..%2Fx"},
                                         {"ünï", "%C3%BCn%C3%AF"}}) {
    auto s = api::pathSegment(k.id);
    ASSERT_TRUE(s) << k.id;
    EXPECT_EQ(*s, k.want) << k.id;
  }
  for (std::string bad : {"", ".", ".."}) {
    auto s = api::pathSegment(bad);
    EXPECT_FALSE(s) << '"' << bad << '"';
  }
  EXPECT_EQ(api::pathSegment("..").error().message(), "\"..\" cannot be used as an identifier in a request path");

  FakePlatform fp;
  // The fake matches the encoded target, which shows the client sends %2F as given rather than
  // turning it back into separators.
  fp.on("GET", "/api/services/a%2F..%2Fb", Reply{200, R"({"id":"odd"})"});
  api::client c(fp.url(), "t");
  Item out;
  ASSERT_FALSE(c.get("/api/services/" + *api::pathSegment("a/../b"), out));
  EXPECT_EQ(out.id, "odd");
}

TEST(Client, UploadStreamsAMultipartForm) {
  FakePlatform fp;
  fp.on("POST", "/api/services/s1/deploy/upload", Reply{202, R"({"operation_id":"op1"})"});
  api::client c(fp.url(), "tok");

  // Two MiB plus five bytes, filled with a pattern that depends on each position, so a lost or
  // reordered chunk would change the compared data.
  std::string data(2 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  struct UploadReply {
    std::string operation_id;
    static constexpr auto fields() { return std::tuple{json::field("operation_id", &UploadReply::operation_id)}; }
  } out;
  Error e = c.upload("/api/services/s1/deploy/upload", "source", "source.tgz", testsupport::bytesReader(data), &out);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(out.operation_id, "op1");

  auto got = fp.requestsTo("POST", "/api/services/s1/deploy/upload");
  ASSERT_EQ(got.size(), 1u);
  // The body is streamed with chunked transfer encoding rather than a Content-Length.
  EXPECT_TRUE(got[0].chunked);
  EXPECT_EQ(got[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(got[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  ASSERT_EQ(got[0].parts.size(), 1u);  // the file part comes first when there are no fields
  EXPECT_EQ(got[0].parts[0].name, "source");
  EXPECT_EQ(got[0].parts[0].filename, "source.tgz");
  EXPECT_EQ(got[0].parts[0].contentType, "application/octet-stream");
  EXPECT_TRUE(got[0].parts[0].data == data);
}

// The three text fields go out before the file, so the file lands at part index 3. Text parts
// carry no filename.
TEST(Client, UploadFormSendsTextFieldsBeforeTheFile) {
  FakePlatform fp;
  fp.on("POST", "/api/services/source", Reply{201, R"({"id":"s9","name":"web"})"});
  api::client c(fp.url(), "tok");
  Item out;
  Error e = c.uploadForm("/api/services/source", {{"project_id", "p1"}, {"name", "web"}, {"port", "3000"}}, "source",
                         "source.tgz", testsupport::bytesReader("tgz-bytes"), &out);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(out.id, "s9");
  auto got = fp.requests();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].parts.size(), 4u);
  EXPECT_EQ(got[0].parts[3].name, "source");
  EXPECT_EQ(got[0].parts[3].data, "tgz-bytes");
  ASSERT_NE(got[0].part("project_id"), nullptr);
  EXPECT_EQ(got[0].part("project_id")->data, "p1");
  EXPECT_EQ(got[0].part("port")->data, "3000");
  EXPECT_EQ(got[0].part("port")->filename, "");

  // Without `out` the reply is judged but not decoded; a failing status is still an apiError.
  fp.on("POST", "/api/services/source", Reply{413, R"({"error":"archive too large"})"});
  Error big = c.uploadForm("/api/services/source", {}, "source", "source.tgz", testsupport::bytesReader("x"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big.message(), "archive too large (HTTP 413)");
}

// The reader yields 4096-byte blocks of 'z' until 300 KiB have gone out, then returns broken. sent
// is a shared_ptr so the count survives copies of the std::function.
TEST(Client, UploadWhoseReaderFailsEndsWithTheReadersError) {
  FakePlatform fp;
  fp.on("POST", "/api/up", Reply{200, "{}"});
  api::client c(fp.url(), "tok");
  const Error broken("read /tmp/zelmor-src-1.tgz: input/output error");
  auto sent = std::make_shared<size_t>(0);
  http::BodyReader reader = [sent, broken](char* buf, size_t cap) -> Result<size_t> {
    if (*sent >= 300 * 1024) return broken;  // half-way through
    size_t n = std::min<size_t>(cap, 4096);
    std::memset(buf, 'z', n);
    *sent += n;
    return n;
  };
  Error e = c.upload("/api/up", "source", "source.tgz", reader);
  ASSERT_TRUE(e);
  // The reader's error is wrapped with the method and URL but stays findable through is(), and it
  // is never taken for an apiError.
  EXPECT_EQ(e.message(), "Post \"" + fp.url() + "/api/up\": " + broken.message());
  EXPECT_TRUE(e.is(broken));
  EXPECT_EQ(e.find<api::apiError>(), nullptr);
}

// Leaving the scope destroys the fake, so its URL then points at a port with nothing serving it.
TEST(Client, UploadToAnUnreachableServerFailsAndReturns) {
  std::string gone;
  {
    FakePlatform fp;
    gone = fp.url();
  }
  api::client c(gone, "tok");
  // A reader far larger than any buffer: the worker must be released when the request fails.
  auto left = std::make_shared<size_t>(512ull * 1024 * 1024);
  http::BodyReader endless = [left](char* buf, size_t cap) -> Result<size_t> {
    size_t n = std::min(cap, *left);
    std::memset(buf, 'q', n);
    *left -= n;
    return n;
  };
  Error e = c.upload("/api/up", "f", "f.bin", endless);
  ASSERT_TRUE(e);
  // Only the method-and-URL prefix is pinned; the rest of the message is the transport's own text.
  EXPECT_EQ(e.message().rfind("Post \"" + gone + "/api/up\": ", 0), 0u) << e.message();
}

// currentAccountEmail reads user.email from /api/auth/me. A missing user or email gives an empty
// string rather than an error, and a failing status passes its apiError through.
TEST(Client, CurrentAccountEmail) {
  struct Case {
    Reply reply;
    std::string want;
    bool fails;
  };
  const std::vector<Case> cases = {
      {Reply{200, R"({"user":{"email":"ana@example.com","id":"u1"},"team":{}})"}, "ana@example.com", false},
      {Reply{200, R"({"user":{}})"}, "", false},
      {Reply{200, R"({})"}, "", false},
      {Reply{401, R"({"error":"invalid token"})"}, "invalid token (HTTP 401)", true},
  };
  FakePlatform fp;
  api::client c(fp.url(), "tok");
  for (const auto& k : cases) {
    fp.on("GET", "/api/auth/me", k.reply);
    auto r = api::currentAccountEmail(c);
    if (k.fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), k.want);
      ASSERT_NE(r.error().find<api::apiError>(), nullptr);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, k.want);
    }
  }
  // The last request carried the client's own token.
  EXPECT_EQ(fp.requests().back().header("Authorization"), "Bearer tok");
}

// Eight threads share one const client and each makes twelve gets to its own service. Every reply
// must match its thread, and the fake must see exactly 8 × 12 = 96 requests.
TEST(Client, OneClientServesManyThreads) {
  FakePlatform fp;
  constexpr int kThreads = 8, kEach = 12;
  for (int t = 0; t < kThreads; ++t)
    fp.on("GET", "/api/services/s" + std::to_string(t), Reply{200, R"({"id":"s)" + std::to_string(t) + R"("})"});
  const api::client c(fp.url(), "tok");
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Item out;
        Error e = c.get("/api/services/s" + std::to_string(t), out);
        if (e || out.id != "s" + std::to_string(t)) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(fp.requests().size(), static_cast<size_t>(kThreads * kEach));
}

// A list of replies is served in order, and the last one repeats once the list is exhausted. A
// target scripted without a query answers any query (page=1 gets the /list reply), while a target
// scripted with a query wins on an exact match. count on a bare path counts every query to it (2
// here), while a query target counts only exact matches.
TEST(FakePlatform, ScriptsSequencesQueriesAndDefaults) {
  FakePlatform fp;
  fp.on("GET", "/op", {{200, R"({"phase":"a"})"}, {200, R"({"phase":"b"})"}});
  fp.on("GET", "/list", Reply{200, "[]"});
  fp.on("GET", "/list?page=2", Reply{200, R"([{"id":"p2"}])"});
  api::client c(fp.url(), "");
  std::vector<std::string> phases;
  for (int i = 0; i < 3; ++i) {
    auto r = c.roundTrip("GET", "/op");
    ASSERT_TRUE(r);
    phases.push_back(r->body);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{R"({"phase":"a"})", R"({"phase":"b"})", R"({"phase":"b"})"}));
  EXPECT_EQ(c.roundTrip("GET", "/list?page=1")->body, "[]");
  EXPECT_EQ(c.roundTrip("GET", "/list?page=2")->body, R"([{"id":"p2"}])");
  EXPECT_EQ(c.roundTrip("POST", "/list")->status, 404);
  EXPECT_EQ(fp.count("GET", "/list"), 2u);
  EXPECT_EQ(fp.count("GET", "/list?page=2"), 1u);
  EXPECT_EQ(fp.requestsTo("GET", "/list")[0].query, "page=1");
}

}  // namespace
}  // namespace zelmor
