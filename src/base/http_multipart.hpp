#pragma once
// multipart/form-data request bodies: a writer of the framing, and a form streamed through one
// body reader (text fields, then a file part whose bytes are pulled as they are sent), so that a
// file of any size goes out through a fixed amount of memory.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/http.hpp"

namespace zelmor::http {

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

// A multipart/form-data request body: the text fields in the given order, then one file part
// with all bytes of `file`, then the closing boundary, pulled through one reader. A failure of
// `file` fails the request sending `body()` with that error; `file` is released as soon as it
// reports its end.
class FormStream {
 public:
  FormStream(std::vector<std::pair<std::string, std::string>> fields, std::string fileField, std::string fileName,
             BodyReader file);

  const std::string& contentType() const { return contentType_; }
  // The whole body, for one request.
  BodyReader body();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::string contentType_;
};

}  // namespace zelmor::http
