#include "support/cli_case.hpp"

#include <gtest/gtest.h>

namespace zelmor::testsupport {

RunOptions cliCaseOptions(const CliCase& c, const FakePlatform& fp) {
  RunOptions o{.args = c.args, .api = fp.url(), .env = c.env, .stdinData = c.stdinData};
  if (c.loggedIn) o.env["ZELMOR_TOKEN"] = kCliCaseToken;
  return o;
}

void expectCliOutcome(const CliCase& c, const RunResult& r, const FakePlatform& fp) {
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(sentRequests(fp), c.requests);
}

void runCliCases(const std::vector<CliCase>& cases, const std::function<void(FakePlatform&)>& script,
                 const std::function<void(const CliCase&, const RunResult&)>& extra) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fp;
    script(fp);
    if (c.setup) c.setup(fp);
    auto r = runZelmor(cliCaseOptions(c, fp));
    expectCliOutcome(c, r, fp);
    if (extra) extra(c, r);
  }
}

}  // namespace zelmor::testsupport
