// The billing tools end to end: the real `zelmor mcp` against the fake platform, each call
// checked for the requests it sends, in order, and the exact result it answers.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "support/mcp_session.hpp"

namespace zelmor::testsupport {
namespace {

using json::Value;

// ---- the platform --------------------------------------------------------------------------

const std::string kPricing =
    R"({"cpu_vcpu_minute":10,"ram_gb_minute":5,"storage_gb_month":120,"egress_gb":80,"build_minute":3.5,)"
    R"("image_gb_month":40,"backup_gb_month":60,"gpu_minute":1})";
// Rates come per minute here and are expected back per hour: 10 per vCPU-minute becomes
// cpu_vcpu_hour 600 in kRates and 5 per GB-minute becomes ram_gb_hour 300. The other entries carry
// over unchanged, and gpu_minute has no place in the expected rate card.
const std::string kPlans =
    R"([{"slug":"s-1","name":"Small","vcpu":0.5,"ram_mb":512,"disk_gb":10,"hourly_price":25.5,"popular":true},)"
    R"({"slug":"m-1","name":"Medium","vcpu":1,"ram_mb":1024,"disk_gb":20,"hourly_price":51}])";
// The rate card each pricing answer is expected to carry, in this key order, built from kPricing.
const std::string kRates =
    R"({"cpu_vcpu_hour":600,"ram_gb_hour":300,"storage_gb_month":120,"egress_gb":80,"build_minute":3.5,)"
    R"("image_gb_month":40,"backup_gb_month":60})";
// kPlans as it is expected back: same order and figures, with the "popular" flag gone from each
// row.
const std::string kPlanRows =
    R"([{"slug":"s-1","name":"Small","vcpu":0.5,"ram_mb":512,"disk_gb":10,"hourly_price":25.5},)"
    R"({"slug":"m-1","name":"Medium","vcpu":1,"ram_mb":1024,"disk_gb":20,"hourly_price":51}])";
const std::string kModel =
    R"("currency":"IRT","model":"pay-as-you-go: CPU and RAM are metered per minute from actual usage, storage and )"
    R"(backups are prorated monthly, egress and build minutes are charged as used")";
const std::string kPricingNote =
    R"("note":"A monthly free allowance is applied before the wallet is charged, so a small service can cost )"
    R"(nothing. Call zelmor_get_spending for what this account is actually spending.")";
// The 730 hours named here are the multiplier behind every monthly_compute figure in the estimate
// cases below.
const std::string kAssumption =
    R"("assumption":"assumes the service runs continuously for a 730-hour month at this size; actual CPU and RAM )"
    R"(are metered from real usage, so a mostly-idle service costs less. Build minutes are not included, and the )"
    R"(account's monthly free allowance is applied first.")";

// A spending picture whose runway note does not depend on the day: wallet and credit add up
// to nothing.
const std::string kSummary = R"({"balance":-150,"paas_credit":100,"currency":"IRT"})";
// Four grants: one expired, one with no code and a null expiry, and one with no redeemed_at, to
// exercise each rule that kGrantRows shows the result of.
const std::string kCredits =
    R"({"grants":[)"
    R"({"code":"WELCOME","status":"active","remaining":40,"amount":50,"expires_at":"2025-09-01T00:00:00+03:30","redeemed_at":"2025-01-02T10:00:00.500Z"},)"
    R"({"code":"OLD","status":"expired","remaining":0,"amount":10,"expires_at":"2025-01-01T00:00:00Z","redeemed_at":"2024-12-01T00:00:00Z"},)"
    R"({"status":"active","remaining":60,"amount":60,"expires_at":null,"redeemed_at":"2025-02-01T00:00:00Z"},)"
    R"({"code":"SOON","status":"active","remaining":5,"amount":5,"expires_at":"2025-03-01T00:00:00Z"}]})";
// Only active grants remain, ordered by expiry with the null expiry last: SOON before WELCOME.
// status is dropped, a missing code or expiry is left out, a missing redeemed_at shows as the zero
// time, and ".500Z" comes back as ".5Z".
const std::string kGrantRows =
    R"([{"code":"SOON","remaining":5,"amount":5,"expires_at":"2025-03-01T00:00:00Z","redeemed_at":"0001-01-01T00:00:00Z"},)"
    R"({"code":"WELCOME","remaining":40,"amount":50,"expires_at":"2025-09-01T00:00:00+03:30","redeemed_at":"2025-01-02T10:00:00.5Z"},)"
    R"({"remaining":60,"amount":60,"redeemed_at":"2025-02-01T00:00:00Z"}])";
// month_total is 450.5 but the expected month_to_date_total is 300.5: the droplets (100) and
// traffic (50) entries are taken out, and backups at 0 does not appear among the categories.
const std::string kOverview =
    R"({"month_start":"2025-03-01T00:00:00Z","month_total":450.5,)"
    R"("by_service":{"droplets":100,"traffic":50,"compute":200,"storage":100.5,"backups":0}})";
// Droplets and provider load balancers are infrastructure rows and are expected to be left out of
// top_services; the "extra" field is dropped from the Web row.
const std::string kByService =
    R"({"services":[{"name":"Droplet 1","slug":"d1","type":"droplet","deleted":false,"amount":100},)"
    R"({"name":"Web","slug":"web","type":"app","deleted":false,"amount":150,"extra":1},)"
    R"({"name":"LB","slug":"lb","type":"provider_lb","deleted":false,"amount":20},)"
    R"({"name":"Old DB","slug":"old-db","type":"postgres","deleted":true,"amount":50.5}]})";
// A deleted service stays in the list with its deleted flag.
const std::string kTopRows = R"([{"name":"Web","slug":"web","type":"app","deleted":false,"amount":150},)"
                             R"({"name":"Old DB","slug":"old-db","type":"postgres","deleted":true,"amount":50.5}])";
const std::string kSpendingNote =
    R"("note":"Month-to-date figures reset on the first of each month. Service usage is paid from PaaS credit )"
    R"(first, then the wallet; services are suspended once wallet + credit goes negative.")";
const std::string kNotPositive =
    R"("runway_note":"Wallet + credit is not positive; services may already be suspended.")";

// The replies every case starts from; a case's setup scripts one of these routes again with a
// different reply.
void scriptPlatform(FakePlatform& fp) {
  fp.on("GET", "/api/billing/usage-pricing", {200, kPricing});
  fp.on("GET", "/api/services/plans", {200, kPlans});
  fp.on("GET", "/api/billing/summary", {200, kSummary});
  fp.on("GET", "/api/billing/credits", {200, kCredits});
  fp.on("GET", "/api/billing/usage-overview", {200, kOverview});
  fp.on("GET", "/api/billing/usage-by-service", {200, kByService});
}

// ---- the calls -----------------------------------------------------------------------------

TEST(McpBilling, Tools) {
  const std::string pricing = "GET /api/billing/usage-pricing";
  const std::string plans = "GET /api/services/plans";
  const std::vector<std::string> bothPricing = {pricing, plans};
  const std::string summary = "GET /api/billing/summary";
  const std::string credits = "GET /api/billing/credits";
  const std::string overview = "GET /api/billing/usage-overview";
  const std::string byService = "GET /api/billing/usage-by-service";
  const std::vector<std::string> allSpending = {summary, credits, overview, byService};
  // `credit` is spliced in just before month_start, so it is either empty or a fragment that ends
  // with a comma, as `grants` does.
  auto spendingWith = [&](const std::string& credit, const std::string& categories, const std::string& top) {
    return R"({"currency":"IRT","wallet_balance":-150,"paas_credit":100,)" + credit +
           R"("month_start":"2025-03-01T00:00:00Z","month_to_date_total":300.5,"by_category":)" + categories +
           R"(,"top_services":)" + top + "," + kNotPositive + "," + kSpendingNote + "}";
  };
  // Only the compute (200) and storage (100.5) entries of kOverview are expected as categories.
  const std::string categories = R"([{"category":"compute","amount":200},{"category":"storage","amount":100.5}])";
  const std::string grants = R"("paas_credits":)" + kGrantRows + ",";

  // Amounts fall from 15 to 1, so the platform's order is already highest first, and the first ten
  // are S0 to S9 with amounts 15 down to 6.
  std::vector<Value> fifteen;
  for (int i = 0; i < 15; ++i)
    fifteen.push_back({{"name", "S" + std::to_string(i)},
                       {"slug", "s" + std::to_string(i)},
                       {"type", "app"},
                       {"deleted", false},
                       {"amount", 15 - i}});
  // Built as text so that the expected rows keep the exact key order name, slug, type, deleted,
  // amount.
  std::string firstTen = "[";
  for (int i = 0; i < 10; ++i)
    firstTen += std::string(i ? "," : "") + R"({"name":"S)" + std::to_string(i) + R"(","slug":"s)" + std::to_string(i) +
                R"(","type":"app","deleted":false,"amount":)" + std::to_string(15 - i) + "}";
  firstTen += "]";

  // Pricing estimates use hours × (vCPU × cpu_vcpu_hour + GB × ram_gb_hour), GB × storage_gb_month
  // and GB × egress_gb. For the shape below that is 730 × (0.5 × 600 + 1 × 300) = 438000, 2 × 120
  // = 240 and 10 × 80 = 800, for a total of 439040.
  const std::vector<ToolCase> cases = {
      // pricing
      {.name = "rate card and plans",
       .tool = "zelmor_get_pricing",
       .args = "{}",
       .requests = bothPricing,
       .result = "{" + kModel + R"(,"usage_rates":)" + kRates + R"(,"plans":)" + kPlanRows + "," + kPricingNote + "}"},
      {.name = "estimate for a shape",
       .tool = "zelmor_get_pricing",
       .args = R"({"vcpu":0.5,"ram_gb":1,"storage_gb":2,"egress_gb":10})",
       .requests = bothPricing,
       .result =
           "{" + kModel + R"(,"usage_rates":)" + kRates + R"(,"plans":)" + kPlanRows +
           R"(,"estimate":{"vcpu":0.5,"ram_gb":1,"storage_gb":2,"egress_gb_per_month":10,"monthly_compute":438000,)"
           R"("monthly_storage":240,"monthly_egress":800,"monthly_total":439040,)" +
           kAssumption + "}," + kPricingNote + "}"},
      {.name = "storage alone",
       .tool = "zelmor_get_pricing",
       .args = R"({"storage_gb":0.5})",
       .requests = bothPricing,
       .result = "{" + kModel + R"(,"usage_rates":)" + kRates + R"(,"plans":)" + kPlanRows +
                 R"(,"estimate":{"vcpu":0,"ram_gb":0,"storage_gb":0.5,"egress_gb_per_month":0,"monthly_compute":0,)"
                 R"("monthly_storage":60,"monthly_egress":0,"monthly_total":60,)" +
                 kAssumption + "}," + kPricingNote + "}"},
      {.name = "no estimate for zero or negative values",
       .tool = "zelmor_get_pricing",
       .args = R"({"vcpu":-1,"ram_gb":0,"egress_gb":-0.5})",
       .requests = bothPricing,
       .result = "{" + kModel + R"(,"usage_rates":)" + kRates + R"(,"plans":)" + kPlanRows + "," + kPricingNote + "}"},
      {.name = "plans fail",
       .tool = "zelmor_get_pricing",
       .args = "{}",
       .requests = bothPricing,
       .result = "{" + kModel + R"(,"usage_rates":)" + kRates + R"(,"plans":null,)" + kPricingNote + "}",
       .setup =
           [](FakePlatform& fp) {
             // A failed plans request leaves "plans" null rather than failing the whole tool.
             fp.on("GET", "/api/services/plans", {500, R"({"error":"boom"})"});
           }},
      {.name = "plans cannot be decoded",
       .tool = "zelmor_get_pricing",
       .args = "{}",
       .requests = bothPricing,
       .result = "{" + kModel + R"(,"usage_rates":)" + kRates + R"(,"plans":null,)" + kPricingNote + "}",
       .setup =
           [](FakePlatform& fp) {
             // A fractional ram_mb cannot be decoded, and that is handled the same way as a failed
             // request: plans null.
             fp.on("GET", "/api/services/plans", {200, R"([{"slug":"x","ram_mb":512.5}])"});
           }},
      {.name = "empty plan catalogue",
       .tool = "zelmor_get_pricing",
       .args = "{}",
       .requests = bothPricing,
       .result = "{" + kModel + R"(,"usage_rates":)" + kRates + R"(,"plans":[],)" + kPricingNote + "}",
       .setup =
           [](FakePlatform& fp) {
             // An empty catalogue stays an empty list, unlike the null for a failure.
             fp.on("GET", "/api/services/plans", {200, "[]"});
           }},
      {.name = "missing rates count as 0",
       .tool = "zelmor_get_pricing",
       .args = R"({"ram_gb":2})",
       .requests = bothPricing,
       .result =
           "{" + kModel +
           R"(,"usage_rates":{"cpu_vcpu_hour":0,"ram_gb_hour":1.5,"storage_gb_month":0,"egress_gb":0,"build_minute":0,)"
           R"("image_gb_month":0,"backup_gb_month":0},"plans":)" +
           kPlanRows +
           R"(,"estimate":{"vcpu":0,"ram_gb":2,"storage_gb":0,"egress_gb_per_month":0,"monthly_compute":2190,)"
           R"("monthly_storage":0,"monthly_egress":0,"monthly_total":2190,)" +
           kAssumption + "}," + kPricingNote + "}",
       .setup =
           [](FakePlatform& fp) {
             // Only RAM is priced: 0.025 per minute is 1.5 per hour, and 2 GB × 1.5 × 730 gives
             // 2190. Every other rate shows as 0.
             fp.on("GET", "/api/billing/usage-pricing", {200, R"({"ram_gb_minute":0.025})"});
           }},
      {.name = "a currency text and other entries beside the rates",
       .tool = "zelmor_get_pricing",
       .args = "{}",
       .requests = bothPricing,
       .result = "{" + kModel + R"(,"usage_rates":)" + kRates + R"(,"plans":)" + kPlanRows + "," + kPricingNote + "}",
       .setup =
           [](FakePlatform& fp) {
             // Text, objects, lists and a boolean beside the numeric rates are ignored, so the
             // rate card matches kRates.
             fp.on("GET", "/api/billing/usage-pricing",
                   {200, R"({"currency":"IRT","effective_from":{"date":"2025-03-01"},"regions":["thr","mhd"],)"
                         R"("cpu_vcpu_minute":10,"ram_gb_minute":5,"storage_gb_month":120,"egress_gb":80,)"
                         R"("build_minute":3.5,"image_gb_month":40,"backup_gb_month":60,"discounted":false})"});
           }},
      {.name = "rate card fails",
       .tool = "zelmor_get_pricing",
       .args = R"({"vcpu":1})",
       .requests = {pricing},
       .result = "maintenance (HTTP 503)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // Without a rate card the tool fails, and the plans request is never sent; the error
             // joins the platform's message with the status.
             fp.on("GET", "/api/billing/usage-pricing", {503, R"({"error":"maintenance"})"});
           }},
      {.name = "a rate that is no number",
       .tool = "zelmor_get_pricing",
       .args = "{}",
       .requests = {pricing},
       .result = "json: cannot unmarshal string into value of type float64",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // A non-numeric rate is a decode error, not a value to skip, and it fails the tool.
             fp.on("GET", "/api/billing/usage-pricing", {200, R"({"egress_gb":"cheap"})"});
           }},

      // spending
      {.name = "everything",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = allSpending,
       .result = spendingWith(grants, categories, kTopRows)},
      {.name = "credits fail",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = allSpending,
       .result = spendingWith("", categories, kTopRows),
       .setup =
           [](FakePlatform& fp) {
             // A failed credits request drops the paas_credits entry altogether; the rest of the
             // answer is unchanged.
             fp.on("GET", "/api/billing/credits", {500, ""});
           }},
      {.name = "a credit stamp that is not RFC 3339",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = allSpending,
       .result = spendingWith("", categories, kTopRows),
       .setup =
           [](FakePlatform& fp) {
             // One expiry that is not a valid timestamp drops the whole paas_credits entry, not
             // just the one grant.
             fp.on("GET", "/api/billing/credits",
                   {200, R"({"grants":[{"status":"active","remaining":1,"amount":1,"expires_at":"next week"}]})"});
           }},
      {.name = "no active grant",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = allSpending,
       .result = spendingWith("", categories, kTopRows),
       .setup =
           [](FakePlatform& fp) {
             // With no active grant left, paas_credits is omitted rather than shown as an empty
             // list.
             fp.on("GET", "/api/billing/credits", {200, R"({"grants":[{"status":"used","remaining":0,"amount":1}]})"});
           }},
      {.name = "per-service usage fails",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = allSpending,
       .result = spendingWith(grants, categories, "null"),
       .setup =
           [](FakePlatform& fp) {
             // A failed per-service request leaves top_services null while the other figures stay.
             fp.on("GET", "/api/billing/usage-by-service", {502, ""});
           }},
      {.name = "only infrastructure rows",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = allSpending,
       .result = spendingWith(grants, categories, "null"),
       .setup =
           [](FakePlatform& fp) {
             // Once the infrastructure rows are filtered out nothing remains, so top_services is
             // null.
             fp.on("GET", "/api/billing/usage-by-service",
                   {200, R"({"services":[{"name":"D","slug":"d","type":"droplet","amount":9}]})"});
           }},
      {.name = "fifteen services cut to ten in the platform's order",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = allSpending,
       .result = spendingWith(grants, categories, firstTen),
       .setup =
           [fifteen](FakePlatform& fp) {
             // Only the first ten services are kept, in the order the platform sent them.
             fp.on("GET", "/api/billing/usage-by-service", Reply::json(200, Value{{"services", fifteen}}));
           }},
      {.name = "nothing spent",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = allSpending,
       .result = R"({"currency":"IRT","wallet_balance":-150,"paas_credit":100,)" + grants +
                 R"("month_start":"2025-03-01T00:00:00Z","month_to_date_total":0,"by_category":null,"top_services":)" +
                 kTopRows + "," + kSpendingNote + "}",
       .setup =
           [](FakePlatform& fp) {
             // With nothing spent this month, by_category is null and runway_note is left out,
             // even though wallet plus credit is negative.
             fp.on("GET", "/api/billing/usage-overview",
                   {200, R"({"month_start":"2025-03-01T00:00:00Z","month_total":0,"by_service":{}})"});
           }},
      {.name = "summary fails",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = {summary},
       .result = "invalid token (HTTP 401)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // The summary comes first and its failure stops the tool, so no other request is
             // sent.
             fp.on("GET", "/api/billing/summary", {401, R"({"error":"invalid token"})"});
           }},
      {.name = "overview fails",
       .tool = "zelmor_get_spending",
       .args = "{}",
       .requests = {summary, credits, overview},
       .result = "request failed (HTTP 500)",
       .isError = true,
       .setup =
           [](FakePlatform& fp) {
             // The overview fails after credits were fetched, so by-service is never requested; an
             // empty body gives the generic "request failed" text.
             fp.on("GET", "/api/billing/usage-overview", {500, ""});
           }},
  };

  // Each case is checked against its exact request list and its exact result text, or its error
  // text when isError is set.
  runToolCases(cases, scriptPlatform);
}

// Each argument is validated against the tool's schema, and a bad one answers with an error before
// the platform is asked anything.
TEST(McpBilling, ArgumentsAreCheckedBeforeAnyRequest) {
  struct Case {
    std::string tool, args, error;
  } cases[] = {
      {"zelmor_get_pricing", R"({"vcpu":"two"})", R"(validating "arguments": /vcpu: got string, want number)"},
      {"zelmor_get_pricing", R"({"cpu":1})", R"(validating "arguments": unexpected property "cpu")"},
      {"zelmor_get_spending", R"({"month":"2025-03"})", R"(validating "arguments": unexpected property "month")"},
  };
  FakePlatform fp;
  scriptPlatform(fp);
  // One session serves every case, so the empty request list checked after the loop covers all
  // three calls.
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.args);
    auto o = callToolText(*s->driver, c.tool, c.args);
    EXPECT_TRUE(o.isError);
    EXPECT_EQ(o.text, c.error);
  }
  EXPECT_EQ(sentRequests(fp), std::vector<std::string>{});

  // Both billing tools must be listed with exactly the readOnlyHint annotation, and nothing else
  // in it.
  auto r = s->driver->request("tools/list");
  ASSERT_TRUE(r) << r.error().message();
  int seen = 0;
  for (const auto& t : (*r)["result"]["tools"]) {
    if (t["name"] != "zelmor_get_pricing" && t["name"] != "zelmor_get_spending") continue;
    ++seen;
    EXPECT_EQ(json::dump(t["annotations"]), R"({"readOnlyHint":true})") << t["name"];
  }
  // Counting the matches makes sure both tools were actually listed, not merely that none of them
  // was wrong.
  EXPECT_EQ(seen, 2);
}

// The current day of the month in UTC, 1 to 31, so it is never zero when used as a divisor below.
int utcDay() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm.tm_mday;
}

TEST(McpBilling, RunwayFollowsTodaysBurn) {
  FakePlatform fp;
  scriptPlatform(fp);
  // Funds of 4000 + 1000 = 5000 are positive, so a runway estimate is given instead of
  // kNotPositive.
  fp.on("GET", "/api/billing/summary", {200, R"({"balance":4000,"paas_credit":1000})"});
  fp.on("GET", "/api/billing/usage-overview",
        {200, R"({"month_start":"2025-03-01T00:00:00Z","month_total":1000,"by_service":{"compute":1000}})"});
  auto s = startMcpSession(fp);
  ASSERT_TRUE(s);
  const int before = utcDay();
  auto o = callToolText(*s->driver, "zelmor_get_spending", "{}");
  const int after = utcDay();
  ASSERT_FALSE(o.isError) << o.text;
  auto v = json::parse(o.text);
  ASSERT_TRUE(v);
  // Funds 5,000 and 1,000 spent so far: the burn is 1,000 over the days elapsed. The day is
  // read on both sides of the call in case it turns over in between.
  auto note = [](int day) {
    const double burn = 1000.0 / day;
    return text::format("At the current burn (~%.0f IRT/day) wallet + credit covers roughly %.0f more days.", burn,
                        5000 / burn);
  };
  const std::string got = (*v)["runway_note"];
  EXPECT_TRUE(got == note(before) || got == note(after)) << got;
}

}  // namespace
}  // namespace zelmor::testsupport
