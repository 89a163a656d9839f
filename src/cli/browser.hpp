#pragma once
// Opening a URL in the user's browser through the desktop's URL opener.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zelmor::cli {

// Starts the desktop's URL opener ("open" on macOS, "xdg-open" elsewhere, looked up on
// PATH) with `url` as its only argument: no shell, no input or output connected, not
// waited for. Only http and https URLs are handed over; any other URL is refused with
// "refusing to open %q: only http and https URLs are opened" before anything starts, so a
// platform reply can never make the opener run a local file or another scheme's handler.
// Returns only the error of starting the opener.
Error openBrowser(std::string_view url);

// The opener's argument vector for `url`, or the refusal above. Exposed for tests.
Result<std::vector<std::string>> browserCommand(std::string_view url);

}  // namespace zelmor::cli
