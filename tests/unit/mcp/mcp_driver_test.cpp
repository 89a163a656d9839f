// The driver's own child-process path, checked against a stand-in server script so that the
// end-to-end tests built on it can trust its env, stderr and exit handling.
#include "support/mcp_driver.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace zelmor::testsupport {
namespace {

TEST(McpDriver, SpawnedChildGetsItsEnvironmentAndIsReadByID) {
  McpDriver::SpawnOptions opts;
  opts.exe = "/bin/sh";
  opts.args = {"-c",
               "read line; printf 'noise\\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"v\":\"%s\",\"h\":\"%s\"}}\\n' "
               "\"$DRIVER_VAR\" \"${HOME-unset}\"; echo oops >&2; read rest; exit 3"};
  opts.env = {{"DRIVER_VAR", "x y"}};
  opts.unsetEnv = {"HOME"};
  auto d = McpDriver::spawn(opts);
  ASSERT_TRUE(d) << d.error().message();
  auto r = (*d)->request("ping");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json::dump((*r)["result"]), R"({"v":"x y","h":"unset"})");
  (*d)->closeInput();
  auto st = (*d)->waitExit();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->code, 3);
  EXPECT_EQ((*d)->stderrText(), "oops\n");
  EXPECT_EQ((*d)->lines().front(), "noise");
  auto late = (*d)->waitResponse(2, std::chrono::milliseconds(0));
  EXPECT_FALSE(late);
}

}  // namespace
}  // namespace zelmor::testsupport
