#pragma once
// The analysis of a tender against its market: its parties and their records, tenders like it
// and the market they show, the AI's view of its risks, and the go/no-go verdict over all of them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace winchance {
struct WinChance;
}

namespace analysis {

// The parties of a tender and their record on Prozorro. `classify_party` tells a legal entity
// from an individual entrepreneur or a non-resident by its identifier and name and gives its
// short legal form; `extract_participants` lists the distinct tenderers and suppliers of a full
// tender, winners first; `award_discount` measures a winner's price against the expected value;
// `participant_history` builds a party's history from the portal search (its competitive
// tenders, its contracts as supplier and a sample of its latest tenders) and keeps it seven days
// in the participants cache (storage::participants_cache, saved by the caller when its job ends).

// Name prefix (compared in upper case, trimmed) → short legal form; the first match counts.
extern const std::vector<std::pair<std::string, std::string>> LEGAL_FORMS;
// Kind of party → its label.
extern const std::vector<std::pair<std::string, std::string>> KIND_LABELS;
// Procedure types counted as competitive, and those that are not.
extern const std::vector<std::string> COMPETITIVE_PROC;
extern const std::vector<std::string> NON_COMPETITIVE_PROC;

inline constexpr int HISTORY_VERSION = 2;
// The portal search reports totals up to this figure.
inline constexpr int SEARCH_TOTAL_CAP = 10000;

struct PartyClass
{
    std::string code;   // the identifier's digits, else its id unchanged, else ""
    std::string scheme; // the identifier's scheme, "" when absent
    std::string kind;   // "company", "fop", "foreign" or "unknown"
    std::string form;   // short legal form, "" when none matched
};

// A contract row of a party's history.
struct ContractBrief
{
    std::string contractID;
    std::string tenderID; // derived from the contract id (tender_id_of_contract)
    std::string buyer;
    std::optional<double> amount;
    std::string status;
};

// A party's participation history, stored as JSON under its code in table `participants`.
struct CompetitorHistory
{
    std::string code;
    std::string name;
    int tenders_total = 0;     // competitive tenders with the code as tenderer (portal total)
    int contracts_total = 0;   // contracts with the code as supplier (portal total)
    int contracts_counted = 0; // contract rows read
    double won_value = 0;      // active and terminated contracts among the rows read
    bool won_value_partial = false;
    int sample_n = 0; // sample tenders loaded
    int sample_decided = 0;
    int sample_wins = 0;
    std::optional<double> win_rate;
    std::optional<double> avg_discount;
    std::optional<double> avg_bidders;
    Json cpv_top = Json::array();                // [{code, desc, n}], at most 5
    Json regions_top = Json::array();            // [[region, count]], at most 5
    std::vector<ContractBrief> recent_contracts; // the first 10 rows read
    std::string updated;                         // local "yyyy-MM-dd HH:mm"
    double ts = 0;                               // `_ts`
    int v = HISTORY_VERSION;
    bool competitive_only = true;
};

// One distinct party of a tender, with what it bid and was awarded.
struct Participant
{
    PartyClass party;
    std::string name;
    std::string region;
    std::string locality;
    Json contact = Json::object(); // the first non-empty contactPoint met
    std::string scale;
    std::optional<double> bid;             // the last of its bids that has an amount
    std::optional<double> award;           // the last of its awards that has an amount
    bool winner = false;                   // one of its awards is active
    std::vector<std::string> roles;        // sorted: "award", "bid" (the feasibility tab adds "likely")
    std::string award_status;              // the status of its last award that carries one
    std::optional<CompetitorHistory> hist; // added once its history is loaded
    std::optional<int> wins_similar;       // `_w`: similar tenders a likely rival won
};

Json to_json(const PartyClass& p);
Json to_json(const Participant& p);
Json to_json(const ContractBrief& c);
Json to_json(const CompetitorHistory& h);
// A stored history; absent or unreadable fields take their defaults.
CompetitorHistory history_from_json(const Json& j);

PartyClass classify_party(const Json& identifier, const std::string& name = {});
// "Юрособа (ТОВ)", "ФОП", "Нерезидент", "Інше".
std::string party_type_label(const PartyClass& p);
std::vector<Participant> extract_participants(const Json& tender);
// The winner's discount off the expected value (0.12 = 12 %), net of VAT, against its own lot's
// value in a tender of several lots; absent unless -0.5 < d < 0.95.
std::optional<double> award_discount(const Json& tender, const std::string& code);
// The codes of the suppliers of the active awards, in award and supplier order, repeats kept.
std::vector<std::string> winners_of(const Json& tender);
// winners_of with each code's award_discount, in time linear in the awards and lots.
std::vector<std::pair<std::string, std::optional<double>>> winner_discounts(const Json& tender);
// "?" when absent, "10000+" from the search cap up, else the count.
std::string fmt_total(std::optional<int> count);
// A contract id of at least five hyphens loses its last part (the tender's public id).
std::string tender_id_of_contract(const std::string& contract_id);

// The history of a party, from the cache when fresh enough (same version, younger than
// config::PARTICIPANT_TTL_DAYS, a sample at least as large as asked or as the party has), else
// built from two portal searches and the full records of `sample` of its latest tenders and
// stored in the cache. A failed first search page raises the portal client's error; throws
// util::SearchCancelled when job.cancelled() turns true.
CompetitorHistory participant_history(const std::string& code, const std::string& name = {}, int sample = 20,
                                      int max_contracts = 300, bool use_cache = true,
                                      const util::Job& job = {});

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

// How risky taking part in a tender is for a supplier, as the AI service judges it from the
// tender's brief and, when stored, the AI digest of its documentation: a score from 0 (no risk)
// to 100, a summary, the risks with their severities and the key requirements. One cheap
// structured call without web search, through the AI client (budgets, usage ledger under kind
// "risks", private mode).

extern const std::string RISK_SYSTEM;
extern const util::Lazy<Json> RISK_SCHEMA;

// Longest tender brief and documentation digest in the prompt, in characters.
inline constexpr std::size_t BRIEF_CHARS = 9000;
inline constexpr std::size_t DOCS_CHARS = 5000;

struct Risk
{
    std::string title;
    std::string severity; // "low", "medium" or "high"
    std::string detail;
};

struct RiskAssessment
{
    // Absent when the answer gave no readable number: no score is not a score of no risk. A
    // number outside 0..100 is clamped into it.
    std::optional<int> risk_score;
    std::string summary;
    std::vector<Risk> risks;
    std::vector<std::string> requirements;
    std::optional<double> cost_usd;
};

// An absent score is written as null; a stored record with a number, null or no score reads back.
Json to_json(const RiskAssessment& r);
RiskAssessment from_json(const Json& j);

// The user prompt: the tender brief, then the documentation digest when one is stored.
std::string risk_prompt(const Json& tender);
// Errors of the AI client (no key, budget, time-out, service errors) pass through unchanged; a
// cancel of `job` ends the request in flight with util::SearchCancelled.
RiskAssessment ai_tender_risks(const Json& tender, const util::Job& job = {});

// Whether bidding for a tender is worth it: up to ten factors scored 0 (bad) to 100 (good) and
// weighed, the weighted score mapped onto a ladder of verdicts with colours. The weights and a
// correction of the winners' typical discount come from the tuning section `verdict_tuning`
// (postmortem::tuning_cfg), read at every call; factor names are the keys of its weights and do
// not change. Every input may be missing: the verdict then stands on the factors it has.

// One factor: its name, a score from 0 to 100 (absent when unknown), its weight and a comment.
struct VerdictFactor
{
    std::string name;
    std::optional<double> score;
    double weight = 0;
    std::string comment;
};

// The cost basis of an estimate (the estimate fields of the tenders cache, or an assembled
// solution's). It counts only when both amounts are non-zero.
struct EstimateBasis
{
    double revenue_basis = 0; // on the same VAT basis as the cost
    double cost_basis = 0;
    std::string estimate_date;
    std::optional<double> delivery_days; // logistics; 0 or absent gives no delivery factor
};

// The works coverage the verdict weighs: works in all, works nobody can do, works whose executor
// is still to be chosen.
struct Coverage
{
    int n = 0;
    int gaps = 0;
    int open = 0;
};

struct Verdict
{
    std::optional<double> score; // the weighted mean of the used factors
    std::string verdict;
    std::string color; // "#rrggbb"
    std::vector<VerdictFactor> factors;
    std::optional<double> typical_discount; // after the tuning's correction
    std::optional<double> margin_after_discount;
    std::optional<double> win_chance;
};

Json to_json(const VerdictFactor& f);
Json to_json(const Verdict& v);
// The estimate fields of a tenders-cache entry; absent unless both amounts read as non-zero numbers.
std::optional<EstimateBasis> estimate_basis(const Json& entry);

// The verdict of a score without a cost estimate and without competition data (bids in the
// tender, a rival's history, similar tenders found).
inline const std::string PRELIMINARY_VERDICT = "ПОПЕРЕДНЬО: немає кошторису і даних про конкуренцію";

Verdict feasibility_verdict(const Json& tender, const std::optional<EstimateBasis>& est,
                            const std::vector<Participant>& participants,
                            const std::optional<MarketStats>& market,
                            const std::optional<RiskAssessment>& risks,
                            const std::optional<Coverage>& coverage = std::nullopt,
                            const winchance::WinChance* chance = nullptr);

// Days, with fraction, from now to the end of the submission period (negative once past), and to
// the earliest delivery end of the items; absent without a date that reads. ISO times are read by
// util::days_ago: a trailing "Z" is UTC, an offset is honoured.
std::optional<double> deadline_days(const Json& tender);
std::optional<double> delivery_days(const Json& tender);

} // namespace analysis
