#pragma once
// The client of the Prozorro procurement system: turns the public API's full tender record and
// the portal search's rows into one normalised Tender record (Json), names a tender's key and
// portal page, fetches full tenders by internal or public id (kept six hours in the store),
// loads many full tenders at once in a bounded pool, and pages through the portal's search of
// tenders and contracts. Every request goes through the calling thread's `net::http()`.
//
// A Tender record has the fields id, tenderID, title, description, value {amount, currency,
// valueAddedTaxIncluded}, procuringEntity {name, identifier, address {region, locality}},
// classification {id, description}, cpvs, items, lots, documents, bids, awards, contracts,
// questions, complaints, revisions, mainProcurementCategory, procurementMethodType,
// enquiryPeriod, auctionPeriod, tenderPeriod, guarantee {amount, currency}, status, date,
// dateModified and _detailed (true when the record carries items).

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace prozorro {

// Full tenders in the store count as fresh for this many seconds (six hours).
inline constexpr double DETAILS_MAX_AGE_S = 21600;

// Region key (config::region_key) to the portal's postal-code range, e.g. "харківська" → "61-64".
extern const std::vector<std::pair<std::string, std::string>> REGION_POSTAL;
// Region key to its neighbouring regions; each row holds only in the direction it lists.
extern const std::map<std::string, std::vector<std::string>> REGION_NEIGHBORS;

// --- Record functions (no network) ---

// The normalised Tender of a public-API record or a portal search row.
Json normalize_tender(const Json& t);
// The storage key: the internal id, else the public id, else "".
std::string tender_key(const Json& t);
// The public id (tenderID), else the internal id, else "": the key of the seen and hidden marks,
// the full-data cache and the merged search rows, and the name a tender is shown by.
std::string public_id(const Json& t);
// The tender's portal page (by public id, else internal id); nothing without either.
std::optional<std::string> tender_url(const Json& t);
// CPV codes of a raw or normalised record: the main code first, then the items' codes, each once.
std::vector<std::string> tender_cpvs(const Json& t);
// Lower-cased text for word matching: title, description, items' and lots' texts.
std::string tender_text(const Json& t);
// A crude stem for matching item names: short words stay whole, longer ones lose one or two letters.
std::string stem(const std::string& word);
// The tender's `value.amount` as a number (a text that reads as one counts); nothing otherwise.
std::optional<double> value_amount(const Json& t);
// The name of a bid's first tenderer (name, else legal name), else `fallback`.
// A party's (tenderer's, supplier's) name: its own, else its identifier's legal name; "" when neither.
std::string party_name(const Json& party);
std::string bid_tenderer_name(const Json& bid, const std::string& fallback = "-");
// A bid's value.amount, else the sum of its numeric lot values; nothing when neither.
std::optional<double> bid_amount(const Json& bid);
// The buyer's region text, "" when missing.
std::string tender_region(const Json& t);
// "same", "near" or "other": a region name against a base region key.
std::string region_relation(const std::string& base_key, const std::string& other_name);

// Runs `fn` and gives its result, or `fallback` on any exception.
template <class F, class T> T safe(F&& fn, T fallback)
{
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}
// Runs `fn` and gives its result, or nothing on any exception.
template <class F> auto safe(F&& fn) -> std::optional<decltype(fn())>
{
    try {
        return fn();
    } catch (...) {
        return std::nullopt;
    }
}

// --- Network calls (seconds each; run them in background jobs) ---
// A `job` given to a fetch stops its transfer in flight when the job is cancelled.

// GET of the public API's tender; an error status raises net::TransportError. The answer's
// `data` object (an empty object when absent).
Json fetch_tender_detail(const std::string& internal_id, const util::Job& job = {});
// The internal id the portal's summary gives for a public id; nothing when the summary does not
// answer 200 with JSON holding `id`. Transport errors are raised.
std::optional<std::string> resolve_internal_id(const std::string& tender_id, const util::Job& job = {});
// The full normalised tender of a record or stub with an `id` or `tenderID`; the given record
// unchanged when no internal id can be found.
Json fetch_full_by_any_id(const Json& t, const util::Job& job = {});
// As fetch_full_by_any_id, but a detailed record is returned as is, and full tenders are kept in
// the store by public id and reused while younger than `max_age_s`.
Json get_full_cached(const Json& t, double max_age_s = DETAILS_MAX_AGE_S, const util::Job& job = {});

// Full tenders of many records, `workers` at a time, keyed by the input's tenderID (else id).
// Records that fail or stay without items are left out. Progress p0..p1 with "<label>: n/count".
// Throws util::SearchCancelled when cancelled between completions.
std::map<std::string, Json> fetch_full_many(const std::vector<Json>& tenders, int workers = 8,
                                            const util::Job& job = {}, int p0 = 0, int p1 = 100,
                                            const std::string& label = "Деталі тендерів");
// Full tenders for public ids in the input's order (an id given twice comes twice), failures
// left out. Same progress and cancellation as fetch_full_many.
std::vector<Json> fetch_details_parallel(const std::vector<std::string>& tender_ids, int workers = 8,
                                         const util::Job& job = {}, int p0 = 0, int p1 = 100,
                                         const std::string& label = "Деталі тендерів");

// The portal search gave up after its attempts; what() is the message below. `unreachable()`
// is true when no attempt reached the portal at all (its name did not resolve or it refused the
// connection), so further requests to it would only repeat the wait.
class SearchUnavailable : public util::Error
{
public:
    SearchUnavailable(const std::string& message, bool unreachable, std::string reason = {})
        : util::Error(message), m_unreachable(unreachable), m_reason(std::move(reason))
    {
    }
    bool unreachable() const { return m_unreachable; }
    // The last attempt's failure alone, without the portal and the kind: "сервер відхилив з'єднання".
    const std::string& reason() const { return m_reason; }

private:
    bool m_unreachable;
    std::string m_reason;
};

// One page of the portal search. `kind` is "tenders" or "contracts"; `filters` is a JSON object
// whose keys are sent in order (list values as key[0], key[1], ...; absent, empty text and empty
// list values not sent; `sort_by` and `order` replace the defaults). Three attempts with waits of
// 0.7 s and 1.4 s; then throws SearchUnavailable "Пошук <portal host> (<kind>) недоступний: <reason>".
// Returns the answer object whole (`total`, `data`, ...).
Json prozorro_search_page(const std::string& kind, const Json& filters, int page = 1,
                          const util::Job& job = {});
// The unit of the waits between search attempts (0.7 s: waits of 1 and 2 units); tests shorten it.
void set_search_retry_wait(double seconds);

// What prozorro_search_all found. `warnings` is non-empty when later pages failed: `rows` then
// holds only what the pages that answered gave, and the caller shows the warning.
struct SearchAll
{
    int total = 0;          // the portal's total of matches
    std::vector<Json> rows; // raw portal rows, at most max_rows
    std::vector<int> failed_pages;
    std::vector<std::string> warnings;
    bool complete() const { return failed_pages.empty(); }
};

// Page 1 (its error reaches the caller), then the further pages needed for `max_rows` (at most
// `max_pages`), `workers` at a time, in page order. A failed further page adds no rows and a
// warning. Progress 5..25 "Завантаження сторінок n/pages..."; throws util::SearchCancelled when
// cancelled between pages.
SearchAll prozorro_search_all(const std::string& kind, const Json& filters, int max_rows, int workers = 4,
                              const util::Job& job = {}, int max_pages = 50);

} // namespace prozorro
