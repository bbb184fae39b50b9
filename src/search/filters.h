#pragma once
// Services next to the direction search: the client-side filter the Tenders page applies to the
// last search's tenders (views, amount, deadline and publication limits, hidden tenders, unticked
// directions, with a count of what each rule dropped), the term probe behind the directions
// editor's check button, and the tender date functions.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"
#include "search/search.h"

namespace filters {

// Views of the client filter: every tender passing the filters; those among the new keys; those
// whose bidding ends within 3 days; only the hidden ones.
inline const std::vector<std::string> VIEWS = {"all", "new", "deadline", "hidden"};
inline constexpr double DEADLINE_VIEW_DAYS = 3;

// Days from now until tenderPeriod.endDate (negative once passed); nothing without a readable date.
std::optional<double> days_left(const Json& tender);
// "YYYY-MM-DD" from the public id (UA-YYYY-MM-DD-...), else from `date`; nothing otherwise.
std::optional<std::string> published_date(const Json& tender);
// Days from the publication day's local midnight until now; nothing without a valid date.
std::optional<double> days_since_published(const Json& tender);

// How many tenders each rule dropped; each tender counts once, under the first rule that drops it.
struct DropCounts
{
    int amount = 0;
    int deadline = 0;
    int date = 0;
    int hidden = 0;
    int view = 0;
    int direction = 0;
};
void to_json(Json& j, const DropCounts& d);

struct FilterOptions
{
    double min_amount = 0; // 0: no limit
    double max_amount = 0; // 0: no limit
    std::optional<double> min_days_left;
    std::optional<double> published_within; // days; 0 or absent: no limit
    std::set<std::string> hidden;           // public ids (prozorro::public_id)
    std::string view = "all";
    std::set<std::string> new_ids;
    std::optional<std::set<std::string>> directions; // absent: no direction filter
};

// The kept tenders in their given order, and the drop counts.
std::pair<std::vector<Json>, DropCounts> client_filter(const std::vector<Json>& tenders,
                                                       const FilterOptions& options = {});
// The same, as the positions of the kept tenders in `tenders`: nothing is copied.
std::pair<std::vector<std::size_t>, DropCounts> client_filter_positions(const std::vector<Json>& tenders,
                                                                        const FilterOptions& options = {});

// How many active tenders one phrase or code finds.
struct ProbeResult
{
    std::string kind; // "phrase" or "cpv"
    std::string value;
    int total = 0; // 0 on failure
    std::optional<std::string> error;
};
void to_json(Json& j, const ProbeResult& r);

struct ProbeOptions
{
    std::optional<std::vector<std::string>> statuses; // absent: search::ACTIVE_STATUSES
    search::PageFn page_fn;                           // absent: prozorro::prozorro_search_page for "tenders"
    bool sub = true;                                  // probe each code with all its subcodes
};

// One page read per term, 4 at a time; results in term order (phrases, then codes). Progress is
// reported from the calling thread. Throws util::SearchCancelled.
std::vector<ProbeResult> probe_terms(const std::vector<std::string>& phrases,
                                     const std::vector<std::string>& cpvs, const ProbeOptions& options = {},
                                     const util::Job& job = {});

} // namespace filters
