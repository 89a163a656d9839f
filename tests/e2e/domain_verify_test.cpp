// `service domains <ref> verify` reports what the platform found: a reply saying the domain
// is not verified fails the command with the platform's reason, a verdict that is no boolean
// fails it as a reply that does not decode, anything else is a success.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli_case.hpp"

namespace zelmor::testsupport {
namespace {

using Args = std::vector<std::string>;

const std::string kVerify = "POST /api/services/s1/domains/d1/verify";

std::function<void(FakePlatform&)> verifyReply(int status, std::string body) {
  return [status, body](FakePlatform& fp) { fp.on("POST", "/api/services/s1/domains/d1/verify", {status, body}); };
}

TEST(DomainVerify, ReportsWhatThePlatformFound) {
  const std::vector<std::string> requests = {"GET /api/services", "GET /api/services/s1/domains", kVerify};
  const Args args = {"service", "domains", "web", "verify", "shop.example"};
  const std::string verified = "\u2713 Verified shop.example\n";
  runCliCases(
      {
          {.name = "not verified, with the platform's error",
           .args = args,
           .requests = requests,
           .err = "Error: domain shop.example is not verified yet: TXT record not found\n",
           .status = 1,
           .setup = verifyReply(200, R"({"verified": false, "error": "TXT record not found", "message": "m"})")},
          {.name = "not verified, with a message only",
           .args = args,
           .requests = requests,
           .err = "Error: domain shop.example is not verified yet: CNAME points elsewhere\n",
           .status = 1,
           .setup = verifyReply(200, R"({"verified": false, "error": "  ", "message": "CNAME points elsewhere"})")},
          {.name = "not verified, no reason given",
           .args = args,
           .requests = requests,
           .err = "Error: domain shop.example is not verified yet\n",
           .status = 1,
           .setup = verifyReply(200, R"({"verified": false, "error": null})")},
          {.name = "verified",
           .args = args,
           .requests = requests,
           .out = verified,
           .setup = verifyReply(200, R"({"verified": true, "error": "stale"})")},
          {.name = "a reply without the key",
           .args = args,
           .requests = requests,
           .out = verified,
           .setup = verifyReply(200, R"({"status": "queued"})")},
          {.name = "no body", .args = args, .requests = requests, .out = verified, .setup = verifyReply(204, "")},
          {.name = "a body that is no JSON object",
           .args = args,
           .requests = requests,
           .out = verified,
           .setup = verifyReply(200, "OK")},
          {.name = "a null verdict is no verdict",
           .args = args,
           .requests = requests,
           .out = verified,
           .setup = verifyReply(200, R"({"verified": null, "error": "pending"})")},
          // The keys are matched as in every record the platform sends, in any letter case.
          {.name = "not verified, the key capitalised",
           .args = args,
           .requests = requests,
           .err = "Error: domain shop.example is not verified yet: TXT record not found\n",
           .status = 1,
           .setup = verifyReply(200, R"({"Verified": false, "Error": "TXT record not found"})")},
          {.name = "not verified, upper-case keys, a reason that is no text passed over",
           .args = args,
           .requests = requests,
           .err = "Error: domain shop.example is not verified yet: CNAME points elsewhere\n",
           .status = 1,
           .setup = verifyReply(200, R"({"VERIFIED": false, "error": 5, "MESSAGE": "CNAME points elsewhere"})")},
          {.name = "verified, the key capitalised",
           .args = args,
           .requests = requests,
           .out = verified,
           .setup = verifyReply(200, R"({"Verified": true})")},
          // A verdict that is no boolean is no answer either way.
          {.name = "a verdict written as text",
           .args = args,
           .requests = requests,
           .err = "Error: json: cannot unmarshal string into field \"verified\" of type bool\n",
           .status = 1,
           .setup = verifyReply(200, R"({"verified": "false"})")},
          {.name = "a verdict written as a number",
           .args = args,
           .requests = requests,
           .err = "Error: json: cannot unmarshal number 0 into field \"verified\" of type bool\n",
           .status = 1,
           .setup = verifyReply(200, R"({"verified": 0})")},
          {.name = "a capitalised verdict written as text",
           .args = args,
           .requests = requests,
           .err = "Error: json: cannot unmarshal string into field \"verified\" of type bool\n",
           .status = 1,
           .setup = verifyReply(200, R"({"Verified": "true"})")},
          {.name = "a refused verify is the platform's error",
           .args = args,
           .requests = requests,
           .err = "Error: rate limited (HTTP 429)\n",
           .status = 1,
           .setup = verifyReply(429, R"({"error": "rate limited"})")},
      },
      [](FakePlatform& fp) {
        fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
        fp.on("GET", "/api/services/s1/domains", {200, R"([{"id":"d1","domain":"shop.example","verified":false}])"});
      });
}

}  // namespace
}  // namespace zelmor::testsupport
