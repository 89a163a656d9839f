// The deploy directory, resolved once by prepareDeploy: what it reads, what it names the
// directory, and what it refuses, for the spellings a user types.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs_atomic.hpp"
#include "base/fs_lexical.hpp"
#include "deploy/run.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::deploy {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Changes the working directory for its lifetime, then goes back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) old_ = buf;
    ok_ = ::chdir(dir.c_str()) == 0;
  }
  ~ScopedCwd() {
    if (!old_.empty()) (void)!::chdir(old_.c_str());
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

std::string realPath(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  std::string out = r ? r : "";
  std::free(r);
  return out;
}

// <base>/shop (a project with zelmor.json), <base>/releases/v2, <base>/current -> releases/v2,
// <base>/file.txt.
struct Tree {
  TempDir tmp;
  std::string base = realPath(tmp.path());

  Tree() {
    EXPECT_FALSE(fs::mkdirAll(base + "/shop", 0755));
    EXPECT_FALSE(fs::mkdirAll(base + "/releases/v2", 0755));
    EXPECT_FALSE(fs::writeFileAtomic(base + "/shop/zelmor.json", R"({"name":"from-file"})"));
    EXPECT_FALSE(fs::writeFileAtomic(base + "/file.txt", "x"));
    EXPECT_EQ(::symlink("releases/v2", (base + "/current").c_str()), 0);
  }
};

TEST(PrepareDeploy, ResolvesTheSpellingOnceAndNamesTheDirectory) {
  Tree t;
  struct Case {
    const char* cwd;   // below the tree's base
    std::string dir;   // as typed
    const char* want;  // the resolved directory, below the base
    std::string name;
  };
  const std::vector<Case> cases = {
      {"shop", ".", "shop", "shop"},
      {"", "./shop/", "shop", "shop"},
      {"", "shop/.", "shop", "shop"},
      {"", "releases/../shop", "shop", "shop"},
      {"", t.base + "/shop//", "shop", "shop"},
      // A link keeps the name it was given, and is read and packed where it leads.
      {"", "current", "releases/v2", "current"},
      {"", "current/", "releases/v2", "current"},
      // ".." after a link is the parent of where the link leads, not the directory the
      // spelling seems to name: the name is the resolved directory's.
      {"", "current/..", "releases", "releases"},
      {"", "current/../v2", "releases/v2", "v2"},
      {"shop", "..", "", fs::baseName(t.base)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cwd) + " | " + c.dir);
    ScopedCwd cwd(t.base + "/" + c.cwd);
    ASSERT_TRUE(cwd.ok());
    auto got = prepareDeploy(c.dir, {});
    ASSERT_TRUE(got) << got.error().message();
    const std::string want = *c.want ? t.base + "/" + c.want : t.base;
    EXPECT_EQ(got->dir, want);
    EXPECT_EQ(got->directoryName, c.name);
    // zelmor.json is read from the resolved directory.
    EXPECT_EQ(got->fileFound, want == t.base + "/shop");
    EXPECT_EQ(got->settings.name.value_or(""), got->fileFound ? "from-file" : "");
  }
}

TEST(PrepareDeploy, ErrorsNameTheDirectoryAsTyped) {
  Tree t;
  ScopedCwd cwd(t.base);
  ASSERT_TRUE(cwd.ok());
  ScopedEnv home("HOME", t.base + "/shop");
  const std::string inHome = "it is your home directory; pass the project's directory";
  struct Case {
    std::string dir;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"missing", R"("missing" is not a directory)"},
      {"", R"("" is not a directory)"},
      {"file.txt", R"("file.txt" is not a directory)"},
      {"file.txt/", R"("file.txt/" is not a directory)"},
      {"current/../v3", R"("current/../v3" is not a directory)"},
      {"shop", "refusing to deploy \"shop\": " + inHome},
      {"releases/../shop/", "refusing to deploy \"releases/../shop/\": " + inHome},
      {"/", "refusing to deploy \"/\": it is the filesystem root; pass the project's directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    auto got = prepareDeploy(c.dir, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
  }

  // Checks alone pack nothing: the home directory may be checked.
  auto checked = prepareDeploy("shop", {}, {.checksOnly = true});
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_EQ(checked->dir, t.base + "/shop");
  EXPECT_TRUE(checked->fileFound);
  auto missing = prepareDeploy("missing", {}, {.checksOnly = true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), R"("missing" is not a directory)");
}

}  // namespace
}  // namespace zelmor::deploy
