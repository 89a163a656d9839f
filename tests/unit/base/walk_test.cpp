// The walk by directory handles: entries removed or replaced while it runs, and trees nested
// deeper than the longest path the system takes and than the descriptors a process may hold.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/fs_atomic.hpp"
#include "base/fs_read.hpp"
#include "base/fs_walk.hpp"
#include "support/test_helpers.hpp"
#include "support/walk_fixtures.hpp"

namespace zelmor::fs {
namespace {

using testsupport::TempDir;

// Lowers the limit on open descriptors to `extra` more than are open now, for its lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int extra) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &old_) == 0;
    struct rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(testsupport::openDescriptors() + extra);
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  struct rlimit old_ {};
  bool ok_ = false;
};

TEST(Walk, EntriesRemovedAfterTheirListingAreLeftOut) {
  TempDir d;
  ASSERT_FALSE(mkdirAll(d / "c/e", 0755));
  ASSERT_FALSE(mkdirAll(d / "z", 0755));
  for (const char* f : {"a.txt", "b.txt", "c/d.txt", "z/y.txt", "z/z.txt"}) std::ofstream(d / f) << f;

  std::vector<std::string> seen;
  Error e = walk(d.path(), [&](const WalkEntry& ent, const Error& err) -> Error {
    EXPECT_FALSE(err) << err.message();
    seen.push_back(ent.rel + (ent.isDir() ? "/" : ""));
    // Each directory's call comes once it is listed: what goes now was listed and is gone
    // before the walk comes to it.
    if (ent.rel == ".") {
      EXPECT_EQ(::unlink((d / "b.txt").c_str()), 0);
      std::filesystem::remove_all(d / "c");
    }
    if (ent.rel == "z") {
      EXPECT_EQ(::unlink((d / "z/y.txt").c_str()), 0);
    }
    return {};
  });
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "a.txt", "z/", "z/z.txt"}));
}

// A directory removed while it is held open lists as empty, no error, as a directory stream
// would read it; and the same descriptor lists the same entries when asked twice.
TEST(Walk, ListingADirectoryRemovedWhileOpenEndsIt) {
  TempDir d;
  ASSERT_FALSE(mkdirAll(d / "gone", 0755));
  ASSERT_FALSE(mkdirAll(d / "kept/b", 0755));
  std::ofstream(d / "kept/a") << "a";
  Fd gone(::open((d / "gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(gone);
  ASSERT_EQ(::rmdir((d / "gone").c_str()), 0);
  std::vector<DirEntry> entries;
  Error e = listDir(gone.get(), entries, "gone");
  EXPECT_FALSE(e) << e.message();
  EXPECT_TRUE(entries.empty());

  Fd kept(::open((d / "kept").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(kept);
  for (int round = 0; round < 2; ++round) {
    entries.clear();
    ASSERT_FALSE(listDir(kept.get(), entries, "kept"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[0].type, DT_REG);
    EXPECT_EQ(entries[1].name, "b");
    EXPECT_EQ(entries[1].type, DT_DIR);
  }
}

// Whatever has taken the name of a directory since it was examined, entering it opens only that
// directory: never through a link, never something else in its place.
TEST(DirChain, EnterOpensOnlyTheDirectoryThatWasExamined) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;  // sub/ was examined; then this happens
    std::string examined;                        // error of enter with the examined status
    std::string unchecked;                       // error of enter without it
  };
  const std::string replaced = ": directory was replaced during the walk";
  const std::vector<Case> cases = {
      {"unchanged", [](const TempDir&) {}, "", ""},
      {"removed", [](const TempDir& d) { ::rmdir((d / "sub").c_str()); }, "open {sub}: no such file or directory",
       "open {sub}: no such file or directory"},
      {"a link to a directory",
       [](const TempDir& d) {
         ::rmdir((d / "sub").c_str());
         ASSERT_EQ(::symlink("other", (d / "sub").c_str()), 0);
       },
       "{sub}" + replaced, "open {sub}: not a directory"},
      {"a file",
       [](const TempDir& d) {
         ::rmdir((d / "sub").c_str());
         std::ofstream(d / "sub") << "x";
       },
       "{sub}" + replaced, "open {sub}: not a directory"},
      {"another directory",
       [](const TempDir& d) { ASSERT_EQ(::rename((d / "other").c_str(), (d / "sub").c_str()), 0); }, "{sub}" + replaced,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    ASSERT_FALSE(mkdirAll(d / "sub", 0755));
    ASSERT_FALSE(mkdirAll(d / "other", 0755));
    std::ofstream(d / "other/marker") << "";
    const std::string shown = d / "sub";
    auto expand = [&](std::string s) {
      if (size_t at = s.find("{sub}"); at != std::string::npos) s.replace(at, 5, shown);
      return s;
    };
    struct stat examined {};
    ASSERT_EQ(::lstat(shown.c_str(), &examined), 0);
    c.change(d);

    // Where the chain stands: the directory its innermost descriptor is.
    auto standsAt = [](int fd, const std::string& path) {
      struct stat at {
      }, want{};
      return ::fstat(fd, &at) == 0 && ::stat(path.c_str(), &want) == 0 && at.st_dev == want.st_dev &&
             at.st_ino == want.st_ino;
    };
    for (bool check : {true, false}) {
      DirChain chain;
      ASSERT_FALSE(chain.openRoot(d.path(), false));
      Error e = chain.enter("sub", shown, check ? &examined : nullptr);
      EXPECT_EQ(e.message(), expand(check ? c.examined : c.unchecked)) << (check ? "examined" : "unchecked");
      if (e) {
        EXPECT_TRUE(standsAt(chain.fd(), d.path()));
        continue;
      }
      EXPECT_TRUE(standsAt(chain.fd(), shown));
      std::vector<DirEntry> names;
      EXPECT_FALSE(listDir(chain.fd(), names, shown));
      EXPECT_EQ(names.size(), std::string(c.what) == "another directory" ? 1u : 0u);
      EXPECT_FALSE(chain.leave(d.path()));
      EXPECT_TRUE(standsAt(chain.fd(), d.path()));
    }
  }
}

// Sixty levels of 100-byte names: paths past the system's limit, and more directories than the
// walk may hold open at once.
TEST(Walk, TreeDeeperThanPathsAndDescriptorsGo) {
  TempDir d;
  const std::string deep = testsupport::makeDeepTree(d.path(), std::string(100, 'n'), 60, "deep.txt", "bottom");
  ASSERT_GT(deep.size(), 6000u);

  int dirs = 0;
  std::string content;
  Error e;
  {
    DescriptorLimit limit(24);
    ASSERT_TRUE(limit.ok());
    e = walk(d.path(), [&](const WalkEntry& ent, const Error& err) -> Error {
      if (err) return err;
      if (ent.isDir()) ++dirs;
      if (ent.isRegular()) {
        EXPECT_EQ(ent.rel, deep);
        EXPECT_EQ(ent.path, d / deep);
        auto got = readFileAt(ent.dirFd, ent.name, ent.path);
        EXPECT_TRUE(got.has_value()) << got.error().message().substr(0, 200);
        if (got) content = *got;
      }
      return {};
    });
  }
  EXPECT_FALSE(e) << e.message().substr(0, 300);
  EXPECT_EQ(dirs, 61);
  EXPECT_EQ(content, "bottom");
}

// Deep below the directories it no longer holds open, the walk finds its way back through "..":
// when one of them was moved elsewhere meanwhile, the way back leads somewhere else, and the
// walk stops there rather than go on in the wrong place.
TEST(Walk, DirectoryMovedWhileTheWalkIsDeepBelowItStopsIt) {
  TempDir d;
  ASSERT_FALSE(testsupport::makeDeepTree(d.path(), "e", 40, "f", "x").empty());
  std::ofstream(d / "z") << "after";
  bool moved = false, afterSeen = false;
  Error e = walk(d.path(), [&](const WalkEntry& ent, const Error&) -> Error {
    if (ent.rel == "z") afterSeen = true;
    if (ent.isRegular() && ent.name == "f") moved = ::rename((d / "e/e/e").c_str(), (d / "moved").c_str()) == 0;
    return {};
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(e.message(), d / "e/e: directory was moved during the walk");
  EXPECT_FALSE(afterSeen);
}

}  // namespace
}  // namespace zelmor::fs
