#pragma once
// Tender references typed or pasted by the user, comparison of tender records, the list of
// recently opened tenders (settings key `recent_tenders`), the labelled candidates of the tender
// selector, and the key under which a tender's stored results are found.

#include <optional>
#include <string>
#include <vector>

#include "core/util.h"

namespace tender_select {

inline constexpr std::size_t RECENT_MAX = 30;
inline constexpr std::size_t STUB_TITLE_MAX = 300;

// A tender that is loaded in full on demand: ids, a title of at most 300 characters and the
// amount. Its JSON form is {id, tenderID, title, value: {amount}}; other stored keys are kept.
struct TenderStub
{
    std::string id;
    std::string tenderID;
    std::string title;
    std::optional<double> amount;
    std::optional<bool> vat_included; // the budget's valueAddedTaxIncluded, when the record said
    Json extra = Json::object();      // keys of a stored entry this program does not know

    Json to_json() const;
    static TenderStub from_json(const Json& j);
    bool operator==(const TenderStub&) const = default;
};

// One entry of the selector: the record passed in, its sources ("поточний", "пошук", "воронка",
// "недавні", joined by ", ") and the text shown.
struct Candidate
{
    Json tender;
    std::string src;
    std::string label;
};

// {"tenderID": public id} or {"id": internal id} for the first reference found in the text.
std::optional<Json> parse_tender_ref(const std::string& text);
// Both records given and the same tender: equal ids when both have one, else equal tenderIDs.
bool same_tender(const Json& a, const Json& b);
TenderStub compact(const Json& t);
// Lays a lighter record of the same tender over a fuller one: its keys replace `base`'s, but an
// object (the budget under "value") is merged member by member, so a member the lighter record
// lacks (the VAT flag a stub does not carry) is kept rather than dropped.
void merge_over(Json& base, const Json& update);

std::vector<TenderStub> load_recent();
// Puts the tender at the head of the recent list (no tender twice, at most 30) and stores it.
std::vector<TenderStub> push_recent(const Json& t);

// "<tenderID> — <title> — <amount>" with "  [<src>]" when a source is given.
std::string label(const Json& t, const std::string& src = {});
// The amount as the selector shows it: "2,50 млн грн", "999 999 грн", "" for non-numbers.
std::string amount_text(const Json& amount);

// Funnel rows are maps with key, tender_id, title and amount; `current` may be null.
std::vector<Candidate> candidates(const std::vector<Json>& search, const std::vector<Json>& funnel,
                                  const std::vector<TenderStub>& recent, const Json& current);

// The key of a tender's stored results: its internal id, else the internal id the tenders cache
// or the stored full tender knows for its public id, else the public id ("" without either).
std::string resolve_key(const Json& t);
// The public number (UA-…) of a tender by its stored key, as the tenders cache, the recent list or
// the stored full record know it; the key itself when none of them does.
std::string public_ref(const std::string& key);

} // namespace tender_select
