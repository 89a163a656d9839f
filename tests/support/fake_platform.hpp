#pragma once
// A scriptable stand-in for the platform's REST API, bound to 127.0.0.1 on a free port.
//
//   FakePlatform fp;
//   fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
//   fp.on("GET", "/api/services/s1/operations/op1", {{200, R"({"phase":"building"})"},
//                                                    {200, R"({"terminal":true})"}});
//   ... run the code under test against fp.url() ...
//   auto posts = fp.requestsTo("POST", "/api/services/s1/deploy/upload");
//   EXPECT_EQ(posts[0].part("source")->filename, "source.tgz");
//
// Replies are scripted per method and target. A target with "?" matches the request's raw
// path and query exactly; one without matches the raw path whatever the query (an exact
// path+query script wins). A sequence of replies is served in order and its last reply
// repeats. Anything unscripted gets 404 {"error":"not found"}. Every request is recorded. A
// reply can be held until the test opens its gate (newGate, Reply::gate).
// Handlers run on the server's worker threads; all methods are thread-safe.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace httplib {
class Server;
}

namespace zelmor::testsupport {

// Holds replies back until the test lets them go (FakePlatform::newGate): a test that needs a
// request in flight while it acts opens the gate when it is done, so it never counts on a delay
// being long enough. Replies held at a gate go when it opens or when the fake is destroyed.
struct ReplyGate {
  int id = 0;  // 0: no gate
};

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra reply headers
  std::chrono::milliseconds delay{0};                        // wait before answering
  std::string contentType = "application/json";              // "" sends none
  // Announces this Content-Length; when it is larger than the body, the connection is
  // closed after the body, so the client sees a reply cut off mid-body. 0: the body's own.
  size_t announcedLength = 0;
  ReplyGate gate;  // answered only once this gate is open (after the delay, if any)
  // When set, the status and headers go at once and the body follows one byte at a time, this
  // long apart: a peer that answers and then drips.
  std::chrono::milliseconds bytePause{0};

  // A JSON reply from a value.
  static Reply json(int status, const json::Value& v);
};

struct RecordedPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string data;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::string path;    // raw path (before "?")
  std::string query;   // raw query (after "?"), "" when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // empty for a multipart body: see parts
  std::vector<RecordedPart> parts;  // a multipart/form-data body, in order
  bool chunked = false;             // sent with Transfer-Encoding: chunked
  int remotePort = 0;               // the client's port: one per connection

  // The first value of header `name` (letter case ignored), "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The names of all headers, lower-cased and sorted.
  std::vector<std::string> headerNames() const;
  const RecordedPart* part(std::string_view name) const;
  // The body parsed as JSON (null when it is not JSON).
  json::Value json() const;
};

// A certificate and its private key (PEM files) for a fake served over TLS.
struct TlsIdentity {
  std::string certFile;
  std::string keyFile;
};
// Writes a fresh self-signed certificate for 127.0.0.1 and localhost, valid for two days, and
// its key into `dir` (cert.pem, key.pem), with the openssl command, and links it there under its
// subject hash, so `dir` also serves as a certificate directory. The certificate is its own
// issuer: it is the test's certificate authority.
TlsIdentity makeTestCertificate(const std::string& dir);

class FakePlatform {
 public:
  FakePlatform();  // listening when the constructor returns
  // The same served over TLS with this identity; url() is then "https://127.0.0.1:<port>".
  explicit FakePlatform(const TlsIdentity& tls);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"; "https://..." over TLS
  int port() const { return port_; }

  // Scripts the replies to method + target, replacing an earlier script for it.
  FakePlatform& on(const std::string& method, const std::string& target, Reply reply);
  FakePlatform& on(const std::string& method, const std::string& target, std::initializer_list<Reply> replies);
  FakePlatform& onReplies(const std::string& method, const std::string& target, std::vector<Reply> replies);
  // A computed reply (sees the request as recorded).
  FakePlatform& onCall(const std::string& method, const std::string& target,
                       std::function<Reply(const RecordedRequest&)> handler);

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The requests with this method and target (matched as scripts are: with "?" against path
  // and query, without against the path alone).
  std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& target) const;
  size_t count(const std::string& method, const std::string& target) const;
  // Forgets recorded requests (scripts stay).
  void clearRequests();

  // A new gate, closed, for Reply::gate; openGate lets every reply held at it go, now and later.
  ReplyGate newGate();
  void openGate(ReplyGate gate);

 private:
  struct Route {
    std::vector<Reply> replies;
    size_t next = 0;
    std::function<Reply(const RecordedRequest&)> handler;
  };
  Reply answer(const RecordedRequest& req);
  void serve(RecordedRequest rec, void* res);
  bool waitDelay(std::chrono::milliseconds d);
  void waitGate(ReplyGate gate);

  explicit FakePlatform(std::unique_ptr<httplib::Server> server);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> listenDone_ = std::make_shared<std::atomic<bool>>(false);
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<RecordedRequest> requests_;
  int gates_ = 0;
  std::set<int> openGates_;
};

}  // namespace zelmor::testsupport
