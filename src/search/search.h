#pragma once
// The direction search: active tenders for a set of business lines (directions) and an optional
// typed text. Each distinct phrase and each CPV code (with its subcodes) is one portal request
// series, read in descending order of amount and stopped as soon as further pages cannot matter;
// the rows of all series are merged into light tender records keyed by tenderID, filtered by the
// directions' exclusion words and the amount limits, scored, sorted and cut.
//
// Directions come typed, already in their current shape (directions::normalize_direction reads
// every stored or older one): their `phrases`, `cpvs` (with or without subcodes by `cpv_sub`) and
// `exclude` are searched as they are; unticked entries (`phrases_off`, ...) are never searched.
// The caller passes only the directions it wants searched.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/prozorro.h"
#include "core/util.h"
#include "search/directions.h"

namespace search {

// The two tender statuses searched by default.
inline const std::vector<std::string> ACTIVE_STATUSES = {"active.tendering", "active.enquiries"};
inline constexpr int MAX_PAGES_PER_QUERY = 25; // no series reads more pages than this
inline constexpr int PAGE_BATCH = 4;           // pages read at once after page 1

// Procedure groups offered as a server filter: the label shown, the types sent as `proc_type`.
struct ProcGroup
{
    std::string label;
    std::vector<std::string> types;
};
extern const std::vector<ProcGroup> PROC_GROUPS;

// Reads one page (from 1) of the portal's tender search for the given filters; returns the
// answer object (`total`, `data`). Throws on failure.
using PageFn = std::function<Json(const Json& filters, int page)>;

// One portal request series.
struct DirectionQuery
{
    std::string kind;               // "phrase" or "cpv"
    std::string value;              // the phrase as first met, or the code in full form
    std::vector<std::string> dirs;  // labels of the directions that asked for it
    bool sub = false;               // "cpv": subcodes included
    std::vector<std::string> codes; // "cpv": the codes sent
};

// What one series did.
struct QueryReport
{
    std::string value;
    std::string kind;
    std::vector<std::string> dirs;
    int total = 0;   // the portal's match count; 0 when the series failed
    int n_codes = 0; // codes sent; 0 for a phrase
    int fetched = 0; // rows read
    std::optional<std::string> error;
    std::vector<int> failed_pages; // later pages that failed and were counted as empty
};
void to_json(Json& j, const QueryReport& r);

// The search's answer. `tenders` are light Tender records (prozorro::normalize_tender of a search
// row) with `_lite` true, `_hits` [{kind, value}], `_directions` [labels] and `_score`.
struct DirectionSearchResult
{
    std::vector<Json> tenders;
    Json per_direction = Json::object(); // label → number of returned tenders carrying it
    std::vector<QueryReport> queries;
    Json stats = Json::object(); // unique, excluded, amount, limit, shown (only unique when early)
    std::vector<std::string> warnings;
    std::string source;
    std::optional<double> ts; // completion time; absent in the early result
};
void to_json(Json& j, const DirectionSearchResult& r);

struct SearchOptions
{
    std::string extra_text;                           // typed in the Tenders page's search field
    std::optional<std::vector<std::string>> statuses; // absent: ACTIVE_STATUSES
    double min_amount = 0;                            // 0: no limit
    double max_amount = 0;                            // 0: no limit
    std::string region;                               // the portal's postal-code range, "" for none
    std::vector<std::string> proc_types;
    int max_results = 300; // 0: no cut
    int per_query = 100;   // row budget of one series (three times that for several codes)
    PageFn page_fn;        // absent: prozorro::prozorro_search_page for "tenders"
    int workers = 4;       // series run at once
};

// Runs the whole search. Progress is reported from the pool threads, so the job's callbacks must
// be safe to call from any thread. Throws util::SearchCancelled, and util::Error
// "Пошук <host> недоступний: ..." when every series failed.
DirectionSearchResult search_directions(const std::vector<directions::Direction>& directions,
                                        const SearchOptions& options = {}, const util::Job& job = {});
// The monitor's entry: the same search with its most used options first.
DirectionSearchResult search_by_directions(const std::vector<directions::Direction>& directions,
                                           double min_amount = 0,
                                           std::optional<std::vector<std::string>> statuses = std::nullopt,
                                           int max_results = 300, const util::Job& job = {},
                                           SearchOptions options = {});

std::vector<DirectionQuery> build_queries(const std::vector<directions::Direction>& directions,
                                          const std::string& extra_text = {});

struct QueryRows
{
    int total = 0;
    std::vector<Json> rows;        // raw portal rows in page order
    std::vector<int> failed_pages; // later pages that failed, in page order
    std::string page_error;        // the first of their failure texts
};
// One series: page 1, then batches of up to 4 pages while rows are wanted (see the stop rules
// in the .cpp). A failure of page 1 is thrown; a failed later page counts as empty and is listed.
QueryRows fetch_query(const Json& filters, double min_amount = 0, int max_rows = 300,
                      const util::Job& job = {}, const PageFn& page_fn = {});

// The direction's label in the search: its name, else its query, else "Напрям".
std::string direction_label(const directions::Direction& direction);

// A search row as a light tender, without hits, directions and score.
Json lite_tender(const Json& row);
// The word stem that title matching uses (lower case, punctuation stripped from the ends).
using prozorro::stem;
// Every word (2+ characters) of the phrase occurs in the title by its stem.
bool phrase_in_title(const std::string& phrase, const std::string& title);
// Some word (3+ characters) occurs in the tender's title by its stem.
bool excluded(const Json& tender, const std::vector<std::string>& words);
double relevance(const Json& tender);

} // namespace search
