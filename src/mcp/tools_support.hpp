#pragma once
// The support ticket tools: list the account's tickets, read one with its thread, open one,
// reply to one and close one. Opening and replying reach a person at the support desk, so
// both refuse to act unless the agent passes confirm=true.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/tickets.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "mcp/inputs.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// ---- inputs ----------------------------------------------------------------------------------

struct listTicketsInput {
  std::string status, department;
  static constexpr auto fields() {
    using S = listTicketsInput;
    return std::tuple{
        json::field("status", &S::status, json::omitempty, "filter by status: open, answered, closed (default: all)"),
        json::field("department", &S::department, json::omitempty,
                    "filter by department: technical, billing, sales, abuse, general")};
  }
};

struct createTicketInput {
  std::string subject, message, department, priority, service;
  bool confirm = false;
  static constexpr auto fields() {
    using S = createTicketInput;
    return std::tuple{
        json::field("subject", &S::subject, "one-line summary of the problem"),
        json::field("message", &S::message, "the full description, including what was tried and any error text"),
        json::field("department", &S::department, json::omitempty,
                    "technical, billing, sales, abuse, or general (default: general)"),
        json::field("priority", &S::priority, json::omitempty, "low, normal, or high (default: normal)"),
        json::field("service", &S::service, json::omitempty,
                    "slug or id of the service this is about, to attach it to the ticket"),
        json::field("confirm", &S::confirm, "must be true: this opens a ticket a human at Zelmor will read")};
  }
};

struct replyTicketInput {
  std::string ticket, message;
  bool confirm = false;
  static constexpr auto fields() {
    using S = replyTicketInput;
    return std::tuple{
        json::field("ticket", &S::ticket, "ticket id"), json::field("message", &S::message, "the reply text"),
        json::field("confirm", &S::confirm, "must be true: this sends a message a human at Zelmor will read")};
  }
};

// ---- outputs ---------------------------------------------------------------------------------

// The platform's ticket rows go out as they came.
using api::ticketRow;

struct ticketListOutput {
  api::List<ticketRow> tickets;  // as the platform replied (null when it sent null)
  static constexpr auto fields() { return std::tuple{json::field("tickets", &ticketListOutput::tickets)}; }
};

struct ticketReplyRow {
  std::string id, message, created_at;
  bool from_support = false;
  static constexpr auto fields() {
    using S = ticketReplyRow;
    return std::tuple{json::field("id", &S::id), json::field("message", &S::message),
                      json::field("created_at", &S::created_at), json::field("from_support", &S::from_support)};
  }
};

struct ticketDetailOutput {
  ticketRow ticket;
  std::vector<ticketReplyRow> replies;  // [] when there are none, never null
  static constexpr auto fields() {
    using S = ticketDetailOutput;
    return std::tuple{json::field("ticket", &S::ticket), json::field("replies", &S::replies)};
  }
};

struct ticketCreatedOutput {
  std::string id, department, priority, note;
  static constexpr auto fields() {
    using S = ticketCreatedOutput;
    return std::tuple{json::field("id", &S::id), json::field("department", &S::department),
                      json::field("priority", &S::priority), json::field("note", &S::note)};
  }
};

// Registers the five ticket tools; every handler keeps a reference to `client`, which must
// outlive the server.
void registerSupportTools(Server& server, const api::client& client);

}  // namespace zelmor::mcp
