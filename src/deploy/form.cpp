/*
 * Builds the form that creates a new service from merged deploy settings, with the name falling
 * back to a default through nameOr.
 */
#include "deploy/form.hpp"

#include "base/text.hpp"

namespace zelmor::deploy {

std::string nameOr(std::string_view name, std::string_view defaultName) {
  // A name that is only white space counts as blank: "  " gives defaultName.
  return std::string(text::isBlank(name) ? defaultName : name);
}

api::CreateSourceServiceForm createForm(std::string_view defaultName, const DeploySettings& s) {
  api::CreateSourceServiceForm f;
  f.Name = nameOr(s.name.value_or(""), defaultName);
  f.Framework = s.framework;
  f.Private = s.isPrivate.value_or(false);
  f.Env = s.env;
  api::mergeSource(f, s, [](auto& into, const auto& from, const auto&) { into = from; });
  // A port that is absent or 0 leaves InternalPort unset.
  if (s.port.value_or(0) > 0) f.InternalPort = s.port;
  f.ProjectID = s.project;
  return f;
}

}  // namespace zelmor::deploy
