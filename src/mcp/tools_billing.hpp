#pragma once
// The billing tools: the platform's rate card and container plans with an optional monthly
// estimate for a service of a given shape ("zelmor_get_pricing"), and what the account is
// actually spending this month ("zelmor_get_spending"). Amounts are in Toman (IRT).
//
// The platform computes prices and usage; these tools only turn per-minute rates into hourly
// ones, estimate a month, filter, sort and cap the lists and write the notes.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/account.hpp"
#include "api/client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/json_fields.hpp"
#include "base/rfc3339.hpp"
#include "mcp/protocol.hpp"

namespace zelmor::mcp {

// ---- time stamps -----------------------------------------------------------------------------

// Time stamps are read and written back in the platform's own form.
using zelmor::formatRFC3339Time;
using zelmor::parseRFC3339Time;
using zelmor::RFC3339Time;

}  // namespace zelmor::mcp

namespace zelmor::mcp {

// ---- inputs ----------------------------------------------------------------------------------

struct pricingInput {
  double VCPU = 0, RAMGB = 0, StorageGB = 0, EgressGB = 0;
  static constexpr auto fields() {
    using S = pricingInput;
    return std::tuple{
        json::field("vcpu", &S::VCPU, json::kOmitEmpty, "vCPU the service will use, to estimate a monthly cost"),
        json::field("ram_gb", &S::RAMGB, json::kOmitEmpty, "RAM in GB the service will use"),
        json::field("storage_gb", &S::StorageGB, json::kOmitEmpty,
                    "GB the service is expected to store; storage is billed on bytes actually stored, volumes grow "
                    "on their own and are never sized up front"),
        json::field("egress_gb", &S::EgressGB, json::kOmitEmpty, "expected outbound traffic in GB per month")};
  }
};

// ---- outputs ---------------------------------------------------------------------------------

struct usageRates {
  double CPUVCPUHour = 0, RAMGBHour = 0, StorageGBMonth = 0, EgressGB = 0, BuildMinute = 0, ImageGBMonth = 0,
         BackupGBMonth = 0;
  static constexpr auto fields() {
    using S = usageRates;
    return std::tuple{
        json::field("cpu_vcpu_hour", &S::CPUVCPUHour),       json::field("ram_gb_hour", &S::RAMGBHour),
        json::field("storage_gb_month", &S::StorageGBMonth), json::field("egress_gb", &S::EgressGB),
        json::field("build_minute", &S::BuildMinute),        json::field("image_gb_month", &S::ImageGBMonth),
        json::field("backup_gb_month", &S::BackupGBMonth)};
  }
};

// The platform's rows go out as they came.
using api::creditGrant;
using api::creditGrantRow;
using api::planRow;
using api::spendingService;

struct costEstimate {
  double VCPU = 0, RAMGB = 0, StorageGB = 0, EgressGBPerMonth = 0;
  double MonthlyCompute = 0, MonthlyStorage = 0, MonthlyEgress = 0, MonthlyTotal = 0;
  std::string Assumption;
  static constexpr auto fields() {
    using S = costEstimate;
    return std::tuple{json::field("vcpu", &S::VCPU),
                      json::field("ram_gb", &S::RAMGB),
                      json::field("storage_gb", &S::StorageGB),
                      json::field("egress_gb_per_month", &S::EgressGBPerMonth),
                      json::field("monthly_compute", &S::MonthlyCompute),
                      json::field("monthly_storage", &S::MonthlyStorage),
                      json::field("monthly_egress", &S::MonthlyEgress),
                      json::field("monthly_total", &S::MonthlyTotal),
                      json::field("assumption", &S::Assumption)};
  }
};

struct pricingOutput {
  std::string Currency, Model;
  usageRates UsageRates;
  api::List<planRow> Plans;  // null when the catalogue could not be read
  std::optional<costEstimate> Estimate;
  std::string Note;
  static constexpr auto fields() {
    using S = pricingOutput;
    return std::tuple{json::field("currency", &S::Currency),
                      json::field("model", &S::Model),
                      json::field("usage_rates", &S::UsageRates),
                      json::field("plans", &S::Plans),
                      json::field("estimate", &S::Estimate, json::kOmitEmpty),
                      json::field("note", &S::Note)};
  }
};

struct spendingCategory {
  std::string Category;
  double Amount = 0;
  static constexpr auto fields() {
    using S = spendingCategory;
    return std::tuple{json::field("category", &S::Category), json::field("amount", &S::Amount)};
  }
};

struct spendingOutput {
  std::string Currency;
  double WalletBalance = 0, PaasCredit = 0;
  api::List<creditGrant> PaasCredits;  // left out when there is none to show
  std::string MonthStart;
  double MonthToDateTotal = 0;
  api::List<spendingCategory> ByCategory;  // null when nothing is listed
  api::List<spendingService> TopServices;  // null when unavailable or none is left
  std::string RunwayNote;
  std::string Note;
  static constexpr auto fields() {
    using S = spendingOutput;
    return std::tuple{json::field("currency", &S::Currency),
                      json::field("wallet_balance", &S::WalletBalance),
                      json::field("paas_credit", &S::PaasCredit),
                      json::field("paas_credits", &S::PaasCredits, json::kOmitEmpty),
                      json::field("month_start", &S::MonthStart),
                      json::field("month_to_date_total", &S::MonthToDateTotal),
                      json::field("by_category", &S::ByCategory),
                      json::field("top_services", &S::TopServices),
                      json::field("runway_note", &S::RunwayNote, json::kOmitEmpty),
                      json::field("note", &S::Note)};
  }
};

// ---- the parts of the handlers that need no platform ------------------------------------------

// Spending categories billed outside the PaaS, left out of the listing and of the total.
extern const std::set<std::string, std::less<>> excludedSpendingCategories;

// The day of the month (1 to 31) the runway note divides by; by default today's in UTC.
// Replace it only before serving: calls read it without a lock.
extern std::function<int()> currentDayOfMonth;

// At most this many services in "top_services".
inline constexpr size_t kTopServices = 10;

// The rates of a GET /api/billing/usage-pricing reply that the rate card is made of, by name.
// Entries under other names are not looked at, whatever they hold (a "currency" text, a nested
// object); a named rate that is not a number fails the reply.
Result<std::map<std::string, double>> namedRates(const std::map<std::string, json::Value>& reply);

// The rate card from those rates: per-minute CPU and RAM rates as hourly ones, the rest
// copied; a missing rate counts as 0.
usageRates usageRatesFrom(const std::map<std::string, double>& pricing);

// A 730-hour month of a service of the input's shape at these rates.
costEstimate estimateMonthlyCost(const usageRates& rates, const pricingInput& in);

// How long wallet plus credit last at this month's burn rate; empty when nothing was spent.
std::string estimateRunwayDays(double funds, double monthToDate);

// Whether a per-service usage row is infrastructure billed apart from the PaaS.
bool isDropletResource(const spendingService& row);

// The grants whose status is "active", earliest expiry first and those without one last;
// equal expiries keep the platform's order.
std::vector<creditGrant> activeCreditGrants(const std::vector<creditGrantRow>& rows);

// The month-to-date total less the excluded categories, and the remaining categories with a
// positive amount, largest first.
struct CategorySpending {
  double total = 0;
  api::List<spendingCategory> categories;
};
CategorySpending spendingByCategory(double monthTotal, const std::map<std::string, double>& byCategory);

// The per-service rows without the infrastructure ones, in the platform's order, at most
// kTopServices of them; none when nothing is left.
api::List<spendingService> topServices(const std::vector<spendingService>& rows);

// Registers "zelmor_get_pricing" and "zelmor_get_spending"; every handler keeps a reference to
// `client`, which must outlive the server.
void registerBillingTools(Server& server, const api::client& client);

}  // namespace zelmor::mcp
