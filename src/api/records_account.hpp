#pragma once
// The reply of GET /api/auth/me as the client reads it.
#include <string>

#include "base/json.hpp"

namespace zelmor::api {

struct accountUser {
  std::string email;
  static constexpr auto fields() { return std::tuple{json::field("email", &accountUser::email)}; }
};

struct accountResponse {
  accountUser user;
  static constexpr auto fields() { return std::tuple{json::field("user", &accountResponse::user)}; }
};

}  // namespace zelmor::api
