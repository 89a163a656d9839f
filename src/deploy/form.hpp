#pragma once
// The form that creates a new service from a deploy, shared by the command line and the
// agent's deploy tool: its text fields from the merged settings, the service's name among
// them. api::uploadCreate sends them beside the archive. Nothing here prints or asks.
#include <map>
#include <string>
#include <string_view>

#include "deploy/config.hpp"

namespace zelmor::deploy {

// `name` unchanged when it is not blank, else `defaultName` (a deploy's is its directory's
// name, directoryName).
std::string nameOr(std::string_view name, std::string_view defaultName);

// The text fields a new service is created with, by field name, from merged settings:
// "name" (nameOr of the settings' name and defaultName), "framework" ("auto" when not given,
// sent even when empty), "private", "env" (one compact JSON object with sorted keys; "null"
// when absent), and "build_command", "start_command", "root_dir", "dockerfile_path",
// "build_context" and "project_id" exactly as given when they are not blank (empty after
// trimming white space), "internal_port" when the port is above 0.
std::map<std::string, std::string> createFormFields(std::string_view defaultName, const DeploySettings& settings);

}  // namespace zelmor::deploy
