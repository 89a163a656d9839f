// The parallel gzip writer's output is read back with zlib's inflate and with gzip(1), and
// compared with zlib's own single-stream output.
#include "base/pgzip.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/fs_temp.hpp"

namespace zelmor::pgzip {
namespace {

// Random bytes, base64-like text and repetitive log lines, in runs of varying length, so
// that blocks differ in how well they compress and matches reach across block cuts.
std::string mixed(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    size_t run = 1000 + rng() % 60000;
    switch (rng() % 3) {
      case 0:
        for (size_t i = 0; i < run; ++i) out.push_back(static_cast<char>(rng()));
        break;
      case 1:
        for (size_t i = 0; i < run; ++i)
          out.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64]);
        break;
      default:
        while (run > 0) {
          std::string line =
              "2024-05-01T12:00:00Z INFO path=/api/items/" + std::to_string(rng() % 500) + " status=200\n";
          out += line;
          run -= std::min(run, line.size());
        }
    }
  }
  out.resize(n);
  return out;
}

std::string compress(std::string_view input, unsigned threads, size_t chunk = 7919) {
  std::string out;
  Writer w(
      [&](std::string_view b) {
        out.append(b);
        return Error{};
      },
      Options{threads});
  // Uneven writes, so that block cuts fall inside them.
  for (size_t i = 0; i < input.size(); i += chunk) {
    Error e = w.write(input.substr(i, chunk));
    EXPECT_FALSE(e) << e.message();
  }
  Error e = w.finish();
  EXPECT_FALSE(e) << e.message();
  return out;
}

// zlib's one-stream gzip at level 6: what a single-threaded packer writes.
std::string zlibGzip(std::string_view input) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, input.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates one gzip member; *rest gets the bytes after the member's trailer.
std::string gunzip(const std::string& gz, size_t* rest) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  char buf[65536];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "");
  *rest = z.avail_in;
  inflateEnd(&z);
  return out;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  return out;
}

TEST(ParallelGzip, SameBytesForAnyThreadCountAndReadBack) {
  struct Case {
    const char* what;
    size_t size;
  };
  const Case cases[] = {
      {"empty", 0},
      {"one byte", 1},
      {"exactly one block", kBlockSize},
      {"one block and a byte", kBlockSize + 1},
      {"two blocks less a window", 2 * kBlockSize - kDictSize},
      {"exactly three blocks", 3 * kBlockSize},
      {"many blocks, ragged end", 37 * kBlockSize + 4321},
  };
  for (const Case& c : cases) {
    const std::string input = mixed(c.size, static_cast<unsigned>(c.size));
    const std::string one = compress(input, 1);
    for (unsigned threads : {2u, 8u})
      EXPECT_EQ(compress(input, threads), one) << c.what << ", " << threads << " threads";
    // How the input is cut into writes does not matter either.
    EXPECT_EQ(compress(input, 3, 1), one) << c.what;
    EXPECT_EQ(compress(input, 3, kBlockSize), one) << c.what;

    // One member: a fixed header, then DEFLATE data whose trailer ends the bytes.
    ASSERT_GE(one.size(), 18u) << c.what;
    EXPECT_EQ(one.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10)) << c.what;
    size_t rest = 1;
    EXPECT_EQ(gunzip(one, &rest), input) << c.what;
    EXPECT_EQ(rest, 0u) << c.what;
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
    std::string trailer(8, '\0');
    for (int i = 0; i < 4; ++i) trailer[i] = static_cast<char>(crc >> (8 * i));
    for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<char>(input.size() >> (8 * i));
    EXPECT_EQ(one.substr(one.size() - 8), trailer) << c.what;

    // Up to one block, the stream is exactly zlib's own level-6 stream.
    if (c.size <= kBlockSize) {
      EXPECT_EQ(one, zlibGzip(input)) << c.what;
    }
  }
}

TEST(ParallelGzip, GzipToolReadsItAndSizeStaysCloseToOneStream) {
  // A 20 KiB chunk repeated: nearly every byte after the first chunk is a match, most of
  // them reaching back across a block cut, so a block not primed with its dictionary shows.
  std::string repeated;
  const std::string chunk = mixed(20 * 1024, 11);
  while (repeated.size() < 3 * 1024 * 1024) repeated += chunk;
  std::string dir = fs::tempDir() + "/zelmor-pgzip-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  for (const std::string& input : {mixed(6 * 1024 * 1024 + 77, 5), repeated}) {
    const std::string gz = compress(input, 4);
    const std::string single = zlibGzip(input);
    // Block cuts cost a flush marker and fresh code tables each (a few bytes, a fraction of
    // a per mille of ordinary data); the dictionary keeps the rest.
    const size_t blocks = input.size() / kBlockSize + 1;
    EXPECT_LE(static_cast<double>(gz.size()),
              std::max(static_cast<double>(single.size()) * 1.002, static_cast<double>(single.size() + 32 * blocks)))
        << gz.size() << " against " << single.size();

    { std::ofstream(dir + "/a.gz", std::ios::binary) << gz; }
    run("gzip -t '" + dir + "/a.gz'");
    EXPECT_TRUE(run("gzip -dc '" + dir + "/a.gz'") == input) << "gzip -dc differs";
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ParallelGzip, ReadingIntoTheBlocksMatchesWriting) {
  const std::string input = mixed(5 * kBlockSize + 999, 9);
  std::string out;
  Writer w(
      [&](std::string_view b) {
        out.append(b);
        return Error{};
      },
      Options{2});
  size_t off = 0;
  while (off < input.size()) {
    auto room = w.room();
    ASSERT_TRUE(room.has_value());
    ASSERT_FALSE(room->empty());
    size_t k = std::min({room->size(), input.size() - off, size_t{50000}});
    std::copy_n(input.data() + off, k, room->data());
    w.commit(k);
    off += k;
  }
  ASSERT_FALSE(w.finish());
  EXPECT_EQ(out, compress(input, 1));
}

TEST(ParallelGzip, SinkErrorStopsTheWriter) {
  const std::string input = mixed(40 * kBlockSize, 3);
  for (int failAt : {0, 1, 5}) {  // the header, the first block, a later block
    const Error full("no space left on device");
    int calls = 0;
    Writer w([&](std::string_view) { return calls++ == failAt ? full : Error{}; }, Options{4});
    Error e;
    for (size_t i = 0; i < input.size() && !e; i += 10000) e = w.write(std::string_view(input).substr(i, 10000));
    if (!e) e = w.finish();
    EXPECT_TRUE(e.is(full)) << failAt << ": " << e.message();
    EXPECT_EQ(calls, failAt + 1) << "nothing is written after the failure";
    // Later calls keep failing with the same error.
    EXPECT_TRUE(w.write("more").is(full));
    EXPECT_TRUE(w.finish().is(full));
  }
}

TEST(ParallelGzip, AbandonedStreamWritesNoTrailer) {
  // The caller stops (a read error, say) without finishing: the workers stop with the
  // writer and the sink never sees the end of a stream.
  const std::string input = mixed(30 * kBlockSize + 5, 4);
  std::string out;
  {
    Writer w(
        [&](std::string_view b) {
          out.append(b);
          return Error{};
        },
        Options{8});
    ASSERT_FALSE(w.write(input));
  }
  size_t rest = 0;
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string buf(input.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(out.data());
  z.avail_in = static_cast<uInt>(out.size());
  z.next_out = reinterpret_cast<Bytef*>(buf.data());
  z.avail_out = static_cast<uInt>(buf.size());
  int rc = inflate(&z, Z_FINISH);
  rest = z.total_out;
  inflateEnd(&z);
  EXPECT_NE(rc, Z_STREAM_END);
  EXPECT_LT(rest, input.size());
  EXPECT_EQ(buf.substr(0, rest), input.substr(0, rest)) << "what was written is a correct prefix";
}

}  // namespace
}  // namespace zelmor::pgzip
