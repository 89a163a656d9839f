#pragma once
// The service list (`zelmor services`, `zelmor service list|ls`), `service create` for
// container services from an image, and `service update`, which changes only the settings
// named on the command line; plus the private-registry credentials the last two share.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/services.hpp"
#include "api/source_settings.hpp"
#include "base/error.hpp"
#include "base/flags.hpp"

namespace zelmor::cli {

// The handler of `zelmor services` and of `zelmor service list|ls`.
Error cmdServices(const std::vector<std::string>& args);

// Lists every service, one padded line each, or `emptyMessage` when there is none.
Error listUnified(const std::vector<std::string>& args, std::string_view emptyMessage);

// Project id to project slug from GET /api/projects; empty when that request fails.
std::map<std::string, std::string> projectNames(const api::client& c);

// `args` are the words after the subcommand word.
Error serviceCreate(const std::vector<std::string>& args);
Error serviceUpdate(const std::vector<std::string>& args);

// The values of the flags that tell the platform how to build a service from source, which
// `deploy` and `service update` share.
using SourceBuild = api::SourceValues<std::string>;
// Declares a flag for each source-build setting (--build-command, --dockerfile, ...) on
// `flagSet`, bound to `out` (which must outlive the set).
void sourceBuildFlags(flags::FlagSet& flagSet, SourceBuild& out);

// The values of --registry-user and --registry-token.
struct RegistryAuth {
  std::string user, token;
};
// Declares --registry-user and --registry-token on `flagSet`, bound to `out` (which must outlive
// the set).
void registryAuthFlags(flags::FlagSet& flagSet, RegistryAuth& out);
// Fills the registry credentials of a create or update request as the flags ask, the token
// falling back to $ZELMOR_REGISTRY_TOKEN when a user is given; fails on a user without a token
// or a token without a user.
Error applyRegistryAuth(const flags::FlagSet& flagSet, api::registryCredentials& out, const std::string& user,
                        std::string token);

}  // namespace zelmor::cli
