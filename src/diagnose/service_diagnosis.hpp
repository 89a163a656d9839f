#pragma once
// The one-call diagnosis of a service: status, container log tail, newest build with its
// logs and the platform's explanation of a failed build, a probe of the public URL when the
// service runs, and fix hints from all of these texts. It never fails: a request that fails
// becomes a sentence in "diagnostic_gaps". It prints nothing.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/client.hpp"
#include "base/json_fields.hpp"
#include "diagnose/rules.hpp"
#include "diagnose/verify.hpp"

namespace zelmor::diagnose {

struct diagnosisOutput {
  std::string Service;
  std::string Status;
  std::string ContainerLogs;
  std::string BuildID;
  std::string BuildStatus;
  std::string BuildLogs;
  std::string BuildError;
  std::string BuildErrorCode;
  std::string Explanation;
  std::string SuggestedFix;
  std::string DiagnosticGaps;
  std::vector<FixHint> FixHints;
  std::optional<diagnose::Verification> Verification;  // only when a probe was made

  static constexpr auto fields() {
    using S = diagnosisOutput;
    using json::field;
    using json::kOmitEmpty;
    return std::tuple{field("service", &S::Service),
                      field("status", &S::Status),
                      field("container_logs", &S::ContainerLogs, kOmitEmpty),
                      field("build_id", &S::BuildID, kOmitEmpty),
                      field("build_status", &S::BuildStatus, kOmitEmpty),
                      field("build_logs", &S::BuildLogs, kOmitEmpty),
                      field("build_error", &S::BuildError, kOmitEmpty),
                      field("build_error_code", &S::BuildErrorCode, kOmitEmpty),
                      field("explanation", &S::Explanation, kOmitEmpty),
                      field("suggested_action", &S::SuggestedFix, kOmitEmpty),
                      field("diagnostic_gaps", &S::DiagnosticGaps, kOmitEmpty),
                      field("fix_hints", &S::FixHints, kOmitEmpty),
                      field("verification", &S::Verification, kOmitEmpty)};
  }
};

// Diagnoses the service with this id; `label` (the service's slug in both callers) becomes
// "service". At most five API requests, one after the other, and one probe of the public URL
// (one attempt) when the service reports exactly "running". Ids are sent as single escaped
// path segments. `probe` is for tests (a short attempt time-out).
diagnosisOutput diagnoseService(const api::client& c, std::string_view serviceID, std::string_view label,
                                const ProbeOptions& probe = {});

// The text unchanged when it has at most `maxBytes` bytes; otherwise the marker line
// "[… N earlier bytes omitted …]", a newline and the last `maxBytes` bytes (the cut may split
// a character).
std::string truncateLogs(std::string_view text, size_t maxBytes);

}  // namespace zelmor::diagnose
