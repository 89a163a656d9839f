/*
 * Checks the exact JSON text of both finding records, whose keys come out in the order the
 * record's fields are listed.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "reposcan/envscan.hpp"
#include "reposcan/secretscan.hpp"

namespace zelmor::reposcan {
namespace {

TEST(FindingRecords, EncodeWithTheirKeysInOrder) {
  EXPECT_EQ(json::marshal(SecretFinding{"jwt", "a/b.js", 7, "review", "eyJh****"}),
            R"({"rule":"jwt","file":"a/b.js","line":7,"severity":"review","redacted":"eyJh****"})");
  // Empty example_value and hint are left out of the object altogether, while sources is still
  // written.
  EXPECT_EQ(json::marshal(EnvVarFinding{"API_URL", "", "", {"a.js"}}), R"({"key":"API_URL","sources":["a.js"]})");
  EXPECT_EQ(json::marshal(EnvVarFinding{"LOG", "json", "Log format", {".env.example", "b.py"}}),
            R"({"key":"LOG","example_value":"json","hint":"Log format","sources":[".env.example","b.py"]})");
}

}  // namespace
}  // namespace zelmor::reposcan
