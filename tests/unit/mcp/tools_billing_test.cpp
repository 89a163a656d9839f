// The billing tools without a platform: the rate card and the monthly estimate, the runway
// note and its rounding, the filtering and ordering of grants, categories and services, the
// RFC 3339 stamps of credit grants, and the schemas an agent sees.
#include "mcp/tools_billing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "mcp/protocol.hpp"
#include "mcp/schema_check.hpp"
#include "support/mcp_server_peer.hpp"

namespace zelmor::mcp {
namespace {

using json::Value;

// Each case feeds a per-minute price map through usageRatesFrom, then the rates through
// estimateMonthlyCost. Compute works out as (vcpu × cpu_vcpu_hour + ram_gb × ram_gb_hour) × 730.
// In the first case 10 and 5 per minute become 600 and 300 per hour, and (0.5 × 600 + 1 × 300) ×
// 730 = 438000.
TEST(BillingTools, RateCardAndMonthlyEstimate) {
  struct Case {
    const char* name;
    std::map<std::string, double> pricing;
    pricingInput in;
    const char* rates;     // compact usageRates
    const char* estimate;  // compact costEstimate without "assumption"
  } cases[] = {
      {"per-minute rates become hourly; 730 hours of compute",
       {{"cpu_vcpu_minute", 10}, {"ram_gb_minute", 5}},
       {.VCPU = 0.5, .RAMGB = 1},
       R"({"cpu_vcpu_hour":600,"ram_gb_hour":300,"storage_gb_month":0,"egress_gb":0,"build_minute":0,"image_gb_month":0,"backup_gb_month":0})",
       R"({"vcpu":0.5,"ram_gb":1,"storage_gb":0,"egress_gb_per_month":0,"monthly_compute":438000,"monthly_storage":0,"monthly_egress":0,"monthly_total":438000})"},
      {"storage alone",
       {{"cpu_vcpu_minute", 10}, {"ram_gb_minute", 5}, {"storage_gb_month", 120}, {"egress_gb", 80}},
       {.StorageGB = 2.5},
       R"({"cpu_vcpu_hour":600,"ram_gb_hour":300,"storage_gb_month":120,"egress_gb":80,"build_minute":0,"image_gb_month":0,"backup_gb_month":0})",
       R"({"vcpu":0,"ram_gb":0,"storage_gb":2.5,"egress_gb_per_month":0,"monthly_compute":0,"monthly_storage":300,"monthly_egress":0,"monthly_total":300})"},
      {"every rate copied, egress echoed under its own key",
       {{"cpu_vcpu_minute", 0.25},
        {"ram_gb_minute", 0.125},
        {"storage_gb_month", 3},
        {"egress_gb", 7},
        {"build_minute", 11},
        {"image_gb_month", 13},
        {"backup_gb_month", 17},
        {"gpu_minute", 99}},
       {.VCPU = 2, .RAMGB = 4, .StorageGB = 10, .EgressGB = 100},
       R"({"cpu_vcpu_hour":15,"ram_gb_hour":7.5,"storage_gb_month":3,"egress_gb":7,"build_minute":11,"image_gb_month":13,"backup_gb_month":17})",
       R"({"vcpu":2,"ram_gb":4,"storage_gb":10,"egress_gb_per_month":100,"monthly_compute":43800,"monthly_storage":30,"monthly_egress":700,"monthly_total":44530})"},
      {"a negative input takes part unchanged",
       {{"cpu_vcpu_minute", 1}, {"egress_gb", 2}},
       {.VCPU = 1, .EgressGB = -5},
       R"({"cpu_vcpu_hour":60,"ram_gb_hour":0,"storage_gb_month":0,"egress_gb":2,"build_minute":0,"image_gb_month":0,"backup_gb_month":0})",
       R"({"vcpu":1,"ram_gb":0,"storage_gb":0,"egress_gb_per_month":-5,"monthly_compute":43800,"monthly_storage":0,"monthly_egress":-10,"monthly_total":43790})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unknown keys such as gpu_minute are dropped. In the third case 0.25 and 0.125 per minute
    // become 15 and 7.5 per hour, so compute is (2 × 15 + 4 × 7.5) × 730 = 43800. The total then
    // adds 10 × 3 = 30 and 100 × 7 = 700, giving 44530.
    const usageRates rates = usageRatesFrom(c.pricing);
    EXPECT_EQ(json::marshal(rates), c.rates);
    Value e = json::encode(estimateMonthlyCost(rates, c.in));
    EXPECT_EQ(e["assumption"],
              "assumes the service runs continuously for a 730-hour month at this size; actual CPU and RAM are "
              "metered from real usage, so a mostly-idle service costs less. Build minutes are not included, and the "
              "account's monthly free allowance is applied first.");
    // The assumption text is fixed, so removing it leaves only the figures for the compact
    // comparison. In the last case egress -5 at 2 gives -10, for 43800 - 10 = 43790.
    e.erase("assumption");
    EXPECT_EQ(json::dump(e), c.estimate);
  }
}

// The rate card is read by name: an entry of any other name never fails it, whatever it holds;
// a named rate still has to be a number.
TEST(BillingTools, RateCardReadsOnlyTheNamedRates) {
  // Each reply is decoded into a map of raw JSON values, so namedRates sees entries of every type.
  // fails marks the cases where it must return an error, and rates then holds the expected
  // message.
  struct Case {
    const char* name;
    const char* reply;
    const char* rates;  // compact usageRates, or the error
    bool fails = false;
  } cases[] = {
      {"a currency text beside the rates", R"({"currency":"IRT","cpu_vcpu_minute":10,"ram_gb_minute":5,"egress_gb":2})",
       R"({"cpu_vcpu_hour":600,"ram_gb_hour":300,"storage_gb_month":0,"egress_gb":2,"build_minute":0,"image_gb_month":0,"backup_gb_month":0})"},
      {"entries of every other kind",
       R"({"updated":"2025-03-01","tiers":[1,"x"],"meta":{"v":"2"},"beta":true,"legacy":null,"storage_gb_month":3,)"
       R"("build_minute":0.5,"image_gb_month":7,"backup_gb_month":11})",
       R"({"cpu_vcpu_hour":0,"ram_gb_hour":0,"storage_gb_month":3,"egress_gb":0,"build_minute":0.5,"image_gb_month":7,"backup_gb_month":11})"},
      {"a name in other letter case is another name", R"({"CPU_VCPU_MINUTE":"ten","Egress_GB":"x","egress_gb":4})",
       R"({"cpu_vcpu_hour":0,"ram_gb_hour":0,"storage_gb_month":0,"egress_gb":4,"build_minute":0,"image_gb_month":0,"backup_gb_month":0})"},
      {"only other entries", R"({"currency":"IRT"})",
       R"({"cpu_vcpu_hour":0,"ram_gb_hour":0,"storage_gb_month":0,"egress_gb":0,"build_minute":0,"image_gb_month":0,"backup_gb_month":0})"},
      {"a named rate given as text", R"({"currency":"IRT","egress_gb":"cheap"})",
       "json: cannot unmarshal string into value of type float64", true},
      {"a named rate given as an object", R"({"ram_gb_minute":{"amount":1}})",
       "json: cannot unmarshal object into value of type float64", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Value> reply;
    ASSERT_FALSE(json::decode(c.reply, reply));
    // Only the rate names are read, and they are matched case-sensitively. CPU_VCPU_MINUTE holding
    // text is ignored, while egress_gb beside it is taken; a rate that is absent stays 0.
    auto rates = namedRates(reply);
    if (c.fails) {
      ASSERT_FALSE(rates);
      // A named rate that is not a number fails the whole call, with a float64 unmarshal message,
      // even when the other entries are usable.
      EXPECT_EQ(rates.error().message(), c.rates);
      continue;
    }
    ASSERT_TRUE(rates) << rates.error().message();
    // Rates that pass go through usageRatesFrom, so per-minute CPU and RAM show here already
    // multiplied by 60.
    EXPECT_EQ(json::marshal(usageRatesFrom(*rates)), c.rates);
  }
}

TEST(BillingTools, MonthlyTotalAddsStorageComputeThenEgress) {
  // Compute large enough that each small addend rounds on its own: storage first, then
  // egress, lands two units of the last place above compute; storage and egress summed
  // first would land only one above.
  const usageRates rates = usageRatesFrom({{"cpu_vcpu_minute", 1}, {"storage_gb_month", 1}, {"egress_gb", 1}});
  // Compute is 2^50 × 60 × 730 = 43800 × 2^50, which lies between 2^65 and 2^66, where one unit in
  // the last place is 8192. Each 5120 therefore rounds up to a whole 8192, and the two steps give
  // 16384, whereas 10240 added once would round to 8192.
  const costEstimate e = estimateMonthlyCost(rates, {.VCPU = std::ldexp(1.0, 50), .StorageGB = 5120, .EgressGB = 5120});
  EXPECT_EQ(e.MonthlyCompute, 43800 * std::ldexp(1.0, 50));
  // Total and compute are this close, so subtracting is exact and shows precisely what the two
  // additions added.
  EXPECT_EQ(e.MonthlyTotal - e.MonthlyCompute, 16384.0);
}

// currentDayOfMonth is a shared std::function read by estimateRunwayDays. The fixture copies it
// when the test object is built and puts it back in TearDown, so an injected day does not stay in
// place for later tests.
class Runway : public ::testing::Test {
 protected:
  void TearDown() override { currentDayOfMonth = saved; }
  std::function<int()> saved = currentDayOfMonth;
};

// A zero or negative month total gives an empty note, and with a positive total, zero or negative
// funds give the warning. Otherwise burn is total over the day (days below 1 count as 1) and days
// left are funds over burn, both rounded half to even. For example, 5000 and 1000 on day 10 give a
// burn of 100 and 50 days, and 1000 over 3 days prints 333.
TEST_F(Runway, NoteAndRounding) {
  struct Case {
    double funds, total;
    int day;
    const char* note;
  } cases[] = {
      {5000, 0, 10, ""},
      {5000, -3, 10, ""},
      {0, 1000, 10, "Wallet + credit is not positive; services may already be suspended."},
      {-0.5, 1000, 10, "Wallet + credit is not positive; services may already be suspended."},
      {5000, 1000, 10, "At the current burn (~100 IRT/day) wallet + credit covers roughly 50 more days."},
      // On the first of the month the burn is the whole month so far.
      {900, 300, 1, "At the current burn (~300 IRT/day) wallet + credit covers roughly 3 more days."},
      // A day below 1 counts as the first.
      {900, 300, 0, "At the current burn (~300 IRT/day) wallet + credit covers roughly 3 more days."},
      // Exact halves go to the even neighbour, in the burn and in the days.
      {5, 25, 10, "At the current burn (~2 IRT/day) wallet + credit covers roughly 2 more days."},
      {7, 35, 10, "At the current burn (~4 IRT/day) wallet + credit covers roughly 2 more days."},
      {1, 2, 1, "At the current burn (~2 IRT/day) wallet + credit covers roughly 0 more days."},
      {3, 2, 1, "At the current burn (~2 IRT/day) wallet + credit covers roughly 2 more days."},
      // Otherwise the nearest whole number.
      {1000, 1000, 3, "At the current burn (~333 IRT/day) wallet + credit covers roughly 3 more days."},
      {2000, 1000, 3, "At the current burn (~333 IRT/day) wallet + credit covers roughly 6 more days."},
      {1e9, 31, 31, "At the current burn (~1 IRT/day) wallet + credit covers roughly 1000000000 more days."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.funds) + " / " + std::to_string(c.total) + " on day " + std::to_string(c.day));
    const int day = c.day;
    // The lambda holds its own copy of the day; the fixture restores the real function afterwards.
    currentDayOfMonth = [day] { return day; };
    EXPECT_EQ(estimateRunwayDays(c.funds, c.total), c.note);
  }
}

// Only a full date, T, the time, an optional fraction of at least one digit and either Z or a
// ±hh:mm offset are accepted. Ranges are checked: 29 February outside a leap year, hour 24, second
// 60 and offset +24:00 are refused, while years 0000 and 0001 pass. Formatting drops trailing
// fraction zeros, keeps at most nine digits and prints a zero offset of either sign as Z.
TEST(BillingTools, Rfc3339Stamps) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"2025-03-01T09:30:00Z", "2025-03-01T09:30:00Z"},
      {"2025-03-01T09:30:00.250+03:30", "2025-03-01T09:30:00.25+03:30"},
      {"2025-03-01T00:15:00-05:00", "2025-03-01T00:15:00-05:00"},
      {"2025-03-01T09:30:00+00:00", "2025-03-01T09:30:00Z"},
      {"2025-03-01T09:30:00-00:00", "2025-03-01T09:30:00Z"},
      {"2024-02-29T23:59:59.1234567891Z", "2024-02-29T23:59:59.123456789Z"},
      {"2025-12-31T23:59:59.000Z", "2025-12-31T23:59:59Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"0000-01-01T01:00:00+02:00", "0000-01-01T01:00:00+02:00"},
      {"2025-02-29T00:00:00Z", nullptr},
      {"2025-03-01 09:30:00Z", nullptr},
      {"2025-03-01T24:00:00Z", nullptr},
      {"2025-03-01T09:30:60Z", nullptr},
      {"2025-03-01T09:30:00", nullptr},
      {"2025-03-01T09:30:00.Z", nullptr},
      {"2025-03-01T09:30:00+0330", nullptr},
      {"2025-03-01T09:30:00+24:00", nullptr},
      {"2025-03-01T09:30:00Zjunk", nullptr},
      {"2025-3-01T09:30:00Z", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = parseRFC3339Time(c.in);
    if (!c.out) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(formatRFC3339Time(*t), c.out);
  }
  // A default time formats as the first instant of year 1, the same text a null field yields
  // below.
  EXPECT_EQ(formatRFC3339Time(RFC3339Time{}), "0001-01-01T00:00:00Z");

  // Moments are compared as instants, whatever offset they were written with.
  auto at = [](const char* s) { return *parseRFC3339Time(s); };
  // 03:00 at +03:00 is 00:00 UTC, so the two are equal and neither is before. 02:59:59.9 at +03:00
  // is 23:59:59.9 UTC the day before, and 23:00 at -02:00 is 01:00 UTC, one nanosecond before the
  // other stamp.
  EXPECT_FALSE(at("2025-01-01T03:00:00+03:00").before(at("2025-01-01T00:00:00Z")));
  EXPECT_FALSE(at("2025-01-01T00:00:00Z").before(at("2025-01-01T03:00:00+03:00")));
  EXPECT_TRUE(at("2025-01-01T02:59:59.9+03:00").before(at("2025-01-01T00:00:00Z")));
  EXPECT_TRUE(at("2024-12-31T23:00:00-02:00").before(at("2025-01-01T01:00:00.000000001Z")));

  // As a record field: a bad stamp is a decoding error; null leaves the zero time.
  creditGrant g;
  // decode returns an Error that is truthy on failure, so text that is not a stamp must fail the
  // decode.
  EXPECT_TRUE(json::decode(R"({"redeemed_at":"yesterday"})", g));
  EXPECT_FALSE(json::decode(R"({"redeemed_at":null,"expires_at":null})", g));
  // An empty code and a zero expires_at are left out, while remaining, amount and redeemed_at are
  // written even at zero.
  EXPECT_EQ(json::marshal(g), R"({"remaining":0,"amount":0,"redeemed_at":"0001-01-01T00:00:00Z"})");
}

// Only rows whose status is exactly active are kept, ordered by expiry instant, and ties keep
// input order. Null or missing expiry goes last, in input order. G's 00:00 at -01:00 is 01:00 UTC
// on 1 March, earlier than A and F, which are both 00:00 UTC on 1 June.
TEST(BillingTools, ActiveGrantsEarliestExpiryFirst) {
  std::vector<creditGrantRow> rows;
  ASSERT_FALSE(json::decode(
      R"([{"code":"A","status":"active","remaining":1,"amount":10,"expires_at":"2025-06-01T00:00:00Z","redeemed_at":"2025-01-01T00:00:00Z"},)"
      R"({"code":"B","status":"expired","remaining":0,"amount":10,"expires_at":"2025-01-01T00:00:00Z"},)"
      R"({"code":"C","status":"active","remaining":2,"amount":20,"expires_at":null},)"
      R"({"code":"D","status":"Active","remaining":3,"amount":30,"expires_at":"2025-02-01T00:00:00Z"},)"
      R"({"code":"E","status":"active","remaining":4,"amount":40},)"
      R"({"code":"F","status":"active","remaining":5,"amount":50,"expires_at":"2025-06-01T03:00:00+03:00"},)"
      R"({"code":"G","status":"active","remaining":6,"amount":60,"expires_at":"2025-03-01T00:00:00-01:00"}])",
      rows));
  std::vector<std::string> codes;
  for (const auto& g : activeCreditGrants(rows)) codes.push_back(g.Code);
  // G expires first; A and F expire at the same instant and keep their order; C and E have
  // no expiry; B and D are not "active".
  EXPECT_EQ(codes, (std::vector<std::string>{"G", "A", "F", "C", "E"}));

  auto grants = activeCreditGrants(rows);
  // The stamp keeps the offset it was written with, -01:00 here, rather than being turned into
  // UTC.
  EXPECT_EQ(
      json::marshal(grants[0]),
      R"({"code":"G","remaining":6,"amount":60,"expires_at":"2025-03-01T00:00:00-01:00","redeemed_at":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(json::marshal(grants[3]), R"({"code":"C","remaining":2,"amount":20,"redeemed_at":"0001-01-01T00:00:00Z"})");
  EXPECT_TRUE(activeCreditGrants({}).empty());
}

// The droplets and traffic amounts come off the month total whatever their sign, and the other
// categories above zero are listed largest first. An empty list encodes as null. In the first case
// 450 - 100 - 50 = 300, and storage at 0 is not listed.
TEST(BillingTools, SpendingByCategory) {
  struct Case {
    const char* name;
    double monthTotal;
    std::map<std::string, double> byCategory;
    double total;
    const char* categories;
  } cases[] = {
      {"excluded categories come off the total",
       450,
       {{"droplets", 100}, {"traffic", 50}, {"compute", 300}, {"storage", 0}},
       300,
       R"([{"category":"compute","amount":300}])"},
      {"largest first",
       100,
       {{"a", 10}, {"b", 60}, {"c", 30}},
       100,
       R"([{"category":"b","amount":60},{"category":"c","amount":30},{"category":"a","amount":10}])"},
      {"a negative excluded amount is subtracted too",
       100,
       {{"traffic", -20}, {"compute", 100}},
       120,
       R"([{"category":"compute","amount":100}])"},
      {"a negative listed amount is neither listed nor subtracted",
       100,
       {{"refund", -40}, {"compute", 100}},
       100,
       R"([{"category":"compute","amount":100}])"},
      {"nothing listed", 70, {{"droplets", 70}}, 0, "null"},
      {"no categories at all", 0, {}, 0, "null"},
      {"names are matched exactly", 10, {{"Droplets", 10}}, 10, R"([{"category":"Droplets","amount":10}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CategorySpending s = spendingByCategory(c.monthTotal, c.byCategory);
    // In the third case traffic at -20 raises the total to 100 + 20 = 120, while the refund of -40
    // in the fourth leaves 100 untouched.
    EXPECT_EQ(s.total, c.total);
    EXPECT_EQ(json::dump(json::encode(s.categories)), c.categories);
  }
}

// isDropletResource matches type droplet exactly, or any type starting with provider_,
// case-sensitively. topServices drops those rows and keeps at most ten of the rest, equal amounts
// staying in input order. When nothing remains it returns a list that tests false.
TEST(BillingTools, TopServices) {
  auto row = [](std::string slug, std::string type) {
    return spendingService{.Name = slug, .Slug = slug, .Type = std::move(type), .Amount = 1};
  };
  EXPECT_TRUE(isDropletResource(row("a", "droplet")));
  EXPECT_TRUE(isDropletResource(row("a", "provider_")));
  EXPECT_TRUE(isDropletResource(row("a", "provider_volume")));
  EXPECT_FALSE(isDropletResource(row("a", "Droplet")));
  EXPECT_FALSE(isDropletResource(row("a", "droplets")));
  EXPECT_FALSE(isDropletResource(row("a", "my_provider_x")));
  EXPECT_FALSE(isDropletResource(row("a", "app")));

  auto slugs = [](const api::List<spendingService>& l) {
    std::vector<std::string> out;
    // A null list gives no slugs instead of being dereferenced.
    if (l)
      for (const auto& r : *l) out.push_back(r.Slug);
    return out;
  };
  auto three = topServices({row("d", "droplet"), row("p", "provider_lb"), row("w", "app")});
  ASSERT_TRUE(three);
  EXPECT_EQ(slugs(three), std::vector<std::string>{"w"});

  std::vector<spendingService> many;
  for (int i = 0; i < 15; ++i) {
    many.push_back(row("s" + std::to_string(i), "app"));
    // The droplet inserted after s3 is skipped, so the ten kept are s0 to s9, and s10 to s14 are
    // cut.
    if (i == 3) many.push_back(row("drop", "droplet"));
  }
  EXPECT_EQ(slugs(topServices(many)),
            (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"}));

  EXPECT_FALSE(topServices({}));
  EXPECT_FALSE(topServices({row("d", "droplet")}));
}

// ---- the schemas an agent sees --------------------------------------------------------------

class BillingSchemas : public ::testing::Test {
 protected:
  void SetUp() override { registerBillingTools(server, client); }
  api::client client{"http://127.0.0.1:9", "t"};  // never reached here
  Server server{"zelmor", "dev"};

  // Compiles the tool's output schema and validates a parsed output. It returns the compile error,
  // the parse error or the validation error; an empty, falsy Error means the output fits.
  Error check(const std::string& tool, const std::string& output) {
    auto c = SchemaCheck::compile(testsupport::ServerPeer::outputSchema(server, tool));
    if (!c) return c.error();
    auto v = json::parse(output);
    if (!v) return v.error();
    return c->validate(*v);
  }
};

// get_spending takes no input, and each pricing property is an optional number, since that schema
// has no required list.
TEST_F(BillingSchemas, Inputs) {
  EXPECT_EQ(testsupport::ServerPeer::toolNames(server),
            (std::vector<std::string>{"zelmor_get_pricing", "zelmor_get_spending"}));
  EXPECT_EQ(json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_get_spending")),
            R"({"type":"object","properties":{},"additionalProperties":false})");
  EXPECT_EQ(json::dump(testsupport::ServerPeer::inputSchema(server, "zelmor_get_pricing")),
            R"({"type":"object","properties":{)"
            R"("vcpu":{"type":"number","description":"vCPU the service will use, to estimate a monthly cost"},)"
            R"("ram_gb":{"type":"number","description":"RAM in GB the service will use"},)"
            R"("storage_gb":{"type":"number","description":"GB the service is expected to store; storage is billed )"
            R"(on bytes actually stored, volumes grow on their own and are never sized up front"},)"
            R"("egress_gb":{"type":"number","description":"expected outbound traffic in GB per month"}},)"
            R"("additionalProperties":false})");
}

// The pricing output needs plans, which may be null, and fails without it. In the spending output
// by_category and top_services may be null, and paas_credits and runway_note may be left out. A
// credit entry needs neither code nor expires_at.
TEST_F(BillingSchemas, OutputsAcceptWhatTheToolsReturn) {
  const std::string rates =
      R"({"cpu_vcpu_hour":0,"ram_gb_hour":0,"storage_gb_month":0,"egress_gb":0,"build_minute":0,"image_gb_month":0,"backup_gb_month":0})";
  EXPECT_FALSE(check("zelmor_get_pricing",
                     R"({"currency":"IRT","model":"m","usage_rates":)" + rates + R"(,"plans":null,"note":"n"})"));
  EXPECT_TRUE(
      check("zelmor_get_pricing", R"({"currency":"IRT","model":"m","usage_rates":)" + rates + R"(,"note":"n"})"));
  EXPECT_FALSE(check("zelmor_get_spending",
                     R"({"currency":"IRT","wallet_balance":0,"paas_credit":0,"month_start":"","month_to_date_total":0,)"
                     R"("by_category":null,"top_services":null,"note":"n"})"));
  EXPECT_FALSE(
      check("zelmor_get_spending",
            R"({"currency":"IRT","wallet_balance":0,"paas_credit":0,"paas_credits":[{"remaining":1,"amount":2,)"
            R"("redeemed_at":"0001-01-01T00:00:00Z"}],"month_start":"","month_to_date_total":0,)"
            R"("by_category":[],"top_services":[],"runway_note":"r","note":"n"})"));
}

}  // namespace
}  // namespace zelmor::mcp
