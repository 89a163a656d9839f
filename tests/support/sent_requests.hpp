#pragma once
// The requests a fake platform received, one line each, for comparing against an expected
// table in end-to-end tests.
#include <string>
#include <vector>

#include "support/fake_platform.hpp"

namespace zelmor::testsupport {

// "METHOD target" and, when a body was sent, a blank and the body as sent; in arrival order.
std::vector<std::string> sentRequests(const FakePlatform& fp);

}  // namespace zelmor::testsupport
