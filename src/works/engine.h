#pragma once
// The executor search: for one work of a tender's breakdown it asks the sources the user ticked,
// one after another in a fixed run order, joins their candidates into one ranked list without
// repeats and says in one note per source what each gave (a refused, key-less or failing source
// becomes its note and the search goes on). Every key and token in a note is masked as "***".
//
// Outside sites are asked politely through `polite_get`: answers are cached in `web_cache` for a
// day, no two requests reach one host less than HOST_INTERVAL apart (one process-wide lock, held
// while a thread waits, so every thread's requests are paced), and a refusal or a challenge page
// stops that source with SourceBlocked. Nothing tries to get past a refusal.
//
// The adapters of the sources (works/adapters.h) are registered under their ids at start
// (`set_source_func`); the search runs the registered ones in RUN_ORDER.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net.h"
#include "core/util.h"
#include "works/works.h"

namespace executors {

inline constexpr double CACHE_S = 86400;
inline constexpr double HOST_INTERVAL = 2.0;
// The job site's city dictionary changes rarely: it is kept for 30 days under its own key.
inline const std::string CITIES_KEY = "robota:cities";
inline constexpr double CITIES_S = 2592000;
// An answer longer than this is not read (and not cached).
inline constexpr std::size_t MAX_ANSWER_BYTES = 8 * 1048576;
// How much of an answer's start is searched for the marks of a challenge page.
inline constexpr std::size_t CHALLENGE_CHARS = 3000;

// A source refused automated access, lacks its key or setting, or refused the key: what() is the
// finished note.
class SourceBlocked : public util::Error
{
public:
    using util::Error::Error;
};

// A candidate: `name` trimmed, `code`, `region`, `url`, `note`, `kind` ("" when absent),
// `contact` ({} when absent), `score` (0 when absent), `source` and `sources` = [source], and
// every further field of `fields` copied unchanged.
Json _cand(const std::string& name, const std::string& source, const Json& fields = Json::object());

// The cache key of a request: the address, "?" and the parameters sorted by name as name=value
// joined by "&" (plain text, not escaped; the "?" also without parameters).
std::string _cache_key(const std::string& url, const net::Headers& params = {});
// The host of an http(s) address: between "://" and the next "/" (a port stays); any other
// text is its own host.
std::string _host(const std::string& url);

// The cached, paced fetch. Returns the parsed JSON answer, or with `accept_json` false the body
// as UTF-8 text (a JSON string). A cached entry younger than `max_age` seconds comes back
// without a pause or a request. Throws SourceBlocked on 403, 429 or 503 or a challenge page
// ("Just a moment", "captcha" in the first CHALLENGE_CHARS characters), util::Error
// "<host>: HTTP <status>" for another status than 200, util::Error for an answer over
// MAX_ANSWER_BYTES, binary bytes or JSON that does not parse; transport errors pass through.
// Only a good answer is stored.
Json polite_get(const std::string& url, const net::Headers& params = {}, bool accept_json = true,
                double timeout = 20, const std::optional<std::string>& cache_key = std::nullopt,
                double max_age = CACHE_S);

// The clock of the pacing: steady seconds and a sleep. Tests put a clock of their own in place;
// nothing (the default) brings back the steady clock and a real sleep.
struct PaceClock
{
    std::function<double()> now;
    std::function<void(double)> sleep;
};
void set_pace_clock(std::optional<PaceClock> clock);
// Tests: forgets every host's last request.
void reset_pacing();

// The work's keywords, else its work type, else its name (trimmed): the first five words.
std::string _work_query(const works::WorkItem& work);

// The lists joined in order: one row per code, else per normalised name, else (link rows) per
// address; a label new to a row adds 3 points; partners' rows, then firms by score, then links;
// scores limited to 0..100 and rounded to one decimal after the ordering.
std::vector<Json> merge_candidates(const std::vector<std::vector<Json>>& lists);

// What an adapter gives: its candidates and, for the AI source, what the search cost.
struct SourceRows
{
    std::vector<Json> rows;
    double cost_usd = 0;
};
// An adapter: the full tender, the work, the direction's activity codes and the job callbacks.
// Throws SourceBlocked, SearchCancelled or any other error.
using SourceFunc = std::function<SourceRows(const Json& tender, const works::WorkItem& work,
                                            const std::vector<std::string>& kved, const util::Job& job)>;
// The run order of the sources (not the display order of the registry).
extern const std::vector<std::string_view> RUN_ORDER; // from sources::SOURCE_INFO
// Registers (or with an empty function removes) the adapter of a source id of RUN_ORDER; throws
// std::invalid_argument for any other id.
void set_source_func(const std::string& id, SourceFunc func);

struct ExecutorSearchResult
{
    std::vector<Json> rows;
    std::vector<std::string> notes;
    double cost_usd = 0;
    std::string work_id;
    std::string ts; // local time of the end, "yyyy-MM-dd HH:mm"
};
Json to_json(const ExecutorSearchResult& r);

// Runs the requested sources that are switched on, in RUN_ORDER (partners
// first); requested but switched-off sources are named in the first note, unknown ids ignored.
// Throws SearchCancelled, and util::Error naming a requested source that has no adapter.
ExecutorSearchResult search_executors(const Json& tender, const works::WorkItem& work,
                                      const std::vector<std::string>& sources,
                                      const std::vector<std::string>& kved = {}, const util::Job& job = {});

} // namespace executors
