#pragma once
// Support tickets: list, read one with its thread, open, reply and close. A ticket id goes
// into the path as one encoded segment; one that cannot be ("", ".", "..") fails before any
// request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

// One ticket as GET /api/tickets lists it and GET /api/tickets/{id} shows it.
struct ticketRow {
  std::string ID, Subject, Status, Department, Priority, LastRepliedBy;
  int64_t ReplyCount = 0;
  std::string Preview, Service, CreatedAt, UpdatedAt;
  static constexpr auto fields() {
    using S = ticketRow;
    return std::tuple{json::field("id", &S::ID),
                      json::field("subject", &S::Subject),
                      json::field("status", &S::Status),
                      json::field("department", &S::Department),
                      json::field("priority", &S::Priority),
                      json::field("last_replied_by", &S::LastRepliedBy),
                      json::field("reply_count", &S::ReplyCount),
                      json::field("preview", &S::Preview),
                      json::field("service", &S::Service, json::kOmitEmpty),
                      json::field("created_at", &S::CreatedAt),
                      json::field("updated_at", &S::UpdatedAt)};
  }
};

// One message of a ticket's thread; one without a user was written by the support desk.
struct ticketReplyReply {
  std::string ID;
  std::optional<std::string> UserID;
  std::string Message, CreatedAt;
  static constexpr auto fields() {
    using S = ticketReplyReply;
    return std::tuple{json::field("id", &S::ID), json::field("user_id", &S::UserID),
                      json::field("message", &S::Message), json::field("created_at", &S::CreatedAt)};
  }
};

// GET /api/tickets/{id}: the ticket and its thread.
struct ticketDetailReply {
  ticketRow Ticket;
  std::vector<ticketReplyReply> Replies;
  static constexpr auto fields() {
    using S = ticketDetailReply;
    return std::tuple{json::field("ticket", &S::Ticket), json::field("replies", &S::Replies)};
  }
};

// The body of POST /api/tickets. An empty department or priority is sent as it is and gets the
// platform's default; the service keys go only with a service.
struct ticketCreateRequest {
  std::string Department, Message, Priority;
  std::optional<std::string> ServiceID, ServiceType;
  std::string Subject;
  static constexpr auto fields() {
    using S = ticketCreateRequest;
    return std::tuple{json::field("department", &S::Department),
                      json::field("message", &S::Message),
                      json::field("priority", &S::Priority),
                      json::field("service_id", &S::ServiceID, json::kOmitEmpty),
                      json::field("service_type", &S::ServiceType, json::kOmitEmpty),
                      json::field("subject", &S::Subject)};
  }
};

// The reply of POST /api/tickets.
struct ticketCreatedReply {
  std::string ID, Department, Priority;
  static constexpr auto fields() {
    using S = ticketCreatedReply;
    return std::tuple{json::field("id", &S::ID), json::field("department", &S::Department),
                      json::field("priority", &S::Priority)};
  }
};

// The body of POST /api/tickets/{id}/reply.
struct ticketReplyRequest {
  std::string Message;
  static constexpr auto fields() { return std::tuple{json::field("message", &ticketReplyRequest::Message)}; }
};

// The filters of GET /api/tickets, sent as given; an empty one is left out.
struct TicketFilter {
  std::string status, department;
};

// GET /api/tickets, with the filters as a query ordered by name (no "?" without one).
Result<List<ticketRow>> listTickets(const client& c, const TicketFilter& filter);
// GET /api/tickets/{id}.
Result<ticketDetailReply> getTicket(const client& c, std::string_view id);
// POST /api/tickets.
Result<ticketCreatedReply> createTicket(const client& c, const ticketCreateRequest& body);
// POST /api/tickets/{id}/reply; the reply is not read.
Error replyToTicket(const client& c, std::string_view id, const ticketReplyRequest& body);
// POST /api/tickets/{id}/close, without a body; the reply is not read.
Error closeTicket(const client& c, std::string_view id);

}  // namespace zelmor::api
