// Which URLs the browser login hands to the desktop's opener.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/browser.hpp"

namespace zelmor::cli {
namespace {

TEST(BrowserCommand, OnlyWebURLsReachTheOpener) {
  struct Case {
    std::string url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://app.zelmor.example/cli?code=AB-12", true},
      {"http://127.0.0.1:8080/verify", true},
      {"HTTPS://APP.EXAMPLE/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://host/file", false},
      {"https:relative", false},
      {"-https://x", false},
      {" https://x", false},
      {"", false},
      {"/usr/bin/xterm", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto argv = browserCommand(c.url);
    // Stops the case here, so the dereference below never reads an empty result.
    ASSERT_EQ(argv.has_value(), c.opened);
    if (c.opened) {
#ifdef __APPLE__
      // The opener gets the URL unchanged as its one argument after its own name.
      EXPECT_EQ(*argv, (std::vector<std::string>{"open", c.url}));
#else
      EXPECT_EQ(*argv, (std::vector<std::string>{"xdg-open", c.url}));
#endif
    } else {
      // A refused URL's error names the rule, and openBrowser on it must report an error as well.
      EXPECT_NE(argv.error().message().find("only http and https URLs are opened"), std::string::npos);
      // Refused before anything starts.
      EXPECT_TRUE(openBrowser(c.url));
    }
  }
}

}  // namespace
}  // namespace zelmor::cli
