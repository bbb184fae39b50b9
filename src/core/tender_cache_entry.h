#pragma once
// The fields an estimate shares through a tender's entry of the tenders cache
// (storage::cache_tenders()): its rating, landed cost, margin, cost and revenue basis and delivery
// days. Pages, the conveyor and the monitor read them through `EstimateFields`; the pricing area
// alone writes them (estimate_cache::store). Stored under the same keys and values as ever; an
// entry keeps every other key it has.

#include <optional>
#include <string>

#include "core/util.h"

namespace tender_cache_entry {

struct EstimateFields
{
    std::optional<double> rating; // none when the estimate has no budget or no landed cost
    double landed_uah = 0;
    double margin_pct = 0;     // 0 when not priced against a budget
    std::string estimate_date; // the estimate's "created"
    double landed_net = 0;
    double cost_basis = 0;    // the margin's cost, 0 when not priced
    double revenue_basis = 0; // the margin's revenue, 0 when not priced
    bool vat_payer = true;
    double delivery_days = 0; // the longest shipment

    bool operator==(const EstimateFields&) const = default;
};

// The keys, in the order they are stored.
void to_json(Json& j, const EstimateFields& f);
// Missing or unreadable members take their defaults; a number written as text reads as one.
void from_json(const Json& j, EstimateFields& f);

// The estimate fields of a cache entry, or nothing when no estimate has been written into it
// (no readable "margin_pct").
std::optional<EstimateFields> estimate_fields(const Json& entry);
// Writes the fields into an entry, keeping its other keys.
void merge_into(Json& entry, const EstimateFields& f);

} // namespace tender_cache_entry
