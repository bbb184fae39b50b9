#pragma once
// What a stored estimate tells the rest of the program: its fields in the tender's entry of the
// tenders cache and its cost and margin in the funnel row. `record(key, est)` is what every
// stored estimate goes through, from the estimate page, the conveyor (which runs that page) or a
// run without a window; `store` is the one writer of the cache entry's estimate fields.

#include <optional>
#include <string>

#include "core/tender_cache_entry.h"
#include "core/util.h"

namespace estimate_cache {

using tender_cache_entry::EstimateFields;

// The cache fields of a completed estimate: the margin's figures only when it was priced
// against a budget with a landed cost, all to two decimals.
EstimateFields fields_of(const Json& est);
// The identity fields of a new cache entry of the tender.
Json identity_of(const Json& tender);

// The funnel row's cost (the margin's cost, else the landed cost) and margin (only when priced
// against a budget with a landed cost).
struct FunnelBasis
{
    double cost = 0;
    std::optional<double> margin_pct;
};
FunnelBasis funnel_basis(const Json& est);

// Writes the fields into the tender's cache entry (created from `identity` when missing), keeping
// its other keys, and saves the cache.
void store(const std::string& tender_key, const EstimateFields& fields,
           const Json& identity = Json::object());
// store() of the estimate's fields, then the funnel row's cost and margin (when the tender is in
// the funnel). Throws what the store throws.
void record(const std::string& tender_key, const Json& est);

} // namespace estimate_cache
