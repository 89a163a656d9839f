// Where a directory may be made for the program's own files: never by making a home directory
// that is missing.
#include "base/config_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/fs_atomic.hpp"
#include "support/test_helpers.hpp"

namespace zelmor {
namespace {

using testsupport::modeOf;
using testsupport::namesIn;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::UmaskGuard;

TEST(CheckHomeFor, OnlyAHomeThatIsNotThereAboveThePathIsRefused) {
  TempDir t;
  const std::string home = t.path() + "/home", gone = t.path() + "/gone", file = t.path() + "/file";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::string path;
    std::string want;  // the error; "" for none
  } cases[] = {
      {"a home that is there", home, home + "/.config/zelmor/auth.json", ""},
      {"below a missing home", gone, gone + "/.config/zelmor/auth.json", "home directory " + gone + " does not exist"},
      {"the missing home itself", gone, gone, "home directory " + gone + " does not exist"},
      {"HOME written with trailing slashes", gone + "//", gone + "/.config",
       "home directory " + gone + " does not exist"},
      // The paths are built cleaned; the home is the directory the value names.
      {"HOME ending in /.", gone + "/.", gone + "/.config/zelmor", "home directory " + gone + "/. does not exist"},
      {"HOME with a doubled slash", t.path() + "//gone", gone + "/.config/zelmor",
       "home directory " + t.path() + "//gone does not exist"},
      {"HOME through a missing directory and ..", t.path() + "/nothere/../gone", gone + "/.config/zelmor",
       "home directory " + t.path() + "/nothere/../gone does not exist"},
      {"HOME naming nothing although its cleaned form is there", t.path() + "/nothere/../home",
       home + "/.config/zelmor", "home directory " + t.path() + "/nothere/../home does not exist"},
      {"HOME below a file", file + "/../home", home + "/.config", "home directory " + file + "/../home does not exist"},
      {"a home that is there, spelled with . and //", t.path() + "//home/.", home + "/.config/zelmor", ""},
      {"a home that is a file", file, file + "/.config", "home directory " + file + " is not a directory"},
      // Only a path below the home is its business.
      {"a sibling that shares the home's name as a prefix", gone, gone + "-other/.config", ""},
      {"a path elsewhere", gone, t.path() + "/elsewhere/x", ""},
      {"HOME unset", std::nullopt, gone + "/.config", ""},
      {"HOME empty", "", gone + "/.config", ""},
      {"HOME is the root", "/", gone + "/.config", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(configdir::checkHomeFor(c.path).message(), c.want);
  }
}

// The one way the program writes a file of the user's own: the home is judged, the directory
// made with its mode, and a write that is refused leaves nothing beside what was there.
TEST(WriteUserFile, JudgesTheHomeMakesTheDirectoryAndLeavesNothingOnFailure) {
  TempDir t;
  const std::string home = t.path() + "/home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  UmaskGuard umask(027);
  const fs::WriteOptions own{.mode = 0600, .noSymlinks = true};
  const fs::WriteOptions users{.mode = 0644, .masked = true};
  struct Case {
    const char* name;
    std::string homeEnv;
    std::string dir;  // the file's directory, made by the call
    fs::WriteOptions opts;
    mode_t dirMode;
    std::string want;  // the error; "" for none
    mode_t wantDir, wantFile;
  } cases[] = {
      {"own file: exact modes", home, home + "/a/zelmor", own, 0700, "", 0700, 0600},
      {"user's file: modes less the umask", home, home + "/b/skills", users, 0755, "", 0750, 0640},
      {"a missing home spelled with ..", t.path() + "/x/../gone", t.path() + "/gone/.config", own, 0700,
       "home directory " + t.path() + "/x/../gone does not exist", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv h("HOME", c.homeEnv);
    const std::string file = c.dir + "/f.json";
    EXPECT_EQ(configdir::writeUserFile(file, "{}", c.opts, c.dirMode).message(), c.want);
    if (!c.want.empty()) {
      EXPECT_FALSE(std::filesystem::exists(t.path() + "/gone"));
      continue;
    }
    EXPECT_EQ(modeOf(c.dir), c.wantDir);
    EXPECT_EQ(modeOf(file), c.wantFile);
    EXPECT_EQ(namesIn(c.dir), std::vector<std::string>{"f.json"});
  }

  // Refused at the file (a link where none may be): the link stays alone in its directory.
  ScopedEnv h("HOME", home);
  const std::string dir = home + "/c", file = dir + "/f.json";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::symlink((home + "/elsewhere").c_str(), file.c_str()), 0);
  EXPECT_EQ(configdir::writeUserFile(file, "{}", own, 0700).message(),
            file + " is a symbolic link; refusing to write through it");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f.json"});
  EXPECT_FALSE(std::filesystem::exists(home + "/elsewhere"));
}

}  // namespace
}  // namespace zelmor
