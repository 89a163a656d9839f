// Where a directory may be made for the program's own files: never by making a home directory
// that is missing.
#include "base/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/test_helpers.hpp"

namespace zelmor {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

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
    EXPECT_EQ(paths::checkHomeFor(c.path).message(), c.want);
  }
}

}  // namespace
}  // namespace zelmor
