#pragma once
// A small HTTP client over libcurl, with no knowledge of the platform.
//
// One easy handle per request, so requests may run on several threads at once. The client
// sends only the headers its caller names (plus Host, User-Agent and the body's length or
// chunking): no Accept, no Expect, no Content-Type on a request without a body. Paths go out
// exactly as given (no dot-segment removal), redirects are followed (at most 10, the
// Authorization header never follows to another host), only http and https are spoken, and
// loopback hosts never go through a proxy taken from the environment.
//
// Request bodies are either bytes held in memory or a reader pulled chunk by chunk (sent
// chunked, no length in advance). Reply bodies are read whole, or handed chunk by chunk to
// a sink chosen after the status and headers are known (downloads straight to disk).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace zelmor::http {

// curl_global_init, once. Call at start-up before any thread starts; every request also
// makes sure of it.
void globalInit();

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// Fills up to `cap` bytes of `buf` and returns how many; 0 means the end of the body. An
// error aborts the request with a transport error that carries this error's text.
using BodyReader = std::function<Result<size_t>(char* buf, size_t cap)>;

// A reader over bytes held in memory, and one over a file opened now (closed when the last
// copy of the reader goes away).
BodyReader bytesReader(std::string data);
Result<BodyReader> fileReader(const std::string& path);

struct NoBody {};
// No body, bytes with a known length, or a streamed body of unknown length.
using Body = std::variant<NoBody, std::string, BodyReader>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent as given, in this order
  Body body;
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0: none
  bool followRedirects = true;
  long maxRedirects = 10;
  // A reply whose body breaks off after its status line and headers arrived whole is
  // returned with the bytes that did arrive and the failure in Response::bodyErr, instead
  // of failing the request (only for send() without a head handler).
  bool keepCutReply = false;
};

struct Response {
  int status = 0;
  Headers headers;     // of the final reply, in arrival order
  std::string body;    // empty when the body went to a sink
  std::string url;     // the URL of the final reply (after redirects)
  Error bodyErr;       // Request::keepCutReply: why the body is incomplete; none when whole

  // The first value of the header `name` (letter case ignored), or "".
  std::string header(std::string_view name) const;
};

// Receives the reply body piece by piece. Returning an error stops the transfer; the error
// `errStopBody()` stops it without failing the request (a deliberately capped body).
using BodySink = std::function<Error(std::string_view chunk)>;
const Error& errStopBody();
// Called once with the status and headers (body empty) before the first body byte, or after
// the exchange when the reply has no body; returns the sink for the body or an error that
// aborts the request.
using HeadHandler = std::function<Result<BodySink>(const Response& head)>;

// Sends the request and reads the whole reply body. A transport failure (bad URL,
// connection, TLS, time-out, too many redirects, a failing body reader, a body cut short)
// is an error whose text names the method and URL: Post "https://host/path": detail.
Result<Response> send(const Request& req);
// Sends the request and streams the reply body to the sink that `onHead` picks. An error
// from `onHead` or the sink comes back unchanged (it is the caller's own).
Result<Response> send(const Request& req, const HeadHandler& onHead);

// The error text a request failure gets: `Get "url": detail`, with any password in the URL
// replaced by "xxxxx".
std::string transportErrorPrefix(std::string_view method, std::string_view url);

// ---- pipe ----------------------------------------------------------------------------

// An in-memory pipe with a bounded buffer between one writer thread and one reader thread.
// The writer may close it with an error, which the reader then receives in place of the end
// of data; once the reader has closed, writes fail.
class Pipe {
 public:
  explicit Pipe(size_t capacity = 64 * 1024);
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  Error write(std::string_view data);  // blocks while the buffer is full
  void closeWrite(Error err = {});
  // Blocks until data arrives or the writer closes; 0 at the normal end.
  Result<size_t> read(char* buf, size_t cap);
  void closeRead();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buf_;
  size_t cap_;
  bool writeClosed_ = false;
  bool readClosed_ = false;
  Error writeErr_;
};

// ---- multipart/form-data ----------------------------------------------------------------

// A fresh random boundary: 60 hexadecimal digits.
std::string randomBoundary();

// Writes a multipart/form-data body to `out`. Quotes, CR and LF in names and file names are
// written as %22, %0D and %0A, so a name can never end its header line early.
class MultipartWriter {
 public:
  using Out = std::function<Error(std::string_view)>;
  explicit MultipartWriter(Out out, std::string boundary = randomBoundary());

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=..."
  std::string formDataContentType() const;

  Error writeField(std::string_view name, std::string_view value);
  // Starts a file part (Content-Type application/octet-stream); its bytes follow with write().
  Error createFormFile(std::string_view fieldName, std::string_view fileName);
  Error write(std::string_view bytes);
  // The closing boundary.
  Error close();

 private:
  Error startPart(const std::string& headers);
  Out out_;
  std::string boundary_;
  bool started_ = false;
};

// A multipart/form-data request body produced by a worker thread into a pipe: the text
// fields in the given order, then one file part with all bytes of `file`, then the closing
// boundary. The first failure closes the pipe with that error, so the request sending
// `body()` fails with it. The destructor closes the pipe's read end and joins the worker.
class FormStream {
 public:
  FormStream(std::vector<std::pair<std::string, std::string>> fields, std::string fileField, std::string fileName,
             BodyReader file);
  ~FormStream();
  FormStream(const FormStream&) = delete;
  FormStream& operator=(const FormStream&) = delete;

  const std::string& contentType() const { return contentType_; }
  // The read end of the pipe, to be the request's body. Valid while this object lives.
  BodyReader body();

 private:
  Pipe pipe_;
  std::string contentType_;
  std::thread worker_;
};

}  // namespace zelmor::http
