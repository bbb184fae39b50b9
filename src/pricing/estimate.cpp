// Exchange rates, freight tariffs, the landed cost of an offer and the best offer per item.
#include "pricing/estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/config.h"
#include "core/countries.h"
#include "core/net.h"
#include "core/storage.h"
#include "pricing/customs.h"

namespace estimate {

// Poland is left out because origin_group returns it as a group of its own. A code added here also
// gets the zero default duty and the 21 % VAT fallback that offer_costs gives the EU group.
const std::vector<std::string> EU_CODES = {"AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES",
                                           "FI", "FR", "GR", "HR", "HU", "IE", "IT", "LT", "LU",
                                           "LV", "MT", "NL", "PT", "RO", "SE", "SI", "SK"};
// China and Hong Kong are not listed: origin_group sends both to the group CN, which has its own
// tariffs.
const std::vector<std::string> ASIA_CODES = {"BD", "ID", "IN", "JP", "KR", "MY",
                                             "PH", "PK", "SG", "TH", "TW", "VN"};
// The keys are the values origin_group can return, and a vector rather than a map keeps them in
// this order.
const std::vector<std::pair<std::string, std::string>> GROUP_LABELS = {
    {"CN", "Китай"},  {"ASIA", "Інша Азія"},    {"TR", "Туреччина"}, {"EU", "ЄС"},
    {"PL", "Польща"}, {"OTHER", "Інші країни"}, {"UA", "Україна"}};
// Fractions, not percent, used to take the seller's VAT out of a gross foreign price: 123 from PL
// becomes 123 / 1.23 = 100. A country of the EU group missing here (CY, LU, MT) counts as 0.21,
// any other missing country as 0.
const std::map<std::string, double> FOREIGN_VAT = {
    {"PL", 0.23},  {"DE", 0.19}, {"CZ", 0.21}, {"SK", 0.23}, {"HU", 0.27},  {"RO", 0.19}, {"LT", 0.21},
    {"LV", 0.21},  {"EE", 0.24}, {"AT", 0.2},  {"NL", 0.21}, {"BE", 0.21},  {"FR", 0.2},  {"IT", 0.22},
    {"ES", 0.21},  {"PT", 0.23}, {"SE", 0.25}, {"DK", 0.25}, {"FI", 0.255}, {"IE", 0.23}, {"BG", 0.2},
    {"HR", 0.25},  {"SI", 0.22}, {"GR", 0.24}, {"GB", 0.2},  {"TR", 0.2},   {"CN", 0.13}, {"MD", 0.2},
    {"CH", 0.081}, {"NO", 0.25}, {"JP", 0.1},  {"KR", 0.1}};

// Each row is name, rate in USD, basis, volumetric factor in kg per m³, minimum charge in USD and
// days. With basis "wm" the rate is per m³ or tonne, whichever is more, and the factor is not
// used. OTHER must keep at least one mode besides express, since freight_usd falls back on it for
// shipments too heavy for express.
const Tariffs LOGISTICS_RATES = {
    {"CN",
     {{"Море (LCL)", 190, "wm", 0, 300, 45},
      {"Залізниця", 240, "wm", 0, 350, 30},
      {"Авіа", 6.5, "kg", 167, 150, 10},
      {"Експрес", 9.0, "kg", 200, 40, 7}}},
    {"ASIA",
     {{"Море (LCL)", 210, "wm", 0, 350, 50},
      {"Авіа", 7.0, "kg", 167, 180, 10},
      {"Експрес", 10.0, "kg", 200, 45, 7}}},
    {"TR",
     {{"Авто (збірний)", 0.4, "kg", 333, 200, 8},
      {"Море (LCL)", 120, "wm", 0, 250, 15},
      {"Авіа", 4.0, "kg", 167, 120, 5},
      {"Експрес", 6.0, "kg", 200, 30, 4}}},
    {"EU",
     {{"Авто (збірний)", 0.3, "kg", 333, 150, 6},
      {"Авіа", 3.5, "kg", 167, 120, 4},
      {"Експрес", 4.5, "kg", 200, 25, 4}}},
    {"PL", {{"Авто (збірний)", 0.22, "kg", 333, 100, 3}, {"Експрес", 3.0, "kg", 200, 20, 3}}},
    {"OTHER",
     {{"Море (LCL)", 230, "wm", 0, 400, 40},
      {"Авіа", 7.5, "kg", 167, 200, 10},
      {"Експрес", 11.0, "kg", 200, 50, 7}}},
    {"UA", {{"Доставка по Україні", 0.1, "kg", 250, 5, 2}}},
};

namespace {

// Tariffs as the setting stores them.
Json tariffs_json(const Tariffs& rates)
{
    // Each group becomes an object of mode name to [rate, basis, factor, minimum, days]. mode_from
    // reads the same positions, so both must change together. The name is the key, so two modes of
    // one name in a group would leave only the later one.
    Json j = Json::object();
    for (const auto& [group, modes] : rates) {
        Json g = Json::object();
        for (const Mode& m : modes)
            g[m.name] = Json::array({m.rate, m.basis, m.factor, m.minimum, m.days});
        j[group] = g;
    }
    return j;
}

} // namespace

// The default is built by a function from LOGISTICS_RATES, so the built-in tariffs are written
// down in one place only.
const settings_table::Setting LOGISTICS_SETTING{"logistics_rates",
                                                [] { return tariffs_json(LOGISTICS_RATES); }};

const settings_table::Section ESTIMATE_SETTINGS{"estimate_defaults",
                                                {keys::BROKER_FEE_UAH, keys::BANK_FEE_PCT,
                                                 keys::INSURANCE_PCT, keys::VAT_PAYER, keys::PREF_UA_PCT,
                                                 keys::PREF_EU_PCT, keys::PREF_OFFICIAL_PCT}};
// Must stay below ESTIMATE_SETTINGS: objects in one source file are initialised from top to
// bottom, and this one reads the section while being built.
const Json ESTIMATE_DEFAULTS = ESTIMATE_SETTINGS.defaults();

namespace {

constexpr double NBU_TIMEOUT_S = 15;

// Guarded by g_rates_mutex. A failed attempt leaves `rates` in place, so outdated rates go on
// serving until a later fetch succeeds.
struct RatesCache
{
    std::optional<std::map<std::string, double>> rates;
    double ts = 0;
    // Time of the last failed attempt; a negative value means no failure is holding back the next
    // fetch.
    double failed_ts = -1;
};
std::mutex g_rates_mutex;
RatesCache g_rates;

// Hryvnias per unit of each currency, derived from the dollar rate by fixed cross rates: at 40 UAH
// per dollar the euro is 43.2 and the Turkish lira 1.
std::map<std::string, double> fallback_rates()
{
    const double usd = config::DEFAULT_USD_RATE;
    return {{"UAH", 1.0},       {"USD", usd},       {"EUR", usd * 1.08},
            {"PLN", usd / 3.9}, {"CNY", usd / 7.2}, {"TRY", usd / 40}};
}

// The currencies without which an answer is no set of rates at all.
const char* const MAIN_CURRENCIES[] = {"USD", "EUR"};

// The service's rates, or nothing when it failed or its answer is no usable list: a rate is a
// positive finite number, and an answer without the main currencies (an empty list, rows without
// a rate) would leave every price in them unconverted, so it never replaces the rates in force.
std::optional<std::map<std::string, double>> fetch_rates()
{
    // Exceptions end as an empty result too, so get_nbu_rates has a single kind of failure to
    // handle.
    try {
        net::Request req =
            net::get_request(config::base_url("nbu") + "/NBUStatService/v1/statdirectory/exchange",
                             {{"json", ""}}, NBU_TIMEOUT_S);
        std::string body;
        bool too_big = false;
        // The size is checked before a piece is appended, so the body never grows past
        // RATES_MAX_BYTES. The flag lives outside the callback so that an answer cut short is
        // rejected below instead of being parsed.
        req.on_data = [&](const std::string& piece) {
            too_big = body.size() + piece.size() > RATES_MAX_BYTES;
            if (!too_big)
                body += piece;
            return !too_big;
        };
        const net::Response r = net::http().send(req);
        if (r.status >= 400 || too_big)
            return std::nullopt;
        const Json answer = net::parse_json(body, false);
        if (!answer.is_array())
            return std::nullopt;
        std::map<std::string, double> rates;
        for (const Json& e : answer) {
            const std::string cc = util::upper(util::trim(util::str(util::field(e, "cc"))));
            const auto rate = util::to_number(util::field(e, "rate"));
            // A bad row is skipped without spoiling the rest of the answer; if a code occurs
            // twice, the later row wins.
            if (!cc.empty() && rate && std::isfinite(*rate) && *rate > 0)
                rates[cc] = *rate;
        }
        for (const char* main : MAIN_CURRENCIES)
            if (!rates.count(main))
                return std::nullopt;
        // The rates are quoted in hryvnias, so the hryvnia gets the factor 1 here; without it
        // currency_known would turn away offers priced in UAH.
        rates["UAH"] = 1.0;
        return rates;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A missing or zero quantity counts as one piece, so the item still gets a cost; a negative one
// counts as 0. Costs and consolidation both use this function, which keeps their weights and sums
// in step.
double quantity(const Json& item)
{
    const double q = util::num_field(item, "quantity", 0);
    return q == 0 ? 1 : std::max(0.0, q);
}

double vat_fraction(const Json& item)
{
    // The 20 % default applies only when the field holds no number. An explicit 0 stays 0, so a
    // zero-rated item is not taxed.
    const auto v = util::to_number(util::field(item, "vat_rate_pct"));
    return (v ? *v : 20.0) / 100;
}

// Trimmed, upper-cased and cut to two characters, so " de" gives "DE". An empty code stays empty
// and falls into the group OTHER.
std::string offer_cc(const Json& offer)
{
    return util::left(util::upper(util::trim(util::str(util::field(offer, "country_code")))), 2);
}

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The caller must have checked that `v` is an array of five, because the positions are read
// without a test here. A number that can't be read becomes 0.
Mode mode_from(const std::string& name, const Json& v)
{
    Mode m;
    m.name = name;
    m.rate = util::to_number(v[0]).value_or(0);
    m.basis = util::text_of(v[1]);
    m.factor = util::to_number(v[2]).value_or(0);
    m.minimum = util::to_number(v[3]).value_or(0);
    m.days = static_cast<int>(util::to_number(v[4]).value_or(0));
    return m;
}

// The pointer leads into `t` and is good only while `t` lives unchanged. Null means the group is
// absent; a group without modes gives a pointer to an empty list, which callers must handle
// separately.
const std::vector<Mode>* modes_of(const Tariffs& t, const std::string& group)
{
    for (const auto& [g, modes] : t)
        if (g == group)
            return &modes;
    return nullptr;
}

// The cheapest mode that applies; on equal costs the earlier one.
std::optional<Freight> cheapest(const std::vector<Mode>& modes, double w, double v)
{
    std::optional<Freight> best;
    for (const Mode& m : modes) {
        // The limit looks at the real weight, not the volumetric one, and is tied to this exact
        // mode name.
        if (m.name == "Експрес" && w > EXPRESS_MAX_KG)
            continue;
        // For "wm" the larger of m³ and tonnes is charged, otherwise the larger of real and
        // volumetric kilograms. With the built-in Chinese tariffs, 100 kg in 1 m³ costs 190 by
        // sea, raised to the minimum of 300, and 6.5 × 167 = 1085.5 by air, so sea wins.
        double cost = m.basis == "wm" ? m.rate * std::max(v, w / 1000) : m.rate * std::max(w, v * m.factor);
        // The minimum is applied before the comparison because it often decides: 1 kg in 0.001 m³
        // from China costs 40 by express against 300 by sea.
        cost = std::max(cost, m.minimum);
        if (!best || cost < best->usd)
            best = Freight{cost, m.name, m.days};
    }
    return best;
}

using Key = std::array<double, 4>;

// Compares the first three parts of the key (class, stock, trust) and leaves out the fourth, the
// adjusted cost. True means `a` lost on its checks rather than on price.
bool worse_check(const Key& a, const Key& b)
{
    return std::tie(a[0], a[1], a[2]) > std::tie(b[0], b[1], b[2]);
}

} // namespace

// Fresh rates come first, then a recent failure is honoured, and only then is the service asked.
// The result is a copy, so callers can read it without the lock.
std::map<std::string, double> get_nbu_rates()
{
    {
        std::lock_guard lock(g_rates_mutex);
        const double now = util::now_ts();
        if (g_rates.rates && now - g_rates.ts < RATES_MAX_AGE_S)
            return *g_rates.rates;
        // One failed attempt holds for a while: a recalculation of many lines costs at most one
        // time-out of the service, never one per conversion.
        if (g_rates.failed_ts >= 0 && now - g_rates.failed_ts < RATES_RETRY_AFTER_S)
            return g_rates.rates ? *g_rates.rates : fallback_rates();
    }
    // The request runs without the lock, so other threads are not held up by a slow service. Two
    // threads may therefore fetch at once; each stores its own result and the later one stays.
    auto fetched = fetch_rates();
    std::lock_guard lock(g_rates_mutex);
    if (fetched) {
        g_rates.rates = *fetched;
        g_rates.ts = util::now_ts();
        g_rates.failed_ts = -1;
        return *fetched;
    }
    // Stamped after the attempt, so the pause counts from the end of a time-out, not from its
    // start. Earlier rates, however old, are preferred to the built-in ones.
    g_rates.failed_ts = util::now_ts();
    return g_rates.rates ? *g_rates.rates : fallback_rates();
}

void reset_rates()
{
    // Also forgets a failed attempt, so the next call asks the service at once instead of waiting
    // out the pause.
    std::lock_guard lock(g_rates_mutex);
    g_rates = RatesCache{};
}

bool builtin_rates(const std::map<std::string, double>& rates)
{
    // Exact comparison of doubles works here because both sides come from the same expressions. It
    // holds for what get_nbu_rates returns until a first fetch succeeds.
    return rates == fallback_rates();
}

std::string currency_code(const std::string& currency)
{
    // Aliases are matched after trimming and upper-casing, so " rmb " becomes "CNY". An unknown
    // code is returned as it is, not replaced by the dollar, which lets currency_known tell it
    // apart.
    std::string c = util::upper(util::trim(currency));
    if (c.empty())
        return "USD";
    static const std::map<std::string, std::string> aliases = {
        {"RMB", "CNY"}, {"ГРН", "UAH"}, {"EURO", "EUR"}, {"$", "USD"},
        {"€", "EUR"},   {"ZŁ", "PLN"},  {"ZL", "PLN"}};
    const auto it = aliases.find(c);
    return it == aliases.end() ? c : it->second;
}

bool currency_missing(const Json& offer)
{
    return util::trim(util::str(util::field(offer, "currency"))).empty();
}

std::string offer_currency(const Json& offer)
{
    return currency_missing(offer) ? std::string("USD") : util::str(util::field(offer, "currency"));
}

std::string currency_shown(const Json& offer)
{
    // For display only: the text with the remark is not a currency code and would not be found
    // among the rates. Calculations use offer_currency.
    return currency_missing(offer) ? std::string("USD (валюту не вказано)")
                                   : util::str(util::field(offer, "currency"));
}

bool currency_known(const std::string& currency)
{
    // The answer depends on the rates in force. While the built-in rates serve, only their six
    // currencies are known, so an offer in GBP is left out then and can count again after a
    // successful fetch.
    return get_nbu_rates().count(currency_code(currency)) > 0;
}

double to_uah(double amount, const std::string& currency)
{
    // An unknown currency is converted at the dollar rate, so a caller that must not guess has to
    // ask currency_known first, as choose_best_offer does.
    const auto rates = get_nbu_rates();
    const auto it = rates.find(currency_code(currency));
    if (it != rates.end())
        return amount * it->second;
    const auto usd = rates.find("USD");
    return amount * (usd != rates.end() ? usd->second : config::DEFAULT_USD_RATE);
}

// A stored group replaces the built-in one as a whole, without merging single modes; groups the
// setting lacks are added from LOGISTICS_RATES.
Tariffs get_logistics_rates()
{
    const std::optional<Json> stored = LOGISTICS_SETTING.stored();
    if (!stored)
        return LOGISTICS_RATES;
    Tariffs out;
    for (const auto& [group, modes] : stored->items()) {
        if (!modes.is_object())
            continue;
        std::vector<Mode> list;
        // An entry of another shape is dropped on its own. If none is left, the group stays as an
        // empty list and is not refilled below; freight_usd then uses the built-in OTHER tariffs
        // for it.
        for (const auto& [name, v] : modes.items())
            if (v.is_array() && v.size() == 5)
                list.push_back(mode_from(name, v));
        out.emplace_back(group, std::move(list));
    }
    for (const auto& [group, modes] : LOGISTICS_RATES)
        if (!modes_of(out, group))
            out.emplace_back(group, modes);
    return out;
}

void set_logistics_rates(const Tariffs& rates)
{
    LOGISTICS_SETTING.write(tariffs_json(rates));
}

Json get_estimate_defaults()
{
    return ESTIMATE_SETTINGS.read();
}

// UA, PL and TR are groups of their own, and Hong Kong shares the tariffs of China. An empty or
// unlisted code gives OTHER, so the result is always a key of LOGISTICS_RATES.
std::string origin_group(const std::string& raw)
{
    const std::string cc = util::upper(util::trim(raw));
    if (cc == "UA" || cc == "PL" || cc == "TR")
        return cc;
    if (contains(EU_CODES, cc))
        return "EU";
    if (cc == "CN" || cc == "HK")
        return "CN";
    if (contains(ASIA_CODES, cc))
        return "ASIA";
    return "OTHER";
}

std::string country_label(const std::string& raw)
{
    return countries::label(raw);
}

Freight freight_usd(const std::string& group, double weight_kg, double volume_m3)
{
    // The floors keep an item without weight or volume from being costed at nothing; the mode's
    // minimum then usually sets the price. For UA without data, 0.1 × 0.025 is raised to 5.
    const double w = std::max(weight_kg, 0.01);
    const double v = std::max(volume_m3, 0.0001);
    // Held in a local because `modes` points into it; calling the getter inside modes_of would
    // leave a dangling pointer.
    const Tariffs tariffs = get_logistics_rates();
    const std::vector<Mode>* modes = modes_of(tariffs, group);
    // An unknown group takes the OTHER tariffs, and the built-in ones when the stored OTHER group
    // has no modes. After this block `modes` is never null.
    if (!modes) {
        modes = modes_of(tariffs, "OTHER");
        if (!modes || modes->empty())
            modes = modes_of(LOGISTICS_RATES, "OTHER");
    }
    if (auto f = cheapest(*modes, w, v))
        return *f;
    // No mode of the group applies (a stored group of express only and a heavy shipment): the
    // built-in tariffs of the other countries, which always leave a mode.
    return cheapest(*modes_of(LOGISTICS_RATES, "OTHER"), w, v).value_or(Freight{});
}

namespace {

struct Duty
{
    double pct = 0;
    std::string source;
    bool known = false; // from the duty table, an own rate, a free-trade rule or Ukrainian origin
};

// The code on the offer goes before the one on the item. Sources are tried from firm to weak: the
// duty look-up, the AI figure, a zero default for EU and Polish goods, and last a flat 5 %. The
// last three leave `known` false, which makes offer_costs add a warning.
Duty duty_of(const Json& item, const Json& offer, const std::string& cc, const std::string& group)
{
    std::string code = util::text_of(util::field(offer, "hs_code"));
    if (code.empty())
        code = util::text_of(util::field(item, "hs_code"));
    const auto ai_pct = util::to_number(util::field(offer, "duty_rate_pct"));
    if (!code.empty()) {
        if (const auto d = customs::duty_rate(code, cc)) {
            if (d->basis == "user" || d->basis == "FTA" || d->basis == "UA" || d->exact)
                return {d->rate, d->source, true};
            // An inexact answer is an average over subcodes, so an AI figure within their range is
            // taken as the closer one. With an average of 4.2 and a range of 0–10, an AI figure of
            // 6.5 is used, while 12 is dropped and 4.2 stays. The 1e-9 lets a figure on the border
            // pass despite rounding.
            if (d->range && ai_pct && *ai_pct >= d->range->first - 1e-9 && *ai_pct <= d->range->second + 1e-9)
                return {*ai_pct,
                        "AI " + util::num_shortest(*ai_pct) + " % — у межах УКТЗЕД " + d->hs + " (" +
                            util::num_shortest(d->range->first) + "–" + util::num_shortest(d->range->second) +
                            " %)",
                        true};
            return {d->rate, d->source, true};
        }
    }
    if (ai_pct)
        return {*ai_pct, "оцінка AI (код " + (code.empty() ? std::string("невідомий") : code) +
                             " не знайдено в таблиці)"};
    if (group == "EU" || group == "PL")
        return {0, "ЗВТ з ЄС (за замовчуванням)"};
    return {5, "запасна ставка 5 % (код УКТЗЕД невідомий)"};
}

} // namespace

std::pair<double, std::string> resolve_duty(const Json& item, const Json& offer, const std::string& cc,
                                            const std::string& group)
{
    Duty d = duty_of(item, offer, cc, group);
    return {d.pct, std::move(d.source)};
}

// Costs in hryvnias for the whole quantity of one offer. Without `freight_uah` the item is priced
// as shipped alone; with it, that share is used and `mode` and `days` stay empty.
// choose_best_offer uses the first way, cost_rows the second.
Json offer_costs(const Json& item, const Json& offer, const Json& settings, double broker_share,
                 std::optional<double> freight_uah)
{
    const double q = quantity(item);
    const double unit_uah = to_uah(util::num_field(offer, "unit_price"), offer_currency(offer));
    const std::string cc = offer_cc(offer);
    const std::string g = origin_group(cc);
    const double v = vat_fraction(item);
    const double weight = util::num_field(item, "unit_weight_kg") * q;
    const double volume = util::num_field(item, "unit_volume_m3") * q;
    const bool service = util::flag(item, "is_service");
    // Reduced below to the price without VAT, while `unit_uah` keeps the offered price, VAT
    // included if the offer had it.
    double goods = unit_uah * q;
    double logistics = 0, duty = 0, vat = 0, fees = 0, duty_pct = 0;
    std::string duty_source, duty_warning, mode;
    int days = 0;
    const auto freight = [&](const std::string& group) {
        if (freight_uah)
            return *freight_uah;
        const Freight f = freight_usd(group, weight, volume);
        mode = f.mode;
        days = f.days;
        return to_uah(f.usd, "USD");
    };
    // No duty, insurance, bank or broker fee on this path. A Ukrainian price is taken to include
    // VAT unless the offer says otherwise, a foreign service price is not. At 20 % VAT, 120 gives
    // goods of 100; with 10 for delivery, VAT is 22 and the total 132.
    if (service || g == "UA") {
        if (util::flag(offer, "price_includes_vat", g == "UA"))
            goods /= 1 + v;
        logistics = service ? 0 : freight("UA");
        duty_source = service ? "послуга" : "товар українського походження";
        vat = (goods + logistics) * v;
    } else {
        if (util::flag(offer, "price_includes_vat", false)) {
            const auto it = FOREIGN_VAT.find(cc);
            const double seller = it != FOREIGN_VAT.end()    ? it->second
                                  : (g == "EU" || g == "PL") ? 0.21
                                                             : 0.0;
            goods /= 1 + seller;
        }
        logistics = freight(g);
        const double insurance = goods * settings_table::get(settings, keys::INSURANCE_PCT) / 100;
        // Duty is charged on goods, freight and insurance, and VAT on that plus the duty, so the
        // order of these steps matters. Goods 1000, freight 100, insurance 5 and 5 % duty give
        // 1105, then 55.25, then 232.05 VAT at 20 %.
        const double customs_value = goods + logistics + insurance;
        const Duty d = duty_of(item, offer, cc, g);
        duty_pct = d.pct;
        duty_source = d.source;
        // Without a table answer or an own rate the duty is a guess: the line says so.
        if (!d.known)
            duty_warning = DUTY_WARNING_HEAD + d.source;
        duty = customs_value * duty_pct / 100;
        vat = (customs_value + duty) * v;
        // Insurance joins the total here and only here; `customs_value` is a base for the taxes
        // and is not itself added to `landed`. The bank fee is taken on the goods alone.
        fees = insurance + goods * settings_table::get(settings, keys::BANK_FEE_PCT) / 100 + broker_share;
    }
    const double landed = goods + logistics + duty + vat + fees;
    return {{"goods", goods},
            {"logistics", logistics},
            {"duty", duty},
            {"vat", vat},
            {"fees", fees},
            {"landed", landed},
            {"landed_net", landed - vat},
            {"unit_uah", unit_uah},
            {"mode", mode},
            {"days", days},
            {"group", g},
            {"weight", weight},
            {"volume", volume},
            {"duty_pct", duty_pct},
            {"duty_source", duty_source},
            {"duty_warning", duty_warning}};
}

namespace {

// The best offer of one item, each offer costed as if shipped alone with `broker_share` of the
// broker's fee: every offer gets _chosen and _why, the item its `best` (null without one).
void choose_best_offer(Json& item, const Json& settings, double broker_share)
{
    // The keys are the class values put first in each candidate's key below. A new class needs a
    // label here, since the look-up with at() throws without one.
    static const std::map<int, std::string> CLASS_LABELS = {{-1, "✓ ваша фактична закупівля"},
                                                            {0, "✓ відповідає ТЗ"},
                                                            {1, "відповідність ТЗ не підтверджена повністю"},
                                                            {2, "лише оцінка AI"}};
    // A VAT payer compares offers without import or domestic VAT, others with it. The flag picks
    // the figure for ranking and for the texts; `_landed_alone` always includes VAT.
    const bool vat_payer = settings_table::get(settings, keys::VAT_PAYER);
    // Keys are added to the item before a reference into it is held: a new key may move
    // the item's members.
    item["best"] = nullptr;
    Json& offers = item["offers"];
    if (!offers.is_array())
        offers = Json::array();
    struct Candidate
    {
        std::size_t index;
        Key key;
        double cost;
        double pref;
        bool oos;
    };
    std::vector<Candidate> candidates;
    for (std::size_t k = 0; k < offers.size(); ++k) {
        Json& offer = offers[k];
        // An entry that is no object becomes an empty one, so the keys below can be set; it then
        // drops out as having no price.
        if (!offer.is_object()) {
            offer = Json::object();
        }
        offer["_chosen"] = false;
        if (util::num_field(offer, "unit_price") <= 0) {
            offer["_why"] = "немає ціни";
            continue;
        }
        if (!currency_known(offer_currency(offer))) {
            // Costing an unknown currency at the dollar rate would be a guess.
            offer["_why"] = "⚠ невідома валюта «" + offer_currency(offer) + "»: пропозицію не враховано";
            continue;
        }
        const Json costs = offer_costs(item, offer, settings, broker_share);
        const double cost = costs[vat_payer ? "landed_net" : "landed"].get<double>();
        offer["_landed_alone"] = costs["landed"];
        const std::string compliance = util::str(util::field(offer, "compliance"));
        // Tested after costing, so a rejected offer still shows its landed cost but never becomes
        // a candidate.
        if (compliance == "rejected") {
            const std::string reason = util::str(util::field(offer, "compliance_reason"));
            offer["_why"] = "✗ " + (reason.empty() ? std::string("не відповідає ТЗ") : reason);
            continue;
        }
        const double comp = compliance == "ok" ? 0 : 1;
        const double trust = util::flag(offer, "verified")                      ? 0
                             : util::str(util::field(offer, "source")) == "web" ? 1
                                                                                : 2;
        const std::string g = origin_group(offer_cc(offer));
        // A preference in percent that lowers the cost for ranking only. At 10 %, a Ukrainian
        // offer of 1000 ranks as 900 and beats a Chinese one of 950 with equal checks. The partner
        // bonus is added to the origin's.
        double pref = g == "UA" ? settings_table::get(settings, keys::PREF_UA_PCT)
                      : (g == "EU" || g == "PL" || g == "TR")
                          ? settings_table::get(settings, keys::PREF_EU_PCT)
                          : 0;
        if (util::flag(offer, "official_partner"))
            pref += settings_table::get(settings, keys::PREF_OFFICIAL_PCT);
        const double adjusted = cost * (1 - pref / 100);
        const bool oos =
            util::str(util::field(util::field(offer, "check"), "availability")) == "out_of_stock";
        // Lower is better and the parts are compared from left to right, so cost decides only
        // between offers with equal checks. An actual purchase comes before everything, even when
        // out of stock. An offer with the weakest trust goes to class 2 even if its compliance is
        // "ok", behind verified and web offers.
        Key key;
        if (util::flag(offer, "fact"))
            key = {-1, 0, 0, adjusted};
        else if (trust == 2)
            key = {2, oos ? 1.0 : 0.0, 0, adjusted};
        else
            key = {comp, oos ? 1.0 : 0.0, trust, adjusted};
        candidates.push_back({k, key, cost, pref, oos});
    }
    // Pointers into `candidates` are kept from here on, so nothing may be added to it any more.
    // The strict comparison lets the earlier offer win a tie.
    const Candidate* chosen = nullptr;
    for (const Candidate& c : candidates)
        if (!chosen || c.key < chosen->key)
            chosen = &c;
    // `best` stays null, and cost_rows counts the item as missing.
    if (!chosen)
        return;
    Json& best = offers[chosen->index];
    best["_chosen"] = true;
    std::string why = "обрано: " + CLASS_LABELS.at(static_cast<int>(chosen->key[0]));
    // The cheapest offer by real cost below the chosen one, needed to explain why a higher price
    // won. If its checks are no worse, they are equal, since the chosen key is the smallest; then
    // only the preference can have decided.
    const Candidate* cheaper = nullptr;
    for (const Candidate& c : candidates)
        if (c.cost < chosen->cost && (!cheaper || c.cost < cheaper->cost))
            cheaper = &c;
    if (cheaper) {
        why += "; дешевша пропозиція (" + country_label(offer_cc(offers[cheaper->index])) + ") на " +
               util::fmt_fixed((chosen->cost / cheaper->cost - 1) * 100, 1) + "% нижча, але " +
               (worse_check(cheaper->key, chosen->key)
                    ? std::string("має гіршу перевірку / немає в наявності")
                    : "діє перевага походження " + util::num_shortest(chosen->pref) + "%");
    }
    if (chosen->oos)
        why += "; ⚠ на сторінці «немає в наявності»";
    best["_why"] = why;
    for (const Candidate& c : candidates) {
        if (&c == chosen)
            continue;
        std::string reason;
        if (std::tie(c.key[0], c.key[1], c.key[2]) ==
            std::tie(chosen->key[0], chosen->key[1], chosen->key[2]))
            reason = "дорожче «під ключ»";
        else if (c.key[0] == chosen->key[0] && c.oos && !chosen->oos)
            reason = "немає в наявності";
        else
            reason = "гірша перевірка / відповідність";
        offers[c.index]["_why"] = reason + " (" + util::fmt_money(c.cost) + " грн)";
    }
    // Copied last, so that `best` carries `_chosen` and `_why`. It is a copy: later changes to the
    // offer in the list don't reach it.
    item["best"] = best;
}

// Consolidated freight per origin group of the chosen goods and one broker fee per import group,
// shared out over the group's items (_freight_uah, _mode, _days, _broker_share); the shipments.
Json consolidate_freight(std::vector<Json>& items, double broker)
{
    // Kept in order of first appearance, which is also the order of the shipments.
    struct Group
    {
        std::string name;
        double weight = 0, volume = 0, goods = 0;
        std::vector<std::size_t> items;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        // `best` must already be set, even if to null, so choose_best_offer has to run on every
        // item first. Services are not shipped and join no group.
        if (!item["best"].is_object() || util::flag(item, "is_service"))
            continue;
        const Json& best = item["best"];
        const std::string g = origin_group(offer_cc(best));
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.name == g; });
        if (it == groups.end()) {
            Group fresh;
            fresh.name = g;
            groups.push_back(std::move(fresh));
            // push_back may move the vector's storage, so the iterator is taken anew.
            it = groups.end() - 1;
        }
        const double q = quantity(item);
        it->weight += util::num_field(item, "unit_weight_kg") * q;
        it->volume += util::num_field(item, "unit_volume_m3") * q;
        it->goods += to_uah(util::num_field(best, "unit_price"), offer_currency(best)) * q;
        it->items.push_back(i);
    }
    Json shipments = Json::array();
    for (const Group& g : groups) {
        // One shipment per group pays the minimum once. With the built-in tariffs, two Chinese
        // items of 100 kg and 0.5 m³ cost 300 each alone, but 300 together.
        const Freight f = freight_usd(g.name, g.weight, g.volume);
        const double freight_uah = to_uah(f.usd, "USD");
        double total_w = 0;
        // The tiny floor prevents division by zero and splits the freight evenly when no item has
        // a weight. The loop below must use the same floor, or the shares would not add up to the
        // whole.
        for (const std::size_t i : g.items)
            total_w += std::max(util::num_field(items[i], "unit_weight_kg") * quantity(items[i]), 0.000001);
        for (const std::size_t i : g.items) {
            Json& item = items[i];
            const double w = std::max(util::num_field(item, "unit_weight_kg") * quantity(item), 0.000001);
            const double goods =
                to_uah(util::num_field(item["best"], "unit_price"), offer_currency(item["best"])) * quantity(item);
            // Shared by weight even where volume set the price: with 30 kg and 10 kg, a freight of
            // 4000 splits into 3000 and 1000.
            item["_freight_uah"] = freight_uah * w / total_w;
            item["_mode"] = f.mode;
            item["_days"] = f.days;
            // Each import group pays one full broker fee, shared by goods value: an item worth
            // 3000 of 4000 bears 750 of a fee of 1000. Ukrainian goods need none, and a group of
            // zero value is excluded to avoid dividing by zero.
            item["_broker_share"] = g.name == "UA" || g.goods <= 0 ? 0.0 : broker * goods / g.goods;
        }
        shipments.push_back({{"group", g.name},
                             {"mode", f.mode},
                             {"days", f.days},
                             {"freight_uah", freight_uah},
                             {"weight", g.weight},
                             {"volume", g.volume},
                             {"n_items", g.items.size()}});
    }
    return shipments;
}

// The rows with the consolidated costs, the totals and the count of items without an offer.
struct CostRows
{
    Json rows = Json::array();
    Json totals = Json::object();
    int missing = 0;
};

CostRows cost_rows(std::vector<Json>& items, const Json& settings)
{
    CostRows out;
    static const std::array<const char*, 7> TOTAL_KEYS = {"goods", "logistics", "duty",      "vat",
                                                          "fees",  "landed",    "landed_net"};
    // Set to zero beforehand, so the totals hold every key even when no item has an offer.
    for (const char* k : TOTAL_KEYS)
        out.totals[k] = 0.0;
    for (Json& item : items) {
        if (!item["best"].is_object()) {
            ++out.missing;
            out.rows.push_back({{"item", item}, {"best", nullptr}, {"costs", nullptr}});
            continue;
        }
        const bool service = util::flag(item, "is_service");
        // The chosen offer is costed again with its real shares in place of the stand-alone
        // freight and the even broker share used for ranking. A service passes an explicit 0, so
        // no freight is worked out for it.
        const Json costs = offer_costs(item, item["best"], settings, util::num_field(item, "_broker_share"),
                                       service ? 0.0 : util::num_field(item, "_freight_uah"));
        if (!util::str(costs["mode"]).empty()) {
            item["_mode"] = costs["mode"];
            item["_days"] = costs["days"];
        }
        for (const char* k : TOTAL_KEYS)
            out.totals[k] = out.totals[k].get<double>() + costs[k].get<double>();
        out.rows.push_back({{"item", item}, {"best", item["best"]}, {"costs", costs}});
    }
    return out;
}

} // namespace

// Works on the caller's items in place, in a fixed order: choose offers, consolidate the freight
// of the chosen ones, then cost the rows from those shares. The choice is not revisited after
// consolidation.
Json compute_estimate(std::vector<Json>& items, const Json& caller_settings)
{
    // Stored settings are the base and the caller's values override them key by key; the merged
    // set is returned with the result.
    Json settings = get_estimate_defaults();
    if (caller_settings.is_object())
        for (const auto& [k, v] : caller_settings.items())
            settings[k] = v;
    const double broker = settings_table::get(settings, keys::BROKER_FEE_UAH);
    const std::size_t goods_items =
        std::count_if(items.begin(), items.end(), [](const Json& i) { return !util::flag(i, "is_service"); });
    // The group count is unknown until offers are chosen, so the ranking spreads one broker fee
    // evenly over the goods: 3000 over three items is 1000 each. At least 1, so a list of services
    // alone doesn't divide by zero.
    const double n_import = static_cast<double>(std::max<std::size_t>(1, goods_items));

    for (Json& item : items)
        choose_best_offer(item, settings, broker / n_import);
    Json shipments = consolidate_freight(items, broker);
    CostRows costed = cost_rows(items, settings);
    return {{"rows", std::move(costed.rows)},
            {"totals", std::move(costed.totals)},
            {"shipments", std::move(shipments)},
            {"settings", settings},
            {"missing", costed.missing}};
}

} // namespace estimate
