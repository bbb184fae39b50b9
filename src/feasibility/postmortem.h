#pragma once
// Reviews of the tenders the company bid for, once their results are known, and the tuning of the
// go/no-go verdict they suggest. `review_tender` reads a full tender: our bid and its place, the
// winner and its price, the bids the buyer rejected with the reasons of its decisions, and an
// outcome with a short reason. `run_reviews` does that for the funnel's submitted, won and lost
// tenders and stores each review in table `reviews` (a tender that fails to load, or that the
// loader cannot find, gives an error entry that is never stored). `suggestions` turns the stored
// reviews into proposed changes of the tuning section `verdict_tuning`, which the verdict reads at
// every computation; `apply_change` and `reset_tuning` write it.
//
// The review dialog lists list_reviews() (and the error entries of its last run), shows
// suggestions(list_reviews()) with a tick for each that has a change, applies the ticked ones with
// apply_ticked() and shows tuning_line(tuning_cfg()).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings_table.h"
#include "core/util.h"

namespace postmortem {

namespace keys {
inline const settings_table::Value WEIGHTS{"weights", Json::object()}; // factor name → weight
inline const settings_table::Number DISCOUNT_BIAS{"discount_bias", 0.0};
inline const settings_table::Value APPLIED{"applied", Json::array()}; // [{ts, change}], oldest first
} // namespace keys

extern const settings_table::Section TUNING_SETTINGS;
extern const Json TUNING_DEFAULTS; // TUNING_SETTINGS.defaults()

// How many applied changes the tuning remembers.
inline constexpr std::size_t APPLIED_KEPT = 20;
// The funnel statuses whose tenders a run reviews.
extern const std::vector<std::string> REVIEW_STATUSES;

struct RejectedAward
{
    std::string name; // the first supplier's, shortened
    std::string code;
    bool ours = false;
    std::optional<double> amount;
    std::string reason;
    std::vector<std::string> docs; // titles of the award's documents, at most 5
};

struct Winner
{
    std::string name; // shortened
    std::string code;
    std::optional<double> amount;
};

// One reviewed tender, stored as JSON in table `reviews` under its key. A run's error entry is a
// Review with outcome "error" and only key, tenderID and reason set.
struct Review
{
    std::string key; // internal id, else public id
    std::string tenderID;
    std::string title; // first 200 characters
    std::string status_prozorro;
    int n_bids = 0; // bids with a readable amount
    std::optional<double> our_price;
    std::optional<int> our_rank; // 1-based, lowest amount first
    std::optional<Winner> winner;
    std::optional<double> min_bid;
    std::vector<RejectedAward> rejected;
    std::vector<RejectedAward> our_rejected;
    double ts = 0;
    std::optional<double> expected;
    std::string outcome; // won, disqualified, cancelled, lost, pending (error for a run's error entry)
    std::string reason;
    std::optional<double> delta_pct;           // our price against the winner's, percent
    std::optional<double> winner_discount_pct; // the winner's price against the expected value
    std::optional<std::string> pipeline_status;

    bool is_error() const { return outcome == "error"; }
};

// A proposed change of the tuning: weights by factor name, in order, and a discount correction.
struct TuningChange
{
    std::vector<std::pair<std::string, double>> weights;
    std::optional<double> discount_bias;
};

struct TuningSuggestion
{
    std::string text;
    std::optional<TuningChange> change; // absent for a plain remark
};

Json to_json(const RejectedAward& r);
Json to_json(const Review& r);
// A stored review; fields that are missing or of another kind take their defaults.
Review review_from_json(const Json& j);
Json to_json(const TuningChange& c);
TuningChange change_from_json(const Json& j);

// The company's EDRPOU and tax codes: the monitor setting `our_edrpou`, the company profile's
// `edrpou` and `extra`, split at commas, semicolons and blanks; only 8 or 10 digits count.
// Distinct, sorted as text.
std::vector<std::string> our_codes(const std::string& extra = {});

// The review of a full tender, without pipeline_status; `our_price` stands for our bid when none
// of the bids is ours (bids still hidden, or no codes).
Review review_tender(const Json& tender, const std::vector<std::string>& codes,
                     std::optional<double> our_price = std::nullopt);
// Stores the review under its key (replacing an earlier one) with the time of writing.
void save_review(const Review& review);
// Every stored review, newest first; a row that does not parse is skipped.
std::vector<Review> list_reviews();

// Loads a full tender from a lookup {id, tenderID}.
using Fetch = std::function<Json(const Json& lookup)>;
// Reviews the funnel's rows in `statuses`, in funnel order: each is loaded (by its key when that
// is a 32-character internal id, else by its public id), reviewed with the row's price, stored
// and listed. A row that fails to load, or that the loader gives back unresolved (no internal id),
// gives an error entry with the reason and is not stored. A cancel stops between rows and returns
// what was done.
std::vector<Review> run_reviews(const Fetch& fetch,
                                const std::vector<std::string>& statuses = REVIEW_STATUSES,
                                const util::Job& job = {});

// Section `verdict_tuning` over TUNING_DEFAULTS; the defaults when it cannot be read.
Json tuning_cfg();
std::vector<TuningSuggestion> suggestions(const std::vector<Review>& reviews);
// Merges the change into the tuning, remembers it among the last APPLIED_KEPT, and gives the
// section read again.
Json apply_change(const TuningChange& change);
// The changes of the ticked suggestions (ticked[i] for suggestions[i]) applied in list order, the
// later winning for a shared name; plain remarks are skipped. How many were applied.
int apply_ticked(const std::vector<TuningSuggestion>& list, const std::vector<bool>& ticked);
// Clears the weights and the discount correction; the history of applied changes stays.
Json reset_tuning();
// "Вердикт: Конкуренція ×2.5, поправка знижки +5.0%", or "Вердикт: стандартні ваги".
std::string tuning_line(const Json& cfg);

} // namespace postmortem
