/*
 * Lists services together with their project's slug, and creates or updates one service from
 * command-line flags. Each command reads its flags, gets a logged-in client, fills one request
 * body and sends it in a single call, then prints a short confirmation. serviceUpdate copies a
 * value into the body only when its flag was given, checked with isFlagSet. An omitted flag leaves
 * its field unset, while a flag given with an empty value still sends it. Create and update share
 * registryAuthFlags and applyRegistryAuth for registry login, with the token falling back to
 * $ZELMOR_REGISTRY_TOKEN.
 */
#include "cli/cmd_service_manage.hpp"

#include <cstdio>
#include <cstdlib>

#include "api/projects.hpp"
#include "api/records.hpp"
#include "api/services.hpp"
#include "base/text.hpp"
#include "build_info.hpp"
#include "cli/args.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"

namespace zelmor::cli {

namespace {

using Args = std::vector<std::string>;

// This is the error that update returns when no setting ended up in the request body.
constexpr const char* kNothingToUpdate =
    "nothing to update; pass "
    "--image/--registry-user/--branch/--auto-deploy/--framework/--build-command/--start-command/--root-dir/"
    "--dockerfile/--build-context/--watch-path/--port/--env-set/--env-rm";

}  // namespace

Error cmdServices(const Args& args) { return listUnified(args, "No services yet."); }

// Maps project id to slug. A failed request gives an empty map, so the project column comes out
// blank instead of failing the listing.
std::map<std::string, std::string> projectNames(const api::client& c) {
  std::map<std::string, std::string> names;
  // Only the slugs are read: a malformed field elsewhere in a row must not cost the whole
  // project column.
  auto rows = api::listProjects<api::projectSlugRow>(c);
  // Both a request error and a null list end here with the empty map.
  if (!rows || !*rows) return names;
  for (const auto& p : **rows) names[p.ID] = p.Slug;
  return names;
}

Error listUnified(const Args& args, std::string_view emptyMessage) {
  bool asJSON = false;
  auto flagSet = newFlagSet("services");
  jsonFlag(flagSet, &asJSON);
  if (Error e = flagSet.parse(args)) return e;

  auto c = loggedInClient();
  if (!c) return c.error();

  std::string raw;
  auto services = api::listServices(*c, asJSON ? &raw : nullptr);
  if (!services) return services.error();
  // JSON output prints the reply as received and skips the project lookup, whose second request is
  // made only for text output.
  if (asJSON) return printJSON(raw);

  const auto projects = projectNames(*c);
  std::string out;
  if (*services) {
    for (const auto& s : **services) {
      // Any source type other than "git" is shown as "container".
      const char* kind = s.SourceType == "git" ? "git" : "container";
      auto p = projects.find(s.ProjectID);
      // A service whose project id is not in the map gets an empty project column.
      const std::string project = p == projects.end() ? "" : p->second;
      out += text::formatEscaped("%-20s %-9s %-12s %-16s %s\n", s.Slug, kind, s.Status, project, s.URL);
    }
  }
  // The empty message covers both a null list and an empty list.
  if (out.empty()) out = std::string(emptyMessage) + "\n";
  writeOut(out);
  return {};
}

// One string flag is declared per row of kSourceSettings, each writing into the SourceBuild member
// that the row points to, so the flags follow that table.
void sourceBuildFlags(flags::FlagSet& flagSet, SourceBuild& out) {
  for (const auto& row : api::kSourceSettings<std::string>)
    flagSet.stringFlag(&(out.*row.member), row.flag, "", row.flagHelp);
}

// These flags only fill RegistryAuth; what they mean is decided in applyRegistryAuth.
void registryAuthFlags(flags::FlagSet& flagSet, RegistryAuth& out) {
  flagSet.stringFlag(&out.user, "registry-user", "",
                     "registry username for a private image (for ghcr.io: your GitHub user name)");
  flagSet.stringFlag(
      &out.token, "registry-token", "",
      "registry token/PAT for a private image (for ghcr.io: a token with the read:packages scope); default "
      "$ZELMOR_REGISTRY_TOKEN");
}

Error applyRegistryAuth(const flags::FlagSet& flagSet, api::registryCredentials& out, const std::string& user,
                        std::string token) {
  // The environment is read only when the token flag was empty or absent; a non-empty token on the
  // command line wins.
  if (token.empty()) {
    if (const char* env = std::getenv("ZELMOR_REGISTRY_TOKEN")) token = env;
  }
  // Given on the command line, an empty user is sent too.
  if (isFlagSet(flagSet, "registry-user")) out.RegistryUsername = text::trimSpace(user);
  // A non-blank user goes to setRegistryLogin together with the token and the message about a
  // missing token.
  if (!text::isBlank(user))
    return api::setRegistryLogin(out, user, token,
                                 "--registry-user needs --registry-token (or $ZELMOR_REGISTRY_TOKEN)");
  // A token given without a user is refused only when it came from the flag; a token that came
  // only from the environment is ignored when no user is given.
  if (isFlagSet(flagSet, "registry-token")) return Error("--registry-token needs --registry-user");
  return {};
}

Error serviceCreate(const Args& args) {
  std::string name, image, expose, project;
  bool isPrivate = false;
  int64_t port = 0;
  stringList env;
  RegistryAuth reg;
  auto flagSet = newFlagSet("service create");
  flagSet.stringFlag(&name, "name", "", "service name");
  flagSet.stringFlag(&image, "image", "", "docker image to run");
  flagSet.boolFlag(&isPrivate, "private", false,
                   "keep the service off the public internet (alias for --expose private)");
  flagSet.stringFlag(&expose, "expose", "",
                     "public access: http (HTTPS subdomain), tcp (raw TCP for databases), or private");
  flagSet.intFlag(&port, "port", 0, "in-container port to expose (0 = image default)");
  flagSet.stringFlag(&project, "project", "", "project slug or id (default: Default)");
  registryAuthFlags(flagSet, reg);
  flagSet.valueFlag(&env, "env", "environment variable KEY=VALUE (repeatable)");
  if (Error e = flagSet.parse(args)) return e;

  // The name and image are checked, and the env pairs are parsed, before any login, so malformed
  // input fails without a request.
  if (Error e = api::checkNameAndImage(name, image, api::Blankness::kAsTyped, "--name and --image are required"))
    return e;
  auto envMap = parseKV(env.values());
  if (!envMap) return envMap.error();
  auto c = loggedInClient();
  if (!c) return c.error();

  api::createServiceRequest body;
  body.Name = name;
  body.Image = image;
  body.Private = isPrivate;
  body.Env = std::move(*envMap);
  if (Error e = api::setExpose(body, expose, "--expose")) return e;
  // A port of 0 or below leaves InternalPort unset, which keeps the image default.
  if (port > 0) body.InternalPort = port;
  // A blank project leaves ProjectID unset; any other value, slug or id, is sent untrimmed.
  if (!text::trimSpace(project).empty()) body.ProjectID = project;
  if (Error e = applyRegistryAuth(flagSet, body.Registry, reg.user, reg.token)) return e;

  auto created = api::createService(*c, body);
  if (!created) return created.error();
  std::string out = text::okLine("Created service %s (%s)", created->Slug, created->Status);
  // The URL line is added only when the reply carries one.
  if (!created->URL.empty()) out += text::formatEscaped("%s\n", created->URL);
  writeOut(out);
  return {};
}

Error serviceUpdate(const Args& args) {
  std::string image, branch, framework, subdomain;
  SourceBuild source;
  bool autoDeploy = false;
  int64_t port = 0;
  stringList envSet, envRm, watchPaths;
  RegistryAuth reg;
  auto flagSet = newFlagSet("service update");
  flagSet.stringFlag(&image, "image", "", "new docker image");
  flagSet.stringFlag(&branch, "branch", "", "git branch (git services)");
  flagSet.boolFlag(&autoDeploy, "auto-deploy", false, "redeploy automatically on push");
  flagSet.stringFlag(&framework, "framework", "", "stack to build with (auto = detect)");
  sourceBuildFlags(flagSet, source);
  flagSet.intFlag(&port, "port", 0, "in-container port the app listens on");
  flagSet.stringFlag(&subdomain, "subdomain", "",
                     text::format("new <subdomain>.%s label (http services; redeploys, old address stops working)",
                                  build::kWebDomain));
  registryAuthFlags(flagSet, reg);
  flagSet.valueFlag(&envSet, "env-set", "set env var KEY=VALUE (repeatable)");
  flagSet.valueFlag(&envRm, "env-rm", "remove env var KEY (repeatable)");
  flagSet.valueFlag(&watchPaths, "watch-path", "only rebuild on push when these paths change (repeatable glob)");

  auto ref = refAndClientFlags(flagSet, args);
  if (!ref) return ref.error();

  // A flag given with an empty value still sends its setting.
  api::updateServiceRequest body;
  // Pairs each flag name with its field in the body and the local value it was read into.
  const std::pair<const char*, std::pair<std::optional<std::string>*, const std::string*>> strings[] = {
      {"image", {&body.Image, &image}},
      {"branch", {&body.Branch, &branch}},
      {"framework", {&body.Framework, &framework}},
      {"subdomain", {&body.Subdomain, &subdomain}},
  };
  for (const auto& [flag, target] : strings)
    if (isFlagSet(flagSet, flag)) *target.first = *target.second;
  // mergeSource calls the lambda once for each source setting, and only settings whose flag was
  // given are copied.
  api::mergeSource(body, source, [&flagSet](auto& into, const std::string& value, const auto& row) {
    if (isFlagSet(flagSet, row.flag)) into = value;
  });
  if (isFlagSet(flagSet, "auto-deploy")) body.AutoDeploy = autoDeploy;
  if (isFlagSet(flagSet, "port")) body.InternalPort = port;
  if (isFlagSet(flagSet, "watch-path")) {
    const auto& paths = watchPaths.values();
    // One blank value clears the watch paths.
    if (paths.size() == 1 && text::trimSpace(paths[0]).empty())
      body.WatchPaths = std::vector<std::string>{};
    else
      body.WatchPaths = paths;
  }
  if (isFlagSet(flagSet, "env-set")) {
    auto updates = parseKV(envSet.values());
    if (!updates) return updates.error();
    body.EnvUpdates = std::move(*updates);
  }
  if (isFlagSet(flagSet, "env-rm")) body.EnvRemove = envRm.values();
  if (Error e = applyRegistryAuth(flagSet, body.Registry, reg.user, reg.token)) return e;
  // This check runs after every field is filled and before the request, so an update with no flags
  // fails without contacting the platform.
  if (Error e = api::checkSomethingToUpdate(body, kNothingToUpdate)) return e;

  if (Error e = api::updateService(ref->client, ref->svc.ID, body)) return e;
  okf("Updated %s", ref->svc.Slug);
  return {};
}

}  // namespace zelmor::cli
