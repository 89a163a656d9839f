// The choice of a release when a log read names none: each front end keeps its own rule, and
// a rule must neither skip to an older row nor invent an id.
#include "api/builds.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"

namespace zelmor::api {
namespace {

List<releaseRow> releaseRows(const std::string& text) {
  List<releaseRow> rows;
  Error e = json::decode(text, rows);
  EXPECT_FALSE(e) << e.message();
  return rows;
}

TEST(PickRelease, EachRuleOverTheSameListings) {
  using enum ReleasePick;
  const std::string mixed =
      R"([{"id":"r3","status":"failed"},{"id":"r2","status":"live"},{"id":"r1","status":"failed"}])";
  const std::string liveFirst = R"([{"id":"r2","status":"live"},{"id":"r1","status":"failed"}])";
  const std::string noneFailed = R"([{"id":"r2","status":"live"},{"id":"r1","status":"live"}])";
  const std::string failedWithoutID = R"([{"id":"","status":"failed"},{"id":"r1","status":"failed"}])";
  const std::string newestWithoutID = R"([{"status":"live"},{"id":"r1","status":"live"}])";
  // Exactly "failed": other spellings do not count.
  const std::string spelledOtherwise = R"([{"id":"r2","status":"Failed"},{"id":"r1","status":"failed "}])";
  struct Case {
    std::string rows;
    ReleasePick how;
    std::string want;  // the id, or the error's text
    bool ok;
  } cases[] = {
      {mixed, kFailedElseNewest, "r3", true},
      {mixed, kNewest, "r3", true},
      {mixed, kNewestFailed, "r3", true},
      {liveFirst, kFailedElseNewest, "r1", true},
      {liveFirst, kNewest, "r2", true},
      {liveFirst, kNewestFailed, "r1", true},
      {noneFailed, kFailedElseNewest, "r2", true},
      {noneFailed, kNewestFailed, "no matching release found", false},
      {spelledOtherwise, kFailedElseNewest, "r2", true},
      {spelledOtherwise, kNewestFailed, "no matching release found", false},
      // A failed row without an id: the command line falls back to the newest row, whose id
      // is that same empty one here; the tools never look past the chosen row.
      {failedWithoutID, kFailedElseNewest, "no releases yet", false},
      {failedWithoutID, kNewestFailed, "no matching release found", false},
      {R"([{"id":"r2","status":"live"},{"id":"","status":"failed"}])", kFailedElseNewest, "r2", true},
      {newestWithoutID, kNewest, "no matching release found", false},
      {newestWithoutID, kFailedElseNewest, "no releases yet", false},
      {"[]", kFailedElseNewest, "no releases yet", false},
      {"[]", kNewest, "no matching release found", false},
      {"null", kFailedElseNewest, "no releases yet", false},
      {"null", kNewestFailed, "no matching release found", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows + " rule " + std::to_string(static_cast<int>(c.how)));
    auto got = pickRelease(releaseRows(c.rows), c.how);
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace zelmor::api
