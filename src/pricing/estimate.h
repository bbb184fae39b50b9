#pragma once
// What delivering a tender's items costs "під ключ": exchange rates of the National Bank of
// Ukraine, freight tariffs per origin group, the landed cost of one offer (goods, freight,
// insurance, customs duty, import VAT, bank and broker fees) and `compute_estimate`, which
// chooses the best offer per item, consolidates freight per origin group and sums the totals.
// Items (EstimateItem) and offers (Offer) are JSON maps; compute_estimate writes its choice into
// them (best, _freight_uah, _mode, _days, _broker_share, _why, _landed_alone, _chosen).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/settings_table.h"
#include "core/util.h"

namespace estimate {

extern const std::vector<std::string> EU_CODES;
extern const std::vector<std::string> ASIA_CODES;
extern const std::vector<std::pair<std::string, std::string>> GROUP_LABELS;
extern const std::map<std::string, double> FOREIGN_VAT;

// One freight mode: rate in USD, basis ("kg" or "wm"), kg per m³, minimum in USD, transit days.
struct Mode
{
    std::string name;
    double rate = 0;
    std::string basis;
    double factor = 0;
    double minimum = 0;
    int days = 0;
};
using Tariffs = std::vector<std::pair<std::string, std::vector<Mode>>>; // groups in order
extern const Tariffs LOGISTICS_RATES;
// Setting `logistics_rates`: {group: {mode: [rate, basis, factor, minimum, days]}}, by default
// LOGISTICS_RATES.
extern const settings_table::Setting LOGISTICS_SETTING;

// The keys of settings section `estimate_defaults`, in stored order.
namespace keys {
inline const settings_table::Number BROKER_FEE_UAH{"broker_fee_uah", 9000.0};
inline const settings_table::Number BANK_FEE_PCT{"bank_fee_pct", 1.0};
inline const settings_table::Number INSURANCE_PCT{"insurance_pct", 0.3};
inline const settings_table::Flag VAT_PAYER{"vat_payer", true};
inline const settings_table::Number PREF_UA_PCT{"pref_ua_pct", 7.0};
inline const settings_table::Number PREF_EU_PCT{"pref_eu_pct", 3.0};
inline const settings_table::Number PREF_OFFICIAL_PCT{"pref_official_pct", 3.0};
} // namespace keys
extern const settings_table::Section ESTIMATE_SETTINGS;
// ESTIMATE_SETTINGS.defaults().
extern const Json ESTIMATE_DEFAULTS;

inline constexpr double RATES_MAX_AGE_S = 21600;
// The margin in percent from which a tender counts as worth it (the green mark, the monitor's
// default lower limit).
inline constexpr double MARGIN_MARK_PCT = 10;
// After a failed fetch the service is not asked again for this long.
inline constexpr double RATES_RETRY_AFTER_S = 60;
// The longest answer of the rate service that is read; a longer one is a failed fetch.
inline constexpr std::size_t RATES_MAX_BYTES = std::size_t(1) << 20;
inline constexpr double EXPRESS_MAX_KG = 70;

// Currency code → UAH per unit, always with "UAH" 1.0: fresh rates, else the last fetched, else
// a built-in fallback. Only positive finite rates are taken, and an answer without the dollar and
// the euro counts as a failed fetch.
std::map<std::string, double> get_nbu_rates();
// The currency code after its aliases (RMB → CNY, грн → UAH, $ → USD, € → EUR, zł → PLN).
std::string currency_code(const std::string& currency);
// Whether the offer names no currency; its price is then read as US dollars.
bool currency_missing(const Json& offer);
// The currency an offer is priced in: its own, "USD" when it names none.
std::string offer_currency(const Json& offer);
// The offer's currency as shown beside its price: its own, or "USD (валюту не вказано)" when it
// names none, so a reader sees that the dollars were assumed.
std::string currency_shown(const Json& offer);
// Whether the rates know the currency.
bool currency_known(const std::string& currency);
// The amount in UAH; a currency the rates lack is converted at the USD rate (callers that must
// not guess check currency_known first).
double to_uah(double amount, const std::string& currency);
// Tests: forget the fetched rates and the failed attempt.
void reset_rates();
// Whether `rates` are the built-in ones that stand in when the bank could not be reached and no
// rates were fetched before.
bool builtin_rates(const std::map<std::string, double>& rates);

Tariffs get_logistics_rates();
void set_logistics_rates(const Tariffs& rates);
Json get_estimate_defaults();

std::string origin_group(const std::string& cc);
// The Ukrainian name of a country code (countries::label).
std::string country_label(const std::string& cc);

struct Freight
{
    double usd = 0;
    std::string mode;
    int days = 0;
};
Freight freight_usd(const std::string& group, double weight_kg, double volume_m3);

// The opening of `duty_warning`, followed by the duty's source: a rate stands, but it is an
// estimate, not a table's or the user's own.
inline const std::string DUTY_WARNING_HEAD =
    "⚠ ставка мита орієнтовна (немає в таблиці ставок і власних ставках): ";

// The landed cost (OfferCosts map) of one offer for one item. `duty_warning` is set when the
// import duty came from no duty table or own rate (an AI estimate or a default).
Json offer_costs(const Json& item, const Json& offer, const Json& settings, double broker_share,
                 std::optional<double> freight_uah = std::nullopt);
// Duty percent and its source text.
std::pair<double, std::string> resolve_duty(const Json& item, const Json& offer, const std::string& cc,
                                            const std::string& group);
// {rows, totals, shipments, settings, missing}; writes the choice into the items and offers.
Json compute_estimate(std::vector<Json>& items, const Json& settings = Json::object());

} // namespace estimate
