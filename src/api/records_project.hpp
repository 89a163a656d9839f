#pragma once
// Replies read only by the terminal's project, environment and token commands.
#include <optional>
#include <string>

#include "api/records.hpp"
#include "base/json.hpp"

namespace zelmor::api {

// The project owner in GET /api/projects/{id}, as `project get` shows it.
struct projectOwner {
  std::string name, email;
  static constexpr auto fields() {
    return std::tuple{json::field("name", &projectOwner::name), json::field("email", &projectOwner::email)};
  }
};

// GET /api/projects/{id} as the command line reads it: the tool's record plus the owner.
struct projectDetailWithOwner {
  projectDetail detail;
  projectOwner owner;
  static constexpr auto fields() {
    using S = projectDetailWithOwner;
    return std::tuple{json::embed(&S::detail), json::field("owner", &S::owner)};
  }
};

// One variable of an environment's shared store, as GET /api/environments/{id}/variables
// lists them.
struct envVarRow {
  std::string key, value;
  bool build_time = false;
  static constexpr auto fields() {
    using S = envVarRow;
    return std::tuple{json::field("key", &S::key), json::field("value", &S::value),
                      json::field("build_time", &S::build_time)};
  }
};

// The reply of POST /api/cli-tokens: the only place where a token's secret value appears.
struct createdToken {
  std::string token, name, scope, project_id;
  std::optional<double> spend_cap_toman;  // absent or null: no cap
  static constexpr auto fields() {
    using S = createdToken;
    return std::tuple{json::field("token", &S::token), json::field("name", &S::name), json::field("scope", &S::scope),
                      json::field("project_id", &S::project_id), json::field("spend_cap_toman", &S::spend_cap_toman)};
  }
};

// One active token as GET /api/cli-tokens lists it (never with its value).
struct tokenRow {
  std::string id, name, scope, project_id, last_used_at;
  std::optional<double> spend_cap_toman;
  static constexpr auto fields() {
    using S = tokenRow;
    return std::tuple{json::field("id", &S::id),
                      json::field("name", &S::name),
                      json::field("scope", &S::scope),
                      json::field("project_id", &S::project_id),
                      json::field("last_used_at", &S::last_used_at),
                      json::field("spend_cap_toman", &S::spend_cap_toman)};
  }
};

}  // namespace zelmor::api
