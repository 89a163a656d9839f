/*
 * Turns the platform's support-ticket API into five agent tools: list, read, open, reply to and
 * close a ticket. Each handler trims its text inputs (and lower-cases filters, department and
 * priority), makes its platform calls through the shared client, and either returns the platform's
 * error unchanged or maps the reply into an output struct. The check functions are attached to the
 * tools that need them at registration, next to the confirm texts for opening and replying.
 * registerSupportTools is the only function visible outside this file.
 */
#include "mcp/tools_support.hpp"

#include <utility>

#include "api/resolve.hpp"
#include "api/tickets.hpp"
#include "base/text.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

// Put in every ticketCreatedOutput so the agent knows that answers arrive later and which tool
// reads them.
constexpr const char* kTicketCreatedNote =
    "Ticket opened. Zelmor support replies in the thread; read it with zelmor_get_ticket.";

// Example: a status of " Open " is sent as "open", and an omitted department is sent as an empty
// string.
Result<ticketListOutput> listTickets(const api::client& c, const listTicketsInput& in) {
  // Filters are matched as the platform spells them: lower case, without surrounding blanks.
  const api::TicketFilter filter{.status = text::toLower(text::trimSpace(in.Status)),
                                 .department = text::toLower(text::trimSpace(in.Department))};
  auto tickets = api::listTickets(c, filter);
  // Platform errors go back to the agent as they are, with no added context.
  if (!tickets) return tickets.error();
  // The list is moved across unchanged, so a null reply stays null in the output.
  return ticketListOutput{.Tickets = std::move(*tickets)};
}

// Shared by the get and close tools; a ticket reference that is empty or blank is refused here,
// and a default Error means the input passed.
Error checkTicket(const ticketRefInput& in) {
  if (text::isBlank(in.Ticket)) return Error("ticket is required");
  return {};
}

Result<ticketDetailOutput> getTicket(const api::client& c, const ticketRefInput& in) {
  // The handler does not test for a blank id itself; it relies on checkTicket being attached to
  // its tool.
  const std::string id = text::trimSpace(in.Ticket);
  auto reply = api::getTicket(c, id);
  if (!reply) return reply.error();
  ticketDetailOutput out;
  out.Ticket = std::move(reply->Ticket);
  // A reply with no UserID is counted as coming from support. Out.Replies starts empty, so a
  // ticket with no replies gives [] rather than null.
  for (auto& r : reply->Replies)
    out.Replies.push_back(ticketReplyRow{.ID = std::move(r.ID),
                                         .Message = std::move(r.Message),
                                         .CreatedAt = std::move(r.CreatedAt),
                                         .FromSupport = !r.UserID.has_value()});
  return out;
}

Error checkCreateTicket(const createTicketInput& in) {
  // Department, priority and service are optional here; only subject and message must hold
  // non-blank text.
  if (text::isBlank(in.Subject) || text::isBlank(in.Message)) return Error("subject and message are both required");
  return {};
}

Result<ticketCreatedOutput> createTicket(const api::client& c, const createTicketInput& in) {
  const std::string subject = text::trimSpace(in.Subject);
  const std::string message = text::trimSpace(in.Message);
  // The platform applies its own defaults to an empty department or priority.
  api::ticketCreateRequest body{.Department = text::toLower(text::trimSpace(in.Department)),
                                .Message = message,
                                .Priority = text::toLower(text::trimSpace(in.Priority)),
                                .Subject = subject};
  const std::string service = text::trimSpace(in.Service);
  // A blank service attaches nothing, and the ServiceType and ServiceID fields are left as they
  // are.
  if (!service.empty()) {
    // The slug or id is resolved before the ticket is sent, so an unknown service fails the whole
    // call and no ticket is opened.
    auto svc = api::resolveService(c, service);
    if (!svc) return svc.error();
    body.ServiceType = "service";
    body.ServiceID = svc->ID;
  }
  auto reply = api::createTicket(c, body);
  if (!reply) return reply.error();
  // Department and priority are taken from the platform's reply, not the input, so the defaults it
  // applied to empty values show up here.
  return ticketCreatedOutput{.ID = std::move(reply->ID),
                             .Department = std::move(reply->Department),
                             .Priority = std::move(reply->Priority),
                             .Note = kTicketCreatedNote};
}

Error checkReplyTicket(const replyTicketInput& in) {
  // Both fields must hold non-blank text; the confirm flag is enforced through the tool's
  // registration, not here.
  if (text::isBlank(in.Ticket) || text::isBlank(in.Message)) return Error("ticket and message are both required");
  return {};
}

Result<Empty> replyTicket(const api::client& c, const replyTicketInput& in) {
  const std::string id = text::trimSpace(in.Ticket);
  const std::string message = text::trimSpace(in.Message);
  // The error is wrapped with the trimmed id, for example "reply to ticket 42: " followed by the
  // platform's message.
  if (Error err = api::replyToTicket(c, id, {.Message = message}))
    return err.wrapf(text::format("reply to ticket %s: %s", id, err.message()));
  return Empty{};
}

Result<Empty> closeTicket(const api::client& c, const ticketRefInput& in) {
  // Unlike replyTicket, a close failure is returned with no ticket id added.
  if (Error e = api::closeTicket(c, text::trimSpace(in.Ticket))) return e;
  return Empty{};
}

}  // namespace

void registerSupportTools(Server& server, const api::client& client) {
  const ToolAnnotations readOnly = readOnlyAnnotations();
  const ToolAnnotations nonDestructive = nonDestructiveAnnotations();

  // List and get are read-only, and the other three are non-destructive. Only create and reply
  // require confirm; close has just the blank-id check.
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
               readOnly, getTicket, {.check = checkTicket}),
          tool(
              "zelmor_create_ticket",
              "Open a support ticket with Zelmor (technical, billing, sales, abuse, general). This reaches a human, so "
              "show the user the subject and message and get their explicit go-ahead before calling it. Use it for "
              "problems the platform must fix \xE2\x80\x94 node faults, billing disputes, quota increases \xE2\x80\x94 "
              "not for things you can resolve yourself with the other tools.",
              nonDestructive, createTicket,
              {.confirm = "confirm must be true: opening a ticket contacts Zelmor support staff",
               .check = checkCreateTicket}),
          tool("zelmor_reply_ticket",
               "Reply to an existing support ticket. This reaches a human, so show the user the message "
               "text and get their explicit go-ahead before calling it. Replying to a closed ticket "
               "reopens it.",
               nonDestructive, replyTicket,
               {.confirm = "confirm must be true: replying contacts Zelmor support staff", .check = checkReplyTicket}),
          tool("zelmor_close_ticket",
               "Close a support ticket the user considers resolved. Ask the user before calling this; a "
               "reply can reopen it later.",
               nonDestructive, closeTicket, {.check = checkTicket}),
      });
}

}  // namespace zelmor::mcp
