#pragma once
// A gzip writer that compresses on several threads and still produces one ordinary gzip
// member (RFC 1952) at level 6, byte for byte the same whatever the number of threads.
//
// The input is cut into blocks of kBlockSize bytes. Each block is deflated on its own
// (raw DEFLATE, level 6), primed with the last kDictSize bytes of the block before it so
// that matches still reach across the cut, and ends in a sync flush, which byte-aligns
// it; the last block ends the stream instead. The blocks' CRC-32s are joined in order
// with crc32_combine. Compressed blocks reach the sink in input order, on the thread that
// writes, through a bounded ring of slots, so memory does not grow with the input.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace zelmor::pgzip {

inline constexpr size_t kBlockSize = 128 * 1024;
inline constexpr size_t kDictSize = 32 * 1024;
inline constexpr unsigned kMaxThreads = 16;

// Receives the compressed bytes in order; an error stops the writer and is returned as is.
using Sink = std::function<Error(std::string_view bytes)>;

struct Options {
  // Compressing threads; 0 means one per core this process may run on (at most kMaxThreads).
  unsigned threads = 0;
};

// The number of cores this process may run on (its CPU affinity), at least 1.
unsigned availableCores();

class Writer {
 public:
  explicit Writer(Sink sink, Options opts = {});
  // Stops the workers; a stream not finished is abandoned (the sink gets nothing more).
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Error write(std::string_view data);

  // Writable room at the end of the current block (never empty): fill a prefix of it, then
  // commit that many bytes. Saves a copy when reading a file straight into the stream.
  Result<std::span<char>> room();
  void commit(size_t n);

  // Compresses what is left and writes the trailer. Nothing may be written afterwards.
  Error finish();

  unsigned threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelmor::pgzip
