#pragma once
// Tenders like a given one on the portal search and what they say of the market. `similar_tenders`
// searches by each of the tender's CPV codes in the buyer's region (and, by scope, its
// neighbours or all Ukraine), optionally by a text too, merges the rows, loads their full records
// and keeps the answer six hours in memory, shared by every page that asks for the same tender,
// scope, statuses and text. `market_stats` turns the records into bidder counts, winners'
// discounts, the share of failed tenders and the most frequent winners.
//
// The share of unsuccessful and cancelled tenders is only measurable over a search that lets such
// tenders in, so the default statuses (MARKET_STATUSES) add them to the statuses of tenders with a
// result; prices, bidders and winners are then taken from the tenders with a result only
// (is_failed tells them apart), here, in the win chance and in every other reader of the records.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace similar {

// Label of the scope pickers → scope value ("near", "same", "all"), in picker order.
extern const std::vector<std::pair<std::string, std::string>> SCOPE_OPTIONS;
// Decided tenders with a result (complete, awarded, in qualification).
extern const std::vector<std::string> RESULT_STATUSES;
// Tenders that ended without a contract.
extern const std::vector<std::string> FAILED_STATUSES;
// RESULT_STATUSES followed by FAILED_STATUSES: the default of the search.
extern const std::vector<std::string> MARKET_STATUSES;

inline constexpr double SIMILAR_TTL_S = 21600;

struct SimilarTenders
{
    std::vector<Json> tenders; // full records in merge order, at most max_details
    std::vector<std::string> cpvs;
    std::string region;   // the buyer's region as the tender names it
    std::string base_key; // its region key, "" when none
    std::string scope;
    int found_total = 0; // sum of the queries' totals
    int queries = 0;
    // Set only on an answer served from the cache.
    std::optional<double> ts;
    std::optional<int> max;
    bool cached = false;
};

struct MarketStats
{
    int n = 0;         // similar tenders, failed ones included
    int with_bids = 0; // completed ones with at least one identified bidder
    std::optional<double> avg_bidders;
    std::optional<double> median_bidders;
    std::optional<double> median_discount;
    std::optional<double> avg_discount;
    std::optional<double> p75_discount;                   // only from 4 discounts up
    std::optional<double> unsuccessful_share;             // over all n; absent for an empty list
    std::vector<std::pair<std::string, int>> top_winners; // up to 10, most wins first
};

Json to_json(const SimilarTenders& s);
Json to_json(const MarketStats& m);

// Whether a tender ended unsuccessful or cancelled.
bool is_failed(const Json& tender);
// The tender's distinct CPV codes that carry a check digit ("45450000-6"), main code first.
std::vector<std::string> tender_cpv_list(const Json& tender, std::size_t limit = 4);
// The cached search. Throws util::Error "У тендера немає кодів CPV — задайте текстовий запит."
// when there is nothing to search by, and util::SearchCancelled on a cancel (nothing is cached
// then). Failed portal queries count as empty; failed detail loads are left out.
SimilarTenders similar_tenders(const Json& tender, const std::string& scope = "near", int per_query = 40,
                               int max_details = 60,
                               const std::vector<std::string>& statuses = MARKET_STATUSES,
                               const std::string& text_query = {}, const util::Job& job = {},
                               bool use_cache = true);
MarketStats market_stats(const std::vector<Json>& tenders);
// Closeness of two CPV lists by their best pair: 1.0, 0.8, 0.6, 0.35 or 0.0.
double cpv_similarity(const std::vector<std::string>& codes, const std::vector<std::string>& target);
// Distinct identified bidders of a tender (a tenderer without code counts once as "").
int bidder_count(const Json& tender);
// The median, the mean of the two middle values for an even count; the list must not be empty.
double median(std::vector<double> values);

// Tests: forgets every cached search.
void clear_cache();

} // namespace similar
