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
#include "base/json_fields.hpp"
#include "mcp/inputs.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// ---- inputs ----------------------------------------------------------------------------------

struct listTicketsInput {
  std::string Status, Department;
  static constexpr auto fields() {
    using S = listTicketsInput;
    return std::tuple{
        json::field("status", &S::Status, json::kOmitEmpty, "filter by status: open, answered, closed (default: all)"),
        json::field("department", &S::Department, json::kOmitEmpty,
                    "filter by department: technical, billing, sales, abuse, general")};
  }
};

struct createTicketInput {
  std::string Subject, Message, Department, Priority, Service;
  bool Confirm = false;
  static constexpr auto fields() {
    using S = createTicketInput;
    return std::tuple{
        json::field("subject", &S::Subject, "one-line summary of the problem"),
        json::field("message", &S::Message, "the full description, including what was tried and any error text"),
        json::field("department", &S::Department, json::kOmitEmpty,
                    "technical, billing, sales, abuse, or general (default: general)"),
        json::field("priority", &S::Priority, json::kOmitEmpty, "low, normal, or high (default: normal)"),
        json::field("service", &S::Service, json::kOmitEmpty,
                    "slug or id of the service this is about, to attach it to the ticket"),
        json::field("confirm", &S::Confirm, "must be true: this opens a ticket a human at Zelmor will read")};
  }
};

struct replyTicketInput {
  std::string Ticket, Message;
  bool Confirm = false;
  static constexpr auto fields() {
    using S = replyTicketInput;
    return std::tuple{
        json::field("ticket", &S::Ticket, "ticket id"), json::field("message", &S::Message, "the reply text"),
        json::field("confirm", &S::Confirm, "must be true: this sends a message a human at Zelmor will read")};
  }
};

// ---- outputs ---------------------------------------------------------------------------------

// The platform's ticket rows go out as they came.
using api::ticketRow;

struct ticketListOutput {
  api::List<ticketRow> Tickets;  // as the platform replied (null when it sent null)
  static constexpr auto fields() { return std::tuple{json::field("tickets", &ticketListOutput::Tickets)}; }
};

struct ticketReplyRow {
  std::string ID, Message, CreatedAt;
  bool FromSupport = false;
  static constexpr auto fields() {
    using S = ticketReplyRow;
    return std::tuple{json::field("id", &S::ID), json::field("message", &S::Message),
                      json::field("created_at", &S::CreatedAt), json::field("from_support", &S::FromSupport)};
  }
};

struct ticketDetailOutput {
  ticketRow Ticket;
  std::vector<ticketReplyRow> Replies;  // [] when there are none, never null
  static constexpr auto fields() {
    using S = ticketDetailOutput;
    return std::tuple{json::field("ticket", &S::Ticket), json::field("replies", &S::Replies)};
  }
};

struct ticketCreatedOutput {
  std::string ID, Department, Priority, Note;
  static constexpr auto fields() {
    using S = ticketCreatedOutput;
    return std::tuple{json::field("id", &S::ID), json::field("department", &S::Department),
                      json::field("priority", &S::Priority), json::field("note", &S::Note)};
  }
};

// Registers the five ticket tools; every handler keeps a reference to `client`, which must
// outlive the server.
void registerSupportTools(Server& server, const api::client& client);

}  // namespace zelmor::mcp
