// `zelmor mcp` end to end for the variable and domain tools: the real binary over raw JSON-RPC
// against the fake platform. Checks the requests each tool sends and the result it answers,
// the hiding of secret values, and that the guards run before any request.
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
    R"([{"id":"s1","name":"Web","slug":"web","image":"nginx:1","status":"running","private":false,"url":""},)"
    R"({"id":"s/2","name":"Odd","slug":"odd","image":"x:1","status":"running","private":false,"url":""}])";

const std::string kDomains =
    R"([{"id":"d1","domain":"shop.example.com","verified":false,)"
    R"("dns":[{"type":"CNAME","name":"shop","value":"web.zelmor.example"},{"type":"TXT","name":"_zelmor.shop","value":"v=1"}]},)"
    R"({"id":"d/2","domain":"www.example.com","verified":true,"dns":null}])";

const std::string kAdded =
    R"({"id":"d9","domain":"new.example.com","verified":false,"dns":[{"type":"CNAME","name":"new","value":"web.zelmor.example"}]})";

void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/services", {200, kServices});
  fp.on("GET", "/api/services/s1",
        {200, R"({"id":"s1","slug":"web","status":"running",)"
              R"("env":{"DB_PASSWORD":"hunter2","api_token ":"t0k","PORT":"8080","REDIS_URL":"redis://:pw@cache:6379",)"
              R"("CACHE_URL":"redis://cache:6379","NAME":"a&b<c>"}})"});
  fp.on("GET", "/api/services/s%2F2", {200, R"({"id":"s/2","slug":"odd","status":"running"})"});
  fp.on("PATCH", "/api/services/s1", {200, "{}"});
  fp.on("GET", "/api/services/s1/variables",
        {200, R"([{"key":"STRIPE_KEY","value":"sk_live_1","build_time":false,"is_secret":true},)"
              R"({"key":"NEXT_PUBLIC_API","value":"https://api.example.com","build_time":true,"is_secret":false},)"
              R"({"key":"QUEUE","value":"amqp://u:p?w@rabbit/","build_time":false,"is_secret":false}])"});
  fp.on("PUT", "/api/services/s1/variables", {200, "{}"});
  fp.on("GET", "/api/services/s1/domains", {200, kDomains});
  fp.on("POST", "/api/services/s1/domains", {201, kAdded});
  fp.on("POST", "/api/services/s1/domains/d1/verify", {200, R"({"verified":true})"});
  fp.on("POST", "/api/services/s1/domains/d%2F2/verify", {200, R"({"verified":true})"});
  fp.on("DELETE", "/api/services/s1/domains/d1", {204, ""});
  fp.on("DELETE", "/api/services/s1/domains/d%2F2", {204, ""});
}

// ---- the table -----------------------------------------------------------------------------

TEST(McpVars, ToolsSendTheirRequestsAndAnswer) {
  const std::string getServices = "GET /api/services";
  const std::string getDomains = "GET /api/services/s1/domains";

  const std::vector<ToolCase> cases = {
      // the plain environment map
      {.name = "list env vars hides secrets",
       .tool = "zelmor_list_env_vars",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1"},
       .result =
           R"({"CACHE_URL":"redis://cache:6379","DB_PASSWORD":"[redacted]","NAME":"a\u0026b\u003cc\u003e","PORT":"8080",)"
           R"("REDIS_URL":"[redacted]","api_token ":"[redacted]"})"},
      {.name = "list env vars, no env in the record",
       .tool = "zelmor_list_env_vars",
       .args = R"({"service":"odd"})",
       .requests = {getServices, "GET /api/services/s%2F2"},
       .result = "{}"},
      {.name = "list env vars, null env",
       .tool = "zelmor_list_env_vars",
       .args = R"({"service":"s1"})",
       .requests = {getServices, "GET /api/services/s1"},
       .result = "{}",
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/services/s1", {200, R"({"env":null})"});
           }},
      {.name = "list env vars, unknown service",
       .tool = "zelmor_list_env_vars",
       .args = R"({"service":"nope"})",
       .requests = {getServices},
       .result = R"(service "nope" not found)",
       .isError = true},
      {.name = "list env vars, platform error",
       .tool = "zelmor_list_env_vars",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1"},
       .result = "boom (HTTP 500)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/services/s1", {500, R"({"error":"boom"})"});
           }},
      {.name = "set env vars, sent unchanged",
       .tool = "zelmor_set_env_vars",
       .args = R"({"service":"web","vars":{"B":"2"," A ":" 1 "}})",
       .requests = {getServices, R"(PATCH /api/services/s1 {"env_updates":{" A ":" 1 ","B":"2"}})"},
       .result = "{}"},
      {.name = "set env vars refused",
       .tool = "zelmor_set_env_vars",
       .args = R"({"service":"web","vars":{"1BAD":"x"}})",
       .requests = {getServices, R"(PATCH /api/services/s1 {"env_updates":{"1BAD":"x"}})"},
       .result = "invalid key (HTTP 422)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             fp.on("PATCH", "/api/services/s1", {422, R"({"error":"invalid key"})"});
           }},
      {.name = "remove env vars",
       .tool = "zelmor_remove_env_vars",
       .args = R"({"service":"web","keys":["OLD"," X "],"confirm":true})",
       .requests = {getServices, R"(PATCH /api/services/s1 {"env_remove":["OLD"," X "]})"},
       .result = "{}"},

      // the typed variable store
      {.name = "list variables hides secret entries and credential URLs",
       .tool = "zelmor_list_variables",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/variables"},
       .result = R"({"variables":[{"key":"STRIPE_KEY","value":"[redacted]","build_time":false,"is_secret":true},)"
                 R"({"key":"NEXT_PUBLIC_API","value":"https://api.example.com","build_time":true,"is_secret":false},)"
                 R"({"key":"QUEUE","value":"[redacted]","build_time":false,"is_secret":false}]})"},
      {.name = "list variables, null reply",
       .tool = "zelmor_list_variables",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/variables"},
       .result = R"({"variables":null})",
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/services/s1/variables", {200, "null"});
           }},
      {.name = "list variables, no body",
       .tool = "zelmor_list_variables",
       .args = R"({"service":"web"})",
       .requests = {getServices, "GET /api/services/s1/variables"},
       .result = R"({"variables":null})",
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/services/s1/variables", {200, ""});
           }},
      {.name = "set variable, flags default to false",
       .tool = "zelmor_set_variable",
       .args = R"({"service":"web","key":"K","value":""})",
       .requests = {getServices,
                    R"(PUT /api/services/s1/variables {"build_time":false,"is_secret":false,"key":"K","value":""})"},
       .result = "{}"},
      {.name = "set variable, both flags",
       .tool = "zelmor_set_variable",
       .args = R"({"service":"web","key":" K ","value":"v&1","build_time":true,"secret":true})",
       .requests =
           {getServices,
            R"(PUT /api/services/s1/variables {"build_time":true,"is_secret":true,"key":" K ","value":"v\u00261"})"},
       .result = "{}"},
      {.name = "remove variable, key as one segment",
       .tool = "zelmor_remove_variable",
       .args = R"({"service":"web","key":"a/b c?d;é$&+:=@","confirm":true})",
       .requests = {getServices, "DELETE /api/services/s1/variables/a%2Fb%20c%3Fd%3B%C3%A9$&+:=@"},
       .result = "{}",
       .setup =
           [](FakePlatform& fp) {
             fp.on("DELETE", "/api/services/s1/variables/a%2Fb%20c%3Fd%3B%C3%A9$&+:=@", {204, ""});
           }},
      {.name = "remove variable, empty key never addresses the store",
       .tool = "zelmor_remove_variable",
       .args = R"({"service":"web","key":"","confirm":true})",
       .requests = {getServices},
       .result = "an empty identifier cannot be used in a request path",
       .isError = true},
      {.name = "remove variable, dot-dot key",
       .tool = "zelmor_remove_variable",
       .args = R"({"service":"web","key":"..","confirm":true})",
       .requests = {getServices},
       .result = R"(".." cannot be used as an identifier in a request path)",
       .isError = true},
      {.name = "remove variable, platform error",
       .tool = "zelmor_remove_variable",
       .args = R"({"service":"web","key":"GONE","confirm":true})",
       .requests = {getServices, "DELETE /api/services/s1/variables/GONE"},
       .result = "not found (HTTP 404)",
       .isError = true},

      // custom domains
      {.name = "list domains",
       .tool = "zelmor_list_domains",
       .args = R"({"service":"web"})",
       .requests = {getServices, getDomains},
       .result = R"({"domains":)" + kDomains + "}"},
      {.name = "list domains, null reply",
       .tool = "zelmor_list_domains",
       .args = R"({"service":"web"})",
       .requests = {getServices, getDomains},
       .result = R"({"domains":null})",
       .setup =
           [](FakePlatform& fp) {
             fp.on("GET", "/api/services/s1/domains", {200, "null"});
           }},
      {.name = "add domain, sent untrimmed",
       .tool = "zelmor_add_domain",
       .args = R"({"service":"web","domain":" New.Example.com "})",
       .requests = {getServices, R"(POST /api/services/s1/domains {"domain":" New.Example.com "})"},
       .result = kAdded},
      {.name = "add domain refused",
       .tool = "zelmor_add_domain",
       .args = R"({"service":"web","domain":"taken.example.com"})",
       .requests = {getServices, R"(POST /api/services/s1/domains {"domain":"taken.example.com"})"},
       .result = "domain already in use (HTTP 409)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             fp.on("POST", "/api/services/s1/domains", {409, R"({"error":"domain already in use"})"});
           }},
      {.name = "verify domain by name",
       .tool = "zelmor_verify_domain",
       .args = R"({"service":"web","domain":"shop.example.com"})",
       .requests = {getServices, getDomains, "POST /api/services/s1/domains/d1/verify"},
       .result = "{}"},
      {.name = "verify domain by id that needs escaping",
       .tool = "zelmor_verify_domain",
       .args = R"({"service":"web","domain":"d/2"})",
       .requests = {getServices, getDomains, "POST /api/services/s1/domains/d%2F2/verify"},
       .result = "{}"},
      {.name = "verify unknown domain",
       .tool = "zelmor_verify_domain",
       .args = R"({"service":"web","domain":"other.example.com"})",
       .requests = {getServices, getDomains},
       .result = R"(domain "other.example.com" not found)",
       .isError = true},
      {.name = "verify domain, unknown service",
       .tool = "zelmor_verify_domain",
       .args = R"({"service":"nope","domain":"shop.example.com"})",
       .requests = {getServices},
       .result = R"(service "nope" not found)",
       .isError = true},
      {.name = "remove domain by id",
       .tool = "zelmor_remove_domain",
       .args = R"({"service":"web","domain":"d1","confirm":true})",
       .requests = {getServices, getDomains, "DELETE /api/services/s1/domains/d1"},
       .result = "{}"},
      {.name = "remove domain by name",
       .tool = "zelmor_remove_domain",
       .args = R"({"service":"web","domain":"www.example.com","confirm":true})",
       .requests = {getServices, getDomains, "DELETE /api/services/s1/domains/d%2F2"},
       .result = "{}"},
      {.name = "remove domain, name is not trimmed",
       .tool = "zelmor_remove_domain",
       .args = R"({"service":"web","domain":" shop.example.com","confirm":true})",
       .requests = {getServices, getDomains},
       .result = R"(domain " shop.example.com" not found)",
       .isError = true},
  };
  runToolCases(cases, scriptPlatform);
}

TEST(McpVars, GuardsComeFirstAndSendNothing) {
  FakePlatform fp;
  scriptPlatform(fp);
  expectRefusedWithoutRequests(
      fp, {
              // An empty map is refused before the (unknown) service is looked up.
              {"zelmor_set_env_vars", R"({"service":"nope","vars":{}})", "vars must contain at least one entry"},
              // The confirmation wins over the other checks.
              {"zelmor_remove_env_vars", R"({"service":"nope","keys":[],"confirm":false})",
               "confirm must be true to remove environment variables"},
              {"zelmor_remove_env_vars", R"({"service":"nope","keys":[],"confirm":true})",
               "keys must contain at least one entry"},
              {"zelmor_remove_env_vars", R"({"service":"nope","keys":null,"confirm":true})",
               "keys must contain at least one entry"},
              {"zelmor_remove_variable", R"({"service":"nope","key":"","confirm":false})",
               "confirm must be true to remove a variable"},
              {"zelmor_remove_domain", R"({"service":"nope","domain":"x","confirm":false})",
               "confirm must be true to remove a domain"},
              // The library's own checks of the arguments.
              {"zelmor_set_env_vars", R"({"service":"web","vars":null})",
               R"(validating "arguments": /vars: got null, want object)"},
              {"zelmor_set_env_vars", R"({"service":"web","vars":{"A":1}})",
               R"(validating "arguments": /vars/A: got integer, want string)"},
              {"zelmor_remove_env_vars", R"({"service":"web","keys":["A"]})",
               R"(validating "arguments": missing required property "confirm")"},
              {"zelmor_set_variable", R"({"service":"web","key":"K","value":"v","is_secret":true})",
               R"(validating "arguments": unexpected property "is_secret")"},
          });
}

TEST(McpVars, ListedWithTheirAnnotations) {
  FakePlatform fp;
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  std::map<std::string, Value> byName = listedTools(*s->driver);
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"zelmor_list_env_vars", R"({"readOnlyHint":true})"},
      {"zelmor_set_env_vars", R"({"destructiveHint":false})"},
      {"zelmor_remove_env_vars", R"({"destructiveHint":true})"},
      {"zelmor_list_variables", R"({"readOnlyHint":true})"},
      {"zelmor_set_variable", R"({"destructiveHint":false})"},
      {"zelmor_remove_variable", R"({"destructiveHint":true})"},
      {"zelmor_list_domains", R"({"readOnlyHint":true})"},
      {"zelmor_add_domain", R"({"destructiveHint":false})"},
      {"zelmor_verify_domain", R"({"destructiveHint":false})"},
      {"zelmor_remove_domain", R"({"destructiveHint":true})"},
  };
  for (const auto& [name, annotations] : kinds) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(byName.count(name));
    EXPECT_EQ(json::dump(byName[name]["annotations"]), annotations);
    EXPECT_FALSE(byName[name].contains("title"));
  }
  EXPECT_EQ(byName["zelmor_list_variables"]["description"],
            "List a service's typed variable store (distinct from the plain env map): supports build-time and secret "
            "flags.");
}

}  // namespace
}  // namespace zelmor::testsupport
