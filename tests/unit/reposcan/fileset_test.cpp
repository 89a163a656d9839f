#include "reposcan/fileset.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
  write("exact.bin", std::string(dirFileSetMaxRead, 'a'));
  write("over.bin", std::string(dirFileSetMaxRead + 1, 'a'));
  write("empty", "");
  write("bytes", std::string("\0\xff\r\n", 4));
  dirFileSet files(dir_.string());

  auto exact = files.ReadFile("exact.bin");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), dirFileSetMaxRead);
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

}  // namespace
}  // namespace zelmor::reposcan
