// The program's own files (the stored login) are written only as regular files at their own
// path: a link there, to a device node or to another file, is refused with an error naming
// it, and what it leads to stays as it was; so is a node that sits at the path itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"
#include "support/test_helpers.hpp"

namespace zelmor::testsupport {
namespace {

namespace stdfs = std::filesystem;

bool isCharDevice(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

TEST(OwnFiles, LoginIsNeverWrittenThroughALinkNorOverANode) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  struct Case {
    const char* name;
    bool link;         // config.json is a link to the planted file; else the file itself
    bool device;       // the planted file is a device node (the null device's numbers)
    std::string want;  // the error after "Error: <config.json>"
  } cases[] = {
      {"link to a device node", true, true, " is a symbolic link; refusing to write through it"},
      {"link to another file", true, false, " is a symbolic link; refusing to write through it"},
      {"a device node at the path", false, true, " is not a regular file; refusing to replace it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    fp.on("GET", "/api/auth/me", {200, R"({"user":{"email":"ana@example.com"}})"});
    TestHome home;
    stdfs::create_directories(home.configDir());
    const stdfs::path config = home.configDir() / "config.json";
    const stdfs::path planted = c.link ? home.makeDir("elsewhere") / "planted" : config;
    if (c.device) {
      ASSERT_EQ(::mknod(planted.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else {
      ASSERT_TRUE(writeWholeFile(planted, "someone else's file"));
    }
    if (c.link) stdfs::create_symlink(planted, config);

    auto r = runZelmor({.args = {"login", "--token", "zlm_new"}, .api = fp.url(), .home = &home});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + config.string() + c.want + "\n");
    if (c.device) {
      EXPECT_TRUE(isCharDevice(planted)) << "the node was replaced";
    } else {
      EXPECT_EQ(readWholeFile(planted), "someone else's file");
    }
    EXPECT_EQ(stdfs::is_symlink(config), c.link);
    // Nothing was staged beside it either.
    EXPECT_EQ(namesIn(home.configDir()).size(), 1u);
  }
}

}  // namespace
}  // namespace zelmor::testsupport
