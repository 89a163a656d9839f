#pragma once
// The form that creates a new service from a deploy, shared by the command line and the
// agent's deploy tool: filled from the merged settings, the service's name among them.
// api::uploadCreate sends it beside the archive. Nothing here prints or asks.
#include <string>
#include <string_view>

#include "api/services.hpp"
#include "deploy/config.hpp"

namespace zelmor::deploy {

// `name` unchanged when it is not blank, else `defaultName` (a deploy's is its directory's
// name, directoryName).
std::string nameOr(std::string_view name, std::string_view defaultName);

// The form a new service is created with, from merged settings: its name is nameOr of the
// settings' name and defaultName, every other field the setting as given (the port only when
// above 0); api::formFieldsOf says which of them go out.
api::CreateSourceServiceForm createForm(std::string_view defaultName, const DeploySettings& settings);

}  // namespace zelmor::deploy
