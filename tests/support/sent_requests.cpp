/*
 * Formats each request the FakePlatform recorded as one line, in the order requests() returns
 * them.
 */
#include "support/sent_requests.hpp"

namespace zelmor::testsupport {

std::vector<std::string> sentRequests(const FakePlatform& fp) {
  std::vector<std::string> out;
  for (const auto& r : fp.requests()) out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
  return out;
}

}  // namespace zelmor::testsupport
