#pragma once
// The input records several agent tools share. Their keys and descriptions become the tools'
// input schemas, so they are part of what every agent sees.
#include <string>
#include <tuple>

#include "base/json_fields.hpp"

namespace zelmor::mcp {

// The description every "service" argument carries, here and in the records that begin with
// the same field.
inline constexpr const char* kServiceRefDescription = "service slug or id";
inline constexpr const char* kProjectRefDescription = "project slug or id";

struct serviceRefInput {
  std::string Service;
  static constexpr auto fields() {
    return std::tuple{json::field("service", &serviceRefInput::Service, kServiceRefDescription)};
  }
};

struct projectRefInput {
  std::string Project;
  static constexpr auto fields() {
    return std::tuple{json::field("project", &projectRefInput::Project, kProjectRefDescription)};
  }
};

struct ticketRefInput {
  std::string Ticket;
  static constexpr auto fields() {
    return std::tuple{json::field("ticket", &ticketRefInput::Ticket, "ticket id from zelmor_list_tickets")};
  }
};

}  // namespace zelmor::mcp
