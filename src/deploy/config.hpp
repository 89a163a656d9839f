#pragma once
// "zelmor.json": the deploy settings a project keeps next to its code.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/source_settings.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"

namespace zelmor::deploy {

// Every key is optional; an absent key leaves the field empty, and an empty field is left
// out when the record is encoded.
struct deployConfig : api::SourceValues<std::string> {
  std::string Name;
  std::string Project;
  std::string Framework;  // passed on as written; "" or "auto" means detect
  int64_t Port = 0;       // 0: not set
  bool Private = false;
  std::map<std::string, std::string> Env;
  std::vector<std::string> EnvRequired;
  std::string HealthPath;  // "" or a path beginning "/"

  static constexpr auto fields() {
    using S = deployConfig;
    using json::field;
    using json::kOmitEmpty;
    return std::tuple_cat(
        std::tuple{field("name", &S::Name, kOmitEmpty, "Name for a new service (default: the directory's base name)"),
                   field("project", &S::Project, kOmitEmpty, "Slug or id of the project for a new service"),
                   field("framework", &S::Framework, kOmitEmpty, "Stack to build with; empty or \"auto\" means detect"),
                   field("port", &S::Port, kOmitEmpty, "In-container port; 0 means not set"),
                   field("private", &S::Private, kOmitEmpty, "Keep the service off the public internet")},
        api::sourceFields<std::string, api::SourceKeys::kFile>(),
        std::tuple{
            field("env", &S::Env, kOmitEmpty, "Environment variables that are safe to commit"),
            field("env_required", &S::EnvRequired, kOmitEmpty, "Names of variables that must be set on the service"),
            field("health_path", &S::HealthPath, kOmitEmpty, "Page the post-deploy check requests instead of \"/\"")});
  }
};

struct LoadedDeployConfig {
  deployConfig config;  // the empty record whenever `error` is set
  bool found = false;   // the file could be read, whether or not its content is valid
  Error error;
};

// Reads dir/zelmor.json. A missing file is not an error (found false); a file that cannot
// be read gives the read error; an invalid one gives "zelmor.json: <reason>" with found true.
LoadedDeployConfig loadDeployConfig(const std::string& dir);

// The settings of one deploy, whichever front end gathered them. A field without a value
// was not given; the merge fills it from zelmor.json, and what is still missing then takes
// the deploy's default (the directory's name, "auto", no port, public, no variables).
struct DeploySettings : api::SourceValues<std::optional<std::string>> {
  // The service to redeploy, as the caller wrote it; "" means the directory's link, else a
  // new service. zelmor.json never names it.
  std::string service;
  std::optional<std::string> name;
  std::optional<std::string> project;
  std::optional<std::string> framework;
  std::optional<int64_t> port;
  std::optional<bool> isPrivate;
  // Sent with a new service only; absent differs from empty on the wire ("null", "{}").
  std::optional<std::map<std::string, std::string>> env;
  // Variables the caller gave in a form that did not read (a command line's bad KEY=VALUE).
  // Only a new service is sent variables, so only creating one reports it.
  Error envError;
};

// The one merge of zelmor.json into a deploy's settings: every field the caller did not give
// takes the file's value when the file has one (a text that is not empty, a port above 0,
// "private" true). The file's "env" entries are the base the caller's entries overlay; with
// no entries in the file the caller's variables stay as given, absent included. The file's
// "health_path" and "env_required" are not settings: the checks read them from the file.
void applyDeployConfig(DeploySettings& settings, const deployConfig& file);

}  // namespace zelmor::deploy
