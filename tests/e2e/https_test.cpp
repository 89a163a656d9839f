// The transport as a user meets it: HTTPS trusting the certificates the environment names,
// the upper-case proxy variable, and commands that make no request leaving TLS alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/runner.hpp"

namespace zelmor {
namespace {

using testsupport::FakePlatform;
using testsupport::Reply;
using testsupport::RunOptions;
using testsupport::runZelmor;
using testsupport::TestHome;

const Reply kMe{200, R"({"user":{"email":"dev@example.com"}})"};

TEST(Https, TrustsTheCertificatesTheEnvironmentNames) {
  TestHome certs;
  const std::string dir = certs.makeDir("ca").string();
  auto id = testsupport::makeTestCertificate(dir);
  FakePlatform fp(id);
  fp.on("GET", "/api/auth/me", kMe);

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> wantErr;  // a piece of the error line; nullopt: success
  };
  std::vector<Case> cases = {
      {"certificate file", {{"SSL_CERT_FILE", id.certFile}}, std::nullopt},
      {"certificate directory", {{"SSL_CERT_DIR", dir}}, std::nullopt},
      {"directory among others", {{"SSL_CERT_DIR", "/nonexistent-zelmor-certs:" + dir}}, std::nullopt},
      {"system store only", {}, std::string("certificate")},
      {"unreadable file named",
       {{"SSL_CERT_FILE", dir + "/missing.pem"}},
       std::string("SSL_CERT_FILE " + dir + "/missing.pem")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fp.clearRequests();
    RunOptions o{.args = {"whoami"}, .api = fp.url(), .env = c.env};
    o.env["ZELMOR_TOKEN"] = "zlm_test";
    auto r = runZelmor(o);
    if (!c.wantErr) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("dev@example.com"), std::string::npos) << r.out;
      ASSERT_EQ(fp.requests().size(), 1u);
      EXPECT_EQ(fp.requests()[0].header("Authorization"), "Bearer zlm_test");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("Error: Get \"" + fp.url() + "/api/auth/me\": ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(*c.wantErr), std::string::npos) << r.err;
      EXPECT_TRUE(fp.requests().empty());
    }
  }
}

TEST(Https, UpperCaseProxyVariableCarriesPlainHTTP) {
  // The fake stands in for the proxy: it is sent the absolute URL of a host that does not exist.
  FakePlatform proxy;
  const std::string api = "http://api.zelmor-proxy-test.invalid";
  proxy.on("GET", api + "/api/auth/me", kMe);
  RunOptions o{.args = {"whoami"}, .api = api, .env = {{"HTTP_PROXY", proxy.url()}, {"ZELMOR_TOKEN", "zlm_test"}}};
  auto r = runZelmor(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("dev@example.com"), std::string::npos) << r.out;
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, api + "/api/auth/me");
}

TEST(Https, CommandsWithoutRequestsLeaveTheTLSLibraryAlone) {
  // A configuration "file" that blocks whoever opens it: loading the TLS library's
  // configuration would hang the command until the run's time limit.
  TestHome home;
  const std::string fifo = (home.root() / "openssl.cnf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"help"}, {"version"}}) {
    SCOPED_TRACE(args[0]);
    RunOptions o{.args = args, .env = {{"OPENSSL_CONF", fifo}}, .home = &home};
    o.timeout = std::chrono::seconds(10);
    auto r = runZelmor(o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
  }
}

}  // namespace
}  // namespace zelmor
