// The archive is read back with GNU tar, bsdtar and gzip, never with our own writer's code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "base/fs_atomic.hpp"
#include "deploy/archive.hpp"
#include "support/test_helpers.hpp"
#include "support/walk_fixtures.hpp"

namespace zelmor::deploy {
namespace {

using testsupport::inChildProcess;
using testsupport::NameSwapper;
using testsupport::TempDir;

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  ASSERT_TRUE(f.good()) << path;
}

void mkdirs(const std::string& path) { ASSERT_FALSE(fs::mkdirAll(path, 0755)) << path; }

// Runs a shell command (test-only), returning its standard output; fails the test on a
// non-zero exit status.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "popen " << cmd;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\n" << out;
  return out;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Packs dir into a file and returns the file's path (kept in `work`).
std::string pack(const std::string& dir, const TempDir& work, const std::string& name = "src.tgz") {
  std::string out = work / name;
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  Error e = tarGzDir(dir, fd, out);
  EXPECT_FALSE(e) << e.message();
  ::close(fd);
  return out;
}

std::vector<std::string> gnuList(const std::string& archive) { return lines(run("tar -tzf '" + archive + "'")); }
std::vector<std::string> bsdList(const std::string& archive) { return lines(run("bsdtar -tzf '" + archive + "'")); }

// One raw tar header as a test-side reader sees it.
struct RawEntry {
  char type;
  std::string name;     // header name field (with the ustar prefix)
  std::string paxData;  // records of the extended header before it, if any
};

std::string field(const char* b, size_t off, size_t len) {
  std::string s(b + off, len);
  return s.substr(0, s.find('\0'));
}

// Decompresses with gzip(1) and walks the header blocks.
std::vector<RawEntry> rawEntries(const std::string& archive, std::string* rawOut = nullptr) {
  std::string raw = run("gzip -dc '" + archive + "'");
  if (rawOut) *rawOut = raw;
  std::vector<RawEntry> out;
  std::string pendingPax;
  size_t off = 0;
  while (off + 512 <= raw.size()) {
    const char* b = raw.data() + off;
    if (std::all_of(b, b + 512, [](char c) { return c == 0; })) break;
    size_t size = std::strtoull(field(b, 124, 12).c_str(), nullptr, 8);
    std::string name = field(b, 0, 100);
    std::string prefix = field(b, 345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;
    char type = b[156];
    std::string data = raw.substr(off + 512, size);
    off += 512 + (size + 511) / 512 * 512;
    if (type == 'x') {
      pendingPax = data;
      continue;
    }
    out.push_back({type, name, pendingPax});
    pendingPax.clear();
  }
  return out;
}

std::vector<std::string> paxKeys(const std::string& records) {
  std::vector<std::string> keys;
  size_t i = 0;
  while (i < records.size()) {
    size_t sp = records.find(' ', i), eq = records.find('=', i);
    size_t len = std::strtoull(records.c_str() + i, nullptr, 10);
    if (sp == std::string::npos || eq == std::string::npos || len == 0) break;
    keys.push_back(records.substr(sp + 1, eq - sp - 1));
    i += len;
  }
  return keys;
}

TEST(TarGzDir, EntryOrderAndSkipSet) {
  TempDir src, work;
  mkdirs(src / "a");
  writeFile(src / "a/b.txt", "b");
  writeFile(src / "a.txt", "a");
  mkdirs(src / "b");  // empty directory
  // The skip set, at the top and deeper, as directories and as files.
  mkdirs(src / ".git/objects");
  writeFile(src / ".git/HEAD", "ref");
  mkdirs(src / "node_modules/x");
  writeFile(src / "node_modules/x/i.js", "");
  mkdirs(src / ".zelmor");
  writeFile(src / ".zelmor/service.json", "{}");
  writeFile(src / ".DS_Store", "");
  mkdirs(src / "sub/node_modules");
  writeFile(src / "sub/.DS_Store", "");
  writeFile(src / "sub/.git", "gitdir: ../.git");
  writeFile(src / "sub/main.go", "package main");
  // Near misses are packed.
  mkdirs(src / "node_modules_cache");
  mkdirs(src / "Node_Modules");
  writeFile(src / ".gitignore", "x");
  writeFile(src / ".env", "A=1");
  writeFile(src / "zelmor.json", "{}");
  writeFile(src / ".zelmorignore", "# nothing\n");
  // Links are neither stored nor followed.
  ASSERT_EQ(::symlink("a.txt", (src / "link-file").c_str()), 0);
  ASSERT_EQ(::symlink("a", (src / "link-dir").c_str()), 0);
  ASSERT_EQ(::symlink("/etc", (src / "sub/etc").c_str()), 0);
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0644), 0);

  std::string archive = pack(src.path(), work);
  const std::vector<std::string> want = {
      ".env",  ".gitignore", ".zelmorignore",       "Node_Modules/", "a/",          "a/b.txt",
      "a.txt", "b/",         "node_modules_cache/", "sub/",          "sub/main.go", "zelmor.json"};
  EXPECT_EQ(gnuList(archive), want);
  EXPECT_EQ(bsdList(archive), want);
  for (const auto& e : rawEntries(archive)) EXPECT_TRUE(e.type == '0' || e.type == '5') << e.name;
}

TEST(TarGzDir, EmptyTreeHoldsOnlyTheEndMarker) {
  TempDir src, work;
  // Empty, and then holding nothing but skipped names: both give just the end marker.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      mkdirs(src / ".git");
      writeFile(src / ".DS_Store", "x");
    }
    std::string raw;
    std::string archive = pack(src.path(), work);
    rawEntries(archive, &raw);
    EXPECT_EQ(raw, std::string(1024, '\0')) << "round " << round;
    EXPECT_TRUE(gnuList(archive).empty());
    run("gzip -t '" + archive + "'");
  }
}

TEST(TarGzDir, RootReachedThroughSymlinksPacksItsTree) {
  TempDir src, work;
  writeFile(src / "f.txt", "x");
  mkdirs(src / "d");
  ASSERT_EQ(::symlink("f.txt", (src / "d/inner-link").c_str()), 0);  // below the root: still left out
  const std::string link = work / "link";
  ASSERT_EQ(::symlink(src.path().c_str(), link.c_str()), 0);
  mkdirs(work / "via");
  ASSERT_EQ(::symlink("../link", (work / "via/again").c_str()), 0);  // a chain of relative links
  const std::vector<std::string> want = {"d/", "f.txt"};
  for (const std::string& root : {link, link + "/", work / "via/again", work / "via/../link/."}) {
    EXPECT_EQ(gnuList(pack(root, work)), want) << root;
  }
}

TEST(TarGzDir, IgnoreFileRules) {
  TempDir src, work;
  writeFile(src / ".zelmorignore",
            "dist/\n"
            "./out\n"
            "lib/x.js\n"
            "y.js\n"
            "*.map\n"
            "/abs\n"
            "../up\n"
            "   spaced   \n"
            "name # old\n"
            "  # comment\n"
            "crlf\r\n"
            ".\n"
            "\n"
            "a//b/../c/\n"
            "last-without-newline");
  mkdirs(src / "dist/js");
  writeFile(src / "dist/js/app.js", "");
  mkdirs(src / "out");
  mkdirs(src / "lib");
  writeFile(src / "lib/x.js", "");
  writeFile(src / "lib/y.js", "");
  writeFile(src / "*.map", "");
  writeFile(src / "a.map", "");
  mkdirs(src / "abs");
  mkdirs(src / "up");
  writeFile(src / "spaced", "");
  writeFile(src / "name # old", "");
  writeFile(src / "name", "");
  writeFile(src / "# comment", "");
  writeFile(src / "crlf", "");
  mkdirs(src / "a/c");
  writeFile(src / "a/c/f", "");
  writeFile(src / "last-without-newline", "");

  NameSet want = {"dist",
                  "out",
                  "lib/x.js",
                  "y.js",
                  "*.map",
                  "/abs",
                  "../up",
                  "spaced",
                  "name # old",
                  "crlf",
                  ".",
                  "a/c",
                  "last-without-newline"};
  EXPECT_EQ(readZelmorIgnore(src.path()).value(), want);

  const std::vector<std::string> entries = {"# comment", ".zelmorignore", "a/",   "a.map", "abs/",
                                            "lib/",      "lib/y.js",      "name", "up/"};
  EXPECT_EQ(gnuList(pack(src.path(), work)), entries);
}

TEST(ReadZelmorIgnore, MissingFileOrDirectoryOrOverlongLine) {
  TempDir src;
  EXPECT_TRUE(readZelmorIgnore(src.path()).value().empty());
  mkdirs(src / ".zelmorignore");
  EXPECT_TRUE(readZelmorIgnore(src.path()).value().empty());
  ::rmdir((src / ".zelmorignore").c_str());

  // Reading stops at the first line longer than 65,535 bytes; earlier lines stay.
  writeFile(src / ".zelmorignore", "before\n" + std::string(65535, 'k') + "\n" + std::string(65536, 'l') + "\nafter\n");
  NameSet got = readZelmorIgnore(src.path()).value();
  EXPECT_EQ(got, (NameSet{"before", std::string(65535, 'k')}));
}

// An ignore file that never ends or is no file at all stops the packing with its name,
// instead of hanging or packing what it was meant to leave out.
TEST(ReadZelmorIgnore, FifoDeviceOrOversizedFileIsAnError) {
  TempDir src;
  const std::string path = src / ".zelmorignore";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, "read " + path + ": not a regular file"},
      {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
       "read " + path + ": not a regular file"},
      {"over 1 MiB", [&] { writeFile(src / ".zelmorignore", std::string(1024 * 1024 + 1, '\n')); },
       "read " + path + ": larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    c.plant();
    auto got = readZelmorIgnore(src.path());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
    Error packErr = tarGzDir(src.path(), [](std::string_view) { return Error(); });
    EXPECT_EQ(packErr.message(), c.error);
    // Named as the directory was typed, as every other file of the tree is.
    packErr = tarGzDir(src.path(), [](std::string_view) { return Error(); }, {.shownAs = "typed/./dir/"});
    EXPECT_EQ(packErr.message(), "read typed/dir/.zelmorignore" + c.error.substr(("read " + path).size()));
  }
  ::unlink(path.c_str());
  writeFile(src / ".zelmorignore", std::string(1024 * 1024 - 5, '\n') + "dist");
  EXPECT_EQ(readZelmorIgnore(src.path()).value(), NameSet{"dist"});
}

TEST(TarGzDir, ModesOwnersAndTimes) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  TempDir src, work;
  writeFile(src / "setuid", "#!/bin/sh\n");
  writeFile(src / "setgid", "");
  writeFile(src / "private", "secret");
  mkdirs(src / "sticky");
  // Owner ids without names; one too large for the ustar field.
  ASSERT_EQ(::lchown((src / "private").c_str(), 12345, 23456), 0) << "tests run as root";
  ASSERT_EQ(::lchown((src / "setgid").c_str(), 3000000, 0), 0);
  // chown clears the set-id bits, so the modes come after it.
  ASSERT_EQ(::chmod((src / "setuid").c_str(), 04755), 0);
  ASSERT_EQ(::chmod((src / "setgid").c_str(), 02750), 0);
  ASSERT_EQ(::chmod((src / "private").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((src / "sticky").c_str(), 01777), 0);
  // 1.7 s rounds up to 2; 5.2 s rounds down to 5; a time before 1970 needs a pax record.
  struct timespec t1[2] = {{0, 0}, {1700000001, 700000000}};
  struct timespec t2[2] = {{0, 0}, {1600000005, 200000000}};
  struct timespec t3[2] = {{0, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src / "setuid").c_str(), t1, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (src / "private").c_str(), t2, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (src / "setgid").c_str(), t3, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (src / "sticky").c_str(), t2, 0), 0);

  std::string archive = pack(src.path(), work);
  auto listing = lines(run("TZ=UTC tar --numeric-owner --full-time -tvzf '" + archive + "'"));
  ASSERT_EQ(listing.size(), 4u);
  auto fieldsOf = [](const std::string& l) {
    std::istringstream in(l);
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    return f;
  };
  auto f = fieldsOf(listing[0]);  // private
  EXPECT_EQ(f[0], "-rw-------");
  EXPECT_EQ(f[1], "12345/23456");
  EXPECT_EQ(f[2], "6");
  EXPECT_EQ(f[3] + " " + f[4], "2020-09-13 12:26:45");
  EXPECT_EQ(f[5], "private");
  f = fieldsOf(listing[1]);  // setgid
  EXPECT_EQ(f[0], "-rwxr-s---");
  EXPECT_EQ(f[1], "3000000/0");
  EXPECT_EQ(f[3] + " " + f[4], "1969-12-31 00:00:00");
  f = fieldsOf(listing[2]);  // setuid
  EXPECT_EQ(f[0], "-rwsr-xr-x");
  EXPECT_EQ(f[3] + " " + f[4], "2023-11-14 22:13:22");
  f = fieldsOf(listing[3]);  // sticky
  EXPECT_EQ(f[0], "drwxrwxrwt");
  EXPECT_EQ(f[5], "sticky/");

  // Names where the system has them; no access or change times, only what does not fit.
  auto named = lines(run("tar -tvzf '" + archive + "'"));
  EXPECT_NE(named[2].find("root/root"), std::string::npos) << named[2];
  auto raw = rawEntries(archive);
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[0].paxData, "");
  EXPECT_EQ(paxKeys(raw[1].paxData), (std::vector<std::string>{"mtime", "uid"}));
  EXPECT_NE(raw[1].paxData.find(" uid=3000000\n"), std::string::npos);
  EXPECT_NE(raw[1].paxData.find(" mtime=-86400\n"), std::string::npos);
  EXPECT_EQ(raw[2].paxData, "");
  EXPECT_EQ(raw[3].paxData, "");
}

TEST(TarGzDir, LongAndNonAsciiNamesRoundTrip) {
  TempDir src, work;
  // 150 bytes in all: fits the ustar prefix and name fields.
  const std::string mid = std::string(60, 'm') + "/" + std::string(89, 'n');
  // Over 256 bytes: needs a pax path.
  const std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(100, 'f') + ".txt";
  const std::string utf = "caf\xC3\xA9/na\xC3\xAFve \xE2\x9C\x93.txt";
  mkdirs(src / std::string(60, 'm'));
  writeFile(src / mid, "mid");
  mkdirs(src / std::string(120, 'd') + "/" + std::string(120, 'e'));
  writeFile(src / deep, "deep");
  mkdirs(src / "caf\xC3\xA9");
  writeFile(src / utf, "utf");

  std::string archive = pack(src.path(), work);
  std::vector<std::string> want = {"caf\xC3\xA9/",
                                   utf,
                                   std::string(120, 'd') + "/",
                                   std::string(120, 'd') + "/" + std::string(120, 'e') + "/",
                                   deep,
                                   std::string(60, 'm') + "/",
                                   mid};
  EXPECT_EQ(gnuList(archive), want);
  EXPECT_EQ(bsdList(archive), want);

  // Only the names that fit neither the name field nor the prefix split, or that are not
  // ASCII, get an extended header, and it holds the path alone.
  std::vector<std::string> withPax, plain;
  for (const auto& e : rawEntries(archive)) {
    if (e.paxData.empty()) {
      plain.push_back(e.name);
      continue;
    }
    EXPECT_EQ(paxKeys(e.paxData), std::vector<std::string>{"path"}) << e.name;
    size_t eq = e.paxData.find('=');
    withPax.push_back(e.paxData.substr(eq + 1, e.paxData.size() - eq - 2));
  }
  EXPECT_EQ(plain, (std::vector<std::string>{std::string(60, 'm') + "/", mid}));
  EXPECT_EQ(withPax, (std::vector<std::string>{want[0], want[1], want[2], want[3], want[4]}));
  for (const char* tool : {"tar", "bsdtar"}) {
    TempDir out;
    run(std::string(tool) + " -xzf '" + archive + "' -C '" + out.path() + "'");
    EXPECT_EQ(run("cat '" + out / mid + "'"), "mid") << tool;
    EXPECT_EQ(run("cat '" + out / deep + "'"), "deep") << tool;
    EXPECT_EQ(run("cat '" + out / utf + "'"), "utf") << tool;
  }
}

TEST(TarGzDir, ContentsRoundTripByteForByte) {
  TempDir src, work;
  std::mt19937 rng(42);
  std::string big(3 * 1024 * 1024 + 17, '\0');  // crosses every internal buffer boundary
  for (auto& c : big) c = static_cast<char>(rng());
  std::string text;
  while (text.size() < 700000) text += "line of fairly compressible text " + std::to_string(text.size()) + "\n";
  writeFile(src / "big.bin", big);
  writeFile(src / "text.txt", text);
  writeFile(src / "empty", "");
  writeFile(src / "block", std::string(512, 'x'));
  mkdirs(src / "nested/deeper");
  writeFile(src / "nested/deeper/one", "1");

  std::string archive = pack(src.path(), work);
  for (const char* tool : {"tar", "bsdtar"}) {
    TempDir out;
    run(std::string(tool) + " -xzf '" + archive + "' -C '" + out.path() + "'");
    run("diff -r '" + src.path() + "' '" + out.path() + "'");
  }
}

// Whatever the number of compressing threads, the archive holds the same bytes, and gzip(1)
// and tar read it back into the same tree.
TEST(TarGzDir, SameArchiveForAnyThreadCount) {
  TempDir src, work;
  std::mt19937 rng(3);
  std::string noise(900 * 1024 + 5, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  writeFile(src / "noise.bin", noise);
  mkdirs(src / "many");
  for (int i = 0; i < 300; ++i) {
    std::string body;
    for (int j = 0; j <= i % 40; ++j)
      body += "export const item" + std::to_string(i * j) + " = load(" + std::to_string(j) + ");\n";
    writeFile(src / ("many/f" + std::to_string(i) + ".js"), body);
  }

  std::string bytes[3];
  const unsigned threads[3] = {1, 2, 8};
  for (int i = 0; i < 3; ++i) {
    std::string out = work / ("t" + std::to_string(threads[i]) + ".tgz");
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    Error e = tarGzDir(src.path(), fd, out, PackOptions{threads[i]});
    ::close(fd);
    ASSERT_FALSE(e) << e.message();
    bytes[i] = run("cat '" + out + "'");
    run("gzip -t '" + out + "'");
  }
  EXPECT_GT(bytes[0].size(), 4 * 128 * 1024u) << "spans several compression blocks";
  EXPECT_TRUE(bytes[1] == bytes[0]) << "2 threads differ from 1";
  EXPECT_TRUE(bytes[2] == bytes[0]) << "8 threads differ from 1";

  std::string archive = work / "t8.tgz";
  EXPECT_EQ(gnuList(archive).size(), 302u);
  TempDir out;
  run("tar -xzf '" + archive + "' -C '" + out.path() + "'");
  run("diff -r '" + src.path() + "' '" + out.path() + "'");
}

// Two threads: a small ring, so that compressed bytes leave while a 4 MiB file is still
// being read on any machine.
Error packTo(const std::string& dir, const Sink& sink) { return tarGzDir(dir, sink, PackOptions{2}); }

TEST(TarGzDir, SinkErrorIsReturnedUnchanged) {
  TempDir src;
  writeFile(src / "f", std::string(1 << 20, 'z'));
  const Error full("no space left on device");
  Error e = packTo(src.path(), [&](std::string_view) { return full; });
  EXPECT_TRUE(e.is(full)) << e.message();
}

TEST(TarGzDir, FileChangingSizeWhilePackedFails) {
  struct Case {
    const char* what;
    bool grow;
  };
  for (const Case& c : {Case{"shrinks", false}, Case{"grows", true}}) {
    TempDir src;
    std::mt19937 rng(7);
    std::string data(4 * 1024 * 1024, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    const std::string path = src / "big.bin";
    writeFile(path, data);
    bool touched = false;
    // The first compressed bytes leave while big.bin is still being read.
    Error e = packTo(src.path(), [&](std::string_view) {
      if (!touched) {
        touched = true;
        if (c.grow) {
          std::ofstream(path, std::ios::app | std::ios::binary) << "more";
        } else {
          EXPECT_EQ(::truncate(path.c_str(), 1000), 0);
        }
      }
      return Error{};
    });
    ASSERT_TRUE(touched) << c.what;
    EXPECT_EQ(e.message(), path + ": file changed size while it was being packed") << c.what;
  }
}

// Runs tarGzDir as an unprivileged user in a child process and returns its error text.
std::string packAsNobody(const std::string& dir) {
  return inChildProcess(
      [&] {
        Error e = tarGzDir(dir, [](std::string_view) { return Error{}; });
        return e ? e.message() : "no error";
      },
      true);
}

TEST(TarGzDir, UnreadableEntriesFailUnlessSkippedOrIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  struct Case {
    std::string locked;  // made mode 000
    bool dir;
    bool fails;
  };
  for (const Case& c : {Case{".git", true, false}, Case{"sub/node_modules", true, false}, Case{"pgdata", true, false},
                        Case{"sub/cache", true, false}, Case{"private.key", false, false},
                        Case{"sub/plain", true, true}, Case{"secret.txt", false, true}}) {
    TempDir src;
    ASSERT_EQ(::chmod(src.path().c_str(), 0755), 0);
    mkdirs(src / "sub");
    writeFile(src / "a.txt", "a");
    writeFile(src / ".zelmorignore", "pgdata\n./sub/cache/\nprivate.key\n");
    if (c.dir) {
      mkdirs(src / c.locked);
      writeFile(src / c.locked + "/inside", "x");
    } else {
      writeFile(src / c.locked, "x");
    }
    ASSERT_EQ(::chmod((src / c.locked).c_str(), 0), 0);
    EXPECT_EQ(packAsNobody(src.path()), c.fails ? "open " + src / c.locked + ": permission denied" : "no error")
        << c.locked;
  }
}

// The tar stream inside a gzip stream held in memory; "" when it does not decompress.
std::string gunzip(const std::string& gz) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[64 * 1024];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "";
}

// sub/ and a link to a directory outside the tree trade names over and over while the tree is
// packed again and again. Whatever the timing, nothing is read through the link: a pack holds
// the tree's own file (under either name, as a real directory) or fails because the directory
// it examined was replaced before it could be opened.
TEST(TarGzDir, DirectorySwappedForALinkNeverLeadsOutside) {
  TempDir src, outside;
  mkdirs(src / "sub");
  writeFile(src / "sub/x.js", "inside the tree");
  writeFile(outside / "x.js", "sk_live_from_outside");
  ASSERT_EQ(::symlink(outside.path().c_str(), (src / "lnk").c_str()), 0);

  int packed = 0, withFile = 0;
  {
    NameSwapper swapper(src / "sub", src / "lnk");
    for (int i = 0; i < 300; ++i) {
      std::string gz;
      Error e = tarGzDir(
          src.path(),
          [&](std::string_view b) {
            gz.append(b);
            return Error{};
          },
          PackOptions{1});
      if (e) {
        const std::string msg = e.message();
        EXPECT_TRUE(msg == src / "sub: directory was replaced during the walk" ||
                    msg == src / "lnk: directory was replaced during the walk")
            << msg;
        continue;
      }
      ++packed;
      const std::string tar = gunzip(gz);
      ASSERT_FALSE(tar.empty()) << "pack " << i;
      ASSERT_EQ(tar.find("sk_live_from_outside"), std::string::npos) << "pack " << i << " went through the link";
      if (tar.find("inside the tree") != std::string::npos) ++withFile;
    }
    EXPECT_EQ(swapper.failure(), 0) << std::strerror(swapper.failure());
    EXPECT_GT(swapper.swaps(), 300u) << "the names were exchanged while the packing ran";
  }
  EXPECT_GT(packed, 0);
  EXPECT_GT(withFile, 0);
}

// What is removed after its directory was listed is left out, as tar leaves it out; the rest is
// packed whole.
TEST(TarGzDir, EntriesRemovedWhilePackingAreLeftOut) {
  TempDir src, work;
  std::mt19937 rng(11);
  std::string big(4 * 1024 * 1024, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  writeFile(src / "a.bin", big);
  writeFile(src / "b.txt", "removed");
  mkdirs(src / "c/e");
  writeFile(src / "c/d.txt", "removed with its directory");
  writeFile(src / "z.txt", "kept");

  const std::string out = work / "src.tgz";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  bool removed = false;
  // The first compressed bytes leave while a.bin, listed with the rest, is still being read.
  Error e = tarGzDir(
      src.path(),
      [&](std::string_view bytes) {
        if (!removed) {
          removed = true;
          EXPECT_EQ(::unlink((src / "b.txt").c_str()), 0);
          std::filesystem::remove_all(src / "c");
        }
        return fs::writeAll(fd, bytes, out);
      },
      PackOptions{2});
  ::close(fd);
  ASSERT_TRUE(removed);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(gnuList(out), (std::vector<std::string>{"a.bin", "z.txt"}));
  EXPECT_EQ(run("tar -xzOf '" + out + "'"), big + "kept");
}

// Files and directories removed by another thread at every moment of the walk: between the
// listing and the examination, between the examination and the open, while a directory is
// listed. The packing never fails, and whatever it holds is whole.
TEST(TarGzDir, RemovalRacingThePackingNeverFailsIt) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    TempDir src, work;
    std::vector<std::string> files;
    for (int d = 0; d < 15; ++d) {
      mkdirs(src / ("d" + std::to_string(d) + "/inner"));
      for (int f = 0; f < 15; ++f) {
        const std::string rel = "d" + std::to_string(d) + (f % 3 ? "/" : "/inner/") + "f" + std::to_string(f);
        writeFile(src / rel, "content of " + rel);
        files.push_back(rel);
      }
    }
    std::shuffle(files.begin(), files.end(), std::mt19937(round));
    std::thread remover([&] {
      for (size_t i = 0; i < files.size(); ++i) {
        ::unlink((src / files[i]).c_str());
        // Now and then a whole directory at once.
        if (i % 40 == 39) std::filesystem::remove_all(src / files[i].substr(0, files[i].find('/')));
      }
    });
    const std::string out = work / "src.tgz";
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    Error e = tarGzDir(src.path(), fd, out, PackOptions{1});
    ::close(fd);
    remover.join();
    ASSERT_FALSE(e) << e.message();
    TempDir x;
    run("tar -xzf '" + out + "' -C '" + x.path() + "'");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(x.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string rel = entry.path().string().substr(x.path().size() + 1);
      std::ifstream in(entry.path(), std::ios::binary);
      std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got, "content of " + rel);
    }
  }
}

// A tree nested past the longest path the system takes is packed like any other, with a limit
// on descriptors far below its depth.
TEST(TarGzDir, TreeNestedPastTheLongestPathIsPacked) {
  TempDir src, work;
  const std::string elem(100, 'd');
  const std::string deep = testsupport::makeDeepTree(src.path(), elem, 60, "deep.txt", "at the bottom");
  ASSERT_GT(deep.size(), 6000u);
  writeFile(src / "top.txt", "at the top");

  const std::string out = work / "src.tgz";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = testsupport::openDescriptors() + 24;  // far fewer than the tree has levels
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Error e = tarGzDir(src.path(), fd, out, PackOptions{2});
  ::setrlimit(RLIMIT_NOFILE, &old);
  ::close(fd);
  ASSERT_FALSE(e) << e.message().substr(0, 300);

  const auto names = gnuList(out);
  ASSERT_EQ(names.size(), 62u);
  EXPECT_EQ(names[59], deep.substr(0, deep.size() - std::string("deep.txt").size()));
  EXPECT_EQ(names[60], deep);
  EXPECT_EQ(names[61], "top.txt");
  EXPECT_EQ(bsdList(out), names);
  EXPECT_EQ(run("tar -xzOf '" + out + "'"), "at the bottomat the top");
}

// A name that is not UTF-8 keeps its bytes, and its extended header says they are bytes, so that
// an extractor that would convert the value from UTF-8 takes it as it is. UTF-8 names get no
// such mark.
TEST(TarGzDir, NamesThatAreNotUTF8AreMarkedBinary) {
  TempDir src, work;
  const std::string latin1 = "caf\xE9.txt";
  const std::string badDir = "\xFF\xFE";
  const std::string inBadDir = badDir + "/in\x80side";
  const std::string utf8 = "caf\xC3\xA9.txt";
  writeFile(src / latin1, "latin-1");
  mkdirs(src / badDir);
  writeFile(src / inBadDir, "bytes");
  writeFile(src / utf8, "utf-8");
  const std::string archive = pack(src.path(), work);

  std::map<std::string, std::vector<std::string>> keys;
  for (const auto& e : rawEntries(archive)) {
    const size_t eq = e.paxData.rfind("path=");
    const std::string path = e.paxData.substr(eq + 5, e.paxData.size() - eq - 6);
    keys[path] = paxKeys(e.paxData);
    if (keys[path].size() == 2) {
      EXPECT_NE(e.paxData.find(" hdrcharset=BINARY\n"), std::string::npos) << path;
    }
  }
  const std::vector<std::string> binary = {"hdrcharset", "path"}, plain = {"path"};
  EXPECT_EQ(keys, (std::map<std::string, std::vector<std::string>>{
                      {latin1, binary}, {badDir + "/", binary}, {inBadDir, binary}, {utf8, plain}}));

  for (const char* tool : {"tar", "bsdtar"}) {
    SCOPED_TRACE(tool);
    TempDir out;
    const std::string said = run(std::string(tool) + " -xzf '" + archive + "' -C '" + out.path() + "' 2>&1");
    // GNU tar names the mark it does not know, and keeps the bytes all the same.
    if (std::string(tool) == "bsdtar") {
      EXPECT_EQ(said, "");
    }
    EXPECT_EQ(run("cat '" + out / latin1 + "' '" + out / inBadDir + "' '" + out / utf8 + "'"), "latin-1bytesutf-8");
  }
}

}  // namespace
}  // namespace zelmor::deploy
