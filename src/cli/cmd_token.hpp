#pragma once
// `zelmor token <create|list|revoke>` (also `tokens`): further API tokens for agents and CI,
// optionally limited to reading, to one project or by a monthly spending cap.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/account.hpp"
#include "api/client.hpp"
#include "api/records_project.hpp"
#include "base/error.hpp"

namespace zelmor::cli {

Error cmdToken(const std::vector<std::string>& args);

// `args` are the words after the subcommand word.
Error tokenCreate(const std::vector<std::string>& args);
Error tokenList(const std::vector<std::string>& args);
Error tokenRevoke(const std::vector<std::string>& args);

// The guard of a limited token: the first limit of the request that the creation reply does
// not show gives "The API does not support limited tokens yet (is it older than this CLI?).";
// none when every requested limit came back.
std::optional<std::string> tokenLimitMismatch(const api::tokenCreateRequest& requested,
                                              const api::createdToken& created);

// Revokes the token just created: the one id in GET /api/cli-tokens that was not in
// `idsBefore` (the ids listed before the creation) and carries `name`. Revokes nothing and
// fails when that token cannot be told apart (none or several such ids, or the listing
// fails); returns the DELETE's error when that fails.
Error revokeJustCreated(const api::client& c, const std::string& name, const std::set<std::string>& idsBefore);

}  // namespace zelmor::cli
