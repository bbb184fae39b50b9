#pragma once
// The parties of a tender and their record on Prozorro. `classify_party` tells a legal entity
// from an individual entrepreneur or a non-resident by its identifier and name and gives its
// short legal form; `extract_participants` lists the distinct tenderers and suppliers of a full
// tender, winners first; `award_discount` measures a winner's price against the expected value;
// `participant_history` builds a party's history from the portal search (its competitive
// tenders, its contracts as supplier and a sample of its latest tenders) and keeps it seven days
// in the participants cache (storage::participants_cache, saved by the caller when its job ends).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace participants {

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

} // namespace participants
