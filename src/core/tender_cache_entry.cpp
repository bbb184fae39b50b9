/*
 * Converts the estimate's share of a tender's cache entry between JSON and EstimateFields.
 * merge_into always writes a numeric margin_pct, and estimate_fields later takes that key as the
 * sign that an estimate exists.
 */
#include "core/tender_cache_entry.h"

namespace tender_cache_entry {

void to_json(Json& j, const EstimateFields& f)
{
    // A missing rating is written as null, so merging overwrites an older rating instead of
    // leaving it behind.
    j = Json{{"rating", f.rating ? Json(*f.rating) : Json(nullptr)},
             {"landed_uah", f.landed_uah},
             {"margin_pct", f.margin_pct},
             {"estimate_date", f.estimate_date},
             {"landed_net", f.landed_net},
             {"cost_basis", f.cost_basis},
             {"revenue_basis", f.revenue_basis},
             {"vat_payer", f.vat_payer},
             {"delivery_days", f.delivery_days}};
}

void from_json(const Json& j, EstimateFields& f)
{
    f = EstimateFields{};
    f.rating = util::number_field(j, "rating");
    f.landed_uah = util::num_field(j, "landed_uah");
    f.margin_pct = util::num_field(j, "margin_pct");
    f.estimate_date = util::text_field(j, "estimate_date");
    f.landed_net = util::num_field(j, "landed_net");
    f.cost_basis = util::num_field(j, "cost_basis");
    f.revenue_basis = util::num_field(j, "revenue_basis");
    f.vat_payer = util::flag(j, "vat_payer", true);
    f.delivery_days = util::num_field(j, "delivery_days");
}

std::optional<EstimateFields> estimate_fields(const Json& entry)
{
    // Only the key's readability matters: a stored margin of 0 still counts as an estimate, while
    // a null does not.
    if (!util::number_field(entry, "margin_pct"))
        return std::nullopt;
    return entry.get<EstimateFields>();
}

void merge_into(Json& entry, const EstimateFields& f)
{
    if (!entry.is_object())
        entry = Json::object();
    const Json fields = f;
    for (const auto& [key, value] : fields.items())
        entry[key] = value;
}

} // namespace tender_cache_entry
