#include "mcp/tools_support.hpp"

#include <utility>

#include "api/resolve.hpp"
#include "base/text.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

// GET /api/tickets/{id}: the ticket and its thread; a reply without a user was written by
// the support desk.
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

struct ticketDetailReply {
  ticketRow ticket;
  std::vector<ticketReplyReply> replies;
  static constexpr auto fields() {
    using S = ticketDetailReply;
    return std::tuple{json::field("ticket", &S::ticket), json::field("replies", &S::replies)};
  }
};

// POST /api/tickets.
struct ticketCreatedReply {
  std::string id, department, priority;
  static constexpr auto fields() {
    using S = ticketCreatedReply;
    return std::tuple{json::field("id", &S::id), json::field("department", &S::department),
                      json::field("priority", &S::priority)};
  }
};

constexpr const char* kTicketCreatedNote =
    "Ticket opened. Zelmor support replies in the thread; read it with zelmor_get_ticket.";

// "/api/tickets/<id><suffix>", the id encoded as one path segment.
Result<std::string> ticketPath(std::string_view id, std::string_view suffix = "") {
  auto s = api::seg(id);
  if (!s) return s.error();
  return "/api/tickets/" + *s + std::string(suffix);
}

}  // namespace

std::string listTicketsPath(const listTicketsInput& in) {
  std::vector<std::pair<std::string, std::string>> params;
  const std::string status = text::trimSpace(in.status);
  if (!status.empty()) params.emplace_back("status", text::toLower(status));
  const std::string department = text::trimSpace(in.department);
  if (!department.empty()) params.emplace_back("department", text::toLower(department));
  if (params.empty()) return "/api/tickets";
  return "/api/tickets?" + text::encodeQuery(params);
}

namespace {

Result<ticketListOutput> listTickets(const api::client& c, const listTicketsInput& in) {
  ticketListOutput out;
  if (Error e = c.decode("GET", listTicketsPath(in), nullptr, &out.tickets)) return e;
  return out;
}

Result<ticketDetailOutput> getTicket(const api::client& c, const ticketRefInput& in) {
  const std::string id = text::trimSpace(in.ticket);
  if (id.empty()) return Error("ticket is required");
  auto path = ticketPath(id);
  if (!path) return path.error();
  ticketDetailReply reply;
  if (Error e = c.decode("GET", *path, nullptr, &reply)) return e;
  ticketDetailOutput out;
  out.ticket = std::move(reply.ticket);
  for (auto& r : reply.replies)
    out.replies.push_back(ticketReplyRow{.id = std::move(r.id),
                                         .message = std::move(r.message),
                                         .created_at = std::move(r.created_at),
                                         .from_support = !r.user_id.has_value()});
  return out;
}

Result<ticketCreatedOutput> createTicket(const api::client& c, const createTicketInput& in) {
  if (!in.confirm) return Error("confirm must be true: opening a ticket contacts Zelmor support staff");
  const std::string subject = text::trimSpace(in.subject);
  const std::string message = text::trimSpace(in.message);
  if (subject.empty() || message.empty()) return Error("subject and message are both required");
  // The platform applies its own defaults to an empty department or priority.
  json::Value body = json::Value::object();
  body["subject"] = subject;
  body["message"] = message;
  body["department"] = text::toLower(text::trimSpace(in.department));
  body["priority"] = text::toLower(text::trimSpace(in.priority));
  const std::string service = text::trimSpace(in.service);
  if (!service.empty()) {
    auto svc = api::resolveService(c, service);
    if (!svc) return svc.error();
    body["service_type"] = "service";
    body["service_id"] = svc->id;
  }
  json::sortKeys(body);
  ticketCreatedReply reply;
  if (Error e = c.decode("POST", "/api/tickets", &body, &reply)) return e;
  return ticketCreatedOutput{.id = std::move(reply.id),
                             .department = std::move(reply.department),
                             .priority = std::move(reply.priority),
                             .note = kTicketCreatedNote};
}

Result<Empty> replyTicket(const api::client& c, const replyTicketInput& in) {
  if (!in.confirm) return Error("confirm must be true: replying contacts Zelmor support staff");
  const std::string id = text::trimSpace(in.ticket);
  const std::string message = text::trimSpace(in.message);
  if (id.empty() || message.empty()) return Error("ticket and message are both required");
  Error err;
  auto path = ticketPath(id, "/reply");
  if (!path) {
    err = path.error();
  } else {
    json::Value body = json::Value::object();
    body["message"] = message;
    err = c.decode("POST", *path, &body);
  }
  if (err) return err.wrapf(text::format("reply to ticket %s: %s", id, err.message()));
  return Empty{};
}

Result<Empty> closeTicket(const api::client& c, const ticketRefInput& in) {
  const std::string id = text::trimSpace(in.ticket);
  if (id.empty()) return Error("ticket is required");
  auto path = ticketPath(id, "/close");
  if (!path) return path.error();
  if (Error e = c.decode("POST", *path, nullptr)) return e;
  return Empty{};
}

}  // namespace

void registerSupportTools(Server& server, const api::client& client) {
  const ToolAnnotations readOnly = readOnlyAnnotations();
  const ToolAnnotations nonDestructive = nonDestructiveAnnotations();

  addTools(
      server, client,
      {
          tool("zelmor_list_tickets",
               "List the account's support tickets, newest activity first, with each one's status and a "
               "preview of the latest message.",
               readOnly, listTickets),
          tool("zelmor_get_ticket",
               "Read one support ticket in full: its status and the whole message thread, with each reply "
               "marked as coming from the user or from Zelmor support.",
               readOnly, getTicket),
          tool(
              "zelmor_create_ticket",
              "Open a support ticket with Zelmor (technical, billing, sales, abuse, general). This reaches a human, so "
              "show the user the subject and message and get their explicit go-ahead before calling it. Use it for "
              "problems the platform must fix \xE2\x80\x94 node faults, billing disputes, quota increases \xE2\x80\x94 "
              "not for things you can resolve yourself with the other tools.",
              nonDestructive, createTicket),
          tool("zelmor_reply_ticket",
               "Reply to an existing support ticket. This reaches a human, so show the user the message "
               "text and get their explicit go-ahead before calling it. Replying to a closed ticket "
               "reopens it.",
               nonDestructive, replyTicket),
          tool("zelmor_close_ticket",
               "Close a support ticket the user considers resolved. Ask the user before calling this; a "
               "reply can reopen it later.",
               nonDestructive, closeTicket),
      });
}

}  // namespace zelmor::mcp
