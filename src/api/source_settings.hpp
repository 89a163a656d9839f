#pragma once
// The settings that say how a service is built from its source: one row each, with every
// name and text a front end shows for it. A record that carries the group derives from
// SourceValues and splices sourceFields() into its own field list; a copy from one record to
// another goes through mergeSource. A new setting is one member and one row here.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/json_fields.hpp"

namespace zelmor::api {

template <class T>
struct SourceValues {
  T BuildCommand{}, StartCommand{}, RootDir{}, Dockerfile{}, BuildContext{};
};

template <class T>
struct SourceSetting {
  T SourceValues<T>::*member;
  const char* flag;            // the command line's flag, without "--"
  const char* fileKey;         // zelmor.json and the deploy tool
  const char* platformKey;     // the platform: the update body, the upload form, the service tools
  const char* flagHelp;        // the command line, and the service tools' schema
  const char* fileHelp;        // zelmor.json's schema
  const char* deployToolHelp;  // the deploy tool's schema
};

template <class T>
inline constexpr std::array<SourceSetting<T>, 5> kSourceSettings{{
    {&SourceValues<T>::BuildCommand, "build-command", "build_command", "build_command", "custom build command",
     "Custom build command", "custom build command for a new service (default: zelmor.json, else auto-detected)"},
    {&SourceValues<T>::StartCommand, "start-command", "start_command", "start_command", "custom start/run command",
     "Custom start or run command",
     "custom start command for a new service (default: zelmor.json, else auto-detected)"},
    {&SourceValues<T>::RootDir, "root-dir", "root_dir", "root_dir", "subdirectory to build from (monorepo root)",
     "Subdirectory from which the application is built", "subdirectory to build from (monorepo)"},
    {&SourceValues<T>::Dockerfile, "dockerfile", "dockerfile", "dockerfile_path",
     "path to the Dockerfile, relative to the repo root (monorepo)",
     "Path of the Dockerfile, relative to the repository root", "Dockerfile path relative to the directory (monorepo)"},
    {&SourceValues<T>::BuildContext, "build-context", "build_context", "build_context",
     "directory used as the Docker build context, relative to the repo root (default: the root dir)",
     "Docker build context, relative to the repository root", "Docker build context directory (monorepo)"},
}};

// Which key and text a record's fields show.
enum class SourceKeys { kFile, kDeployTool, kPlatform };

// The group's fields, all omitted when empty, for splicing into a record's own list with
// std::tuple_cat.
template <class T, SourceKeys Keys>
constexpr auto sourceFields() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    constexpr const auto& rows = kSourceSettings<T>;
    return std::tuple{json::field(Keys == SourceKeys::kPlatform ? rows[I].platformKey : rows[I].fileKey, rows[I].member,
                                  json::kOmitEmpty,
                                  Keys == SourceKeys::kFile         ? rows[I].fileHelp
                                  : Keys == SourceKeys::kDeployTool ? rows[I].deployToolHelp
                                                                    : rows[I].flagHelp)...};
  }
  (std::make_index_sequence<kSourceSettings<T>.size()>{});
}

// One setting's field under its platform key, omitted when empty, for a record that places it
// among keys of its own: the update body goes out in byte order, so its settings cannot be
// spliced in as one group. The key comes from the row; a member no row names does not compile.
template <class T>
consteval auto platformSourceField(T SourceValues<T>::*member) {
  std::size_t i = 0;
  while (i < kSourceSettings<T>.size() && kSourceSettings<T>[i].member != member) ++i;
  return json::field(kSourceSettings<T>[i].platformKey, member, json::kOmitEmpty);
}

// The one copy of the group between two records: `take(into, from, row)` runs for every
// setting, row being the target's, and decides whether `from` replaces `into`.
template <class To, class From, class Take>
void mergeSource(SourceValues<To>& into, const SourceValues<From>& from, Take&& take) {
  for (std::size_t i = 0; i < kSourceSettings<To>.size(); ++i) {
    const SourceSetting<To>& row = kSourceSettings<To>[i];
    take(into.*row.member, from.*kSourceSettings<From>[i].member, row);
  }
}

}  // namespace zelmor::api
