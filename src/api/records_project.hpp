#pragma once
// Replies read only by the terminal's project, environment and token commands.
#include <optional>
#include <string>

#include "api/records.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

// The project owner in GET /api/projects/{id}, as `project get` shows it.
struct projectOwner {
  std::string Name, Email;
  static constexpr auto fields() {
    return std::tuple{json::field("name", &projectOwner::Name), json::field("email", &projectOwner::Email)};
  }
};

// GET /api/projects/{id} as the command line reads it: the tool's record plus the owner.
struct projectDetailWithOwner {
  projectDetail Detail;
  projectOwner Owner;
  static constexpr auto fields() {
    using S = projectDetailWithOwner;
    return std::tuple{json::embed(&S::Detail), json::field("owner", &S::Owner)};
  }
};

// One variable of an environment's shared store, as GET /api/environments/{id}/variables
// lists them.
struct envVarRow {
  std::string Key, Value;
  bool BuildTime = false;
  static constexpr auto fields() {
    using S = envVarRow;
    return std::tuple{json::field("key", &S::Key), json::field("value", &S::Value),
                      json::field("build_time", &S::BuildTime)};
  }
};

// The reply of POST /api/cli-tokens: the only place where a token's secret value appears.
struct createdToken {
  std::string Token, Name, Scope, ProjectID;
  std::optional<double> SpendCapToman;  // absent or null: no cap
  static constexpr auto fields() {
    using S = createdToken;
    return std::tuple{json::field("token", &S::Token), json::field("name", &S::Name), json::field("scope", &S::Scope),
                      json::field("project_id", &S::ProjectID), json::field("spend_cap_toman", &S::SpendCapToman)};
  }
};

// One active token as GET /api/cli-tokens lists it (never with its value).
struct tokenRow {
  std::string ID, Name, Scope, ProjectID, LastUsedAt;
  std::optional<double> SpendCapToman;
  static constexpr auto fields() {
    using S = tokenRow;
    return std::tuple{json::field("id", &S::ID),
                      json::field("name", &S::Name),
                      json::field("scope", &S::Scope),
                      json::field("project_id", &S::ProjectID),
                      json::field("last_used_at", &S::LastUsedAt),
                      json::field("spend_cap_toman", &S::SpendCapToman)};
  }
};

}  // namespace zelmor::api
