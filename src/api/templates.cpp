/*
 * Each function pairs a template path with getFor or postFor and returns the result as read; a
 * slug goes through objectPath under kTemplates, while the catalogue uses its literal path.
 */
#include "api/templates.hpp"

#include "api/client_json.hpp"

namespace zelmor::api {

namespace {
constexpr std::string_view kTemplates = "services/templates";
}  // namespace

Result<List<templateSummary>> listTemplates(const client& c) {
  return getFor<List<templateSummary>>(c, std::string("/api/services/templates"));
}

Result<templateDetailOutput> getTemplate(const client& c, std::string_view slug) {
  return getFor<templateDetailOutput>(c, objectPath(kTemplates, slug));
}

Result<deployTemplateReply> deployTemplate(const client& c, std::string_view slug, const deployTemplateRequest& body) {
  return postFor<deployTemplateReply>(c, objectPath(kTemplates, slug, "/deploy"), body);
}

}  // namespace zelmor::api
