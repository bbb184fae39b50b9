#pragma once
// The assembled solution of a tender: for every work the best option, own execution or one of
// the received offers, by a weighted score of price, reliability and term; then the cost with
// goods and overheads, the margin against the budget, the works coverage and the go/no-go
// verdict of that cost. Works are independent, so the best option of each makes the best whole.
// One solution per tender is kept in table `solutions` (without the option lists); the
// feasibility verdict takes its cost basis (`solution_est`) in place of the estimate's and the
// commercial estimate its chosen offers. A stored solution keeps its choices until the next
// assembly, whatever changes in the works or offers meanwhile.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/util.h"
#include "feasibility/analysis.h"
#include "partners/partners.h"
#include "works/works.h"

namespace assembly {

inline constexpr double SELF_REL = 85.0;

// The normalised weights of the option score.
struct Weights
{
    double price = 0.6;
    double rel = 0.25;
    double term = 0.15;
};
extern const Weights DEFAULT_WEIGHTS;

// One option of a work: own execution ("self") or an offer ("quote").
struct SolutionOption
{
    std::string kind;
    std::string name;
    std::optional<std::int64_t> partner_id;
    std::optional<std::int64_t> quote_id;
    double price = 0; // the whole work, UAH
    double net = 0;   // comparable: without VAT for a VAT payer
    std::optional<std::int64_t> term_days;
    double rel = 0;
    bool no_price = false; // own execution without an own cost
    bool vat = false;      // offers: the price includes VAT
    bool accepted = false; // offers: status "accepted"
    bool fits_deadline = true;
    double score = 0; // one decimal
};
void to_json(Json& j, const SolutionOption& o);
void from_json(const Json& j, SolutionOption& o);

struct SolutionRow
{
    std::string work_id;
    std::string work;
    std::optional<SolutionOption> choice;
    int alternatives = 0;                // options besides the choice
    std::vector<SolutionOption> options; // best first; not stored
};

// The verdict of the solution's cost and coverage, as kept with it.
struct SolutionVerdict
{
    std::optional<double> score;
    std::string verdict;
    std::string color;
};

struct Solution
{
    std::vector<SolutionRow> rows; // in the works' order
    double works_cost_net = 0;
    double goods_cost = 0;
    double overhead_pct = 0;
    double total_cost_net = 0;
    double budget = 0;
    double revenue = 0; // the budget without VAT for a VAT payer when it includes VAT
    double margin = 0;
    std::optional<double> margin_pct;
    std::vector<std::string> gaps; // works without any option
    std::vector<std::string> warnings;
    works::Coverage coverage; // without rows
    SolutionVerdict verdict;
    std::vector<analysis::VerdictFactor> factors;
    Weights weights;
    bool vat_payer = true;
    std::optional<double> deadline_days; // to the earliest delivery end of the items
    std::optional<double> prep_days;     // to the end of the submission period
    std::string created;                 // local "%Y-%m-%d %H:%M"
    // Work id → quote id chosen by hand (0: own execution); set by the works tab before saving.
    std::optional<std::map<std::string, std::int64_t>> forced;
    Json extra = Json::object(); // further stored keys, written back as read
};
// The stored form: every field, the rows without `options`.
void to_json(Json& j, const Solution& s);
void from_json(const Json& j, Solution& s);

// The options of a work against the tender's offers, in their order (own execution first), not
// scored yet. An own option only for a work the company does itself; rejected offers and offers
// without a price are left out. Partners' reliabilities are taken from `reliabilities` and added
// to it, so each is computed once per assembly.
std::vector<SolutionOption> options_for(const works::WorkItem& work,
                                        const std::vector<partners::Quote>& quotes, bool vat_payer,
                                        std::map<std::int64_t, double>& reliabilities);
// Scores the options of one work against the term limit (days, none when unknown) and sorts them,
// best first; equal scores keep their order.
void score_options(std::vector<SolutionOption>& options, const Weights& weights, std::optional<double> limit);

// `quotes` none: the tender's offers as stored, newest first. `weights` overlays the defaults on
// any non-negative scale; the sum is normalised to 1 (a zero sum is left as it is). `forced`:
// work id → quote id, 0 for own execution; a forced option the work does not have leaves the best.
Solution assemble(const Json& tender, const std::vector<works::WorkItem>& works,
                  const std::optional<std::vector<partners::Quote>>& quotes = std::nullopt,
                  const std::map<std::string, double>& weights = {}, double overhead_pct = 5.0,
                  double goods_cost = 0.0, bool vat_payer = true,
                  const std::map<std::string, std::int64_t>& forced = {});

// Stores the solution (without the option lists) under the tender key; nothing for an empty key.
void save_solution(const std::string& key, const Solution& solution);
// None for an empty key, a missing row or stored text that does not read as a record.
std::optional<Solution> get_solution(const std::string& key);
// The stored solution as its map, null when none: what the commercial estimate reads.
Json stored_solution(const std::string& key);
// The cost basis for the feasibility verdict; none unless revenue and total cost are non-zero.
std::optional<analysis::EstimateBasis> solution_est(const Solution& solution);

} // namespace assembly
