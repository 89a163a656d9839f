// `zelmor mcp` end to end for the platform tools (templates, add-ons, the add-on console,
// the diagnosis, metrics) and the five resources: the real binary spoken to in raw JSON-RPC
// against the fake platform, with the exact requests each call sends and the exact texts it
// answers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/mcp_session.hpp"

namespace zelmor::testsupport {
namespace {

using json::Value;

// ---- the platform the tools talk to --------------------------------------------------------

const std::string kServices =
    R"([{"id":"s1","name":"Web","slug":"web","status":"running","url":"https://web.zelmor.example","project_id":"p1"},)"
    R"({"id":"s/2","name":"DB","slug":"db","status":"","url":"","project_id":"p2"},)"
    R"({"id":"s3","name":"Worker","slug":"worker","status":"failed","url":"","project_id":"p1"}])";

// Two projects. Tools that take a project accept either slug or id: in the list-addons cases,
// "shop" and "p1" both resolve to p1 through this listing.
const std::string kProjects = R"([{"id":"p1","name":"Shop","slug":"shop"},{"id":"p2","name":"Blog","slug":"blog"}])";

// The raw template catalogue as the platform sends it. pg carries an icon and a plan_fit; wp
// leaves out description, category, min_ram_mb and plan_fit.
const std::string kTemplates =
    R"([{"slug":"pg","name":"PostgreSQL","description":"Database","category":"database","multi":false,)"
    R"("components":1,"min_vcpu":0.5,"min_ram_mb":512,"plan_fit":{"ok":false,"reasons":["needs 1 GB"]},"icon":"pg.svg"},)"
    R"({"slug":"wp","name":"WordPress","multi":true,"components":2,"min_vcpu":1}])";

// What the list tool makes of kTemplates. icon is dropped, and wp's missing strings become "" and
// its min_ram_mb becomes 0. plan_fit appears only where the platform sent one.
const std::string kTemplateListResult =
    R"({"templates":[{"slug":"pg","name":"PostgreSQL","description":"Database","category":"database","multi":false,)"
    R"("components":1,"min_vcpu":0.5,"min_ram_mb":512,"plan_fit":{"ok":false,"reasons":["needs 1 GB"]}},)"
    R"({"slug":"wp","name":"WordPress","description":"","category":"","multi":true,"components":2,"min_vcpu":1,"min_ram_mb":0}]})";

// a1 has a password field and a null capacity_bytes, while a2 leaves most fields out. Together
// they test which fields the list tool fills in and which it drops.
const std::string kAddons =
    R"([{"id":"a1","kind":"postgres","name":"main","slug":"main","status":"running","internal_host":"main-pg",)"
    R"("internal_port":5432,"version":"17","storage_gb":10,"bindings":2,"env_keys":["DATABASE_URL","PGHOST"],)"
    R"("used_bytes":0,"capacity_bytes":null,"month_cost":1250.5,"password":"hunter2"},)"
    R"({"id":"a2","kind":"redis","name":"cache","status":"provisioning","used_bytes":1048576,"capacity_bytes":2147483648}])";

// The password never appears in the result, and a1's null capacity_bytes is left out. a2's missing
// fields are filled with "" or 0, and its env_keys with null. a1's used_bytes 0 is still printed,
// so a zero value alone does not remove a field.
const std::string kAddonListResult =
    R"({"addons":[{"id":"a1","kind":"postgres","name":"main","slug":"main","status":"running","internal_host":"main-pg",)"
    R"("internal_port":5432,"version":"17","storage_gb":10,"bindings":2,"env_keys":["DATABASE_URL","PGHOST"],)"
    R"("used_bytes":0,"month_cost":1250.5},)"
    R"({"id":"a2","kind":"redis","name":"cache","slug":"","status":"provisioning","internal_host":"","internal_port":0,)"
    R"("version":"","storage_gb":0,"bindings":0,"env_keys":null,"used_bytes":1048576,"capacity_bytes":2147483648,"month_cost":0}]})";

// Baseline routes for the whole table. They cover the service and project listings used for slug
// lookups, the template and add-on endpoints, and a failed worker s3 whose newest build failed,
// for the diagnosis case.
void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/services", {200, kServices});
  fp.on("GET", "/api/projects", {200, kProjects});
  fp.on("GET", "/api/services/templates", {200, kTemplates});
  // A template detail with two components. The second has no label, port or minimums, and its env
  // is null; the get-template case expects these as "", 0 and an empty env object. The volume
  // field does not appear in the expected result, and env keys come out sorted (PGDATA before
  // POSTGRES_DB).
  fp.on(
      "GET", "/api/services/templates/pg",
      {200,
       R"({"slug":"pg","name":"PostgreSQL","description":"Database","category":"database","multi":false,)"
       R"("default_version":"17","components":[{"key":"db","label":"Database","image":"postgres:17",)"
       R"("internal_port":5432,"public":false,"min_ram_mb":512,"min_vcpu":0.5,"env":{"POSTGRES_DB":"app","PGDATA":"/d"},)"
       R"("volume":"/var/lib"},{"key":"ui","image":"adminer","public":true,"env":null}]})"});
  // A deploy reply with generated secret values. The expected result lists only their key names,
  // sorted (ADMIN_TOKEN before POSTGRES_PASSWORD), and drops each service's image.
  fp.on(
      "POST", "/api/services/templates/pg/deploy",
      {201,
       R"({"stack_id":"st1","template":"pg","services":[{"id":"s7","name":"db","slug":"db-7","label":"Database",)"
       R"("public":false,"url":"","image":"postgres:17"}],"secrets":{"POSTGRES_PASSWORD":"s3cr3t","ADMIN_TOKEN":"t0k"}})"});
  fp.on("GET", "/api/projects/p1/addons", {200, kAddons});
  // A console reply with a short-lived link. The ready case expects expires_in to be dropped and
  // the tool's own readyNote to be added.
  fp.on(
      "POST", "/api/addons/a1/console",
      {200,
       R"({"status":"ready","name":"files","url":"https://console.zelmor.example/login?t=abc&u=1","expires_in":60})"});
  // The create reply includes a password field, which the create-addon results leave out.
  fp.on("POST", "/api/projects/p1/addons",
        {201,
         R"({"id":"a9","kind":"postgres","name":"main","slug":"main-9","status":"provisioning","internal_port":5432,)"
         R"("version":"17","password":"never shown"})"});
  // In the quick-addon reply, id is renamed addon_id and the env map is dropped. redeploy_required
  // true here selects the note that asks for a restart.
  fp.on(
      "POST", "/api/services/s1/quick-addon",
      {201,
       R"({"id":"a5","kind":"redis","status":"provisioning","applied":true,"redeploy_required":true,"env":{"REDIS_URL":"x"}})"});
  // binding_id is not copied into the bind result; only bound, applied and redeploy_required are.
  fp.on("POST", "/api/addons/a1/bindings",
        {200, R"({"bound":true,"applied":true,"redeploy_required":false,"binding_id":"b1"})"});
  // A 204 with no body here and, on the next route, a 200 with an unrelated body both give the
  // unbind result {}.
  fp.on("DELETE", "/api/addons/a1/bindings/s1", {204, ""});
  fp.on("DELETE", "/api/addons/a1/bindings/s%2F2", {200, R"({"ignored":true})"});
  // A metrics reply with only two windows and an extra region field. The expected result adds a
  // d30 window of zeros and drops region.
  fp.on(
      "GET", "/api/services/s1/metrics",
      {200, R"({"windows":{"h24":{"requests":1200,"errors_5xx":3,"avg_ms":41.5,"bytes_out":5000000},)"
            R"("d7":{"requests":9000,"errors_5xx":10,"avg_ms":38,"bytes_out":42000000}},"volume_gb":5,"region":"x"})"});
  // A failed worker whose newest build failed.
  fp.on("GET", "/api/services/s3", {200, R"({"status":"failed","error":"container exited","url":""})"});
  // Container logs for s3; the diagnosis fetches them with tail=200.
  fp.on("GET", "/api/services/s3/logs", {200, R"({"logs":"worker starting\nworker stopped\n"})"});
  // The newest build comes first; the diagnosis reads the logs and explanation of b2, the first
  // entry, and never touches b1.
  fp.on("GET", "/api/services/s3/builds", {200, R"([{"id":"b2","status":"failed"},{"id":"b1","status":"ready"}])"});
  // error is empty here and error_code is E1. The diagnosis still reports build_error "container
  // exited", which is the text of the s3 detail reply, and takes build_error_code E1 from this
  // reply.
  fp.on("GET", "/api/services/s3/builds/b2/logs",
        {200, R"({"logs":"step 1/2\nstep 2/2\n","error":"","error_code":"E1"})"});
  // explanation_fa and suggested_action reach the diagnosis result as explanation and
  // suggested_action; available is not copied.
  fp.on("GET", "/api/services/s3/builds/b2/explain",
        {200, R"({"available":true,"explanation_fa":"explained","suggested_action":"do this"})"});
}

// ---- the tools -----------------------------------------------------------------------------

TEST(McpPlatform, Tools) {
  // The project lookup is expected only when a non-blank project is given. A blank project skips
  // it, and so does a tool that refuses earlier.
  const std::string getProjects = "GET /api/projects";
  // The diagnosis of "db" goes to s%2F2 routes that are not scripted. Each resulting 404 is
  // collected into diagnostic_gaps, joined by "; ", instead of failing the call. Once the build
  // listing fails, no build-log or explain request is sent.
  const std::string getServices = "GET /api/services";
  // A blank kind is refused with this text before any lookup, by both create-addon and
  // add-database.
  const std::string kindRequired = "kind is required (postgres, redis, minio, rabbitmq, mariadb, mongodb)";
  // Added to the console result for status ready. The failed case keeps the platform's own note
  // instead.
  const std::string readyNote = "Single-use link, valid for one minute: give it to the user to open in a browser.";
  // Appended to every successful deploy result, whatever services the platform reports.
  const std::string deployNote = "Services are provisioning. Poll zelmor_get_service until status is running.";

  // Same shape as the logs table: the requests expected in order, the exact result text, isError
  // for failures and a per-case setup. An empty requests list means the tool refused the call
  // before contacting the fake.
  const std::vector<ToolCase> cases = {
      // templates
      {.name = "list templates",
       .tool = "zelmor_list_templates",
       .args = "{}",
       .requests = {"GET /api/services/templates"},
       .result = kTemplateListResult},
      {.name = "list templates, null",
       .tool = "zelmor_list_templates",
       .args = "{}",
       .requests = {"GET /api/services/templates"},
       .result = R"({"templates":null})",
       .setup =
           [](FakePlatform& fp) {
             // A null catalogue gives {"templates":null}.
             fp.on("GET", "/api/services/templates", {200, "null"});
           }},
      {.name = "list templates, refused",
       .tool = "zelmor_list_templates",
       .args = "{}",
       .requests = {"GET /api/services/templates"},
       .result = "maintenance (HTTP 503)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // A 503 with an error text gives the error result "maintenance (HTTP 503)".
             fp.on("GET", "/api/services/templates", {503, R"({"error":"maintenance"})"});
           }},
      {.name = "get template, trimmed slug",
       .tool = "zelmor_get_template",
       .args = R"({"slug":" pg\t"})",
       .requests = {"GET /api/services/templates/pg"},
       .result =
           R"({"slug":"pg","name":"PostgreSQL","description":"Database","category":"database","multi":false,"default_version":"17",)"
           R"("components":[{"key":"db","label":"Database","image":"postgres:17","internal_port":5432,"public":false,)"
           R"("min_ram_mb":512,"min_vcpu":0.5,"env":{"PGDATA":"/d","POSTGRES_DB":"app"}},)"
           R"({"key":"ui","label":"","image":"adminer","internal_port":0,"public":true,"min_ram_mb":0,"min_vcpu":0,"env":{}}]})"},
      {.name = "get template, slug is one path segment",
       .tool = "zelmor_get_template",
       .args = R"({"slug":"a/../b"})",
       .requests = {"GET /api/services/templates/a%2F..%2Fb"},
       .result = "not found (HTTP 404)",
       .isError = true},
      {.name = "get template, no components",
       .tool = "zelmor_get_template",
       .args = R"({"slug":"x"})",
       .requests = {"GET /api/services/templates/x"},
       .result = R"({"slug":"x","name":"","description":"","category":"","multi":false,"components":null})",
       .setup =
           [](FakePlatform& fp) {
             // A detail without components gives components null and fills the missing strings
             // with "". default_version "" is left out of the result, while the pg detail's "17"
             // is kept.
             fp.on("GET", "/api/services/templates/x", {200, R"({"slug":"x","default_version":""})"});
           }},
      {.name = "get template, blank slug",
       .tool = "zelmor_get_template",
       .args = R"({"slug":"  "})",
       .requests = {},
       .result = "slug is required",
       .isError = true},
      {.name = "deploy template, defaults",
       .tool = "zelmor_deploy_template",
       .args = R"({"slug":"pg"})",
       .requests = {R"(POST /api/services/templates/pg/deploy {"name":""})"},
       .result =
           R"({"stack_id":"st1","template":"pg","services":[{"id":"s7","name":"db","slug":"db-7","label":"Database",)"
           R"("public":false,"url":""}],"generated_secret_keys":["ADMIN_TOKEN","POSTGRES_PASSWORD"],"note":")" +
           deployNote + R"("})"},
      {.name = "deploy template into a project",
       .tool = "zelmor_deploy_template",
       .args = R"({"slug":" pg ","name":" my db ","project":" shop "})",
       .requests = {getProjects, R"(POST /api/services/templates/pg/deploy {"name":"my db","project_id":"p1"})"},
       .result = R"({"stack_id":"st2","template":"pg","services":null,"generated_secret_keys":[],"note":")" +
                 deployNote + R"("})",
       .setup =
           [](FakePlatform& fp) {
             // All arguments are trimmed: slug " pg " becomes pg, name " my db " becomes "my db",
             // and project " shop " is looked up and sent as project_id p1. An empty secrets
             // object gives generated_secret_keys [], and an absent services field gives null.
             fp.on("POST", "/api/services/templates/pg/deploy",
                   {201, R"({"stack_id":"st2","template":"pg","secrets":{}})"});
           }},
      {.name = "deploy template, no secrets at all",
       .tool = "zelmor_deploy_template",
       .args = R"({"slug":"pg","project":"  "})",
       .requests = {R"(POST /api/services/templates/pg/deploy {"name":""})"},
       .result =
           R"({"stack_id":"","template":"","services":[],"generated_secret_keys":[],"note":")" + deployNote + R"("})",
       .setup =
           [](FakePlatform& fp) {
             // A blank project "  " means no project lookup and no project_id in the body. secrets
             // null still gives [], and the absent stack_id and template become "".
             fp.on("POST", "/api/services/templates/pg/deploy", {201, R"({"services":[],"secrets":null})"});
           }},
      {.name = "deploy template, blank slug first",
       .tool = "zelmor_deploy_template",
       .args = R"({"slug":"","project":"nope"})",
       .requests = {},
       .result = "slug is required",
       .isError = true},
      {.name = "deploy template, unknown project",
       .tool = "zelmor_deploy_template",
       .args = R"({"slug":"pg","project":"nope"})",
       .requests = {getProjects},
       .result = R"(project "nope" not found)",
       .isError = true},
      {.name = "deploy template, refused",
       .tool = "zelmor_deploy_template",
       .args = R"({"slug":"pg"})",
       .requests = {R"(POST /api/services/templates/pg/deploy {"name":""})"},
       .result = "plan too small (HTTP 402)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // A 402 is reported as "plan too small (HTTP 402)". The request body carries name
             // even when it is empty.
             fp.on("POST", "/api/services/templates/pg/deploy", {402, R"({"error":"plan too small"})"});
           }},

      // add-ons
      {.name = "list addons",
       .tool = "zelmor_list_addons",
       .args = R"({"project":"shop"})",
       .requests = {getProjects, "GET /api/projects/p1/addons"},
       .result = kAddonListResult},
      {.name = "list addons, none",
       .tool = "zelmor_list_addons",
       .args = R"({"project":"p1"})",
       .requests = {getProjects, "GET /api/projects/p1/addons"},
       .result = R"({"addons":[]})",
       .setup =
           [](FakePlatform& fp) {
             // An empty add-on list stays []. The id "p1" still goes through the project listing
             // before the add-on request.
             fp.on("GET", "/api/projects/p1/addons", {200, "[]"});
           }},
      {.name = "list addons, blank project",
       .tool = "zelmor_list_addons",
       .args = R"({"project":" "})",
       .requests = {},
       .result = "a project slug or id is required",
       .isError = true},
      {.name = "console ready",
       .tool = "zelmor_addon_console",
       .args = R"({"addon":"a1"})",
       .requests = {"POST /api/addons/a1/console"},
       .result =
           R"({"status":"ready","name":"files","url":"https://console.zelmor.example/login?t=abc\u0026u=1","note":")" +
           readyNote + R"("})"},
      {.name = "console failed",
       .tool = "zelmor_addon_console",
       .args = R"({"addon":" x/y "})",
       .requests = {"POST /api/addons/x%2Fy/console"},
       .result = R"({"status":"failed","error":"bucket offline","note":"ask support"})",
       .setup =
           [](FakePlatform& fp) {
             // The addon " x/y " is trimmed and then escaped to x%2Fy. A failed status is returned
             // as the platform sent it, note included, and not as an error.
             fp.on("POST", "/api/addons/x%2Fy/console",
                   {200, R"({"status":"failed","error":"bucket offline","note":"ask support"})"});
           }},
      {.name = "console refused",
       .tool = "zelmor_addon_console",
       .args = R"({"addon":"zz"})",
       .requests = {"POST /api/addons/zz/console"},
       .result = "not found (HTTP 404)",
       .isError = true},
      {.name = "create addon",
       .tool = "zelmor_create_addon",
       .args = R"({"project":"shop","kind":" Postgres ","name":" main ","version":" 17 "})",
       .requests = {getProjects, R"(POST /api/projects/p1/addons {"kind":"postgres","name":"main","version":"17"})"},
       .result =
           R"({"id":"a9","kind":"postgres","name":"main","slug":"main-9","status":"provisioning","internal_port":5432,"version":"17"})"},
      {.name = "create addon, blank name and version are not sent",
       .tool = "zelmor_create_addon",
       .args = R"({"project":"p1","kind":"REDIS","name":"  ","version":""})",
       .requests = {getProjects, R"(POST /api/projects/p1/addons {"kind":"redis"})"},
       .result =
           R"({"id":"a9","kind":"postgres","name":"main","slug":"main-9","status":"provisioning","internal_port":5432,"version":"17"})"},
      {.name = "create addon, a kind the platform does not offer",
       .tool = "zelmor_create_addon",
       .args = R"({"project":"shop","kind":"oracle"})",
       .requests = {getProjects, R"(POST /api/projects/p1/addons {"kind":"oracle"})"},
       .result = "unsupported add-on kind (HTTP 400)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // kind is trimmed and lowercased but not checked against the kinds named in
             // kindRequired. A kind outside that list is sent, and the platform's 400 decides.
             fp.on("POST", "/api/projects/p1/addons", {400, R"({"error":"unsupported add-on kind"})"});
           }},
      {.name = "create addon, blank kind before the project",
       .tool = "zelmor_create_addon",
       .args = R"({"project":"nope","kind":" \t "})",
       .requests = {},
       .result = kindRequired,
       .isError = true},
      {.name = "add database, restart needed",
       .tool = "zelmor_add_database",
       .args = R"({"service":"web","kind":" Redis"})",
       .requests = {getServices, R"(POST /api/services/s1/quick-addon {"kind":"redis"})"},
       .result =
           R"({"addon_id":"a5","kind":"redis","status":"provisioning","applied":true,"redeploy_required":true,)"
           R"("note":"The add-on is provisioning, but the service was not redeployed automatically — call zelmor_service_lifecycle with action \"restart\" once the add-on is running."})"},
      {.name = "add database, already redeployed whatever applied says",
       .tool = "zelmor_add_database",
       .args = R"({"service":"web","kind":"postgres"})",
       .requests = {getServices, R"(POST /api/services/s1/quick-addon {"kind":"postgres"})"},
       .result =
           R"({"addon_id":"a6","kind":"postgres","status":"provisioning","applied":false,"redeploy_required":false,)"
           R"("note":"The add-on is provisioning; its connection env reaches the service on the redeploy already triggered."})",
       .setup =
           [](FakePlatform& fp) {
             // applied is false here, yet the expected note is the one for a redeploy already
             // triggered, in line with redeploy_required false.
             fp.on(
                 "POST", "/api/services/s1/quick-addon",
                 {201,
                  R"({"id":"a6","kind":"postgres","status":"provisioning","applied":false,"redeploy_required":false})"});
           }},
      {.name = "add database, blank kind before the service",
       .tool = "zelmor_add_database",
       .args = R"({"service":"nope","kind":""})",
       .requests = {},
       .result = kindRequired,
       .isError = true},
      {.name = "add database, unknown service",
       .tool = "zelmor_add_database",
       .args = R"({"service":"nope","kind":"redis"})",
       .requests = {getServices},
       .result = R"(service "nope" not found)",
       .isError = true},
      {.name = "bind addon",
       .tool = "zelmor_bind_addon",
       .args = R"({"addon":" a1 ","service":"web"})",
       .requests = {getServices,
                    R"(POST /api/addons/a1/bindings {"env_prefix":"","resource_id":"s1","resource_type":"service"})"},
       .result = R"({"bound":true,"applied":true,"redeploy_required":false})"},
      {.name = "bind addon with a prefix",
       .tool = "zelmor_bind_addon",
       .args = R"({"addon":"a1","service":"web","env_prefix":" CACHE_ "})",
       .requests =
           {getServices,
            R"(POST /api/addons/a1/bindings {"env_prefix":"CACHE_","resource_id":"s1","resource_type":"service"})"},
       .result = R"({"bound":true,"applied":true,"redeploy_required":false})"},
      {.name = "bind addon, blank addon",
       .tool = "zelmor_bind_addon",
       .args = R"({"addon":"  ","service":"nope"})",
       .requests = {},
       .result = "addon is required",
       .isError = true},
      {.name = "bind addon, service slug is not trimmed",
       .tool = "zelmor_bind_addon",
       .args = R"({"addon":"a1","service":"web "})",
       .requests = {getServices},
       .result = R"(service "web " not found)",
       .isError = true},
      {.name = "unbind addon",
       .tool = "zelmor_unbind_addon",
       .args = R"({"addon":"a1","service":"web","confirm":true})",
       .requests = {getServices, "DELETE /api/addons/a1/bindings/s1"},
       .result = "{}"},
      {.name = "unbind addon, service id escaped",
       .tool = "zelmor_unbind_addon",
       .args = R"({"addon":" a1","service":"db","confirm":true})",
       .requests = {getServices, "DELETE /api/addons/a1/bindings/s%2F2"},
       .result = "{}"},
      {.name = "unbind addon, confirmation first",
       .tool = "zelmor_unbind_addon",
       .args = R"({"addon":"","service":"nope","confirm":false})",
       .requests = {},
       .result = "confirm must be true to unbind an add-on",
       .isError = true},
      {.name = "unbind addon, blank addon before the service",
       .tool = "zelmor_unbind_addon",
       .args = R"({"addon":" ","service":"nope","confirm":true})",
       .requests = {},
       .result = "addon is required",
       .isError = true},
      {.name = "unbind addon, confirm is required",
       .tool = "zelmor_unbind_addon",
       .args = R"({"addon":"a1","service":"web"})",
       .requests = {},
       .result = R"(validating "arguments": missing required property "confirm")",
       .isError = true},

      // diagnosis and metrics
      {.name = "diagnose a failed service",
       .tool = "zelmor_diagnose_service",
       .args = R"({"service":"worker"})",
       .requests = {getServices, "GET /api/services/s3", "GET /api/services/s3/logs?tail=200",
                    "GET /api/services/s3/builds", "GET /api/services/s3/builds/b2/logs",
                    "GET /api/services/s3/builds/b2/explain"},
       .result =
           R"({"service":"worker","status":"failed","container_logs":"worker starting\nworker stopped\n","build_id":"b2",)"
           R"("build_status":"failed","build_logs":"step 1/2\nstep 2/2\n","build_error":"container exited",)"
           R"("build_error_code":"E1","explanation":"explained","suggested_action":"do this"})"},
      {.name = "diagnose records failures instead of failing",
       .tool = "zelmor_diagnose_service",
       .args = R"({"service":"db"})",
       .requests = {getServices, "GET /api/services/s%2F2", "GET /api/services/s%2F2/logs?tail=200",
                    "GET /api/services/s%2F2/builds"},
       .result = R"({"service":"db","status":"","diagnostic_gaps":"service status unavailable: not found (HTTP 404); )"
                 R"re(container logs unavailable: not found (HTTP 404); builds unavailable: not found (HTTP 404)"})re"},
      {.name = "diagnose an unknown service",
       .tool = "zelmor_diagnose_service",
       .args = R"({"service":"nope"})",
       .requests = {getServices},
       .result = R"(service "nope" not found)",
       .isError = true},
      {.name = "metrics",
       .tool = "zelmor_get_metrics",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/metrics"},
       .result = R"({"windows":{"h24":{"requests":1200,"errors_5xx":3,"avg_ms":41.5,"bytes_out":5000000},)"
                 R"("d7":{"requests":9000,"errors_5xx":10,"avg_ms":38,"bytes_out":42000000},)"
                 R"("d30":{"requests":0,"errors_5xx":0,"avg_ms":0,"bytes_out":0}},"volume_gb":5})"},
      {.name = "metrics, refused",
       .tool = "zelmor_get_metrics",
       .args = R"({"service":"s1"})",
       .requests = {getServices, "GET /api/services/s1/metrics"},
       .result = "tcp service (HTTP 400)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // The service given by its id "s1" resolves through the listing like a slug. The
             // platform's 400 for a service without HTTP metrics comes back as the error text.
             fp.on("GET", "/api/services/s1/metrics", {400, R"({"error":"tcp service"})"});
           }},
  };
  // Runs the table with scriptPlatform as the routes common to all cases.
  runToolCases(cases, scriptPlatform);
}

// Checks what an agent sees in tools/list for these tools: exact annotations, exact input schemas
// and one description.
TEST(McpPlatform, ToolListing) {
  FakePlatform fp;
  auto s = startMcpSession(fp.url());
  ASSERT_TRUE(s);
  std::map<std::string, Value> byName = listedTools(*s->driver);

  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"zelmor_list_templates", R"({"readOnlyHint":true})"},
      {"zelmor_get_template", R"({"readOnlyHint":true})"},
      {"zelmor_deploy_template", R"({"destructiveHint":false})"},
      {"zelmor_list_addons", R"({"readOnlyHint":true})"},
      {"zelmor_create_addon", R"({"destructiveHint":false})"},
      {"zelmor_add_database", R"({"destructiveHint":false})"},
      {"zelmor_bind_addon", R"({"destructiveHint":false})"},
      {"zelmor_unbind_addon", R"({"destructiveHint":true})"},
      {"zelmor_diagnose_service", R"({"readOnlyHint":true})"},
      {"zelmor_get_metrics", R"({"readOnlyHint":true})"},
  };
  for (const auto& [name, annotations] : kinds) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(byName.count(name));
    EXPECT_EQ(json::dump(byName[name]["annotations"]), annotations);
  }
  ASSERT_TRUE(byName.count("zelmor_addon_console"));
  // The console tool carries no annotations object at all, unlike every other tool checked in this
  // test.
  EXPECT_FALSE(byName["zelmor_addon_console"].contains("annotations"));

  // Input schemas as an agent sees them: optional fields are not required, confirm is.
  EXPECT_EQ(
      json::dump(byName["zelmor_deploy_template"]["inputSchema"]),
      R"({"type":"object","properties":{"slug":{"type":"string","description":"template slug from zelmor_list_templates"},)"
      R"("name":{"type":"string","description":"base name for the created service(s); defaults to the template slug"},)"
      R"re("project":{"type":"string","description":"project slug or id to deploy into (default: the account's default project)"}},)re"
      R"("required":["slug"],"additionalProperties":false})");
  // confirm is listed as required, so a call that omits it fails schema validation instead of
  // being treated as false.
  EXPECT_EQ(
      json::dump(byName["zelmor_unbind_addon"]["inputSchema"]),
      R"({"type":"object","properties":{"addon":{"type":"string","description":"add-on id"},)"
      R"("service":{"type":"string","description":"service slug or id to detach"},)"
      R"("confirm":{"type":"boolean","description":"must be true: the service loses the add-on's connection env"}},)"
      R"("required":["addon","service","confirm"],"additionalProperties":false})");
  // A tool with no arguments still has an object schema with empty properties and no required key.
  EXPECT_EQ(json::dump(byName["zelmor_list_templates"]["inputSchema"]),
            R"({"type":"object","properties":{},"additionalProperties":false})");
  // The description is compared as exact text, with the escaped non-ASCII bytes expected
  // unchanged.
  EXPECT_EQ(
      byName["zelmor_get_metrics"]["description"],
      "Get a service's request traffic over the last 24h/7d/30d (request count, 5xx count, average latency, bytes "
      "out) plus its allocated volume size. HTTP services only \xE2\x80\x94 a raw-TCP service (database, broker) "
      "is reached without an HTTP proxy in path and records no request metrics.");
}

// ---- the resources -------------------------------------------------------------------------

const char* const kAddonKindsText = R"json({
  "kinds": [
    {
      "kind": "postgres",
      "label": "PostgreSQL",
      "injected_env_keys": [
        "DATABASE_URL",
        "PGHOST",
        "PGPORT",
        "PGUSER",
        "PGPASSWORD",
        "PGDATABASE"
      ]
    },
    {
      "kind": "mariadb",
      "label": "MariaDB / MySQL",
      "injected_env_keys": [
        "DATABASE_URL",
        "MYSQL_HOST",
        "MYSQL_PORT",
        "MYSQL_USER",
        "MYSQL_PASSWORD",
        "MYSQL_DATABASE"
      ]
    },
    {
      "kind": "mongodb",
      "label": "MongoDB",
      "injected_env_keys": [
        "MONGO_URL",
        "MONGO_HOST",
        "MONGO_PORT"
      ]
    },
    {
      "kind": "redis",
      "label": "Redis",
      "injected_env_keys": [
        "REDIS_URL",
        "REDIS_HOST",
        "REDIS_PORT"
      ]
    },
    {
      "kind": "minio",
      "label": "MinIO (S3-compatible object storage)",
      "injected_env_keys": [
        "S3_ENDPOINT",
        "S3_ACCESS_KEY",
        "S3_SECRET_KEY",
        "S3_BUCKET"
      ]
    },
    {
      "kind": "rabbitmq",
      "label": "RabbitMQ",
      "injected_env_keys": [
        "RABBITMQ_URL",
        "RABBITMQ_HOST",
        "RABBITMQ_PORT"
      ]
    }
  ],
  "note": "Exact injected keys come from the platform; call zelmor_list_addons for an existing add-on's authoritative env_keys. Use zelmor_add_database to create and bind in one step. PostgreSQL versions: 18, 17 (default), 16, 15, plus extension builds 18/17/16-pgvector and 18/17/16-postgis; pass one as `version` at creation, then run CREATE EXTENSION vector (or postgis). The version cannot be switched on a live add-on."
})json";

// The expected frameworks resource text, byte for byte: two-space indentation and keys in the
// order shown. Any change in spacing or key order fails the comparison.
const char* const kFrameworksText = R"json({
  "default": "auto",
  "frameworks": [
    "auto",
    "node",
    "nextjs",
    "react",
    "vue",
    "svelte",
    "astro",
    "static",
    "python",
    "go",
    "php",
    "laravel",
    "ruby",
    "rust"
  ],
  "language_versions": {
    "go": {
      "default": "1.24",
      "files": "go.mod toolchain, .tool-versions, go.mod go (a minimum)",
      "supported": "1.22-1.26",
      "variable": "GO_VERSION"
    },
    "node": {
      "default": "22",
      "files": ".nvmrc, .node-version, .tool-versions, package.json volta.node, package.json engines.node",
      "supported": "22, 24, 26",
      "variable": "NODE_VERSION"
    },
    "note": "Without a Dockerfile the builder uses the language version the project declares. A service variable wins (a runtime variable works; it also reaches the build), then the project files. A version Zelmor does not carry falls back to the nearest one, and the build log says which it used.",
    "php": {
      "default": "8.3",
      "files": "composer.json config.platform.php, .tool-versions, composer.json require.php",
      "supported": "8.2-8.4",
      "variable": "PHP_VERSION"
    },
    "python": {
      "default": "3.14",
      "files": ".python-version, runtime.txt, .tool-versions, Pipfile, pyproject.toml requires-python",
      "supported": "3.9-3.14",
      "variable": "PYTHON_VERSION"
    },
    "ruby": {
      "default": "3.3",
      "files": ".ruby-version, .tool-versions, Gemfile ruby, Gemfile.lock",
      "supported": "3.1-3.4 (exact x.y.z pins kept)",
      "variable": "RUBY_VERSION"
    },
    "rust": {
      "default": "latest stable",
      "files": "rust-toolchain.toml, rust-toolchain, .tool-versions",
      "supported": "stable 1.70+",
      "variable": "RUST_VERSION"
    }
  },
  "note": "A Dockerfile in the repo takes precedence over detection. Set a framework explicitly only when detection picks the wrong one; a wrong explicit value fails the build that auto-detection would have got right."
})json";

// The expected variable-precedence text. Entries run from rank 1 to 4, and the resource is fixed,
// so reading it needs no platform call.
const char* const kVariablePrecedenceText = R"json({
  "precedence_low_to_high": [
    {
      "rank": 1,
      "source": "project shared secrets",
      "managed_with": "the dashboard (not exposed over MCP)",
      "note": "shared across every service in the project"
    },
    {
      "rank": 2,
      "source": "environment variables",
      "managed_with": "zelmor project env … vars (CLI)",
      "note": "per environment; split into build-time and runtime by a build_time flag"
    },
    {
      "rank": 3,
      "source": "add-on connection env",
      "managed_with": "zelmor_add_database / zelmor_bind_addon",
      "note": "injected automatically by a bound add-on; do not hand-write these"
    },
    {
      "rank": 4,
      "source": "the service's own env",
      "managed_with": "zelmor_set_env_vars, zelmor_set_variable",
      "note": "highest precedence — a value here overrides all of the above"
    }
  ],
  "reference_variables": {
    "${{ KEY }}": "a variable from this service's own scope",
    "${{ ServiceName.KEY }}": "another service's variable",
    "${{ shared.KEY }}": "a project shared secret",
    "note": "Reference variables are expanded at deploy time, not when you set them."
  },
  "two_stores": "zelmor_set_env_vars writes the plain env map; zelmor_set_variable writes the typed store, which additionally supports build_time (also injected during the build) and secret (masked when read back). They are distinct backends, both live."
})json";

// The expected service-statuses text, with one entry per status giving its meaning and what_to_do.
const char* const kServiceStatusesText = R"json({
  "statuses": [
    {
      "status": "running",
      "means": "The container is up and serving.",
      "what_to_do": "Nothing."
    },
    {
      "status": "provisioning",
      "means": "A build or deploy is in progress.",
      "what_to_do": "Poll zelmor_get_service; do not redeploy, that queues a second build."
    },
    {
      "status": "failed",
      "means": "The build or the container failed.",
      "what_to_do": "Call zelmor_diagnose_service — it returns the build logs and the platform's explanation in one call."
    },
    {
      "status": "stopped",
      "means": "Deliberately stopped; not billed for compute.",
      "what_to_do": "zelmor_service_lifecycle with action \"start\"."
    },
    {
      "status": "suspended",
      "means": "Suspended by the platform, usually a negative wallet balance.",
      "what_to_do": "Check zelmor_get_spending; the account needs credit before zelmor_resume_service will hold."
    }
  ]
})json";

// resources/list must return these five resources in this order, each with name, title,
// description and mimeType, compared as one serialised string.
TEST(McpPlatform, ResourcesAreListedByAddress) {
  FakePlatform fp;
  auto s = startMcpSession(fp.url());
  ASSERT_TRUE(s);
  auto r = s->driver->request("resources/list");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(
      json::dump((*r)["result"]),
      R"({"resources":[)"
      R"({"uri":"zelmor://catalog/addon-kinds","name":"addon-kinds","title":"Managed add-on kinds",)"
      R"("description":"The managed datastore kinds zelmor_create_addon and zelmor_add_database accept, and the connection environment variables each injects into a bound service.",)"
      R"("mimeType":"application/json"},)"
      R"({"uri":"zelmor://catalog/frameworks","name":"build-frameworks","title":"Buildable frameworks",)"
      R"("description":"Values the `framework` field accepts on a source deploy. \"auto\" is almost always right — the builder prefers a repo's Dockerfile and otherwise detects the stack.",)"
      R"("mimeType":"application/json"},)"
      R"({"uri":"zelmor://catalog/templates","name":"marketplace-templates","title":"Zelmor marketplace templates",)"
      R"("description":"Every template this account can deploy with zelmor_deploy_template, with its slug, category and component count. Read this instead of guessing a slug.",)"
      R"("mimeType":"application/json"},)"
      R"({"uri":"zelmor://reference/service-statuses","name":"service-statuses","title":"Service status meanings",)"
      R"("description":"What each value of a service's `status` means and what to do about it — so a status is acted on rather than guessed at.",)"
      R"("mimeType":"application/json"},)"
      R"({"uri":"zelmor://reference/variable-precedence","name":"variable-precedence","title":"How service variables resolve",)"
      R"("description":"The four places a service's environment can come from and which one wins, plus the reference-variable syntax. Read this before debugging why a variable has an unexpected value.",)"
      R"("mimeType":"application/json"}]})");
  // Listing is answered without contacting the platform, even for the templates resource, whose
  // read does contact it.
  EXPECT_TRUE(fp.requests().empty());
}

// The one content of a successful read, checked for its address and type.
std::string readText(McpDriver& d, const std::string& uri) {
  // A transport or protocol failure is recorded as a test failure, and "" is returned so the
  // caller's comparison also fails without the test aborting.
  auto r = d.request("resources/read", {{"uri", uri}});
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return "";
  }
  const Value& contents = (*r)["result"]["contents"];
  // Exactly one content item is expected; anything else is dumped whole to show what came back.
  if (!contents.is_array() || contents.size() != 1) {
    ADD_FAILURE() << json::dump(*r);
    return "";
  }
  EXPECT_EQ(contents[0]["uri"], uri);
  EXPECT_EQ(contents[0]["mimeType"], "application/json");
  // A missing text field yields "", so the EXPECT_EQ at the call site reports the mismatch.
  return contents[0].value("text", "");
}

// Each fixed resource is read twice and compared with its constant; none of the reads may reach
// the platform.
TEST(McpPlatform, FixedResourcesReadExactly) {
  FakePlatform fp;
  auto s = startMcpSession(fp.url());
  ASSERT_TRUE(s);
  const std::pair<std::string, std::string> cases[] = {
      {"zelmor://catalog/addon-kinds", kAddonKindsText},
      {"zelmor://catalog/frameworks", kFrameworksText},
      {"zelmor://reference/variable-precedence", kVariablePrecedenceText},
      {"zelmor://reference/service-statuses", kServiceStatusesText},
  };
  for (const auto& [uri, text] : cases) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(readText(*s->driver, uri), text);
    EXPECT_EQ(readText(*s->driver, uri), text);  // built afresh, the same every time
  }
  EXPECT_TRUE(fp.requests().empty());
}

TEST(McpPlatform, TemplatesResourceReadsThePlatformEveryTime) {
  FakePlatform fp;
  // Replies are given in order, one per request: the full catalogue, an empty list, null, then a
  // 503.
  fp.on("GET", "/api/services/templates",
        {{200, kTemplates}, {200, "[]"}, {200, "null"}, {503, R"({"error":"maintenance"})"}});
  auto s = startMcpSession(fp.url());
  ASSERT_TRUE(s);
  const std::string uri = "zelmor://catalog/templates";
  // The resource text is the same record as the list tool's result, pretty-printed with two-space
  // indentation. icon is still dropped and wp's missing fields are still filled.
  EXPECT_EQ(readText(*s->driver, uri),
            R"json({
  "templates": [
    {
      "slug": "pg",
      "name": "PostgreSQL",
      "description": "Database",
      "category": "database",
      "multi": false,
      "components": 1,
      "min_vcpu": 0.5,
      "min_ram_mb": 512,
      "plan_fit": {
        "ok": false,
        "reasons": [
          "needs 1 GB"
        ]
      }
    },
    {
      "slug": "wp",
      "name": "WordPress",
      "description": "",
      "category": "",
      "multi": true,
      "components": 2,
      "min_vcpu": 1,
      "min_ram_mb": 0
    }
  ]
})json");
  // [] and null stay distinct in the resource text as well.
  EXPECT_EQ(readText(*s->driver, uri), "{\n  \"templates\": []\n}");
  EXPECT_EQ(readText(*s->driver, uri), "{\n  \"templates\": null\n}");

  // The fourth read must fail as a JSON-RPC error, not as a content item. Its message is prefixed
  // with "read " and the resource address.
  auto r = s->driver->request("resources/read", {{"uri", uri}});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->contains("error")) << json::dump(*r);
  EXPECT_EQ((*r)["error"]["message"], "read zelmor://catalog/templates: maintenance (HTTP 503)");
  // Four platform requests for four reads show that each read went to the platform rather than
  // reusing an earlier reply.
  EXPECT_EQ(fp.count("GET", "/api/services/templates"), 4u);
  // Every request, the failing one included, carries the session's bearer token in Authorization.
  for (const auto& req : fp.requests()) EXPECT_EQ(req.header("Authorization"), "Bearer zlm_test");
}

// With nothing listening at the platform address, the session still starts, and reading the
// templates resource must come back as a JSON-RPC error.
TEST(McpPlatform, TemplatesResourceWithTheApiUnreachable) {
  int port = 0;
  {
    FakePlatform gone;  // a port that nothing listens on once this is gone
    port = gone.port();
  }
  // The session is pointed at a bare address rather than a running fake, so starting it must not
  // depend on the platform answering.
  auto s = startMcpSession("http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(s);
  auto r = s->driver->request("resources/read", {{"uri", "zelmor://catalog/templates"}});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->contains("error")) << json::dump(*r);
  const std::string msg = (*r)["error"]["message"];
  // rfind at position 0 tests for a prefix. The transport error text after the prefix can vary, so
  // the next line only checks that some text follows it.
  EXPECT_EQ(msg.rfind("read zelmor://catalog/templates: ", 0), 0u) << msg;
  EXPECT_GT(msg.size(), std::string("read zelmor://catalog/templates: ").size());
}

}  // namespace
}  // namespace zelmor::testsupport
