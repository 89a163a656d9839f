#pragma once
// The platform's marketplace templates, one function per request: the catalogue, one
// template's detail, and deploying one into a project. Ids and slugs go into the path as one
// escaped segment; request errors come back unchanged. Nothing here prints, waits or keeps
// state. The reply records are also the outputs of the agent tools that return them.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::api {

struct planFit {
  bool OK = false;
  List<std::string> Reasons;
  static constexpr auto fields() {
    return std::tuple{json::field("ok", &planFit::OK), json::field("reasons", &planFit::Reasons)};
  }
};

struct templateSummary {
  std::string Slug, Name, Description, Category;
  bool Multi = false;
  int64_t Components = 0;  // how many components the template deploys
  double MinVCPU = 0;
  int64_t MinRAMMB = 0;
  std::optional<planFit> PlanFit;  // left out when the platform gives none
  static constexpr auto fields() {
    using S = templateSummary;
    return std::tuple{json::field("slug", &S::Slug),
                      json::field("name", &S::Name),
                      json::field("description", &S::Description),
                      json::field("category", &S::Category),
                      json::field("multi", &S::Multi),
                      json::field("components", &S::Components),
                      json::field("min_vcpu", &S::MinVCPU),
                      json::field("min_ram_mb", &S::MinRAMMB),
                      json::field("plan_fit", &S::PlanFit, json::kOmitEmpty)};
  }
};
// GET /api/services/templates.
Result<List<templateSummary>> listTemplates(const client& c);

struct templateComponentOutput {
  std::string Key, Label, Image;
  int64_t InternalPort = 0;
  bool Public = false;
  int64_t MinRAMMB = 0;
  double MinVCPU = 0;
  std::map<std::string, std::string> Env;  // {} when the platform gives none, never null
  static constexpr auto fields() {
    using S = templateComponentOutput;
    return std::tuple{json::field("key", &S::Key),          json::field("label", &S::Label),
                      json::field("image", &S::Image),      json::field("internal_port", &S::InternalPort),
                      json::field("public", &S::Public),    json::field("min_ram_mb", &S::MinRAMMB),
                      json::field("min_vcpu", &S::MinVCPU), json::field("env", &S::Env)};
  }
};

struct templateDetailOutput {
  std::string Slug, Name, Description, Category;
  bool Multi = false;
  std::string DefaultVersion;
  List<templateComponentOutput> Components;
  static constexpr auto fields() {
    using S = templateDetailOutput;
    return std::tuple{json::field("slug", &S::Slug),
                      json::field("name", &S::Name),
                      json::field("description", &S::Description),
                      json::field("category", &S::Category),
                      json::field("multi", &S::Multi),
                      json::field("default_version", &S::DefaultVersion, json::kOmitEmpty),
                      json::field("components", &S::Components)};
  }
};
// GET /api/services/templates/{slug}.
Result<templateDetailOutput> getTemplate(const client& c, std::string_view slug);

// The body of POST /api/services/templates/{slug}/deploy.
struct deployTemplateRequest {
  std::string Name;                      // base name of the created services; "" lets the platform choose
  std::optional<std::string> ProjectID;  // not given: the account's default project
  static constexpr auto fields() {
    using S = deployTemplateRequest;
    return std::tuple{json::field("name", &S::Name), json::field("project_id", &S::ProjectID, json::kOmitEmpty)};
  }
};

struct deployedTemplateService {
  std::string ID, Name, Slug, Label;
  bool Public = false;
  std::string URL;
  static constexpr auto fields() {
    using S = deployedTemplateService;
    return std::tuple{json::field("id", &S::ID),       json::field("name", &S::Name),     json::field("slug", &S::Slug),
                      json::field("label", &S::Label), json::field("public", &S::Public), json::field("url", &S::URL)};
  }
};

// The reply of a template deploy. "secrets" holds the credentials the platform generated:
// whoever reads it decides what of them may be shown.
struct deployTemplateReply {
  std::string StackID, Template;
  List<deployedTemplateService> Services;
  std::map<std::string, json::Value> Secrets;
  static constexpr auto fields() {
    using S = deployTemplateReply;
    return std::tuple{json::field("stack_id", &S::StackID), json::field("template", &S::Template),
                      json::field("services", &S::Services), json::field("secrets", &S::Secrets)};
  }
};
Result<deployTemplateReply> deployTemplate(const client& c, std::string_view slug, const deployTemplateRequest& body);

}  // namespace zelmor::api
