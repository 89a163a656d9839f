#include "deploy/form.hpp"

#include <optional>

#include "api/source_settings.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace zelmor::deploy {

std::string nameOr(std::string_view name, std::string_view defaultName) {
  return std::string(text::isBlank(name) ? defaultName : name);
}

std::map<std::string, std::string> createFormFields(std::string_view defaultName, const DeploySettings& s) {
  std::map<std::string, std::string> f;
  f["name"] = nameOr(s.name.value_or(""), defaultName);
  f["framework"] = s.framework.value_or("auto");
  f["private"] = s.isPrivate.value_or(false) ? "true" : "false";
  if (s.env) {
    json::Value env = json::Value::object();
    for (const auto& [k, v] : *s.env) env[k] = v;  // the map is already in byte order
    f["env"] = json::dump(env);
  } else {
    f["env"] = "null";
  }
  auto optional = [&f](const char* key, const std::optional<std::string>& value) {
    if (value && !text::isBlank(*value)) f[key] = *value;
  };
  for (const auto& row : api::kSourceSettings<std::optional<std::string>>) optional(row.platformKey, s.*row.member);
  if (s.port.value_or(0) > 0) f["internal_port"] = std::to_string(*s.port);
  optional("project_id", s.project);
  return f;
}

}  // namespace zelmor::deploy
