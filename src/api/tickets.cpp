/*
 * Ticket requests build a path, return a path error before any request, then pass the body and
 * reply record to the client. Per-ticket paths go through pathOfTicket, so an id that cannot be
 * one segment fails early; listing and creating use the fixed kTickets path.
 */
#include "api/tickets.hpp"

#include <utility>

#include "api/client_json.hpp"
#include "base/text.hpp"

namespace zelmor::api {

namespace {

constexpr std::string_view kTickets = "/api/tickets";

Result<std::string> pathOfTicket(std::string_view id, std::string_view suffix = "") {
  return objectPath("tickets", id, suffix);
}

}  // namespace

Result<List<ticketRow>> listTickets(const client& c, const TicketFilter& filter) {
  std::vector<std::pair<std::string, std::string>> params;
  // Empty filter values are left out; with neither set the path is just "/api/tickets" with no
  // "?".
  if (!filter.status.empty()) params.emplace_back("status", filter.status);
  if (!filter.department.empty()) params.emplace_back("department", filter.department);
  std::string path(kTickets);
  if (!params.empty()) {
    path += '?';
    path += text::encodeQuery(params);
  }
  List<ticketRow> out;
  if (Error err = c.get(path, out)) return err;
  return out;
}

Result<ticketDetailReply> getTicket(const client& c, std::string_view id) {
  auto path = pathOfTicket(id);
  if (!path) return path.error();
  ticketDetailReply out;
  if (Error err = c.get(*path, out)) return err;
  return out;
}

Result<ticketCreatedReply> createTicket(const client& c, const ticketCreateRequest& body) {
  ticketCreatedReply out;
  if (Error err = c.post(kTickets, body, out)) return err;
  return out;
}

Error replyToTicket(const client& c, std::string_view id, const ticketReplyRequest& body) {
  auto path = pathOfTicket(id, "/reply");
  if (!path) return path.error();
  return c.post(*path, body);
}

Error closeTicket(const client& c, std::string_view id) {
  auto path = pathOfTicket(id, "/close");
  if (!path) return path.error();
  // Closing sends no body and reads no reply.
  return c.post(*path, kNoBody);
}

}  // namespace zelmor::api
