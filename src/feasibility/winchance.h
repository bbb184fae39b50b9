#pragma once
// A rough chance, in percent, that the company wins a tender, with one Ukrainian line per step
// that moved it: the bidders expected (from the tender's own bids, else from similar tenders),
// weak competition in similar tenders, the buyer's history in them (a supplier of its own, varied
// winners, frequent cancellations), a strong rival among the participants, and the company's own
// results from its post-award reviews. `chance_factor` turns it into the verdict's factor.

#include <optional>
#include <string>
#include <vector>

#include "core/util.h"
#include "feasibility/analysis.h"

namespace winchance {

struct WinChance
{
    double chance = 0;              // 3.0 to 90.0, one decimal
    std::vector<std::string> lines; // why, in step order
    int n_similar = 0;              // similar tenders considered, the tender itself excluded
    int n_customer = 0;             // those of the same buyer
    double expected_bidders = 0;    // the company included
};

using analysis::VerdictFactor;

Json to_json(const WinChance& w);

// `similar` is the records of a similar-tender search, unsuccessful and cancelled ones included:
// they count in the buyer's history and its cancellations, while bidders and winners come from
// the others only. `participants` are the tender's bidders (empty when only likely rivals are
// known); `own_reviews` the stored post-award reviews (their `outcome` is read).
WinChance win_chance(const Json& tender, const std::vector<Json>& similar,
                     const std::vector<analysis::Participant>& participants = {},
                     const std::vector<Json>& own_reviews = {});
// "Шанс перемоги", score 2 × chance within 0..100, weight 1.5; absent without a chance.
std::optional<VerdictFactor> chance_factor(const std::optional<WinChance>& wc);
// The post-award reviews stored in table `reviews`, newest first; unreadable rows are skipped.
std::vector<Json> stored_reviews();

} // namespace winchance
