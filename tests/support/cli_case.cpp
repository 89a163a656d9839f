/*
 * Runs tables of command-line cases against the fake platform and checks their results. Each case
 * gets a new FakePlatform, so no scripts or recorded requests carry over from one case to the
 * next.
 */
#include "support/cli_case.hpp"

#include <gtest/gtest.h>

namespace zelmor::testsupport {

RunOptions cliCaseOptions(const CliCase& c, const FakePlatform& fp) {
  RunOptions o{.args = c.args, .api = fp.url(), .env = c.env, .stdinData = c.stdinData};
  // Set after the case's env is copied, so the fixed token wins over any ZELMOR_TOKEN the case
  // gives.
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
    // Runs after the shared script, so the case's routes take over from the standard ones.
    if (c.setup) c.setup(fp);
    auto r = runZelmor(cliCaseOptions(c, fp));
    expectCliOutcome(c, r, fp);
    if (extra) extra(c, r);
  }
}

void runFlagRefusals(const std::vector<FlagRefusal>& cases, const std::function<void(FakePlatform&)>& script) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set + ": " + c.complaint);
    FakePlatform fp;
    script(fp);
    auto r = runZelmor({.args = c.args, .api = fp.url(), .env = {{"ZELMOR_TOKEN", kCliCaseToken}}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.complaint + "\nUsage of " + c.set + ":\n", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nError: " + c.complaint + "\n")) << r.err;
    // Only the number of requests is checked here, not which requests they were.
    EXPECT_EQ(fp.requests().size(), c.requests);
  }
}

}  // namespace zelmor::testsupport
