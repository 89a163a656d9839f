// What a deploy's archive holds and what the scanners pass over come from one table; the
// packer prunes by leavesOut, the checks test the readability of what holds() admits.
#include "reposcan/tree_scope.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmor::reposcan {
namespace {

TEST(ArchiveScope, HoldsAndLeavesOut) {
  const ArchiveScope scope(NameSet{"dist", "src/secret.pem", "/abs", "../up", "build # old"});
  struct Case {
    const char* rel;
    bool holds;
    bool leavesOut;  // by its own name or path alone
  };
  const Case cases[] = {
      {"", true, false},
      {".", true, false},
      {"src/app.js", true, false},
      {"vendor/dep.js", true, false},  // packed: only the scanners pass over vendor/
      {"vendor", true, false},
      {".git", false, true},
      {"a/b/node_modules", false, true},
      {"a/node_modules/x/index.js", false, false},  // left out through its directory
      {".zelmor/service.json", false, false},
      {"src/.DS_Store", false, true},
      {".DS_Storex", true, false},
      {"Node_modules/x", true, false},  // byte for byte
      {"dist", false, true},
      {"dist/app.js", false, false},
      {"src/dist", true, false},  // ignore paths are exact, from the root
      {"distx", true, false},
      {"src/secret.pem", false, true},
      {"build # old", false, true},
      {"..", false, false},
      {"../up", false, true},
      {"/abs", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(scope.holds(c.rel), c.holds);
    EXPECT_EQ(scope.leavesOut(c.rel), c.leavesOut);
  }
  // Without an ignore file only the names count.
  EXPECT_TRUE(ArchiveScope().holds("dist/app.js"));
  EXPECT_FALSE(ArchiveScope().holds("x/.git/HEAD"));
}

TEST(ArchiveScope, TheScannersSkipTheirOwnDirectories) {
  for (const char* name : {".git", "node_modules", "vendor", ".zelmor"}) EXPECT_TRUE(scannersSkipDir(name)) << name;
  for (const char* name : {".DS_Store", "Vendor", "vendors", "src", ""}) EXPECT_FALSE(scannersSkipDir(name)) << name;
}

}  // namespace
}  // namespace zelmor::reposcan
