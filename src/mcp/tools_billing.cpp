/*
 * Builds the answers of the two billing tools from the platform's rate card, plan list, billing
 * summary, credits and usage reports, and keeps the arithmetic in plain functions that take no
 * client. getPricing turns the named per-minute rates into an hourly rate card and, when any shape
 * field is positive, adds a 730-hour estimate. getSpending joins the balance, the active grants,
 * the month-to-date total less the excluded categories, the top services and a runway note.
 * Failures of the rate card, summary or overview fail the call; failures of plans, grants or
 * per-service usage only leave those fields unset.
 */
#include "mcp/tools_billing.hpp"

#include <algorithm>
#include <ctime>
#include <utility>

#include "api/account.hpp"
#include "base/text.hpp"
#include "mcp/conventions.hpp"
#include "mcp/tool_table.hpp"

namespace zelmor::mcp {

namespace {

constexpr const char* kCurrency = "IRT";
constexpr const char* kPricingModel =
    "pay-as-you-go: CPU and RAM are metered per minute from actual usage, storage and backups are prorated monthly, "
    "egress and build minutes are charged as used";
constexpr const char* kPricingNote =
    "A monthly free allowance is applied before the wallet is charged, so a small service can cost nothing. Call "
    "zelmor_get_spending for what this account is actually spending.";
constexpr const char* kEstimateAssumption =
    "assumes the service runs continuously for a 730-hour month at this size; actual CPU and RAM are metered from "
    "real usage, so a mostly-idle service costs less. Build minutes are not included, and the account's monthly "
    "free allowance is applied first.";
constexpr const char* kSpendingNote =
    "Month-to-date figures reset on the first of each month. Service usage is paid from PaaS credit first, then the "
    "wallet; services are suspended once wallet + credit goes negative.";

// Hours in the month that every estimate assumes; kEstimateAssumption states the same figure to
// the reader, so the two must change together.
constexpr double kHoursPerMonth = 730;

int utcDayOfMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // A failed conversion counts as day 1, so the runway divisor stays at least 1 and the whole
  // month-to-date total is read as one day's burn.
  if (::gmtime_r(&now, &tm) == nullptr) return 1;
  return tm.tm_mday;
}

}  // namespace

// ---- the parts of the handlers that need no platform ------------------------------------------

const std::set<std::string, std::less<>> excludedSpendingCategories = {"droplets", "traffic"};

// Held as a replaceable function object: assigning another one changes the day that every later
// runway note divides by.
std::function<int()> currentDayOfMonth = utcDayOfMonth;

Result<std::map<std::string, double>> namedRates(const std::map<std::string, json::Value>& reply) {
  static constexpr const char* kRateNames[] = {"cpu_vcpu_minute", "ram_gb_minute",  "storage_gb_month", "egress_gb",
                                               "build_minute",    "image_gb_month", "backup_gb_month"};
  std::map<std::string, double> rates;
  // Only these seven names are read, in this fixed order. A missing name is skipped, so the map
  // may hold fewer entries, and the first value that fails to decode as a number fails the whole
  // reply.
  for (const char* name : kRateNames) {
    auto it = reply.find(name);
    if (it == reply.end()) continue;
    double rate = 0;
    if (Error e = json::decodeValue(it->second, rate)) return e;
    rates[name] = rate;
  }
  return rates;
}

usageRates usageRatesFrom(const std::map<std::string, double>& pricing) {
  auto rate = [&](const char* name) {
    auto it = pricing.find(name);
    return it == pricing.end() ? 0.0 : it->second;
  };
  usageRates r;
  // Per-minute rates become hourly by multiplying by 60, so a cpu_vcpu_minute of 0.5 gives a
  // CPUVCPUHour of 30; the other five rates pass through unchanged.
  r.CPUVCPUHour = rate("cpu_vcpu_minute") * 60;
  r.RAMGBHour = rate("ram_gb_minute") * 60;
  r.StorageGBMonth = rate("storage_gb_month");
  r.EgressGB = rate("egress_gb");
  r.BuildMinute = rate("build_minute");
  r.ImageGBMonth = rate("image_gb_month");
  r.BackupGBMonth = rate("backup_gb_month");
  return r;
}

costEstimate estimateMonthlyCost(const usageRates& rates, const pricingInput& in) {
  costEstimate e;
  e.VCPU = in.VCPU;
  e.RAMGB = in.RAMGB;
  e.StorageGB = in.StorageGB;
  e.EgressGBPerMonth = in.EgressGB;
  // Compute is the only part scaled by hours. With CPUVCPUHour 30, RAMGBHour 20, 1 vCPU and 2 GB,
  // it is 730 * (30 + 40) = 51100. Storage and egress are their rates times the input as given.
  e.MonthlyCompute = kHoursPerMonth * (rates.CPUVCPUHour * in.VCPU + rates.RAMGBHour * in.RAMGB);
  e.MonthlyStorage = rates.StorageGBMonth * in.StorageGB;
  e.MonthlyEgress = rates.EgressGB * in.EgressGB;
  e.MonthlyTotal = e.MonthlyStorage + e.MonthlyCompute + e.MonthlyEgress;
  e.Assumption = kEstimateAssumption;
  return e;
}

std::string estimateRunwayDays(double funds, double monthToDate) {
  // When nothing was spent the note is empty, and the output's kOmitEmpty field then leaves it
  // out. This is tested before funds, so a non-positive balance with no spending also gives no
  // note.
  if (monthToDate <= 0) return "";
  if (funds <= 0) return "Wallet + credit is not positive; services may already be suspended.";
  // The daily burn is the month-to-date total over the day number, clamped to at least 1. For
  // example, 3000 spent by day 10 is 300 a day, and funds of 6000 then last about 20 more days.
  const int day = std::max(currentDayOfMonth(), 1);
  const double burn = monthToDate / day;
  return text::format("At the current burn (~%.0f IRT/day) wallet + credit covers roughly %.0f more days.", burn,
                      funds / burn);
}

bool isDropletResource(const spendingService& row) {
  // A type of exactly "droplet", or any type starting with "provider_", marks a row as
  // infrastructure; topServices drops such rows.
  return row.Type == "droplet" || text::hasPrefix(row.Type, "provider_");
}

std::vector<creditGrant> activeCreditGrants(const std::vector<creditGrantRow>& rows) {
  std::vector<creditGrant> out;
  for (const auto& row : rows)
    if (row.Status == "active") out.push_back(row.Grant);
  // Grants with an expiry sort before those without one. Two grants without an expiry compare
  // equal, so the stable sort keeps their platform order.
  std::stable_sort(out.begin(), out.end(), [](const creditGrant& a, const creditGrant& b) {
    if (!a.ExpiresAt || !b.ExpiresAt) return a.ExpiresAt.has_value() && !b.ExpiresAt.has_value();
    return a.ExpiresAt->before(*b.ExpiresAt);
  });
  return out;
}

CategorySpending spendingByCategory(double monthTotal, const std::map<std::string, double>& byCategory) {
  CategorySpending s;
  s.total = monthTotal;
  for (const auto& [name, amount] : byCategory) {
    // An excluded category is taken out of the total whatever its sign. A kept category is listed
    // only when its amount is above zero, but zero or negative amounts still stay in the total.
    if (excludedSpendingCategories.count(name)) {
      s.total -= amount;
      continue;
    }
    if (amount > 0) {
      // categories stays null until the first entry is listed, so a month with nothing to list
      // yields null rather than an empty array.
      if (!s.categories) s.categories.emplace();
      s.categories->push_back(spendingCategory{.Category = name, .Amount = amount});
    }
  }
  if (s.categories)
    std::stable_sort(s.categories->begin(), s.categories->end(),
                     [](const spendingCategory& a, const spendingCategory& b) { return a.Amount > b.Amount; });
  return s;
}

api::List<spendingService> topServices(const std::vector<spendingService>& rows) {
  api::List<spendingService> out;
  for (const auto& row : rows) {
    if (isDropletResource(row)) continue;
    if (!out) out.emplace();
    out->push_back(row);
    // Skipped infrastructure rows don't count toward the cap; the loop stops as soon as
    // kTopServices rows are kept.
    if (out->size() == kTopServices) break;
  }
  return out;
}

// ---- the tools -------------------------------------------------------------------------------

namespace {

Result<pricingOutput> getPricing(const api::client& c, const pricingInput& in) {
  auto reply = api::getUsagePricing(c);
  if (!reply) return reply.error();
  auto pricing = namedRates(*reply);
  if (!pricing) return pricing.error();
  pricingOutput out;
  out.Currency = kCurrency;
  out.Model = kPricingModel;
  out.UsageRates = usageRatesFrom(*pricing);
  // The rate card answers the question on its own; the plan catalogue is a bonus.
  if (auto plans = api::listPlans(c)) out.Plans = std::move(*plans);
  // An estimate is added only when at least one shape field is above zero; an all-zero input gets
  // the rate card alone.
  if (in.VCPU > 0 || in.RAMGB > 0 || in.StorageGB > 0 || in.EgressGB > 0)
    out.Estimate = estimateMonthlyCost(out.UsageRates, in);
  out.Note = kPricingNote;
  return out;
}

Result<spendingOutput> getSpending(const api::client& c, const Empty&) {
  auto summary = api::getBillingSummary(c);
  // The summary is required: without the balance and credit totals, the call fails before anything
  // else is asked.
  if (!summary) return summary.error();
  spendingOutput out;
  out.Currency = kCurrency;
  out.WalletBalance = summary->Balance;
  out.PaasCredit = summary->PaasCredit;

  // Grant details only explain the credit total, which the summary already gave.
  if (auto credits = api::getCredits(c)) {
    auto active = activeCreditGrants(credits->Grants);
    if (!active.empty()) out.PaasCredits = std::move(active);
  }

  auto overview = api::getUsageOverview(c);
  // The overview is required too, unlike the grants before it and the per-service usage after it,
  // whose failures only leave their fields unset.
  if (!overview) return overview.error();
  out.MonthStart = overview->MonthStart;
  // This is the total after the excluded categories are taken out, so the runway note below uses
  // the same figure the output shows.
  CategorySpending byCategory = spendingByCategory(overview->MonthTotal, overview->ByService);
  out.MonthToDateTotal = byCategory.total;
  out.ByCategory = std::move(byCategory.categories);

  if (auto perService = api::getUsageByService(c)) out.TopServices = topServices(perService->Services);

  // Wallet and credit are summed because usage is paid from both. A non-positive sum with some
  // spending gives the suspension warning instead of a day count.
  out.RunwayNote = estimateRunwayDays(out.WalletBalance + out.PaasCredit, out.MonthToDateTotal);
  out.Note = kSpendingNote;
  return out;
}

}  // namespace

void registerBillingTools(Server& server, const api::client& client) {
  // Both tools only read, so each row takes the read-only annotations and no guards.
  const ToolAnnotations readOnly = readOnlyAnnotations();

  addTools(
      server, client,
      {
          tool(
              "zelmor_get_pricing",
              "Get Zelmor's pay-as-you-go rate card in Toman (IRT): per-hour CPU and RAM, per-GB-month storage, "
              "per-GB egress, per-build-minute, plus the container plan catalog. Pass vcpu/ram_gb/storage_gb/egress_gb "
              "to also get an estimated monthly cost for a service of that shape. Use this before creating billable "
              "resources so you can tell the user what they will pay.",
              readOnly, getPricing),
          tool("zelmor_get_spending",
               "Get this account's actual costs in Toman (IRT): current wallet balance, promotional PaaS credit (spent "
               "before the wallet; every active grant with its remaining amount and expiry), month-to-date total, a "
               "breakdown by category, and the individual services that cost the most. Use this to answer 'what am I "
               "spending?' or before adding resources to an account whose balance may be low.",
               readOnly, getSpending),
      });
}

}  // namespace zelmor::mcp
