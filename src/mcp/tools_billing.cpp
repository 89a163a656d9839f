#include "mcp/tools_billing.hpp"

#include <algorithm>
#include <ctime>
#include <utility>

#include "base/text.hpp"
#include "mcp/conventions.hpp"

namespace zelmor::mcp {

namespace {

// ---- calendar arithmetic (proleptic Gregorian, any year) -------------------------------------

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct civil {
  int64_t y;
  int m, d;
};

civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int m, int64_t y) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// The decimal number in s[pos, pos+n) when it is all digits and within [lo, hi].
bool number(std::string_view s, size_t pos, size_t n, int lo, int hi, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// ---- replies ---------------------------------------------------------------------------------

struct billingSummaryReply {
  double balance = 0, paas_credit = 0;
  static constexpr auto fields() {
    using S = billingSummaryReply;
    return std::tuple{json::field("balance", &S::balance), json::field("paas_credit", &S::paas_credit)};
  }
};

struct creditsReply {
  std::vector<creditGrantRow> grants;
  static constexpr auto fields() { return std::tuple{json::field("grants", &creditsReply::grants)}; }
};

struct usageOverviewReply {
  std::string month_start;
  double month_total = 0;
  std::map<std::string, double> by_service;
  static constexpr auto fields() {
    using S = usageOverviewReply;
    return std::tuple{json::field("month_start", &S::month_start), json::field("month_total", &S::month_total),
                      json::field("by_service", &S::by_service)};
  }
};

struct usageByServiceReply {
  std::vector<spendingService> services;
  static constexpr auto fields() { return std::tuple{json::field("services", &usageByServiceReply::services)}; }
};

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

constexpr double kHoursPerMonth = 730;

int utcDayOfMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (::gmtime_r(&now, &tm) == nullptr) return 1;
  return tm.tm_mday;
}

}  // namespace

// ---- time stamps -----------------------------------------------------------------------------

std::optional<rfc3339Time> parseRFC3339Time(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (s.size() < 20) return std::nullopt;
  if (!number(s, 0, 4, 0, 9999, year) || !number(s, 5, 2, 1, 12, month) || !number(s, 11, 2, 0, 23, hour) ||
      !number(s, 14, 2, 0, 59, minute) || !number(s, 17, 2, 0, 59, second))
    return std::nullopt;
  if (!number(s, 8, 2, 1, daysIn(month, year), day)) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  size_t pos = 19;

  int64_t nanos = 0;
  if (pos + 1 < s.size() && s[pos] == '.' && s[pos + 1] >= '0' && s[pos + 1] <= '9') {
    ++pos;
    int64_t scale = 100000000;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      // Digits beyond the nanosecond are read and dropped.
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
    }
  }

  const std::string_view zone = s.substr(pos);
  int32_t offset = 0;
  if (zone != "Z") {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !number(zone, 1, 2, 0, 23, oh) ||
        !number(zone, 4, 2, 0, 59, om))
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  }

  rfc3339Time t;
  t.unixSeconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanos = static_cast<int32_t>(nanos);
  t.offsetSeconds = offset;
  return t;
}

std::string formatRFC3339Time(const rfc3339Time& t) {
  const int64_t local = t.unixSeconds + t.offsetSeconds;
  const int64_t days = floorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  const civil c = civilFromDays(days);
  std::string out = text::format("%04d-%02d-%02dT%02d:%02d:%02d", c.y, c.m, c.d, secs / 3600, secs / 60 % 60, secs % 60);
  if (t.nanos != 0) {
    std::string digits = text::format("%09d", t.nanos);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    const int32_t a = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    out += text::format("%s%02d:%02d", t.offsetSeconds < 0 ? "-" : "+", a / 3600, a / 60 % 60);
  }
  return out;
}

// ---- the parts of the handlers that need no platform ------------------------------------------

const std::set<std::string, std::less<>> excludedSpendingCategories = {"droplets", "traffic"};

std::function<int()> currentDayOfMonth = utcDayOfMonth;

usageRates usageRatesFrom(const std::map<std::string, double>& pricing) {
  auto rate = [&](const char* name) {
    auto it = pricing.find(name);
    return it == pricing.end() ? 0.0 : it->second;
  };
  usageRates r;
  r.cpu_vcpu_hour = rate("cpu_vcpu_minute") * 60;
  r.ram_gb_hour = rate("ram_gb_minute") * 60;
  r.storage_gb_month = rate("storage_gb_month");
  r.egress_gb = rate("egress_gb");
  r.build_minute = rate("build_minute");
  r.image_gb_month = rate("image_gb_month");
  r.backup_gb_month = rate("backup_gb_month");
  return r;
}

costEstimate estimateMonthlyCost(const usageRates& rates, const pricingInput& in) {
  costEstimate e;
  e.vcpu = in.vcpu;
  e.ram_gb = in.ram_gb;
  e.storage_gb = in.storage_gb;
  e.egress_gb_per_month = in.egress_gb;
  e.monthly_compute = kHoursPerMonth * (rates.cpu_vcpu_hour * in.vcpu + rates.ram_gb_hour * in.ram_gb);
  e.monthly_storage = rates.storage_gb_month * in.storage_gb;
  e.monthly_egress = rates.egress_gb * in.egress_gb;
  e.monthly_total = e.monthly_storage + e.monthly_compute + e.monthly_egress;
  e.assumption = kEstimateAssumption;
  return e;
}

std::string estimateRunwayDays(double funds, double monthToDate) {
  if (monthToDate <= 0) return "";
  if (funds <= 0) return "Wallet + credit is not positive; services may already be suspended.";
  const int day = std::max(currentDayOfMonth(), 1);
  const double burn = monthToDate / day;
  return text::format("At the current burn (~%.0f IRT/day) wallet + credit covers roughly %.0f more days.", burn,
                      funds / burn);
}

bool isDropletResource(const spendingService& row) {
  return row.type == "droplet" || text::hasPrefix(row.type, "provider_");
}

std::vector<creditGrant> activeCreditGrants(const std::vector<creditGrantRow>& rows) {
  std::vector<creditGrant> out;
  for (const auto& row : rows)
    if (row.status == "active") out.push_back(row.grant);
  std::stable_sort(out.begin(), out.end(), [](const creditGrant& a, const creditGrant& b) {
    if (!a.expires_at || !b.expires_at) return a.expires_at.has_value() && !b.expires_at.has_value();
    return a.expires_at->before(*b.expires_at);
  });
  return out;
}

categorySpending spendingByCategory(double monthTotal, const std::map<std::string, double>& byCategory) {
  categorySpending s;
  s.total = monthTotal;
  for (const auto& [name, amount] : byCategory) {
    if (excludedSpendingCategories.count(name)) {
      s.total -= amount;
      continue;
    }
    if (amount > 0) {
      if (!s.categories) s.categories.emplace();
      s.categories->push_back(spendingCategory{.category = name, .amount = amount});
    }
  }
  if (s.categories)
    std::stable_sort(s.categories->begin(), s.categories->end(),
                     [](const spendingCategory& a, const spendingCategory& b) { return a.amount > b.amount; });
  return s;
}

api::List<spendingService> topServices(const std::vector<spendingService>& rows) {
  api::List<spendingService> out;
  for (const auto& row : rows) {
    if (isDropletResource(row)) continue;
    if (!out) out.emplace();
    out->push_back(row);
    if (out->size() == kTopServices) break;
  }
  return out;
}

// ---- the tools -------------------------------------------------------------------------------

void registerBillingTools(Server& server, const api::client& client) {
  const ToolAnnotations readOnly = readOnlyAnnotations();
  const api::client* c = &client;

  server.addTool<pricingInput, pricingOutput>(
      Tool{.name = "zelmor_get_pricing",
           .description =
               "Get Zelmor's pay-as-you-go rate card in Toman (IRT): per-hour CPU and RAM, per-GB-month storage, "
               "per-GB egress, per-build-minute, plus the container plan catalog. Pass vcpu/ram_gb/storage_gb/egress_gb "
               "to also get an estimated monthly cost for a service of that shape. Use this before creating billable "
               "resources so you can tell the user what they will pay.",
           .annotations = readOnly},
      [c](Context&, const pricingInput& in) -> Result<pricingOutput> {
        std::map<std::string, double> pricing;
        if (Error e = c->decode("GET", "/api/billing/usage-pricing", nullptr, &pricing)) return e;
        pricingOutput out;
        out.currency = kCurrency;
        out.model = kPricingModel;
        out.usage_rates = usageRatesFrom(pricing);
        // The rate card answers the question on its own; the plan catalogue is a bonus.
        api::List<planRow> plans;
        if (!c->decode("GET", "/api/services/plans", nullptr, &plans)) out.plans = std::move(plans);
        if (in.vcpu > 0 || in.ram_gb > 0 || in.storage_gb > 0 || in.egress_gb > 0)
          out.estimate = estimateMonthlyCost(out.usage_rates, in);
        out.note = kPricingNote;
        return out;
      });

  server.addTool<Empty, spendingOutput>(
      Tool{.name = "zelmor_get_spending",
           .description =
               "Get this account's actual costs in Toman (IRT): current wallet balance, promotional PaaS credit (spent "
               "before the wallet; every active grant with its remaining amount and expiry), month-to-date total, a "
               "breakdown by category, and the individual services that cost the most. Use this to answer 'what am I "
               "spending?' or before adding resources to an account whose balance may be low.",
           .annotations = readOnly},
      [c](Context&, const Empty&) -> Result<spendingOutput> {
        billingSummaryReply summary;
        if (Error e = c->decode("GET", "/api/billing/summary", nullptr, &summary)) return e;
        spendingOutput out;
        out.currency = kCurrency;
        out.wallet_balance = summary.balance;
        out.paas_credit = summary.paas_credit;

        // Grant details only explain the credit total, which the summary already gave.
        creditsReply credits;
        if (!c->decode("GET", "/api/billing/credits", nullptr, &credits)) {
          auto active = activeCreditGrants(credits.grants);
          if (!active.empty()) out.paas_credits = std::move(active);
        }

        usageOverviewReply overview;
        if (Error e = c->decode("GET", "/api/billing/usage-overview", nullptr, &overview)) return e;
        out.month_start = overview.month_start;
        categorySpending byCategory = spendingByCategory(overview.month_total, overview.by_service);
        out.month_to_date_total = byCategory.total;
        out.by_category = std::move(byCategory.categories);

        usageByServiceReply perService;
        if (!c->decode("GET", "/api/billing/usage-by-service", nullptr, &perService))
          out.top_services = topServices(perService.services);

        out.runway_note = estimateRunwayDays(out.wallet_balance + out.paas_credit, out.month_to_date_total);
        out.note = kSpendingNote;
        return out;
      });
}

}  // namespace zelmor::mcp

namespace zelmor::json {

Error Codec<mcp::rfc3339Time>::decode(const Value& v, mcp::rfc3339Time& out, const DecodeOptions&,
                                      std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return detail::typeError(v, where, "Time");
  const std::string& s = v.get_ref<const std::string&>();
  auto t = mcp::parseRFC3339Time(s);
  if (!t) return Error(text::format("parsing time %q as RFC 3339", s));
  out = *t;
  return {};
}

}  // namespace zelmor::json
