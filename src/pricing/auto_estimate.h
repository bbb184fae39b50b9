#pragma once
// The automatic estimate of a tender's items: own purchases first (an item with a reliable match
// is not searched), a cheap triage of which items deserve a web search, the AI offer search in
// batches (web batches of 4, plain batches of 8, three at a time), the optional offer checks
// against the supplier pages, and compute_estimate. Also the item builders, the stored slim form
// of an estimate and the margin and rating against the tender's budget.

#include <optional>
#include <string>
#include <vector>

#include "ai/ai.h"
#include "core/util.h"

namespace estimate {

extern const util::Lazy<Json> OFFER_SCHEMA;
extern const util::Lazy<Json> PREFILTER_SCHEMA;
extern const std::string OFFER_SYSTEM;
extern const std::string PREFILTER_SYSTEM;
inline const std::string NO_ITEMS_MESSAGE = "Немає позицій для розрахунку.";
inline constexpr int ESTIMATE_WORKERS = 3;
inline constexpr std::size_t PLAIN_BATCH = 8;

// Items of a tender's own item list (one for the whole tender when it has none).
std::vector<Json> items_from_tender(const Json& tender);
// Items from lines "Назва; кількість; одиниця" (";", tab or "|" between the parts).
std::vector<Json> parse_manual_items(const std::string& text);

ai::AiResult ask_offers(const std::vector<Json>& batch, int start_index, bool web, const std::string& context,
                        const std::string& tender_key = {}, bool cheap = false);
ai::AiResult cheap_prefilter(const std::vector<Json>& items, const std::string& context,
                             const std::string& tender_key = {});

struct AutoOptions
{
    std::string context{};          // one line about the tender
    Json settings = Json::object(); // over the estimate defaults
    std::size_t web_items = 10;     // items sent to web search at most
    std::size_t batch_size = 4;     // items per web batch
    util::Job job{};
    std::string tender_key{};
    bool use_facts = true;
    double fact_skip = 0.75;                         // an own purchase this good skips the search
    std::optional<bool> prefilter{};                 // absent: the AI setting "cheap_prefilter"
    std::optional<std::vector<Json>> requirements{}; // ItemRequirements parallel to the items
    bool verify = false;                             // check the offers against their pages
    // Off without an AI key: prices come from the own purchases only (no triage, no offer search,
    // no page checks), and the items left without a price are named for typing in by hand.
    bool ai = true;
};

// The EstimateResult; throws util::Error(NO_ITEMS_MESSAGE) without items and SearchCancelled on a
// cancel (after the running batches).
Json run_auto_estimate(const std::vector<Json>& items, const AutoOptions& options = {});

// The slim stored form under the tender key (nothing for an empty key), and back with every
// row's best offer restored; nothing for an empty key, no row or unreadable data.
void save_estimate(const std::string& tender_key, const Json& est);
std::optional<Json> load_estimate(const std::string& tender_key);

// {revenue, cost, margin_uah, margin_percent, rating 0..10} against the tender's amount.
Json calc_margin_and_rating(double tender_amount_uah, double landed_total,
                            std::optional<double> landed_net = std::nullopt, bool vat_included = true,
                            bool vat_payer = true);

} // namespace estimate
