#pragma once
// Fix hints: log texts in, short suggested fixes out. Callers fetch the logs themselves and hand
// them in as plain text; nothing here prints or fails. The compiled rule table is shared
// read-only, so hints may be derived on several threads at once.
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_fields.hpp"

namespace zelmor::diagnose {

// One suggested fix.
struct FixHint {
  std::string Code;      // the rule code, or "bound_to_loopback"
  std::string Summary;   // what went wrong
  std::string Action;    // what to do about it
  std::string Evidence;  // the matched log text (cut at 160 bytes)

  static constexpr auto fields() {
    using S = FixHint;
    return std::tuple{json::field("code", &S::Code), json::field("summary", &S::Summary),
                      json::field("action", &S::Action), json::field("evidence", &S::Evidence, json::kOmitEmpty)};
  }
  bool operator==(const FixHint&) const = default;
};

// The hints of the rule table for these texts (joined with "\n"), in table order, one per
// rule from its first match, at most kMaxHints.
inline constexpr size_t kMaxHints = 5;
std::vector<FixHint> DeriveFixHints(const std::vector<std::string>& texts);

// The "bound_to_loopback" hint alone when the text says the app listens on localhost or
// 127.0.0.1; otherwise nothing.
std::vector<FixHint> BindHint(std::string_view logs);

}  // namespace zelmor::diagnose
