#pragma once
// How far a partner can be trusted, computed afresh from its requests for offers, its offers and
// its staffing status on every call (nothing is stored). `reliability` (0 to 100) mixes the
// user's stars with the partner's record of answering, having offers accepted and finishing on
// time, less the staffing penalty; `sub_rating` looks at behaviour alone: answer speed, prices
// against the other offers for the same work, works finished on time (none while there is no
// data). `partners_for` picks the partners that suit a work for the executor search, and
// `partner_history` lists a partner's requests and offers. Only reads the store; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util.h"
#include "partners/partners.h"
#include "works/works.h"

namespace reliability {

struct Reliability
{
    double score = 0; // 0..100, one decimal
    double base = 0;  // before the staffing penalty, one decimal
    int rfq_sent = 0;
    int quotes = 0;
    int accepted = 0; // accepted, done or late
    int done = 0;
    int late = 0;
    double staffing_penalty = 0;
    std::string staffing_risk; // "", "low", "medium" or "high"
    std::string staffing_explain;
    std::string critical_label;
    std::string formula; // the calculation in one line
};
Json to_json(const Reliability& r);

struct SubMetrics
{
    std::optional<double> speed_days; // median answer time, one decimal
    int n_speed = 0;
    std::optional<double> price_dev_pct; // mean deviation from the offers' median, %, one decimal
    int n_price = 0;
    int done = 0;
    int late = 0;
    int unanswered = 0; // requested works without an offer, never below 0
};

struct SubRating
{
    SubMetrics metrics;
    std::optional<double> rating; // 0..100, one decimal; none without any data
    std::string explain;
};
Json to_json(const SubMetrics& m);
// The metrics' keys, then `rating` and `explain`.
Json to_json(const SubRating& r);

struct HistoryEvent
{
    std::string date; // ISO date
    std::string kind; // "Запит КП" or "КП"
    std::string tender;
    std::string detail;
    std::string status; // label
};
Json to_json(const HistoryEvent& e);

// Without a record the partner is read by id; a missing partner counts as one without stars.
Reliability reliability(std::int64_t pid, const std::optional<partners::Partner>& partner = std::nullopt);
// The price without VAT: ÷ 1.2 when the offer includes VAT.
double _net(const partners::Quote& quote);
SubMetrics sub_metrics(std::int64_t pid);
// The record is accepted for symmetry with reliability and not needed.
SubRating sub_rating(std::int64_t pid, const std::optional<partners::Partner>& partner = std::nullopt);
// Executor candidates (maps) of the partners whose work types or notes suit the work, best first,
// at most `limit`. `region_key` is the tender's lower-case region key; a partner in it gets 10
// points more. Scores are not clamped here.
std::vector<Json> partners_for(const works::WorkItem& work, const std::string& region_key = "",
                               std::size_t limit = 20);
// Requests and offers of the partner, newest date first.
std::vector<HistoryEvent> partner_history(std::int64_t pid);

} // namespace reliability
