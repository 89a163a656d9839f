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
#include "base/json.hpp"

namespace zelmor::api {

// One ticket as GET /api/tickets lists it and GET /api/tickets/{id} shows it.
struct ticketRow {
  std::string id, subject, status, department, priority, last_replied_by;
  int64_t reply_count = 0;
  std::string preview, service, created_at, updated_at;
  static constexpr auto fields() {
    using S = ticketRow;
    return std::tuple{json::field("id", &S::id),
                      json::field("subject", &S::subject),
                      json::field("status", &S::status),
                      json::field("department", &S::department),
                      json::field("priority", &S::priority),
                      json::field("last_replied_by", &S::last_replied_by),
                      json::field("reply_count", &S::reply_count),
                      json::field("preview", &S::preview),
                      json::field("service", &S::service, json::omitempty),
                      json::field("created_at", &S::created_at),
                      json::field("updated_at", &S::updated_at)};
  }
};

// One message of a ticket's thread; one without a user was written by the support desk.
struct ticketReplyReply {
  std::string id;
  std::optional<std::string> user_id;
  std::string message, created_at;
  static constexpr auto fields() {
    using S = ticketReplyReply;
    return std::tuple{json::field("id", &S::id), json::field("user_id", &S::user_id),
                      json::field("message", &S::message), json::field("created_at", &S::created_at)};
  }
};

// GET /api/tickets/{id}: the ticket and its thread.
struct ticketDetailReply {
  ticketRow ticket;
  std::vector<ticketReplyReply> replies;
  static constexpr auto fields() {
    using S = ticketDetailReply;
    return std::tuple{json::field("ticket", &S::ticket), json::field("replies", &S::replies)};
  }
};

// The body of POST /api/tickets. An empty department or priority is sent as it is and gets the
// platform's default; the service keys go only with a service.
struct ticketCreateRequest {
  std::string department, message, priority;
  std::optional<std::string> service_id, service_type;
  std::string subject;
  static constexpr auto fields() {
    using S = ticketCreateRequest;
    return std::tuple{json::field("department", &S::department),
                      json::field("message", &S::message),
                      json::field("priority", &S::priority),
                      json::field("service_id", &S::service_id, json::omitempty),
                      json::field("service_type", &S::service_type, json::omitempty),
                      json::field("subject", &S::subject)};
  }
};

// The reply of POST /api/tickets.
struct ticketCreatedReply {
  std::string id, department, priority;
  static constexpr auto fields() {
    using S = ticketCreatedReply;
    return std::tuple{json::field("id", &S::id), json::field("department", &S::department),
                      json::field("priority", &S::priority)};
  }
};

// The body of POST /api/tickets/{id}/reply.
struct ticketReplyRequest {
  std::string message;
  static constexpr auto fields() { return std::tuple{json::field("message", &ticketReplyRequest::message)}; }
};

// The filters of GET /api/tickets, sent as given; an empty one is left out.
struct ticketFilter {
  std::string status, department;
};

// GET /api/tickets, with the filters as a query ordered by name (no "?" without one).
Error listTickets(const client& c, const ticketFilter& filter, List<ticketRow>& out);
// GET /api/tickets/{id}.
Error getTicket(const client& c, std::string_view id, ticketDetailReply& out);
// POST /api/tickets.
Error createTicket(const client& c, const ticketCreateRequest& body, ticketCreatedReply& out);
// POST /api/tickets/{id}/reply; the reply is not read.
Error replyToTicket(const client& c, std::string_view id, const ticketReplyRequest& body);
// POST /api/tickets/{id}/close, without a body; the reply is not read.
Error closeTicket(const client& c, std::string_view id);

}  // namespace zelmor::api
