#include "diagnose/service_diagnosis.hpp"

#include <string>
#include <vector>

#include "api/builds.hpp"
#include "api/records.hpp"
#include "api/services.hpp"
#include "base/text.hpp"

namespace zelmor::diagnose {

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
      out.Status = svc->Status;
      if (!svc->Error.empty()) out.BuildError = svc->Error;
      url = svc->URL;
    }
  }

  {
    auto logs = api::getLogs(c, serviceID, {.tail = 200});
    if (!logs)
      gaps.push_back("container logs unavailable: " + logs.error().message());
    else
      out.ContainerLogs = logs->Logs;
  }

  {
    auto listed = api::listBuilds(c, serviceID);
    if (!listed) {
      gaps.push_back("builds unavailable: " + listed.error().message());
    } else if (const auto& builds = *listed; builds && !builds->empty()) {
      const api::buildRow& newest = builds->front();
      out.BuildID = newest.ID;
      out.BuildStatus = newest.Status;

      if (auto blogs = api::getBuildLogs(c, serviceID, newest.ID); !blogs) {
        gaps.push_back("build logs unavailable: " + blogs.error().message());
      } else {
        out.BuildLogs = blogs->Logs;
        if (!blogs->Error.empty()) out.BuildError = blogs->Error;
        out.BuildErrorCode = blogs->ErrorCode;
      }

      if (newest.Status == "failed") {
        // The explanation is a bonus: its failure is no gap.
        if (auto ex = api::explainBuild(c, serviceID, newest.ID); ex && ex->Available) {
          out.Explanation = ex->ExplanationFa;
          out.SuggestedFix = ex->SuggestedAction;
        }
      }
    }
  }

  if (statusKnown && out.Status == api::kServiceRunning) out.Verification = VerifyURL(url, 1, probe);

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
