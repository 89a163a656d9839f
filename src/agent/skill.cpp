/*
 * Installs and refreshes a Markdown guide for coding agents at one relative path, either under the
 * working directory or under the home directory. The fixed guide text is rendered with a trailing
 * line that carries skillMarker and the build's version, and that rendering is what gets written.
 * installSkill writes one copy and returns its path. refreshInstalledSkills visits every install
 * location and rewrites only copies that carry the marker and differ from the current rendering,
 * reporting unmarked ones. Writes and reads both take a project/home flag that picks the
 * link-checked helpers for the project copy and the user-file helpers for the home copy. Callers
 * tie that flag to position 0 of skillInstallPaths.
 */
#include "agent/skill.hpp"

#include "base/config_dir.hpp"
#include "base/fs_atomic.hpp"
#include "base/fs_beneath.hpp"
#include "base/fs_lexical.hpp"
#include "base/fs_read.hpp"
#include "base/text.hpp"
#include "build_info.hpp"

namespace zelmor::agent {

namespace {

// The one relative path serves both copies: it is used as is beneath the working directory, and
// joined to the home directory for the global copy, so both installs end at the same place within
// their roots.
constexpr std::string_view kSkillRelPath = ".claude/skills/use-zelmor/SKILL.md";

// The guide itself. Installed copies are compared against these bytes, so any edit here
// reaches users' projects through the next refresh.
constexpr char kSkillText[] = R"skill(
---
name: use-zelmor
description: Use when the user asks to deploy, manage, or troubleshoot an app/service on Zelmor via its MCP tools (zelmor_*) or the `zelmor` CLI.
---

# Using Zelmor

Zelmor is a cloud application platform. Everything the user owns hangs off a
small model:

- **Projects** are workspaces. Every environment, service and add-on belongs to
  exactly one project.
- **Environments** live inside a project: production, staging, preview. They
  group services and carry variables shared by those services.
- **Services** are what actually runs: apps built and deployed from git (or
  from a local directory), and long-running containers started from an image.

Prefer the `zelmor_*` MCP tools over running the `zelmor` command line. The
tools return structured data you can read field by field, while the command
line prints text meant for a person. Fall back to the command line only when no
tool covers the task.

The sections below are organised by what the user wants to do. Find the one
that matches the request and follow it; the last two sections (reference data
and safety rules) apply to everything.

## Orient yourself first

Call `zelmor_whoami` once at the start of a session. It returns the account's
e-mail address plus a summary of its services, which is usually all the
context you need: whether the user already has something deployed, what it is
called and whether it is running.

Use it instead of `zelmor_list_services` for this first look. Reach for the
full list only when you need a service's details that the summary leaves out.

## What does this cost?

Zelmor bills pay-as-you-go in Toman ("IRT"). Before creating anything billable,
tell the user what it will cost:

- `zelmor_get_pricing` returns the rate card: CPU and RAM per hour, storage per
  GB-month, egress per GB and build minutes, plus the container plans.
- Pass `vcpu`, `ram_gb`, `storage_gb` and `egress_gb` for the shape you are
  about to create and it adds a monthly estimate. Quote that estimate together
  with its assumptions; don't round it into a promise.
- Volumes are **never sized**. They grow with the data up to the plan's
  per-service cap and are billed on the bytes actually stored, so `storage_gb`
  means the data you expect to keep, not a disk to reserve.
- Current usage is `used_bytes`, found in the volumes of `zelmor_get_service`
  and in `zelmor_list_addons` (which also gives each add-on's `month_cost`).

`zelmor_get_spending` gives the wallet balance, the month-to-date total, the
breakdown by category and the costliest services. Check it before adding
resources: a **negative balance suspends services**, so warn the user when the
balance is low rather than letting a deploy push it under zero.

## Set up a new project/service

1. When the user names no project, call `zelmor_list_projects`. Most accounts
   have a "Default" project; use it unless the user says otherwise.
2. To deploy the working directory, use `zelmor_deploy_service_source` with
   `path` ".". It packs the directory and redeploys the service linked in
   `.zelmor/service.json`, or creates one when there is no link. There is no
   need to create a service first.
3. To run a prebuilt container image, use `zelmor_create_service` with `image`.
4. To add another environment (staging, a preview), use
   `zelmor_create_environment`.

## Before the first deploy: zelmor.json and pre-flight

The deploy tool runs the preflight checks itself and returns them under
`preflight`; `zelmor_preflight` runs them alone, without deploying. They catch
the usual causes of a failed first deploy:

- a missing start script;
- a hard-coded port instead of the port the platform gives;
- a server bound to localhost, which nothing outside the container can reach;
- SQLite on the container disk, which is lost on every redeploy;
- a committed `.env` file or credential;
- a missing `requirements.txt` in a Python project;
- variables the code reads that nothing defines.

The checks **never block a deploy**. Fix the `error` and `warn` entries first;
each one comes with an `action` that says what to change.

When the project has no `zelmor.json` and you had to work out how it runs
(the start command, the port, the root directory), write one so the next
deploy is deterministic. All keys are optional, and keys outside this list are
rejected:

`name`, `project`, `framework`, `port`, `private`, `build_command`,
`start_command`, `root_dir`, `dockerfile`, `build_context`, `env`,
`env_required`, `health_path`.

- The file applies to new services; explicit tool inputs override it.
- `env` is committed with the code, so it holds **only non-secret values**.
  Name the secrets in `env_required` and set their values with
  `zelmor_set_variable`.
- `health_path` is the page the post-deploy check requests instead of "/".

## Deploy the current directory

Call `zelmor_deploy_service_source` with `path` ".". Repeated calls redeploy
the linked service, so pass `service` only to deploy to a different one.

It waits for the result by default, and there are three outcomes:

- `status` "running" with a `url`: done. Give the user the URL.
- `status` "provisioning": the platform is still starting it. Poll
  `zelmor_get_service`; **do not redeploy**.
- a `diagnosis` object: the build or the start failed. Fix the cause it
  names and deploy again.

Set `wait` false only for long builds that you will poll yourself.

Add-ons have web consoles. `zelmor_addon_console` returns a single-use link,
valid for one minute, that opens the add-on's console already logged in,
without ever showing its credentials:

- object storage: the MinIO Console;
- Postgres: pgweb;
- MariaDB: phpMyAdmin;
- MongoDB: mongo-express;
- Redis: Redis Commander.

The link is for the user to open in a browser. It is not an interface for you:
hand it over and let the user look.

## The app needs a database (or Redis, or object storage)

`zelmor_add_database` with the service and a `kind` provisions a managed add-on
in the service's project and binds it to the service, injecting the connection
variables (such as `DATABASE_URL` or `REDIS_URL`). The kinds are `postgres`,
`redis`, `minio`, `rabbitmq`, `mariadb` and `mongodb`.

Check `redeploy_required` in its result: when it is true the service has to be
restarted before it sees the new variables.

Without a service yet, create the add-on with `zelmor_create_addon` and attach
it later with `zelmor_bind_addon`. `zelmor_list_addons` shows a project's
add-ons with the `env_keys` each one injects; read it before writing
connection code, so the code uses the variable names that actually exist.

## Deploy something from the marketplace

- `zelmor_list_templates` lists ready-made stacks.
- `zelmor_get_template` shows one template's components and the variables it
  expects.
- `zelmor_deploy_template` deploys it.

Images, resource floors and generated credentials come from the platform; you
don't choose them. The result names the generated secret keys but never their
values, which are already injected into the services.

## Connecting one service to another (internal networking)

Services of one project share a private network and reach each other by a
short host name. Never connect them through the public URL: that traffic leaves
the project, costs egress, and fails outright for private services.

- `zelmor_list_services` gives each service's `internal_host`.
- `zelmor_get_service` gives `internal_address` with `host`, `port`, a ready
  `url` and the `peers` it can reach.

The internal host is the plain service name, **not the slug**: the slug carries
a random suffix and is the public subdomain. Always read the host from a tool;
never build it yourself.

Recipe: call `zelmor_get_service` on the database service for
`internal_address.host` and `port`, then `zelmor_set_env_vars` on the API
service with `DATABASE_HOST` and `DATABASE_PORT`, or with one URL built from
them.

For managed add-ons use `zelmor_add_database` or `zelmor_bind_addon` instead,
which inject the connection variables for you; `zelmor_list_addons` shows each
add-on's `internal_host`, `internal_port` and `env_keys`.

## Check status / "is it live?"

`zelmor_get_service` with the slug or id returns the status, the URL and the
live CPU and memory use. When you don't have the reference at hand, call
`zelmor_list_services` first. **Never invent a reference.**

## Something's broken / debugging

Start with `zelmor_diagnose_service`. In one call it gathers the status, the
recent container logs, the latest build with its logs, and the platform's
explanation of a failed build. Use it rather than combining `zelmor_get_logs`,
`zelmor_list_builds` and `zelmor_get_build_logs` yourself.

A build can succeed while its deploy fails. `zelmor_list_releases` lists every
deploy and `zelmor_get_release_logs` explains a failed one: use them when the
build is `ready` but the new version is not serving.

Read `fix_hints` first: each is a recognised cause with its `action`. For a
running service, `verification` is the probe of its public URL, and only
`verification.ok` says the application actually answers.

A successful `zelmor_deploy_service_source` carries the same `verification`
and adds the diagnosis when the probe fails. Report a deploy as working only
when `verification.ok` is true or the service has no public URL.

## Limited tokens (403 / 402 from the API)

The token the tools use may be limited: read-only, restricted to one project,
or spend-capped (created with `zelmor token create` and `--read-only`,
`--project` or `--spend-cap`).

- A 403 that names read-only access or a single project is a **boundary to
  report**, not one to work around.
- A 402 about the spend cap pauses creating and scaling until next month or
  until the cap is raised; redeploys and restarts still work.

Filter logs rather than reading a long tail. `zelmor_get_logs` takes `level`
(`error`, `warn`, `info`), `grep`, `since` ("10m", "2h" or an RFC 3339 time)
and `invert`. Read `lines_matched` against `lines_scanned` before concluding
that something never happened.

`zelmor_exec` answers what logs cannot (`printenv DATABASE_URL`,
`ls -la /app/dist`). It only works on a running service; prefer read-only
commands.

A failed deploy already carries its `diagnosis`; don't go digging for what you
were given.

`zelmor_get_metrics` gives request counts, 5xx counts and average latency over
24 hours, 7 days and 30 days.

To revert, call `zelmor_list_releases`, then `zelmor_rollback_service`. It is
destructive: use it only with the user's explicit go-ahead for a specific
build.

## Environment variables and secrets

A service has two separate stores:

- The plain environment map: `zelmor_list_env_vars`, `zelmor_set_env_vars`,
  `zelmor_remove_env_vars`. Listing keeps every key but shows likely
  credentials and credential-bearing connection URLs as "[redacted]".
- The typed variable store: `zelmor_list_variables`, `zelmor_set_variable`,
  `zelmor_remove_variable`, with the flags `build_time` and `secret`; secret
  values are listed as "[redacted]". Prefer it when the user speaks of
  secrets, build time or masking.

`zelmor_whoami` returns only the account's e-mail address and a service
summary. Never use the tools to ask for or infer any other personal data.

Setting or removing variables **recreates the service**. Tell the user before
you do it.

## Custom domains

`zelmor_add_domain` returns the DNS records (type, name, value) the user must
add at the domain's registrar. Always show them to the user in full. Once the
records are in place, `zelmor_verify_domain` checks them.

## Escalating to Zelmor support

Some problems only the platform can fix: a node fault, a billing dispute, a
quota, a fault of the platform itself. For those, open a support ticket:

- `zelmor_list_tickets` and `zelmor_get_ticket` read existing tickets;
- `zelmor_create_ticket` opens one, in the department `technical`, `billing`,
  `sales`, `abuse` or `general`;
- `zelmor_reply_ticket` adds to a conversation and `zelmor_close_ticket` ends
  it.

Tickets reach people. Show the user the exact subject and message and get
explicit approval before sending; `confirm` true is a safety net, not
permission. Attach the `service` concerned, include the evidence you gathered,
and escalate only after the tools have failed. In a ticket's replies,
`from_support` true marks the answers of the platform's staff.

## Reference data — don't guess

The server publishes five read-only resources. Read them instead of guessing a
value the API would reject:

- "zelmor://catalog/templates": every template slug this account can deploy.
- "zelmor://catalog/addon-kinds": the add-on kinds and the variables each
  injects into a bound service.
- "zelmor://catalog/frameworks": the values the `framework` field accepts.
  `auto` is almost always right. It also explains how the language version is
  chosen: a variable such as `NODE_VERSION`, `PYTHON_VERSION` or `GO_VERSION`,
  or a pin in the project such as `.nvmrc`, `engines`, `go.mod` or
  `.python-version`.
- "zelmor://reference/variable-precedence": which variable store wins, and the
  `${{ }}` reference syntax.
- "zelmor://reference/service-statuses": what each status means and what to do
  about it.

## Safety rules

- Never call a destructive tool without the user's explicit confirmation in the
  conversation, even though each one also requires `confirm` true:
  `zelmor_delete_service`, `zelmor_delete_project`, `zelmor_remove_env_vars`,
  `zelmor_remove_variable`, `zelmor_remove_domain`, `zelmor_rollback_service`,
  `zelmor_suspend_service`, `zelmor_unbind_addon`.
- `zelmor_exec` runs real commands in a live container. Show the user anything
  that writes, deletes or restarts before running it, and make configuration
  changes through the dedicated tools, not through a shell.
- Never invent a project, service or environment reference. Resolve it with a
  `zelmor_list_*` or `zelmor_get_*` tool.
- Never ask for the user's password. When not logged in, the user runs
  `zelmor login`, which opens the platform's site in the browser for approval;
  on a machine without a browser, use `ZELMOR_TOKEN` or
  `zelmor login --token`.
- The tools act with the same full-account rights as the command line, with no
  per-project scoping. Act as carefully as you would at the user's own
  terminal.
)skill";

// The project copy is written only inside the working directory, whatever links were
// planted on its path; the global copy under the home directory is the user's own tree,
// where links are theirs to make. Either way the file stays the user's: created under their
// umask, and rewritten without taking an existing copy's owner, group or other names away.
Error writeSkillFile(const std::string& path, std::string_view data, bool inProject) {
  // Both branches pass the same 0644 file mode and 0755 directory mode. Only the root and the link
  // handling differ: "." with the beneath checks here, the user-file writer below.
  if (inProject) return fs::writeFileBeneath(".", path, data, fs::WriteOptions::projectFile(0644), 0755);
  return configdir::writeUserFile(path, data, fs::WriteOptions::userFile(0644), 0755);
}

// Reading mirrors writing, so a refresh cannot read a project copy through a link that leads
// outside the working directory, while a home copy is read with a plain file read. Any failure,
// including a missing file, comes back as an error that refreshInstalledSkills treats as nothing
// installed there.
Result<std::string> readSkillFile(const std::string& path, bool inProject) {
  return inProject ? fs::readFileBeneath(".", path) : fs::readFile(path);
}

}  // namespace

// The literal opens with a line feed so that the text can start on a line of its own.
const std::string_view skillDocument = std::string_view(kSkillText + 1, sizeof kSkillText - 2);

// Every trailing line feed of the document is dropped first, so the trailer always follows exactly
// one blank line whatever the document ends with. For example, a document ending "terminal.\n\n"
// is cut to "terminal.", then "\n\n", the trailer and one final line feed are added. An empty
// document yields just the two line feeds and the trailer.
std::string renderSkillWith(std::string_view document, std::string_view version) {
  while (!document.empty() && document.back() == '\n') document.remove_suffix(1);
  // The trailer holds skillMarker, which refresh searches for to recognise a copy written here. It
  // also holds the version, so a new build changes the rendered bytes and the next refresh
  // rewrites every marked copy. With version 1.4.0 the line reads the marker, then " v1.4.0.
  // Re-run `zelmor setup agent` to reinstall. -->".
  return text::format("%s\n\n%s v%s. Re-run `zelmor setup agent` to reinstall. -->\n", document, skillMarker, version);
}

// The document and version are bound here; renderSkillWith keeps them as parameters so other text
// or another version renders with the identical trailer.
std::string renderSkill() { return renderSkillWith(skillDocument, build::kVersion); }

// The project path always comes first, and the home path is added second only when the home
// directory resolves. installSkill and refreshInstalledSkills both read index 0 as the project
// copy and index 1 as the global one, so this order must not change.
std::vector<std::string> skillInstallPaths() {
  std::vector<std::string> paths{std::string(kSkillRelPath)};
  // Without a home directory the list has a single entry. A global install then fails with an
  // error, and a refresh checks only the project copy.
  if (auto home = configdir::homeDir()) paths.push_back(fs::join(*home, kSkillRelPath));
  return paths;
}

// Returns the path that was written so the caller can report it. The guide is rendered fresh for
// each call, so the copy always carries this build's trailer, and an existing file at the path is
// replaced whether or not it carries the marker.
Result<std::string> installSkill(bool global) {
  const auto paths = skillInstallPaths();
  // The project path is the default target and is always present, so a project install never
  // depends on the home directory.
  std::string target = paths.front();
  if (global) {
    // Fewer than two paths means homeDir failed. Nothing is written, rather than falling back to
    // the project copy.
    if (paths.size() < 2) return Error("cannot resolve the home directory for a global skill install");
    target = paths[1];
  }
  // The flag is negated because writeSkillFile asks whether the copy is in the project. A
  // non-global install takes the beneath-checked writer rooted at ".", and any write error is
  // returned unchanged.
  if (auto err = writeSkillFile(target, renderSkill(), !global)) return err;
  return target;
}

// Each location ends in one of four ways. An unreadable or missing copy is skipped and listed
// nowhere. A copy without the marker goes into leftAlone and is not touched. A copy already
// byte-identical to the current rendering is skipped unlisted. A marked copy that differs is
// rewritten, and is listed in rewritten only when the write succeeds.
RefreshResult refreshInstalledSkills() {
  RefreshResult result;
  // Rendered once outside the loop, so both copies are compared with, and rewritten to, the same
  // bytes.
  const std::string current = renderSkill();
  const auto paths = skillInstallPaths();
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // Relies on skillInstallPaths putting the project path at index 0, so the project copy is read
    // and written only through the beneath checks.
    const bool inProject = i == 0;
    auto data = readSkillFile(path, inProject);
    // Any read error counts as "not installed here", so a refresh never creates a copy that was
    // not already present.
    if (!data) continue;
    // The marker may appear anywhere in the file. A copy the user edited but whose trailer is
    // intact still counts as written here, and is overwritten below.
    if (!text::contains(*data, skillMarker)) {
      // A file at the install path without the marker is treated as the user's own guide. Listing
      // it lets the caller say why it was not refreshed.
      result.leftAlone.push_back(path);
      continue;
    }
    // Byte equality decides. A newer guide, another version in the trailer, or any edit by the
    // user all make the copy differ and trigger a rewrite.
    if (*data == current) continue;
    // The error of a failed write is dropped. That path is then missing from both lists, and the
    // loop moves on to the next location.
    if (writeSkillFile(path, current, inProject)) continue;
    result.rewritten.push_back(path);
  }
  return result;
}

}  // namespace zelmor::agent
