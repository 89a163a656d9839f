// The update-check state is the program's own file: saving it never goes through a link, so
// a state path leading to a device node or to another file leaves either as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "agent/notice.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::agent {
namespace {

namespace stdfs = std::filesystem;
using testsupport::readWholeFile;
using testsupport::ScopedEnv;
using testsupport::TestHome;
using testsupport::writeWholeFile;

TEST(UpdateStateFile, NeverWrittenThroughALink) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  for (bool device : {true, false}) {
    SCOPED_TRACE(device ? "link to a device node" : "link to another file");
    TestHome home;
    ScopedEnv homeEnv("HOME", home.home().string());
    ScopedEnv xdg("XDG_CONFIG_HOME", home.configHome().string());
    stdfs::create_directories(home.configDir());
    const stdfs::path planted = home.makeDir("elsewhere") / "planted";
    if (device) {
      ASSERT_EQ(::mknod(planted.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else {
      ASSERT_TRUE(writeWholeFile(planted, "someone else's file"));
    }
    const stdfs::path state = home.configDir() / "version-check.json";
    stdfs::create_symlink(planted, state);

    updateState fresh;
    fresh.Latest = "9.9.9";
    saveUpdateState(fresh);

    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    if (device) {
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the node was replaced";
    } else {
      EXPECT_EQ(readWholeFile(planted), "someone else's file");
    }
    EXPECT_TRUE(stdfs::is_symlink(state));
    EXPECT_EQ(std::distance(stdfs::directory_iterator(home.configDir()), stdfs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace zelmor::agent
