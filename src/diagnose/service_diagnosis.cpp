#include "diagnose/service_diagnosis.hpp"

#include <string>
#include <vector>

#include "api/records.hpp"
#include "api/services.hpp"
#include "base/text.hpp"

namespace zelmor::diagnose {

namespace {

// GET /api/services/{id}/builds/{build}/explain.
struct buildExplanation {
  bool available = false;
  std::string explanation_fa, suggested_action;
  static constexpr auto fields() {
    using S = buildExplanation;
    return std::tuple{json::field("available", &S::available), json::field("explanation_fa", &S::explanation_fa),
                      json::field("suggested_action", &S::suggested_action)};
  }
};

// GET of `path` (already holding escaped ids) into `out`; an id that cannot be a path segment
// fails like the request would.
template <class Out>
Error fetch(const api::client& c, const Result<std::string>& path, Out& out) {
  if (!path) return path.error();
  return c.get(*path, out);
}

Result<std::string> buildPath(std::string_view serviceID, std::string_view buildID, std::string_view rest) {
  auto s = api::seg(serviceID);
  if (!s) return s.error();
  auto b = api::seg(buildID);
  if (!b) return b.error();
  return "/api/services/" + *s + "/builds/" + *b + std::string(rest);
}

}  // namespace

diagnosisOutput diagnoseService(const api::client& c, std::string_view serviceID, std::string_view label,
                                const ProbeOptions& probe) {
  diagnosisOutput out;
  out.Service = std::string(label);
  std::vector<std::string> gaps;

  bool statusKnown = false;
  std::string url;
  {
    auto svc = api::getServiceDetail(c, serviceID);
    if (!svc) {
      gaps.push_back("service status unavailable: " + svc.error().message());
    } else {
      statusKnown = true;
      out.Status = svc->status;
      if (!svc->error.empty()) out.BuildError = svc->error;
      url = svc->url;
    }
  }

  {
    api::logsOutput logs;
    if (Error err = fetch(c, api::servicePath(serviceID, "/logs?tail=200"), logs))
      gaps.push_back("container logs unavailable: " + err.message());
    else
      out.ContainerLogs = logs.logs;
  }

  {
    std::vector<api::buildRow> builds;
    if (Error err = fetch(c, api::servicePath(serviceID, "/builds"), builds)) {
      gaps.push_back("builds unavailable: " + err.message());
    } else if (!builds.empty()) {
      const api::buildRow& newest = builds.front();
      out.BuildID = newest.id;
      out.BuildStatus = newest.status;

      api::buildLogsOutput blogs;
      if (Error err = fetch(c, buildPath(serviceID, newest.id, "/logs"), blogs)) {
        gaps.push_back("build logs unavailable: " + err.message());
      } else {
        out.BuildLogs = blogs.logs;
        if (!blogs.error.empty()) out.BuildError = blogs.error;
        out.BuildErrorCode = blogs.error_code;
      }

      if (newest.status == "failed") {
        buildExplanation ex;
        // The explanation is a bonus: its failure is no gap.
        if (!fetch(c, buildPath(serviceID, newest.id, "/explain"), ex) && ex.available) {
          out.Explanation = ex.explanation_fa;
          out.SuggestedFix = ex.suggested_action;
        }
      }
    }
  }

  if (statusKnown && out.Status == "running") out.Verification = VerifyURL(url, 1, probe);

  out.FixHints = DeriveFixHints({out.BuildError, out.BuildLogs, out.ContainerLogs, out.Explanation});
  if (out.Verification && out.Verification->Checked && !out.Verification->OK)
    for (auto& h : BindHint(out.ContainerLogs)) out.FixHints.push_back(std::move(h));

  if (!gaps.empty()) out.DiagnosticGaps = text::join(gaps, "; ");
  return out;
}

std::string truncateLogs(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  const size_t omitted = text.size() - maxBytes;
  return text::format("[… %d earlier bytes omitted …]\n", omitted) + std::string(text.substr(omitted));
}

}  // namespace zelmor::diagnose
