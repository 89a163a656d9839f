#include "reposcan/fileset.hpp"
#include "reposcan/read_ahead.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reposcan/envscan.hpp"
#include "reposcan/secretscan.hpp"
#include "support/test_helpers.hpp"
#include "support/walk_fixtures.hpp"

namespace zelmor::reposcan {
namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with its contents when the test ends.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "reposcan-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void write(const std::string& rel, const std::string& content) {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void mkdir(const std::string& rel) { fs::create_directories(dir_ / rel); }

  static std::vector<std::string> walk(const FileSet& files) {
    std::vector<std::string> seen;
    files.Walk([&](const std::string& rel) {
      seen.push_back(rel);
      return true;
    });
    return seen;
  }

  fs::path dir_;
};

TEST_F(TreeTest, WalkSortsEachDirectoryAndPrunesDependencyDirectories) {
  for (const char* f : {"a.txt", "a/b.txt", "a/c/d.txt", "b/x", "B", "node_modules/pkg/index.js", ".git/HEAD",
                        "src/vendor/lib.go", "src/node_modules/x.js", "src/.zelmor/service.json", "src/.git/config",
                        ".zelmor/service.json", "src/.gitignore", "src/main.go", "vendors/ok.go"})
    write(f, "x");
  mkdir("empty/dir");

  EXPECT_EQ(walk(dirFileSet(dir_.string())),
            (std::vector<std::string>{"B", "a/b.txt", "a/c/d.txt", "a.txt", "b/x", "src/.gitignore", "src/main.go",
                                      "vendors/ok.go"}));
}

TEST_F(TreeTest, RootIsWalkedWhateverItsName) {
  write("vendor/lib/a.go", "x");
  write("vendor/node_modules/b.js", "x");
  EXPECT_EQ(walk(dirFileSet((dir_ / "vendor").string())), (std::vector<std::string>{"lib/a.go"}));
  // Trailing slash on the root changes nothing.
  EXPECT_EQ(walk(dirFileSet((dir_ / "vendor").string() + "/")), (std::vector<std::string>{"lib/a.go"}));
}

TEST_F(TreeTest, SymbolicLinksAreEntriesNotFollowedByTheWalk) {
  write("real/inside.txt", "inside");
  write("file.txt", "content");
  fs::create_symlink("file.txt", dir_ / "link-to-file");
  fs::create_directory_symlink("real", dir_ / "link-to-dir");
  fs::create_symlink("missing", dir_ / "dangling");

  EXPECT_EQ(walk(dirFileSet(dir_.string())),
            (std::vector<std::string>{"dangling", "file.txt", "link-to-dir", "link-to-file", "real/inside.txt"}));

  dirFileSet files(dir_.string());
  EXPECT_TRUE(files.HasFile("link-to-file"));
  EXPECT_EQ(files.ReadFile("link-to-file"), "content");
  EXPECT_FALSE(files.HasFile("link-to-dir"));
  EXPECT_EQ(files.ReadFile("link-to-dir"), std::nullopt);
  EXPECT_FALSE(files.HasFile("dangling"));
  EXPECT_EQ(files.ReadFile("dangling"), std::nullopt);
  EXPECT_FALSE(files.HasFile("real"));
  // Reading through a link in the middle of the path is fine.
  EXPECT_EQ(files.ReadFile("link-to-dir/inside.txt"), "inside");
}

TEST_F(TreeTest, RootReachedThroughALinkIsWalked) {
  write("real/a.txt", "x");
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  EXPECT_EQ(walk(dirFileSet((dir_ / "alias").string())), (std::vector<std::string>{"a.txt"}));
}

TEST_F(TreeTest, ReadFileRefusesFilesOverOneMebibyte) {
  write("exact.bin", std::string(kDirFileSetMaxRead, 'a'));
  write("over.bin", std::string(kDirFileSetMaxRead + 1, 'a'));
  write("empty", "");
  write("bytes", std::string("\0\xff\r\n", 4));
  dirFileSet files(dir_.string());

  auto exact = files.ReadFile("exact.bin");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kDirFileSetMaxRead);
  EXPECT_EQ(files.ReadFile("over.bin"), std::nullopt);
  EXPECT_TRUE(files.HasFile("over.bin"));
  EXPECT_EQ(files.ReadFile("empty"), "");
  EXPECT_EQ(files.ReadFile("bytes"), std::string("\0\xff\r\n", 4));
  EXPECT_EQ(files.ReadFile("missing"), std::nullopt);
  EXPECT_FALSE(files.HasFile("missing"));
}

TEST_F(TreeTest, SpecialFilesAreWalkedButNeverRead) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  dirFileSet files(dir_.string());
  EXPECT_EQ(walk(files), (std::vector<std::string>{"pipe"}));
  EXPECT_FALSE(files.HasFile("pipe"));
  EXPECT_EQ(files.ReadFile("pipe"), std::nullopt);  // and does not block waiting for a writer
}

TEST_F(TreeTest, PathsStayBelowTheRoot) {
  write("etc/passwd", "tree's own");
  dirFileSet files(dir_.string());
  EXPECT_EQ(files.ReadFile("/etc/passwd"), "tree's own");
  EXPECT_FALSE(files.HasFile(std::string("etc/passwd\0x", 12)));
}

TEST_F(TreeTest, WalkEndsWhenTheCallbackSaysSo) {
  for (const char* f : {"a/1", "a/2", "b/3", "c"}) write(f, "");
  std::vector<std::string> seen;
  dirFileSet(dir_.string()).Walk([&](const std::string& rel) {
    seen.push_back(rel);
    return rel != "a/2";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a/1", "a/2"}));
}

TEST_F(TreeTest, MissingOrNonDirectoryRootGivesAnEmptyWalk) {
  write("file", "x");
  EXPECT_TRUE(walk(dirFileSet((dir_ / "nope").string())).empty());
  EXPECT_TRUE(walk(dirFileSet((dir_ / "file").string())).empty());
  EXPECT_FALSE(dirFileSet((dir_ / "nope").string()).HasFile("file"));
}

// A walk's outcome as "<files handed over>| <errors>": equal to `want`, except that a walk
// that ended with an error may have handed over more files than `want` lists before its "|",
// since the files' tests run on helper threads: those it lists must come first, in order.
testing::AssertionResult walkedAs(const std::string& got, const std::string& want) {
  const auto gotBar = got.find("| "), wantBar = want.find("| ");
  const std::string gotRest = got.substr(gotBar == std::string::npos ? got.size() : gotBar);
  const std::string wantRest = want.substr(wantBar == std::string::npos ? want.size() : wantBar);
  const bool endedWithError = wantRest.size() > 2 && wantRest[2] != ' ';
  const bool seenHolds = endedWithError ? got.compare(0, wantBar, want, 0, wantBar) == 0 && gotBar >= wantBar
                                        : gotBar == wantBar && got.compare(0, gotBar, want, 0, wantBar) == 0;
  if (gotRest == wantRest && seenHolds) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "walked \"" << got << "\", wanted \"" << want << "\"";
}

// A directory that cannot be listed, or a file that cannot be read, is passed over, unless the
// view was told that the tree must be listed there: then the walk ends with the error, naming
// the whole path. Only a user other than root is refused, so the walks run as nobody.
TEST_F(TreeTest, WhatCannotBeListedOrReadEndsTheWalkOnlyWhereItMustBeListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  for (const char* f : {"a/1", "locked/2", "z"}) write(f, "");
  for (const char* rel : {"", "a", "a/1", "locked", "locked/2", "z"})
    ASSERT_EQ(::chown((dir_ / rel).c_str(), 65534, 65534), 0) << rel;
  ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0), 0);

  const std::function<bool(const std::string&)> everywhere = [](const std::string&) { return true; };
  const std::function<bool(const std::string&)> notLocked = [](const std::string& rel) { return rel != "locked"; };
  auto walkAsNobody = [&](const std::function<bool(const std::string&)>& mustList, const std::string& root) {
    return testsupport::inChildProcess(
        [&] {
          dirFileSet files(root);
          files.mustList = mustList;
          std::string seen;
          Error err = files.walkFiles([&](const WalkedFile& f) {
            seen += f.rel + " ";
            return true;
          });
          // The shared walk passes the error on, reading ahead or not.
          std::string shared;
          for (unsigned helpers : {0u, 2u}) {
            SecretScanner secrets(files);
            shared += " | " + walkOnce(files, {&secrets}, helpers).message();
          }
          return seen + "| " + err.message() + shared;
        },
        true);
  };
  const std::string denied = "open " + (dir_ / "locked").string() + ": permission denied";
  EXPECT_TRUE(walkedAs(walkAsNobody(nullptr, dir_.string()), "a/1 z |  |  | "));
  EXPECT_TRUE(walkedAs(walkAsNobody(everywhere, dir_.string()), "a/1 | " + denied + " | " + denied + " | " + denied));
  EXPECT_TRUE(walkedAs(walkAsNobody(notLocked, dir_.string()), "a/1 z |  |  | "));
  // A root that is gone is an empty tree, not an error.
  EXPECT_TRUE(walkedAs(walkAsNobody(everywhere, (dir_ / "gone").string()), "|  |  | "));

  // A root that may be passed through but not listed.
  ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0300), 0);
  const std::string rootDenied = "open " + dir_.string() + ": permission denied";
  EXPECT_TRUE(
      walkedAs(walkAsNobody(everywhere, dir_.string()), "| " + rootDenied + " | " + rootDenied + " | " + rootDenied));
  EXPECT_TRUE(walkedAs(walkAsNobody(nullptr, dir_.string()), "|  |  | "));
  ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);

  // A file that cannot be opened for reading ends it the same way, unless it is one the tree
  // need not hold; a file no scanner would read included.
  ASSERT_EQ(::chmod((dir_ / "a/1").c_str(), 0), 0);
  const std::function<bool(const std::string&)> notA1 = [](const std::string& rel) { return rel != "a/1"; };
  const std::string fileDenied = "open " + (dir_ / "a/1").string() + ": permission denied";
  EXPECT_TRUE(
      walkedAs(walkAsNobody(everywhere, dir_.string()), "| " + fileDenied + " | " + fileDenied + " | " + fileDenied));
  EXPECT_TRUE(walkedAs(walkAsNobody(notA1, dir_.string()), "a/1 locked/2 z |  |  | "));
  EXPECT_TRUE(walkedAs(walkAsNobody(nullptr, dir_.string()), "a/1 locked/2 z |  |  | "));
}

// What must be listed is walked whole: a directory the scanners pass over (vendor/) is
// entered there and its files tested, never handed over, and the walk goes on to the end
// after the caller has had enough. Errors name the root as shownRoot spells it.
TEST_F(TreeTest, WhatMustBeListedIsWalkedWholeWhateverTheScannersSee) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  for (const char* f : {"a.js", "vendor/lib/dep.js", "z/late.js"}) write(f, "x");
  // Enough files in one directory that, once the caller has had enough, their tests are
  // handed to the helpers in several batches.
  std::vector<std::string> owned = {"",  "a.js",     "vendor", "vendor/lib", "vendor/lib/dep.js", "vendor/many",
                                    "z", "z/late.js"};
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "vendor/many/f%03d", i);
    write(name, "x");
    owned.emplace_back(name);
  }
  for (const auto& rel : owned) ASSERT_EQ(::chown((dir_ / rel).c_str(), 65534, 65534), 0) << rel;

  using MustList = std::function<bool(const std::string&)>;
  const MustList everywhere = [](const std::string&) { return true; };
  const MustList notVendor = [](const std::string& rel) { return rel.rfind("vendor", 0) != 0; };
  const MustList notTheseTwo = [](const std::string& rel) {
    return rel != "vendor/many/f000" && rel != "vendor/many/f064";
  };
  auto walkAsNobody = [&](const MustList& mustList, bool onlyFirst) {
    return testsupport::inChildProcess(
        [&] {
          dirFileSet files(dir_.string());
          files.mustList = mustList;
          files.shownRoot = "typed/./root";
          std::string seen;
          Error err = files.walkFiles([&](const WalkedFile& f) {
            seen += f.rel + " ";
            return !onlyFirst;
          });
          return seen + "| " + err.message();
        },
        true);
  };
  struct Case {
    std::vector<const char*> locked;
    const MustList* mustList;
    bool onlyFirst;
    std::string want;
  };
  const MustList none;
  const std::string denied = ": permission denied";
  const Case cases[] = {
      {{"vendor/lib/dep.js"}, &none, false, "a.js z/late.js | "},
      {{"vendor/lib/dep.js"}, &everywhere, false, "a.js | open typed/root/vendor/lib/dep.js" + denied},
      {{"vendor/lib/dep.js"}, &notVendor, false, "a.js z/late.js | "},
      {{"vendor/lib"}, &everywhere, false, "a.js | open typed/root/vendor/lib" + denied},
      {{"z/late.js"}, &everywhere, true, "a.js | open typed/root/z/late.js" + denied},
      {{"z/late.js"}, &none, true, "a.js | "},
      // The tests run on helpers, yet the error is still the first in walk order, a file's
      // before a later directory's, also once the caller is done.
      {{"z/late.js", "vendor/many/f070", "vendor/many/f099"},
       &everywhere,
       true,
       "a.js | open typed/root/vendor/many/f070" + denied},
      {{"z", "vendor/many/f031"}, &everywhere, true, "a.js | open typed/root/vendor/many/f031" + denied},
      {{"vendor/many/f031", "vendor/lib"}, &everywhere, true, "a.js | open typed/root/vendor/lib" + denied},
      {{"vendor/many/f000", "vendor/many/f064"}, &notTheseTwo, true, "a.js | "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locked.front()) + (c.onlyFirst ? ", caller stops at once" : ""));
    for (const char* locked : c.locked) ASSERT_EQ(::chmod((dir_ / locked).c_str(), 0), 0);
    EXPECT_TRUE(walkedAs(walkAsNobody(*c.mustList, c.onlyFirst), c.want));
    for (const char* locked : c.locked) {
      const auto path = dir_ / locked;
      ASSERT_EQ(::chmod(path.c_str(), fs::is_directory(path) ? 0755 : 0644), 0);
    }
  }
}

// A scanner that logs every call the walk makes it, with a small budget of its own. Its guess
// of what it wants is wrong both ways on purpose: it may want ".skip" files, which visit()
// declines, and says it never wants ".late" files, which visit() asks for.
class RecordingScanner final : public FileScanner {
 public:
  explicit RecordingScanner(std::size_t budget) : budget_(budget) {}

  bool done() const override { return bytes_ > budget_; }
  bool visit(const std::string& rel) override {
    log.push_back("visit " + rel);
    return !endsWith(rel, ".skip") && !endsWith(rel, ".md");
  }
  bool mayWant(const std::string& rel) const override { return !endsWith(rel, ".late") && !endsWith(rel, ".md"); }
  std::unique_ptr<FileAnalysis> analyze(const std::string& rel, std::string_view content) const override {
    auto result = std::make_unique<Result>();
    result->of = describe(rel, content);
    result->elsewhere = std::this_thread::get_id() != caller_;
    return result;
  }
  void accept(const std::string& rel, std::string_view content, std::unique_ptr<FileAnalysis> result) override {
    bytes_ += content.size();
    const auto& r = static_cast<const Result&>(*result);
    // The analysis handed over must be the one of this very file and content.
    log.push_back(r.of == describe(rel, content) ? "file " + r.of : "MISMATCH " + rel + " got " + r.of);
    if (r.elsewhere) analyzedElsewhere.push_back(rel);
  }

  std::vector<std::string> log;
  std::vector<std::string> analyzedElsewhere;

 private:
  struct Result final : FileAnalysis {
    std::string of;
    bool elsewhere = false;
  };
  static bool endsWith(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  }
  static std::string describe(const std::string& rel, std::string_view content) {
    return rel + " " + std::to_string(content.size()) + " " + std::to_string(std::hash<std::string_view>()(content));
  }

  const std::size_t budget_;
  std::size_t bytes_ = 0;
  const std::thread::id caller_ = std::this_thread::get_id();
};

// The tree on disk, except that one file is deleted the moment the walk lists it: there when
// listed, gone when anyone comes to read it.
struct VanishingFileSet final : FileSet {
  dirFileSet disk;
  std::string gone;
  mutable std::string lastListed;

  bool HasFile(std::string_view rel) const override { return disk.HasFile(rel); }
  std::optional<std::string> ReadFile(std::string_view rel) const override { return disk.ReadFile(rel); }
  bool concurrentReads() const override { return true; }
  void Walk(const std::function<bool(const std::string& rel)>& fn) const override {
    disk.Walk([&](const std::string& rel) {
      if (rel == gone) fs::remove(disk.root + "/" + rel);
      lastListed = rel;
      return fn(rel);
    });
  }
};

// What one walk over the tree made the scanners record.
struct WalkOutcome {
  std::vector<std::string> secrets, envVars, log, analyzedElsewhere;
};

WalkOutcome walkWith(const FileSet& files, unsigned helpers) {
  SecretScanner secrets(files);
  EnvScanner envVars(files);
  RecordingScanner recorder(600 * 1024);
  walkOnce(files, {&recorder, &secrets, &envVars}, helpers);
  WalkOutcome out;
  for (const auto& f : secrets.take())
    out.secrets.push_back(f.Rule + " " + f.File + ":" + std::to_string(f.Line) + " " + f.Severity + " " + f.Redacted);
  for (const auto& v : envVars.take()) {
    std::string line = v.Key + "=" + v.ExampleValue + " #" + v.Hint + " <-";
    for (const auto& s : v.Sources) line += " " + s;
    out.envVars.push_back(line);
  }
  out.log = std::move(recorder.log);
  out.analyzedElsewhere = std::move(recorder.analyzedElsewhere);
  return out;
}

TEST_F(TreeTest, ReadingAheadOnHelperThreadsChangesNothingTheScannersSee) {
  // About 24 MiB in 300 files of 1 to 160 KB: the recorder's budget ends early, the variable
  // scanner's (4 MiB) and the secret scanner's (8 MiB) in the middle of the walk, each within
  // a file, and the walk stops well before the last folder.
  const char* exts[] = {".js", ".py", ".txt", ".md", ".skip", ".late", ".json", ".go"};
  const char* dirs[] = {"a", "a/b", "b", "c", "d", "e"};
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    std::string rel = std::string(dirs[i % 6]) + "/f" + std::to_string(i) + exts[next() % 8];
    std::string body;
    const std::size_t size = 1024 + next() % (160 * 1024);
    int line = 0;
    while (body.size() < size) {
      switch (next() % 40) {
        case 0:
          body += "const k = \"" + std::string("AKIA") + "IOSFODNN7EXAMPL" + char('A' + line % 26) + "\"\n";
          break;
        case 1:
          body += "url = process.env.VAR_" + std::to_string(i) + "_" + std::to_string(line) + "\n";
          break;
        case 2:
          body += "broken \xff\xfe utf-8 process.env.BROKEN_" + std::to_string(i) + "\n";
          break;
        case 3:
          body += "DEBUG = True\n";
          break;
        default:
          body += "  let value = compute(" + std::to_string(next()) + ") + other;\n";
      }
      ++line;
    }
    write(rel, body);
  }
  write(".env.example", "# the database\nDATABASE_URL=postgres://x\nVAR_0_1=example\n");
  write("a/0huge.js", std::string(kDirFileSetMaxRead + 1, 'x') + "process.env.NEVER_READ");
  ASSERT_EQ(::mkfifo((dir_ / "a/b/0pipe.js").c_str(), 0600), 0);
  fs::create_symlink("nowhere.js", dir_ / "a/0dangling.js");
  const std::string goneContent = "process.env.GONE_VAR = \"" + std::string("AKIA") + "IOSFODNN7EXAMPLE\"";
  write("a/0gone.js", goneContent);

  VanishingFileSet files;
  files.disk = dirFileSet(dir_.string());
  files.gone = "a/0gone.js";

  const WalkOutcome plain = walkWith(files, 0);
  // The fixture does what it claims: the walk was cut short, with every kind of path seen.
  const auto visited = [&](const std::string& rel) {
    return std::find(plain.log.begin(), plain.log.end(), "visit " + rel) != plain.log.end();
  };
  EXPECT_EQ(files.lastListed.substr(0, 2), "c/");
  for (const char* rel : {"a/0huge.js", "a/b/0pipe.js", "a/0dangling.js", "a/0gone.js"}) {
    EXPECT_TRUE(visited(rel)) << rel;
    EXPECT_EQ(std::count_if(plain.log.begin(), plain.log.end(),
                            [&](const std::string& l) { return l.rfind("file " + std::string(rel) + " ", 0) == 0; }),
              0)
        << rel;
  }
  EXPECT_LT(plain.log.size(), 300u);  // the recorder stopped long before the others
  EXPECT_GT(plain.secrets.size(), 20u);
  EXPECT_GT(plain.envVars.size(), 20u);
  EXPECT_TRUE(plain.analyzedElsewhere.empty());

  std::size_t elsewhere = 0;
  for (unsigned helpers : {1u, 2u, 7u, 7u, 16u}) {
    SCOPED_TRACE(helpers);
    write("a/0gone.js", goneContent);
    const WalkOutcome ahead = walkWith(files, helpers);
    EXPECT_EQ(ahead.log, plain.log);
    EXPECT_EQ(ahead.secrets, plain.secrets);
    EXPECT_EQ(ahead.envVars, plain.envVars);
    // What the recorder disclaimed was still fed to it, analyzed on the calling thread.
    for (const auto& rel : ahead.analyzedElsewhere) EXPECT_EQ(rel.find(".late"), std::string::npos) << rel;
    elsewhere += ahead.analyzedElsewhere.size();
  }
  EXPECT_GT(elsewhere, 0u);
}

// Wants every file and keeps what it was given.
class KeepAll final : public FileScanner {
 public:
  bool done() const override { return false; }
  bool visit(const std::string&) override { return true; }
  std::unique_ptr<FileAnalysis> analyze(const std::string&, std::string_view) const override { return nullptr; }
  void accept(const std::string& rel, std::string_view content, std::unique_ptr<FileAnalysis>) override {
    got[rel] = std::string(content);
  }
  std::map<std::string, std::string> got;
};

// sub/ and a link to a directory outside the tree trade names over and over while the tree is
// walked and read, on the calling thread and ahead of it: nothing is ever read through the
// link.
TEST_F(TreeTest, DirectorySwappedForALinkNeverLeadsTheWalkOutside) {
  // Enough files before them for the walk to read ahead.
  for (int i = 0; i < 40; ++i) write("tree/f" + std::to_string(100 + i) + ".js", "filler");
  write("tree/sub/x.js", "inside the tree");
  write("outside/x.js", "sk_live_from_outside");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/lnk");
  const dirFileSet files((dir_ / "tree").string());

  int inside = 0;
  {
    testsupport::NameSwapper swapper((dir_ / "tree/sub").string(), (dir_ / "tree/lnk").string());
    for (int round = 0; round < 200; ++round) {
      KeepAll keep;
      walkOnce(files, {&keep}, round % 2 ? 3 : 0);
      for (const auto& [rel, content] : keep.got) {
        ASSERT_NE(content, "sk_live_from_outside") << rel << " read through the link, round " << round;
        if (content == "inside the tree") ++inside;
      }
    }
    EXPECT_EQ(swapper.failure(), 0);
    EXPECT_GT(swapper.swaps(), 200u);
  }
  EXPECT_GT(inside, 0);
}

// A tree nested past the longest path the system takes: the walk reaches its bottom, the file
// there reads by its path and through the walk, and the scanners see what it holds. A link to a
// file is read through, as everywhere in the view.
TEST_F(TreeTest, TreeNestedPastTheLongestPathIsWalkedAndRead) {
  const std::string key = "const k = \"" + std::string("AKIA") + "IOSFODNN7EXAMPLE\"\n";
  const std::string deep = testsupport::makeDeepTree(dir_.string(), std::string(100, 'n'), 50, "deep.js", key);
  ASSERT_GT(deep.size(), 5000u);
  write("real.js", "real");
  fs::create_symlink("real.js", dir_ / "alias.js");
  const dirFileSet files(dir_.string());

  EXPECT_EQ(walk(files), (std::vector<std::string>{"alias.js", deep, "real.js"}));
  EXPECT_TRUE(files.HasFile(deep));
  EXPECT_EQ(files.ReadFile(deep), key);
  EXPECT_EQ(files.ReadFile("/" + deep), key);
  EXPECT_FALSE(files.HasFile(deep.substr(0, deep.rfind('/'))));

  for (unsigned helpers : {0u, 3u}) {
    SCOPED_TRACE(helpers);
    KeepAll keep;
    SecretScanner secrets(files);
    walkOnce(files, {&keep, &secrets}, helpers);
    EXPECT_EQ(keep.got, (std::map<std::string, std::string>{{"alias.js", "real"}, {deep, key}, {"real.js", "real"}}));
    const auto found = secrets.take();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].File, deep);
    EXPECT_EQ(found[0].Line, 1);
  }
}

}  // namespace
}  // namespace zelmor::reposcan
