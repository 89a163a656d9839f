/*
 * Supplies the reference resources: row records encode with their keys in declared field order,
 * while generic objects built from std::map get their keys in byte order. addJSONResource wraps a
 * producer in a resource handler that writes the value as two-space indented JSON. The four fixed
 * producers rebuild their values from literals on each read; the templates producer holds a
 * pointer to the client and asks the platform each time. registerAgentResources registers all five
 * with their listings.
 */
#include "mcp/resources.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/templates.hpp"
#include "mcp/tools_platform.hpp"

namespace zelmor::mcp {

namespace {

// The MIME type of every resource here, sent in the listing and as the type of the read content.
constexpr const char* kJSON = "application/json";

// A managed add-on kind and the variables it injects into a bound service.
struct kind {
  std::string Kind;
  std::string Label;
  std::vector<std::string> EnvKeys;
  // This tuple's order is the key order of each encoded row: kind, label, injected_env_keys.
  static constexpr auto fields() {
    return std::tuple{json::field("kind", &kind::Kind), json::field("label", &kind::Label),
                      json::field("injected_env_keys", &kind::EnvKeys)};
  }
};

// One place a service's environment comes from, lowest precedence first.
struct layer {
  // Defaults to 0; the rows built below set 1 to 4 explicitly.
  int64_t Rank = 0;
  std::string Source;
  std::string Tool;
  std::string Note;
  // Tool is encoded under "managed_with", not "tool".
  static constexpr auto fields() {
    return std::tuple{json::field("rank", &layer::Rank), json::field("source", &layer::Source),
                      json::field("managed_with", &layer::Tool), json::field("note", &layer::Note)};
  }
};

// What a service status means and what to do about it.
struct status {
  std::string Status;
  std::string Means;
  std::string Do;
  static constexpr auto fields() {
    // Do is encoded under "what_to_do".
    return std::tuple{json::field("status", &status::Status), json::field("means", &status::Means),
                      json::field("what_to_do", &status::Do)};
  }
};

// A generic object: its keys in byte order, whatever order they were given in.
json::Value object(std::map<std::string, json::Value> entries) {
  // A std::map iterates in key order, so any given order comes out sorted; a key repeated in the
  // initializer list keeps its first value, as the map constructor inserts and ignores later
  // duplicates.
  json::Value o = json::Value::object();
  // The map is taken by value so its values can be moved rather than copied.
  for (auto& [k, v] : entries) o[k] = std::move(v);
  return o;
}

// A generic object of strings.
json::Value strings(const std::map<std::string, std::string>& entries) {
  json::Value o = json::Value::object();
  // Each string becomes a JSON string value; no nesting.
  for (const auto& [k, v] : entries) o[k] = v;
  return o;
}

json::Value language(const char* variable, const char* files, const char* supported, const char* dflt) {
  // Keys come out as default, files, supported, variable, whatever the argument order.
  return strings({{"variable", variable}, {"files", files}, {"supported", supported}, {"default", dflt}});
}

}  // namespace

void addJSONResource(Server& server, Resource resource, Producer produce) {
  // Copied before the resource is moved, so the error text can still name the URI.
  const std::string uri = resource.uri;
  // The Context is ignored: a cancelled call still runs its producer to the end.
  server.addResource(std::move(resource), [uri, produce = std::move(produce)](Context&) -> Result<std::string> {
    // Nothing is cached and the call is not consulted: every read runs to its end.
    auto value = produce();
    if (!value) return value.error().wrap("read " + uri);
    // The serialized text is the resource's one content.
    return json::write(*value, {.indent = 2});
  });
}

Result<json::Value> addonKindCatalog() {
  // Encoded as an array in this order; the rows are not sorted.
  const std::vector<kind> kinds = {
      {"postgres", "PostgreSQL", {"DATABASE_URL", "PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE"}},
      {"mariadb",
       "MariaDB / MySQL",
       {"DATABASE_URL", "MYSQL_HOST", "MYSQL_PORT", "MYSQL_USER", "MYSQL_PASSWORD", "MYSQL_DATABASE"}},
      {"mongodb", "MongoDB", {"MONGO_URL", "MONGO_HOST", "MONGO_PORT"}},
      {"redis", "Redis", {"REDIS_URL", "REDIS_HOST", "REDIS_PORT"}},
      {"minio", "MinIO (S3-compatible object storage)", {"S3_ENDPOINT", "S3_ACCESS_KEY", "S3_SECRET_KEY", "S3_BUCKET"}},
      {"rabbitmq", "RabbitMQ", {"RABBITMQ_URL", "RABBITMQ_HOST", "RABBITMQ_PORT"}},
  };
  // object() puts "kinds" before "note".
  return object({
      {"kinds", json::encode(kinds)},
      {"note",
       "Exact injected keys come from the platform; call zelmor_list_addons for an existing add-on's authoritative "
       "env_keys. Use zelmor_add_database to create and bind in one step. PostgreSQL versions: 18, 17 (default), "
       "16, 15, plus extension builds 18/17/16-pgvector and 18/17/16-postgis; pass one as `version` at creation, "
       "then run CREATE EXTENSION vector (or postgis). The version cannot be switched on a live add-on."},
  });
}

Result<json::Value> frameworkCatalog() {
  // Fourteen values, encoded as an array of strings in this order, with "auto" first.
  const std::vector<std::string> frameworks = {"auto",   "node",   "nextjs", "react", "vue",     "svelte", "astro",
                                               "static", "python", "go",     "php",   "laravel", "ruby",   "rust"};
  // The nested object's keys are sorted too: go, node, note, php, python, ruby, rust.
  json::Value versions = object({
      {"note",
       "Without a Dockerfile the builder uses the language version the project declares. A service variable wins "
       "(a runtime variable works; it also reaches the build), then the project files. A version Zelmor does not "
       "carry falls back to the nearest one, and the build log says which it used."},
      {"node", language("NODE_VERSION",
                        ".nvmrc, .node-version, .tool-versions, package.json volta.node, package.json engines.node",
                        "22, 24, 26", "22")},
      {"python", language("PYTHON_VERSION",
                          ".python-version, runtime.txt, .tool-versions, Pipfile, pyproject.toml requires-python",
                          "3.9-3.14", "3.14")},
      {"go", language("GO_VERSION", "go.mod toolchain, .tool-versions, go.mod go (a minimum)", "1.22-1.26", "1.24")},
      {"php", language("PHP_VERSION", "composer.json config.platform.php, .tool-versions, composer.json require.php",
                       "8.2-8.4", "8.3")},
      {"ruby", language("RUBY_VERSION", ".ruby-version, .tool-versions, Gemfile ruby, Gemfile.lock",
                        "3.1-3.4 (exact x.y.z pins kept)", "3.3")},
      {"rust", language("RUST_VERSION", "rust-toolchain.toml, rust-toolchain, .tool-versions", "stable 1.70+",
                        "latest stable")},
  });
  // Written as default, frameworks, language_versions, note.
  return object({
      {"frameworks", json::encode(frameworks)},
      {"default", "auto"},
      {"note",
       "A Dockerfile in the repo takes precedence over detection. Set a framework explicitly only when detection "
       "picks the wrong one; a wrong explicit value fails the build that auto-detection would have got right."},
      {"language_versions", std::move(versions)},
  });
}

Result<json::Value> variablePrecedenceReference() {
  // Listed lowest precedence first; rank is only a field and does not drive the order of the
  // array.
  const std::vector<layer> layers = {
      {1, "project shared secrets", "the dashboard (not exposed over MCP)",
       "shared across every service in the project"},
      {2, "environment variables", "zelmor project env \u2026 vars (CLI)",
       "per environment; split into build-time and runtime by a build_time flag"},
      {3, "add-on connection env", "zelmor_add_database / zelmor_bind_addon",
       "injected automatically by a bound add-on; do not hand-write these"},
      {4, "the service's own env", "zelmor_set_env_vars, zelmor_set_variable",
       "highest precedence \u2014 a value here overrides all of the above"},
  };
  // In reference_variables, "$" sorts before "n", so the note comes last, and the three patterns
  // come as KEY, ServiceName.KEY, shared.KEY, since uppercase letters sort before lowercase.
  return object({
      {"precedence_low_to_high", json::encode(layers)},
      {"reference_variables", strings({
                                  {"${{ shared.KEY }}", "a project shared secret"},
                                  {"${{ ServiceName.KEY }}", "another service's variable"},
                                  {"${{ KEY }}", "a variable from this service's own scope"},
                                  {"note", "Reference variables are expanded at deploy time, not when you set them."},
                              })},
      {"two_stores",
       "zelmor_set_env_vars writes the plain env map; zelmor_set_variable writes the typed store, which additionally "
       "supports build_time (also injected during the build) and secret (masked when read back). They are distinct "
       "backends, both live."},
  });
}

Result<json::Value> serviceStatusReference() {
  // Five statuses, encoded in this order.
  const std::vector<status> statuses = {
      {"running", "The container is up and serving.", "Nothing."},
      {"provisioning", "A build or deploy is in progress.",
       "Poll zelmor_get_service; do not redeploy, that queues a second build."},
      {"failed", "The build or the container failed.",
       "Call zelmor_diagnose_service \u2014 it returns the build logs and the platform's explanation in one call."},
      {"stopped", "Deliberately stopped; not billed for compute.", "zelmor_service_lifecycle with action \"start\"."},
      {"suspended", "Suspended by the platform, usually a negative wallet balance.",
       "Check zelmor_get_spending; the account needs credit before zelmor_resume_service will hold."},
  };
  // A single key wrapping the array.
  return object({{"statuses", json::encode(statuses)}});
}

Producer templatesCatalog(const api::client& client) {
  // Captures a pointer, not a copy, so the client must outlive the server; every read makes a
  // platform request.
  return [c = &client]() -> Result<json::Value> {
    auto rows = api::listTemplates(*c);
    // Passed on unwrapped; addJSONResource adds the "read <uri>" prefix.
    if (!rows) return rows.error();
    // The rows are encoded as listTemplates returned them, under the one key "templates".
    return object({{"templates", json::encode(*rows)}});
  };
}

// Registration order is not listing order: resources/list sorts by URI, giving addon-kinds,
// frameworks, templates, service-statuses, variable-precedence.
void registerAgentResources(Server& server, const api::client& client) {
  // The templates producer is built once here, around the given client.
  addJSONResource(server,
                  Resource{.uri = "zelmor://catalog/templates",
                           .name = "marketplace-templates",
                           .title = "Zelmor marketplace templates",
                           .description = "Every template this account can deploy with zelmor_deploy_template, with "
                                          "its slug, category and component count. Read this instead of guessing a "
                                          "slug.",
                           .mimeType = kJSON},
                  templatesCatalog(client));
  // A plain function converts to Producer; it is called on each read.
  addJSONResource(server,
                  Resource{.uri = "zelmor://catalog/addon-kinds",
                           .name = "addon-kinds",
                           .title = "Managed add-on kinds",
                           .description = "The managed datastore kinds zelmor_create_addon and zelmor_add_database "
                                          "accept, and the connection environment variables each injects into a "
                                          "bound service.",
                           .mimeType = kJSON},
                  addonKindCatalog);
  // The description's claim about Dockerfiles matches the note in frameworkCatalog's value.
  addJSONResource(server,
                  Resource{.uri = "zelmor://catalog/frameworks",
                           .name = "build-frameworks",
                           .title = "Buildable frameworks",
                           .description = "Values the `framework` field accepts on a source deploy. \"auto\" is almost "
                                          "always right \u2014 the builder prefers a repo's Dockerfile and otherwise "
                                          "detects the stack.",
                           .mimeType = kJSON},
                  frameworkCatalog);
  // Read from variablePrecedenceReference, whose four layers the description counts.
  addJSONResource(server,
                  Resource{.uri = "zelmor://reference/variable-precedence",
                           .name = "variable-precedence",
                           .title = "How service variables resolve",
                           .description = "The four places a service's environment can come from and which one wins, "
                                          "plus the reference-variable syntax. Read this before debugging why a "
                                          "variable has an unexpected value.",
                           .mimeType = kJSON},
                  variablePrecedenceReference);
  // The last of the five; like the other fixed ones, its producer never fails, so reads of it
  // never error.
  addJSONResource(
      server,
      Resource{.uri = "zelmor://reference/service-statuses",
               .name = "service-statuses",
               .title = "Service status meanings",
               .description = "What each value of a service's `status` means and what to do about it \u2014 "
                              "so a status is acted on rather than guessed at.",
               .mimeType = kJSON},
      serviceStatusReference);
}

}  // namespace zelmor::mcp
