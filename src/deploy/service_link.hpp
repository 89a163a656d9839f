#pragma once
// ".zelmor/service.json": which service a deployed directory goes to.
#include <string>
#include <tuple>

#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::deploy {

struct serviceLink {
  std::string ServiceID;  // the only field read back
  std::string Slug;       // the slug at the time of writing; informative only

  static constexpr auto fields() {
    using S = serviceLink;
    return std::tuple{json::field("service_id", &S::ServiceID), json::field("slug", &S::Slug)};
  }
};

struct ReadLinkResult {
  serviceLink link;
  bool ok = false;  // true only for a valid link (one JSON object with a non-empty service_id)
  // Set when the file is there but is no regular file or is too large to be a link (a FIFO,
  // a link to a device): that is reported, never taken for "no link".
  Error error;
};

// Reads dir/.zelmor/service.json; every other failure reads as "no link".
ReadLinkResult readServiceLink(const std::string& dir);

// Writes dir/.zelmor/service.json (two-space indented, no final line feed) atomically: a new
// file gets mode 0644 and a new ".zelmor" 0755; a rewritten file keeps its mode. Refuses to
// write when ".zelmor" or the file itself is a symbolic link.
Error writeServiceLink(const std::string& dir, const serviceLink& link);

}  // namespace zelmor::deploy
