/*
 * Builds multipart/form-data request bodies. MultipartWriter sends each part's boundary and header
 * lines to its output function, putting a CRLF before every boundary after the first. FormStream
 * runs one writer into two strings at construction: the fields and file-part headers go to head,
 * the closing boundary to tail. Its body() reader then hands out head, the file reader's bytes and
 * tail, in that order, from state the readers share.
 */
#include "base/http_multipart.hpp"

#include <algorithm>
#include <cstring>
#include <random>

namespace zelmor::http {

// Takes 30 bytes from random_device, each written as two hex digits with the high nibble first,
// which gives 60 characters.
std::string randomBoundary() {
  static const char* hex = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  out.reserve(60);
  for (int i = 0; i < 30; ++i) {
    unsigned b = rd() & 0xff;
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

namespace {
// The result always sits inside a quoted header value on one line, so only the characters that
// could end the quote or the line are replaced.
std::string escapeDispositionValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}
}  // namespace

MultipartWriter::MultipartWriter(Out out, std::string boundary)
    : out_(std::move(out)), boundary_(std::move(boundary)) {}

std::string MultipartWriter::formDataContentType() const {
  // A boundary with characters outside the token set needs quoting.
  bool plain = std::all_of(boundary_.begin(), boundary_.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
  // A boundary from randomBoundary() is hex digits only, so it goes out unquoted.
  return "multipart/form-data; boundary=" + (plain ? boundary_ : "\"" + boundary_ + "\"");
}

Error MultipartWriter::startPart(const std::string& headers) {
  // The CRLF ends the previous part's content; the very first boundary begins the body with no
  // CRLF before it.
  std::string s = started_ ? "\r\n--" : "--";
  started_ = true;
  s += boundary_;
  s += "\r\n";
  s += headers;
  // The headers already end in CRLF, so this adds the blank line that separates headers from
  // content.
  s += "\r\n";
  return out_(s);
}

Error MultipartWriter::writeField(std::string_view name, std::string_view value) {
  if (Error e = startPart("Content-Disposition: form-data; name=\"" + escapeDispositionValue(name) + "\"\r\n"))
    return e;
  return out_(value);
}

Error MultipartWriter::createFormFile(std::string_view fieldName, std::string_view fileName) {
  return startPart("Content-Disposition: form-data; name=\"" + escapeDispositionValue(fieldName) + "\"; filename=\"" +
                   escapeDispositionValue(fileName) + "\"\r\nContent-Type: application/octet-stream\r\n");
}

Error MultipartWriter::write(std::string_view bytes) {
  if (bytes.empty()) return {};
  return out_(bytes);
}

Error MultipartWriter::close() {
  // With no part started, the body is only "--boundary--".
  std::string s = started_ ? "\r\n--" : "--";
  s += boundary_;
  s += "--\r\n";
  return out_(s);
}

struct FormStream::State {
  std::string head;  // the text fields and the file part's header lines
  std::string tail;  // the closing boundary
  BodyReader file;
  enum class Stage { kHead, kFile, kTail } stage = Stage::kHead;
  size_t off = 0;  // into head or tail
};

FormStream::FormStream(std::vector<std::pair<std::string, std::string>> fields, std::string fileField,
                       std::string fileName, BodyReader file)
    : state_(std::make_shared<State>()) {
  // The writer's lambda captures this pointer by reference, so moving it to tail before close()
  // sends the closing boundary there.
  std::string* into = &state_->head;
  MultipartWriter mw(
      [&into](std::string_view s) {
        into->append(s);
        return Error();
      },
      randomBoundary());
  contentType_ = mw.formDataContentType();
  // Writing to a string cannot fail.
  for (const auto& [k, v] : fields) (void)mw.writeField(k, v);
  (void)mw.createFormFile(fileField, fileName);
  into = &state_->tail;
  (void)mw.close();
  state_->file = std::move(file);
}

BodyReader FormStream::body() {
  return [st = state_](char* buf, size_t cap) -> Result<size_t> {
    using Stage = State::Stage;
    auto copyOut = [&](const std::string& from) {
      // Returns 0 once `from` is used up, which moves the stage on. Example: a 300-byte head with
      // cap 256 gives 256, then 44, then 0, and then the file.
      size_t n = std::min(cap, from.size() - st->off);
      if (n > 0) std::memcpy(buf, from.data() + st->off, n);
      st->off += n;
      return n;
    };
    if (st->stage == Stage::kHead) {
      if (size_t n = copyOut(st->head)) return n;
      st->stage = Stage::kFile;
    }
    if (st->stage == Stage::kFile) {
      if (!st->file) return Error("no file reader");
      auto n = st->file(buf, cap);
      if (!n) return n.error();
      if (n.value() > 0) return std::min(n.value(), cap);
      // Release the caller's reader (and any file it holds) before the body reports its end.
      st->file = nullptr;
      st->stage = Stage::kTail;
      // Resets the offset so the tail is copied from its start; once the tail is used up, the 0
      // returned marks the body's end.
      st->off = 0;
    }
    return copyOut(st->tail);
  };
}

}  // namespace zelmor::http
