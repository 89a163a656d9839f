// `service domains <ref> verify` reports what the platform found: a reply saying the domain
// is not verified fails the command with the platform's reason, a body that cannot be read or
// a verdict that is no boolean fails it as a reply that does not decode, anything else is a
// success.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/cli_case.hpp"

namespace zelmor::testsupport {
namespace {

// A run of the verify command against the given verify reply: every case resolves the same
// service and domain first and then asks the platform once.
CliCase verifyRun(std::string name, int status, std::string body) {
  return {.name = std::move(name),
          .args = {"service", "domains", "web", "verify", "shop.example"},
          .requests = {"GET /api/services", "GET /api/services/s1/domains", "POST /api/services/s1/domains/d1/verify"},
          .setup = [status, body](FakePlatform& fp) {
            fp.on("POST", "/api/services/s1/domains/d1/verify", {status, body});
          }};
}

CliCase verified(std::string name, int status, std::string body) {
  CliCase c = verifyRun(std::move(name), status, std::move(body));
  c.out = "\u2713 Verified shop.example\n";
  return c;
}

CliCase refused(std::string name, int status, std::string body, std::string err) {
  CliCase c = verifyRun(std::move(name), status, std::move(body));
  c.err = std::move(err);
  c.status = 1;
  return c;
}

TEST(DomainVerify, ReportsWhatThePlatformFound) {
  runCliCases(
      {
          refused("not verified, with the platform's error", 200,
                  R"({"verified": false, "error": "TXT record not found", "message": "m"})",
                  "Error: domain shop.example is not verified yet: TXT record not found\n"),
          refused("not verified, with a message only", 200,
                  R"({"verified": false, "error": "  ", "message": "CNAME points elsewhere"})",
                  "Error: domain shop.example is not verified yet: CNAME points elsewhere\n"),
          refused("not verified, no reason given", 200, R"({"verified": false, "error": null})",
                  "Error: domain shop.example is not verified yet\n"),
          verified("verified", 200, R"({"verified": true, "error": "stale"})"),
          verified("a reply without the key", 200, R"({"status": "queued"})"),
          verified("no body", 204, ""),
          verified("a null body", 200, "null"),
          // A body that is there and cannot be read is no verdict, least of all a cut refusal.
          refused("a cut refusal", 200, R"({"verified": false, "error": "TXT record missing")",
                  "Error: unexpected end of JSON input\n"),
          refused("a body that is no JSON", 200, "OK", "Error: invalid character 'O' at offset 0\n"),
          refused("JSON that is no object", 200, R"(["verified"])",
                  "Error: json: cannot unmarshal array into value of type object\n"),
          verified("a null verdict is no verdict", 200, R"({"verified": null, "error": "pending"})"),
          // The keys are matched as in every record the platform sends, in any letter case.
          refused("not verified, the key capitalised", 200, R"({"Verified": false, "Error": "TXT record not found"})",
                  "Error: domain shop.example is not verified yet: TXT record not found\n"),
          refused("not verified, upper-case keys, a reason that is no text passed over", 200,
                  R"({"VERIFIED": false, "error": 5, "MESSAGE": "CNAME points elsewhere"})",
                  "Error: domain shop.example is not verified yet: CNAME points elsewhere\n"),
          verified("verified, the key capitalised", 200, R"({"Verified": true})"),
          // A verdict that is no boolean is no answer either way.
          refused("a verdict written as text", 200, R"({"verified": "false"})",
                  "Error: json: cannot unmarshal string into field \"verified\" of type bool\n"),
          refused("a verdict written as a number", 200, R"({"verified": 0})",
                  "Error: json: cannot unmarshal number 0 into field \"verified\" of type bool\n"),
          refused("a capitalised verdict written as text", 200, R"({"Verified": "true"})",
                  "Error: json: cannot unmarshal string into field \"verified\" of type bool\n"),
          refused("a refused verify is the platform's error", 429, R"({"error": "rate limited"})",
                  "Error: rate limited (HTTP 429)\n"),
      },
      [](FakePlatform& fp) {
        fp.on("GET", "/api/services", {200, R"([{"id":"s1","slug":"web"}])"});
        fp.on("GET", "/api/services/s1/domains", {200, R"([{"id":"d1","domain":"shop.example","verified":false}])"});
      });
}

}  // namespace
}  // namespace zelmor::testsupport
