#pragma once
// `zelmor deploy [dir]` (and its alias `zelmor service deploy`): uploads a local directory
// as a new service or a new version of the linked or named one, then follows the build
// until the service runs.
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "deploy/run.hpp"

namespace zelmor::cli {

// The command's handler; `args` are the words after "deploy". Declining the create
// confirmation is not an error.
Error cmdDeploy(const std::vector<std::string>& args);

// Draws deploy::waitForDeploy after the upload: the progress steps "Building image" and
// "Starting container", and ends with printLive, whose read keeps the wait's deadline. The
// failing step is ended as failed and the error returned. The steps' clock and the pauses
// between reads go through `waiter`.
Error watchDeploy(const api::client& c, const deploy::DeployUpload& upload, const Waiter& waiter = Waiter::real());

// "✓ Live at <url>", or "✓ Service <slug> is running" when the service has no URL or cannot
// be read. Never fails.
Error printLive(const api::client& c, std::string_view serviceID, std::string_view slug);

}  // namespace zelmor::cli
