// The four resolvers against the fake platform: one listing, the first row matching by id or
// by name in the API's order, the trimming rules and the not-found texts.
#include "api/resolve.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.hpp"

namespace zelmor::api {
namespace {

using testsupport::FakePlatform;

// resolveService fetches /api/services once and takes the first row whose id or slug equals the
// reference exactly.
TEST(ResolveService, ByIdOrSlugFirstRowWins) {
  FakePlatform fp;
  // Row 1 has slug "x", row 2 has id "x": the earlier row wins whatever field matched.
  fp.on("GET", "/api/services",
        {200, R"([{"id":"s1","slug":"x","url":"https://x"},{"id":"x","slug":"other"},{"id":"s3","slug":"web"},)"
              R"({"id":"s4","slug":"web"},{"id":"","slug":"blank"}])"});
  client c(fp.url(), "tok");

  struct Case {
    std::string ref, wantID;
  };
  // Traced: "x" meets row 1 by slug before row 2 by id, giving s1; "web" matches both s3 and s4
  // and the earlier s3 wins; "" matches the blank id of the last row, so an empty reference is not
  // refused here.
  const std::vector<Case> found = {{"x", "s1"}, {"s3", "s3"}, {"web", "s3"}, {"other", "x"}, {"", ""}};
  for (const auto& k : found) {
    auto s = resolveService(c, k.ref);
    ASSERT_TRUE(s) << k.ref << ": " << s.error().message();
    EXPECT_EQ(s->ID, k.wantID) << k.ref;
  }
  // The returned row carries the listing's other fields too, such as url.
  EXPECT_EQ(resolveService(c, "x")->URL, "https://x");

  struct Miss {
    std::string ref, want;
  };
  // The not-found text quotes the reference with its quotes and newlines escaped; matching is
  // whole, case-sensitive and untrimmed.
  const std::vector<Miss> missing = {
      {" web ", R"(service " web " not found)"},  // not trimmed
      {"Web", R"(service "Web" not found)"},      // case-sensitive
      {"we", R"(service "we" not found)"},        // no prefix match
      {"a\"b\n", R"(service "a\"b\n" not found)"},
  };
  for (const auto& m : missing) EXPECT_EQ(resolveService(c, m.ref).error().message(), m.want);
  // Every lookup, found or missing, asked for the same listing and sent the client's token as a
  // bearer token.
  for (const auto& r : fp.requests()) {
    EXPECT_EQ(r.target, "/api/services");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
  }
}

// With no rows even the empty reference ends as not found, since the service resolver does not
// refuse it up front.
TEST(ResolveService, EmptyListAndEmptyReference) {
  FakePlatform fp;
  fp.on("GET", "/api/services", {200, "[]"});
  client c(fp.url(), "tok");
  EXPECT_EQ(resolveService(c, "").error().message(), R"(service "" not found)");
  EXPECT_EQ(fp.count("GET", "/api/services"), 1u);  // an empty reference still asks
}

// resolveProject trims white space, the no-break space U+00A0 included, then matches id or slug;
// the name does not count, so "Shop" is not found, and the message quotes the trimmed text.
TEST(ResolveProject, TrimsAndRefusesBlankWithoutRequest) {
  FakePlatform fp;
  fp.on("GET", "/api/projects", {200, R"([{"id":"p1","slug":"shop","name":"Shop"}])"});
  client c(fp.url(), "tok");

  auto p = resolveProject(c, " \tshop\u00a0");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ID, "p1");
  EXPECT_EQ(p->Name, "Shop");
  EXPECT_EQ(resolveProject(c, "p1")->Slug, "shop");
  EXPECT_EQ(resolveProject(c, "  Shop ").error().message(), R"(project "Shop" not found)");
  // Blank references are refused before any listing is fetched, so the request count stays where
  // it was.
  const size_t asked = fp.requests().size();

  for (const char* blank : {"", "   ", "\t\n"})
    EXPECT_EQ(resolveProject(c, blank).error().message(), "a project slug or id is required");
  EXPECT_EQ(fp.requests().size(), asked);
}

// Environments are matched by id or name within one project's listing after trimming, and the
// not-found text names the project id.
TEST(ResolveEnvironment, ByIdOrNameInTheProject) {
  FakePlatform fp;
  fp.on("GET", "/api/projects/p1/environments",
        {200, R"([{"id":"e1","name":"production"},{"id":"e2","name":"staging"}])"});
  client c(fp.url(), "tok");

  EXPECT_EQ(resolveEnvironment(c, "p1", " staging ")->ID, "e2");
  EXPECT_EQ(resolveEnvironment(c, "p1", "e1")->Name, "production");
  EXPECT_EQ(resolveEnvironment(c, "p1", " dev ").error().message(), R"(environment "dev" not found in project p1)");
  const size_t asked = fp.requests().size();
  EXPECT_EQ(resolveEnvironment(c, "p1", " ").error().message(), "an environment name or id is required");
  EXPECT_EQ(fp.requests().size(), asked);
}

// Domains match by id or by domain name untrimmed, and the dns records decode into an optional
// list.
TEST(ResolveDomain, ByIdOrDomainUntrimmed) {
  FakePlatform fp;
  fp.on(
      "GET", "/api/services/s1/domains",
      {200,
       R"([{"id":"d1","domain":"shop.example","verified":true,"dns":[{"type":"CNAME","name":"shop","value":"x"}]}])"});
  client c(fp.url(), "tok");

  auto d = resolveDomain(c, "s1", "shop.example");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->ID, "d1");
  EXPECT_TRUE(d->Verified);
  ASSERT_TRUE(d->DNS.has_value());
  EXPECT_EQ(d->DNS->at(0).Type, "CNAME");
  EXPECT_EQ(resolveDomain(c, "s1", "d1")->Domain, "shop.example");
  EXPECT_EQ(resolveDomain(c, "s1", " shop.example").error().message(), R"(domain " shop.example" not found)");
}

// A failing listing returns its own error, never not found: the 401 keeps the platform text and
// status, and an object where a list belongs fails to decode.
TEST(Resolvers, ListingErrorsComeBackUnchanged) {
  FakePlatform fp;
  fp.on("GET", "/api/services", {401, R"({"error":"invalid token"})"});
  fp.on("GET", "/api/projects", {200, R"({"not":"a list"})"});
  client c(fp.url(), "tok");

  EXPECT_EQ(resolveService(c, "web").error().message(), "invalid token (HTTP 401)");
  auto p = resolveProject(c, "shop");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message().find("not found"), std::string::npos) << p.error().message();
  // Unscripted: the fake answers 404 {"error":"not found"}.
  EXPECT_EQ(resolveDomain(c, "s9", "x").error().message(), "not found (HTTP 404)");
}

// The project or service id is percent-encoded as one path segment, / as %2F and ? as %3F; ".."
// and an empty id are refused locally, so only the two good lookups reached the fake.
TEST(Resolvers, IdsGoIntoThePathAsOneSegment) {
  FakePlatform fp;
  fp.on("GET", "/api/projects/p%2F1/environments", {200, R"([{"id":"e1","name":"prod"}])"});
  fp.on("GET", "/api/services/s%3F1/domains", {200, R"([{"id":"d1","domain":"a.example"}])"});
  client c(fp.url(), "tok");
  EXPECT_TRUE(resolveEnvironment(c, "p/1", "prod"));
  EXPECT_TRUE(resolveDomain(c, "s?1", "d1"));
  // An id that would name another resource is refused before any request.
  EXPECT_FALSE(resolveDomain(c, "..", "d1"));
  EXPECT_FALSE(resolveEnvironment(c, "", "prod"));
  EXPECT_EQ(fp.requests().size(), 2u);
}

}  // namespace
}  // namespace zelmor::api
