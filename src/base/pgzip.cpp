#include "base/pgzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace zelmor::pgzip {

unsigned availableCores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

namespace {

constexpr int kLevel = 6;
// Room for one deflated block: stored blocks at worst, plus the flush marker; grown on the
// rare block that needs more.
constexpr size_t kOutSize = kBlockSize + kBlockSize / 64 + 256;

// One block on its way through the ring. `in` holds the dictionary (the previous block's
// tail) in its first kDictSize bytes and the block's own bytes after it.
struct Slot {
  std::unique_ptr<char[]> in;
  size_t len = 0;  // the block's own bytes
  bool hasDict = false;
  bool last = false;
  std::unique_ptr<char[]> out;
  size_t outCap = 0;
  size_t outLen = 0;
  uint32_t crc = 0;
  bool done = false;    // guarded by the writer's mutex
  bool failed = false;  // the compressor reported an error
};

bool deflateBlock(z_stream& z, Slot& s) {
  if (deflateReset(&z) != Z_OK) return false;
  if (s.hasDict && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(s.in.get()), kDictSize) != Z_OK)
    return false;
  z.next_in = reinterpret_cast<Bytef*>(s.in.get() + kDictSize);
  z.avail_in = static_cast<uInt>(s.len);
  const int flush = s.last ? Z_FINISH : Z_SYNC_FLUSH;
  s.outLen = 0;
  for (;;) {
    if (s.outLen == s.outCap) {
      size_t cap = s.outCap ? s.outCap * 2 : kOutSize;
      auto grown = std::make_unique_for_overwrite<char[]>(cap);
      if (s.outLen) std::memcpy(grown.get(), s.out.get(), s.outLen);
      s.out = std::move(grown);
      s.outCap = cap;
    }
    z.next_out = reinterpret_cast<Bytef*>(s.out.get() + s.outLen);
    z.avail_out = static_cast<uInt>(s.outCap - s.outLen);
    int rc = deflate(&z, flush);
    s.outLen = s.outCap - z.avail_out;
    if (rc == Z_STREAM_ERROR) return false;
    if (s.last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  s.crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.in.get() + kDictSize), static_cast<uInt>(s.len)));
  return true;
}

struct Deflater {
  z_stream z{};
  bool ok = false;
  Deflater() {
    // Negative window bits: raw DEFLATE, the gzip wrapper is written by the writer.
    ok = deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

}  // namespace

struct Writer::Impl {
  Sink sink;
  std::vector<Slot> ring;
  std::vector<std::thread> workers;
  std::unique_ptr<Deflater> inlineDeflater;  // when no worker thread could be started

  std::mutex mu;
  std::condition_variable workCv;  // workers wait for blocks
  std::condition_variable doneCv;  // the writer waits for the oldest block
  uint64_t submitted = 0;          // blocks handed to the workers; block `submitted` is being filled
  uint64_t taken = 0;              // blocks a worker has started
  bool stop = false;

  // Writer-thread state only.
  uint64_t emitted = 0;
  uint32_t crc = 0;
  uint64_t total = 0;
  bool headerSent = false;
  bool finished = false;
  Error err;

  Slot& cur() { return ring[submitted % ring.size()]; }

  void workerLoop() {
    Deflater d;
    for (;;) {
      uint64_t j;
      {
        std::unique_lock lk(mu);
        workCv.wait(lk, [&] { return stop || taken < submitted; });
        if (stop) return;
        j = taken++;
      }
      Slot& s = ring[j % ring.size()];
      bool ok = d.ok && deflateBlock(d.z, s);
      {
        std::lock_guard lk(mu);
        s.failed = !ok;
        s.done = true;
      }
      doneCv.notify_one();
    }
  }

  void shutdown() {
    {
      std::lock_guard lk(mu);
      stop = true;
    }
    workCv.notify_all();
    for (auto& t : workers) t.join();
    workers.clear();
  }

  Error fail(Error e) {
    err = e;
    shutdown();
    return e;
  }

  // Writes the oldest block once it is compressed; with wait false, only if it already is.
  // Sets *wrote to whether a block was written.
  Error emitOldest(bool wait, bool* wrote) {
    *wrote = false;
    Slot& s = ring[emitted % ring.size()];
    {
      std::unique_lock lk(mu);
      if (!s.done) {
        if (!wait) return {};
        doneCv.wait(lk, [&] { return s.done; });
      }
    }
    if (s.failed) return fail(Error("gzip: compression failed"));
    if (!headerSent) {
      // Magic, deflate, no flags, no time stamp, no extra flags (level 6), Unix.
      static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 3};
      headerSent = true;
      if (Error e = sink(std::string_view(header, sizeof header))) return fail(e);
    }
    crc = static_cast<uint32_t>(crc32_combine(crc, s.crc, static_cast<z_off_t>(s.len)));
    total += s.len;
    ++emitted;
    *wrote = true;
    if (Error e = sink(std::string_view(s.out.get(), s.outLen))) return fail(e);
    return {};
  }

  Error emitReady() {
    bool wrote = true;
    while (wrote && emitted < submitted)
      if (Error e = emitOldest(false, &wrote)) return e;
    return {};
  }

  // Hands the current block to the workers (or compresses it here when there are none).
  Error submit(bool last) {
    Slot& s = cur();
    s.last = last;
    s.done = false;
    s.failed = false;
    if (workers.empty()) {
      s.failed = !(inlineDeflater->ok && deflateBlock(inlineDeflater->z, s));
      s.done = true;
      ++submitted;
    } else {
      {
        std::lock_guard lk(mu);
        ++submitted;
      }
      workCv.notify_one();
    }
    return emitReady();
  }

  // Starts the next block in a free slot, waiting for the oldest block to leave if the ring
  // is full, and primes it with the tail of the block just submitted.
  Error startNext() {
    while (submitted - emitted >= ring.size()) {
      bool wrote;
      if (Error e = emitOldest(true, &wrote)) return e;
    }
    const Slot& prev = ring[(submitted - 1) % ring.size()];
    Slot& s = cur();
    if (!s.in) s.in = std::make_unique_for_overwrite<char[]>(kDictSize + kBlockSize);
    std::memcpy(s.in.get(), prev.in.get() + kDictSize + prev.len - kDictSize, kDictSize);
    s.hasDict = true;
    s.len = 0;
    return {};
  }

  // Makes sure the current block has room, moving on to a new one when it is full.
  Error ensureRoom() {
    if (err) return err;
    if (finished) return Error("gzip: write after finish");
    if (cur().len < kBlockSize) return {};
    if (Error e = submit(false)) return e;
    return startNext();
  }
};

Writer::Writer(Sink sink, Options opts) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.sink = std::move(sink);
  unsigned n = opts.threads ? opts.threads : availableCores();
  n = std::clamp(n, 1u, kMaxThreads);
  // Two blocks per thread keep every thread busy while the oldest block waits to leave.
  m.ring.resize(2 * static_cast<size_t>(n) + 1);
  m.ring[0].in = std::make_unique_for_overwrite<char[]>(kDictSize + kBlockSize);
  try {
    for (unsigned i = 0; i < n; ++i) m.workers.emplace_back([&m] { m.workerLoop(); });
  } catch (const std::exception&) {
    // Fewer threads only make it slower; the bytes are the same.
  }
  if (m.workers.empty()) m.inlineDeflater = std::make_unique<Deflater>();
}

Writer::~Writer() { impl_->shutdown(); }

unsigned Writer::threads() const { return std::max<unsigned>(1, static_cast<unsigned>(impl_->workers.size())); }

Error Writer::write(std::string_view data) {
  Impl& m = *impl_;
  while (!data.empty()) {
    if (Error e = m.ensureRoom()) return e;
    Slot& s = m.cur();
    size_t k = std::min(data.size(), kBlockSize - s.len);
    std::memcpy(s.in.get() + kDictSize + s.len, data.data(), k);
    s.len += k;
    data.remove_prefix(k);
  }
  return {};
}

Result<std::span<char>> Writer::room() {
  Impl& m = *impl_;
  if (Error e = m.ensureRoom()) return e;
  Slot& s = m.cur();
  return std::span<char>(s.in.get() + kDictSize + s.len, kBlockSize - s.len);
}

void Writer::commit(size_t n) {
  Slot& s = impl_->cur();
  s.len += std::min(n, kBlockSize - s.len);
}

Error Writer::finish() {
  Impl& m = *impl_;
  if (m.err) return m.err;
  if (m.finished) return Error("gzip: write after finish");
  m.finished = true;
  if (Error e = m.submit(true)) return e;
  while (m.emitted < m.submitted) {
    bool wrote;
    if (Error e = m.emitOldest(true, &wrote)) return e;
  }
  m.shutdown();
  unsigned char trailer[8];
  for (int i = 0; i < 4; ++i) trailer[i] = static_cast<unsigned char>(m.crc >> (8 * i));
  for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<unsigned char>(m.total >> (8 * i));
  if (Error e = m.sink(std::string_view(reinterpret_cast<const char*>(trailer), sizeof trailer))) return m.fail(e);
  return {};
}

}  // namespace zelmor::pgzip
