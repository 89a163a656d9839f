#include "support/fake_platform.hpp"
#include "support/wait.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/http.hpp"
#include "base/json.hpp"

extern char** environ;

namespace zelmor::testsupport {

namespace {

// Folds only ASCII A to Z, so header names compare without letter case whatever the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Headers the server library adds to a request for its own bookkeeping.
bool isServerAdded(const std::string& name) {
  static const char* added[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
  for (const char* a : added)
    if (name == a) return true;
  return false;
}

// A target holding "?" must equal the raw target, query included; otherwise only the path must
// match, so "/a" counts both "/a" and "/a?x=1".
bool matches(const RecordedRequest& r, const std::string& method, const std::string& target) {
  if (r.method != method) return false;
  return target.find('?') != std::string::npos ? r.target == target : r.path == target;
}

}  // namespace

Reply Reply::json(int status, const json::Value& v) { return Reply{status, json::dump(v)}; }

// Returns the first matching header, so a repeated header yields its first value.
std::string RecordedRequest::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return "";
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  const std::string want = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == want; });
}

std::vector<std::string> RecordedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(lower(h.first));
  std::sort(names.begin(), names.end());
  return names;
}

// The pointer refers into parts and stays valid only while parts is left unchanged.
const RecordedPart* RecordedRequest::part(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// A body that does not parse gives a default-constructed Value rather than an error.
json::Value RecordedRequest::json() const {
  auto v = json::parse(body);
  return v ? *v : json::Value();
}

namespace {
// Reads the first PEM certificate in the file and formats its subject-name hash as eight hex
// digits; the file and certificate handles are freed on every path, including the throws.
std::string subjectHash(const std::string& certFile) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(certFile.c_str(), "r"), BIO_free);
  if (!bio) throw std::runtime_error("cannot read " + certFile);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) throw std::runtime_error("no certificate in " + certFile);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lx", X509_subject_name_hash(cert.get()));
  return buf;
}
}  // namespace

TlsIdentity makeTestCertificate(const std::string& dir) {
  TlsIdentity id{dir + "/cert.pem", dir + "/key.pem"};
  std::vector<std::string> args = {"openssl",
                                   "req",
                                   "-x509",
                                   "-newkey",
                                   "ec",
                                   "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1",
                                   "-nodes",
                                   "-days",
                                   "2",
                                   "-subj",
                                   "/CN=zelmor test authority",
                                   "-addext",
                                   "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                   "-keyout",
                                   id.keyFile,
                                   "-out",
                                   id.certFile};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's stdout and stderr go to /dev/null, so openssl's output does not reach the test's
  // own streams.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp looks openssl up on PATH; a spawn failure, a failed wait, death by signal and a
  // nonzero exit all end in the same exception.
  int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("openssl could not make a test certificate in " + dir);
  // The subject-hash link that makes `dir` a certificate directory.
  std::string link = dir + "/" + subjectHash(id.certFile) + ".0";
  // The link points at the relative name cert.pem, so it resolves inside dir; a link of that name
  // already there, as from a second call on the same dir, makes symlink fail and throws.
  if (::symlink("cert.pem", link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
  return id;
}

FakePlatform::FakePlatform() : FakePlatform(std::make_unique<httplib::Server>()) {}

// A certificate or key that fails to load is caught by the is_valid check in the delegated
// constructor, before tls_ is set.
FakePlatform::FakePlatform(const TlsIdentity& tls)
    : FakePlatform(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())) {
  tls_ = true;
}

FakePlatform::FakePlatform(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
  auto& svr = *server_;
  if (!svr.is_valid()) throw std::runtime_error("fake platform: the server cannot start (TLS identity?)");

  // With no "?" in the target, substr(0, npos) makes path the whole target and query stays "".
  // Headers the library adds for itself are dropped, so headerNames lists only what the client
  // sent.
  auto record = [](const httplib::Request& req) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    auto q = req.target.find('?');
    rec.path = req.target.substr(0, q);
    rec.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers)
      if (!isServerAdded(k)) rec.headers.emplace_back(k, v);
    // Matched without letter case and as a substring, so "gzip, chunked" also counts.
    rec.chunked = lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
    rec.remotePort = req.remote_port;
    return rec;
  };

  auto plain = [this, record](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = record(req);
    rec.body = req.body;
    serve(std::move(rec), &res);
  };

  // For multipart/form-data each part header opens a new RecordedPart and the data that follows is
  // appended to the latest part, leaving body empty; any other body is appended chunk by chunk.
  // Returning true from every callback reads on to the end.
  auto withReader = [this, record](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
    RecordedRequest rec = record(req);
    if (req.is_multipart_form_data()) {
      reader(
          [&](const httplib::MultipartFormData& file) {
            rec.parts.push_back(RecordedPart{file.name, file.filename, file.content_type, ""});
            return true;
          },
          [&](const char* data, size_t n) {
            if (!rec.parts.empty()) rec.parts.back().data.append(data, n);
            return true;
          });
    } else {
      reader([&](const char* data, size_t n) {
        rec.body.append(data, n);
        return true;
      });
    }
    serve(std::move(rec), &res);
  };

  // Every pattern is ".*", so each path of these methods reaches the fake; POST, PUT, PATCH and
  // DELETE also get the streaming handler that can split multipart bodies into parts.
  svr.Get(".*", plain);
  svr.Options(".*", plain);
  svr.Post(".*", plain);
  svr.Post(".*", httplib::Server::HandlerWithContentReader(withReader));
  svr.Put(".*", plain);
  svr.Put(".*", httplib::Server::HandlerWithContentReader(withReader));
  svr.Patch(".*", plain);
  svr.Patch(".*", httplib::Server::HandlerWithContentReader(withReader));
  svr.Delete(".*", plain);
  svr.Delete(".*", httplib::Server::HandlerWithContentReader(withReader));

  // A reply goes out in more than one write; with Nagle's algorithm each later write waits for
  // the client's delayed acknowledgement, tens of milliseconds per exchange.
  svr.set_tcp_nodelay(true);
  // The library picks a free port; a result of zero or less means binding failed.
  port_ = svr.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake platform: cannot bind 127.0.0.1");
  // The thread holds its own copy of the listenDone_ pointer and sets the flag once
  // listen_after_bind returns; the destructor polls that flag.
  thread_ = std::thread([this, done = listenDone_] {
    server_->listen_after_bind();
    done->store(true);
  });
  // stop() is a no-op until the accept loop runs, so a quick test could otherwise leave the
  // destructor waiting on an accept that never returns.
  testsupport::waitFor([&] { return server_->is_running(); }, std::chrono::hours(1), std::chrono::milliseconds(1));
}

// Setting stopping_ and notifying wakes every reply held in waitDelay or waitGate, so worker
// threads can finish before the server stops.
FakePlatform::~FakePlatform() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  // The client keeps idle connections for reuse, and the server would wait out its
  // keep-alive time on each before it stops: close them from the client side.
  http::closeIdleConnections();
  server_->stop();
  // On a loaded machine the accept loop can miss the listening socket's shutdown; a throwaway
  // connection wakes it so the join below never waits forever.
  for (int i = 0; i < 200 && !listenDone_->load(); ++i) {
    // At most 200 attempts 20 ms apart, ending as soon as the listening thread reports it
    // returned; the connect result is ignored because only the attempt matters.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::close(fd);
    }
    testsupport::pace(std::chrono::milliseconds(20));
  }
  if (thread_.joinable()) thread_.join();
}

std::string FakePlatform::url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

FakePlatform& FakePlatform::on(const std::string& method, const std::string& target, Reply reply) {
  return onReplies(method, target, std::vector<Reply>{std::move(reply)});
}

FakePlatform& FakePlatform::on(const std::string& method, const std::string& target,
                               std::initializer_list<Reply> replies) {
  return onReplies(method, target, std::vector<Reply>(replies));
}

// Replaces any earlier script for the same method and target and restarts its sequence at the
// first reply; an empty vector makes the route answer 404.
FakePlatform& FakePlatform::onReplies(const std::string& method, const std::string& target,
                                      std::vector<Reply> replies) {
  std::lock_guard lk(mu_);
  routes_[{method, target}] = Route{std::move(replies), 0, nullptr};
  return *this;
}

FakePlatform& FakePlatform::onCall(const std::string& method, const std::string& target,
                                   std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lk(mu_);
  routes_[{method, target}] = Route{{}, 0, std::move(handler)};
  return *this;
}

Reply FakePlatform::answer(const RecordedRequest& req) {
  std::function<Reply(const RecordedRequest&)> handler;
  {
    std::lock_guard lk(mu_);
    auto it = routes_.end();
    // The exact target is tried first when the request has a query, then the bare path, so a
    // script with "?" wins over one without.
    if (!req.query.empty() || req.target.find('?') != std::string::npos) it = routes_.find({req.method, req.target});
    if (it == routes_.end()) it = routes_.find({req.method, req.path});
    if (it == routes_.end()) return Reply{404, R"({"error":"not found"})"};
    Route& r = it->second;
    if (!r.handler) {
      if (r.replies.empty()) return Reply{404, R"({"error":"not found"})"};
      // With three replies, calls get indexes 0, 1, 2, then min(3, 2) = 2 on every later call,
      // since next stops growing at the size.
      size_t i = std::min(r.next, r.replies.size() - 1);
      if (r.next < r.replies.size()) ++r.next;
      return r.replies[i];
    }
    // Copied so the call cannot lose its handler if onCall replaces the route meanwhile.
    handler = r.handler;
  }
  return handler(req);  // outside the lock: it may call back into the fake
}

// True when the whole delay passed, false when stopping cut it short.
bool FakePlatform::waitDelay(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  return !stopCv_.wait_for(lk, d, [&] { return stopping_; });
}

// The pre-increment starts ids at 1, keeping 0 free to mean no gate.
ReplyGate FakePlatform::newGate() {
  std::lock_guard lk(mu_);
  return ReplyGate{++gates_};
}

// An opened id stays in openGates_, so replies reaching the gate later pass at once; every waiter
// wakes and rechecks its own id.
void FakePlatform::openGate(ReplyGate gate) {
  {
    std::lock_guard lk(mu_);
    openGates_.insert(gate.id);
  }
  stopCv_.notify_all();
}

// Also returns once stopping_ is set, so a gate never opened cannot hold the destructor.
void FakePlatform::waitGate(ReplyGate gate) {
  std::unique_lock lk(mu_);
  stopCv_.wait(lk, [&] { return stopping_ || openGates_.contains(gate.id); });
}

// The request is stored before its reply is chosen or held, so a test sees it in requests() while
// the reply waits.
void FakePlatform::serve(RecordedRequest rec, void* resp) {
  auto& res = *static_cast<httplib::Response*>(resp);
  {
    std::lock_guard lk(mu_);
    requests_.push_back(rec);
  }
  Reply reply = answer(rec);
  if (reply.delay.count() > 0) waitDelay(reply.delay);
  if (reply.gate.id != 0) waitGate(reply.gate);
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  // The provider ignores the length offered and writes one byte per call after a pause, and the
  // library calls again at the next offset, so a 3-byte body takes three pauses; false while
  // stopping ends the transfer.
  if (reply.bytePause.count() > 0 && !reply.body.empty()) {
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const char* type = reply.contentType.empty() ? "application/octet-stream" : reply.contentType.c_str();
    const std::chrono::milliseconds pause = reply.bytePause;
    res.set_content_provider(body->size(), type, [this, body, pause](size_t offset, size_t, httplib::DataSink& sink) {
      if (!waitDelay(pause)) return false;  // the fake is stopping
      sink.write(body->data() + offset, 1);
      return true;
    });
  } else if (reply.announcedLength > reply.body.size()) {
    // The provider sends the body, then gives up before the announced end: the server
    // closes the connection and the client is left short.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const char* type = reply.contentType.empty() ? "application/octet-stream" : reply.contentType.c_str();
    // A 10-byte body announced as 100: the first call writes bytes 0 to 9, the next comes at
    // offset 10 and returns false, 90 bytes short.
    res.set_content_provider(reply.announcedLength, type, [body](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset >= body->size()) return false;
      sink.write(body->data() + offset, body->size() - offset);
      return true;
    });
  } else if (!reply.body.empty() || !reply.contentType.empty()) {
    // An empty body with an empty content type sets no content at all.
    res.set_content(reply.body, reply.contentType.c_str());
  }
  // Removes every Content-Type header, one given in reply.headers included.
  if (reply.contentType.empty()) {
    for (auto it = res.headers.begin(); it != res.headers.end();) {
      if (lower(it->first) == "content-type")
        it = res.headers.erase(it);
      else
        ++it;
    }
  }
}

std::vector<RecordedRequest> FakePlatform::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakePlatform::requestsTo(const std::string& method, const std::string& target) const {
  std::lock_guard lk(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (matches(r, method, target)) out.push_back(r);
  return out;
}

size_t FakePlatform::count(const std::string& method, const std::string& target) const {
  std::lock_guard lk(mu_);
  return static_cast<size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return matches(r, method, target); }));
}

// Scripts and their places in reply sequences are kept.
void FakePlatform::clearRequests() {
  std::lock_guard lk(mu_);
  requests_.clear();
}

}  // namespace zelmor::testsupport
