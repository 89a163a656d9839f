/*
 * Decoding a platform reply into a record and marshalling it back must give the tool's output
 * form: keys the record has no field for are dropped, fields the reply left out come out empty,
 * and keys follow the record's own order. A second test reads the generated JSON schema for the
 * keys a record requires and for dns being allowed to be null.
 */
#include "api/records.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace zelmor::api {
namespace {

TEST(Records, ToolOutputFormat) {
  serviceSummary svc;
  // json::decode returns an error only on failure, so ASSERT_FALSE means the decode worked; the
  // upper-case "ID" still fills id, while operation_id has no field and vanishes from the output.
  ASSERT_FALSE(json::decode(R"({"ID":"s1","Slug":"web","operation_id":"op","private":true})", svc));
  EXPECT_EQ(json::marshal(svc), R"({"id":"s1","name":"","slug":"web","image":"","status":"","private":true,"url":""})");

  logsOutput logs;
  ASSERT_FALSE(json::decode(R"({"logs":"a\nb","status":"running","filtered":false,"lines_matched":0})", logs));
  EXPECT_EQ(json::marshal(logs), R"({"logs":"a\nb","status":"running"})");

  releaseRow rel;
  ASSERT_FALSE(json::decode(R"({"id":"r1","status":"live","has_logs":false,"activated_at":""})", rel));
  EXPECT_EQ(json::marshal(rel),
            R"({"id":"r1","status":"live","build_id":"","commit_sha":"","environment":"","created_at":""})");

  domainRow dom;
  ASSERT_FALSE(json::decode(R"({"id":"d1","domain":"a.example","verified":false})", dom));
  // A dns never given stays unset and marshals as null, not as an empty list.
  EXPECT_EQ(json::marshal(dom), R"({"id":"d1","domain":"a.example","verified":false,"dns":null})");
  ASSERT_FALSE(json::decode(R"({"dns":[{"type":"CNAME","name":"a","value":"b"}]})", dom));
  EXPECT_EQ(json::marshal(dom.DNS), R"([{"type":"CNAME","name":"a","value":"b"}])");

  projectSummary p;
  ASSERT_FALSE(json::decode(R"({"id":"p1","resource_counts":{"services":3,"apps":2}})", p));
  // resource_counts comes out with its keys sorted, apps before services, though the reply listed
  // services first.
  EXPECT_EQ(json::marshal(p),
            R"({"id":"p1","name":"","slug":"","description":"","role":"","resource_counts":{"apps":2,"services":3}})");
}

TEST(Records, OutputSchemaRequiredKeys) {
  auto s = json::schema<buildRow>();
  EXPECT_EQ(json::dump(s["required"]), R"(["id","commit_sha","builder","status","source_type","created_at"])");
  auto d = json::schema<domainRow>();
  EXPECT_EQ(json::dump(d["properties"]["dns"]["type"]), R"(["null","array"])");
}

}  // namespace
}  // namespace zelmor::api
