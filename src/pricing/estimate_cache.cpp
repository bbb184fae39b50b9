/*
 * Turns a finished estimate, a JSON map with tender, totals, margin, shipments and settings, into
 * the flat figures kept for its tender, and writes them to two places. record() derives the cache
 * fields and the identity, saves them through store() and then hands cost and margin to the
 * funnel. Margin figures count only when the tender has a positive budget and the landed cost is
 * above zero; the landed cost itself is kept either way.
 */
#include "pricing/estimate_cache.h"

#include <algorithm>
#include <cmath>

#include "core/prozorro.h"
#include "core/storage.h"
#include "funnel/funnel.h"

namespace estimate_cache {

namespace {

double num(const Json& obj, const char* key)
{
    return util::num_field(obj, key);
}

// To two decimals, an exact half to even.
double cents(double v)
{
    // 0.125 becomes 12.5, which nearbyint takes to 12 under the default rounding mode, so the
    // result is 0.12.
    return std::nearbyint(v * 100) / 100;
}

bool has_budget(const Json& tender)
{
    const auto amount = util::to_number(util::field(util::field(tender, "value"), "amount"));
    return amount && *amount > 0;
}

// Priced: a budget to compare with and a landed cost.
bool priced(const Json& est)
{
    return has_budget(util::field(est, "tender")) && num(util::field(est, "totals"), "landed") > 0;
}

} // namespace

EstimateFields fields_of(const Json& est)
{
    const Json& totals = util::field(est, "totals");
    const Json& margin = util::field(est, "margin");
    const bool p = priced(est);
    EstimateFields f;
    // The longest shipment decides, not the sum: 12 and 30 days give 30.
    for (const Json& s : util::list(est, "shipments"))
        f.delivery_days = std::max(f.delivery_days, num(s, "days"));
    // Without a price the rating keeps the default of EstimateFields, while the margin figures
    // below are set to 0.0.
    if (p)
        f.rating = cents(num(margin, "rating"));
    f.landed_uah = cents(num(totals, "landed"));
    f.margin_pct = p ? cents(num(margin, "margin_percent")) : 0.0;
    f.estimate_date = util::text_field(est, "created");
    f.landed_net = cents(num(totals, "landed_net"));
    f.cost_basis = p ? cents(num(margin, "cost")) : 0.0;
    f.revenue_basis = p ? cents(num(margin, "revenue")) : 0.0;
    f.vat_payer = util::flag(util::field(est, "settings"), "vat_payer", true);
    return f;
}

Json identity_of(const Json& tender)
{
    const auto cpvs = prozorro::tender_cpvs(tender);
    return {
        {"id", prozorro::tender_key(tender)},
        {"tenderID", util::text_field(tender, "tenderID")},
        {"title", util::text_field(tender, "title")},
        {"cpv", cpvs.empty() ? std::string() : cpvs.front()},
        {"amount", util::field(util::field(tender, "value"), "amount")},
        {"region", util::field(util::field(util::field(tender, "procuringEntity"), "address"), "region")}};
}

// The funnel gets these figures unrounded, unlike the cache fields.
FunnelBasis funnel_basis(const Json& est)
{
    const Json& margin = util::field(est, "margin");
    const double landed = num(util::field(est, "totals"), "landed");
    FunnelBasis b;
    b.cost = num(margin, "cost") != 0 ? num(margin, "cost") : landed;
    if (priced(est))
        b.margin_pct = num(margin, "margin_percent");
    return b;
}

void store(const std::string& tender_key, const EstimateFields& fields, const Json& identity)
{
    storage::SqlDict& cache = storage::cache_tenders();
    cache.update(
        tender_key, [&fields](Json& entry) { tender_cache_entry::merge_into(entry, fields); }, identity);
    cache.save();
}

void record(const std::string& tender_key, const Json& est)
{
    // The cache comes first: when store() throws, the funnel row is left as it was.
    store(tender_key, fields_of(est), identity_of(util::field(est, "tender")));
    const FunnelBasis basis = funnel_basis(est);
    funnel::pipeline_update_estimate(tender_key, basis.cost, basis.margin_pct);
}

} // namespace estimate_cache
