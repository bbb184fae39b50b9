/*
 * Finds tenders that resemble a given one and derives market figures from a list of tenders. A
 * lookup first tries a cache shared by all callers; on a miss it builds search filters from CPV
 * codes, region ranges and an optional text, runs them in parallel, merges the ids and loads the
 * details. The statistics and similarity functions are separate steps that use no cache and work
 * only on what they are passed. A mutex guards the cache and is not held while a search runs.
 */
#include "feasibility/analysis.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <unordered_map>

#include "core/config.h"
#include "core/pool.h"
#include "core/prozorro.h"
#include "core/journal.h"
#include "feasibility/log.h"

namespace analysis {

// Each pair holds a label and the scope value that region_ranges receives.
const std::vector<std::pair<std::string, std::string>> SCOPE_OPTIONS = {
    {"Регіон замовника + сусідні", "near"},
    {"Лише регіон замовника", "same"},
    {"Уся Україна", "all"},
};

const std::vector<std::string> RESULT_STATUSES = {"complete", "active.awarded", "active.qualification"};
const std::vector<std::string> FAILED_STATUSES = {"unsuccessful", "cancelled"};
// Built from the two lists above, so it must stay below them: globals in one source file are
// initialised in order of definition.
const std::vector<std::string> MARKET_STATUSES = [] {
    std::vector<std::string> all = RESULT_STATUSES;
    all.insert(all.end(), FAILED_STATUSES.begin(), FAILED_STATUSES.end());
    return all;
}();

namespace {

using util::field;
using util::list;

constexpr int QUERY_WORKERS = 4;
constexpr int SIMILAR_PAGE_WORKERS = 2;
constexpr int SIMILAR_DETAIL_WORKERS = 8;
constexpr std::size_t TEXT_RANGES = 3;
constexpr std::size_t TOP_WINNERS = 10;

// The max field keeps the limit that was asked for, not the number found. A search that asked for
// 50 and found 12 can therefore still answer another request for 50.
struct CacheEntry
{
    SimilarTenders answer;
    double ts = 0;
    int max = 0;
};

std::mutex g_cache_mutex;
std::map<std::string, CacheEntry> g_cache;

// The text is trimmed and lowercased so that such variants share an entry, while the same statuses
// in another order give another key. The detail limit is left out because each entry records its
// own.
std::string cache_key(const std::string& tid, const std::string& scope,
                      const std::vector<std::string>& statuses, const std::string& text_query)
{
    // The unit separator cannot occur in any part.
    const std::string sep = "\x1f";
    return tid + sep + scope + sep + util::join(statuses, ",") + sep + util::lower(util::trim(text_query));
}

std::optional<std::string> postal_range(const std::string& key)
{
    for (const auto& [region, range] : prozorro::REGION_POSTAL)
        if (region == key)
            return range;
    return std::nullopt;
}

// The region ranges to search; an empty text stands for no region filter.
std::vector<std::string> region_ranges(const std::string& base, const std::string& scope)
{
    // A region without a known postal range widens the search to the whole country, even for the
    // scope "same". Any scope other than "all" and "same" adds the neighbours, and neighbours
    // without a range are skipped. The tender's own range stays first, which matters where search
    // uses only the leading ranges.
    const auto own = postal_range(base);
    if (scope == "all" || !own)
        return {""};
    std::vector<std::string> out = {*own};
    if (scope == "same")
        return out;
    const auto it = prozorro::REGION_NEIGHBORS.find(base);
    if (it != prozorro::REGION_NEIGHBORS.end()) {
        for (const auto& neighbour : it->second)
            if (const auto range = postal_range(neighbour))
                out.push_back(*range);
    }
    return out;
}

Json query_filters(const char* key, const Json& value, const std::vector<std::string>& statuses,
                   const std::string& range)
{
    Json f = {{key, value}, {"status", statuses}};
    if (!range.empty())
        f["region"] = range;
    return f;
}

SimilarTenders search(const Json& tender, const std::string& scope, int per_query, int max_details,
                      const std::vector<std::string>& statuses, const std::string& text_query,
                      const util::Job& job)
{
    SimilarTenders out;
    out.cpvs = tender_cpv_list(tender);
    out.region = prozorro::tender_region(tender);
    out.base_key = config::region_key(out.region);
    out.scope = scope;

    const std::vector<std::string> ranges = region_ranges(out.base_key, scope);
    std::vector<Json> queries;
    // Every code is paired with every range, so 2 codes and 3 ranges give 6 queries. A text adds
    // one query per range, up to TEXT_RANGES, for 9 in total.
    for (const auto& code : out.cpvs)
        for (const auto& range : ranges)
            queries.push_back(query_filters("cpv", Json::array({code}), statuses, range));
    const std::string text = util::trim(text_query);
    if (!text.empty()) {
        for (std::size_t i = 0; i < ranges.size() && i < TEXT_RANGES; ++i)
            queries.push_back(query_filters("text", text, statuses, ranges[i]));
    }
    if (queries.empty())
        throw util::Error("У тендера немає кодів CPV — задайте текстовий запит.");
    const int q = static_cast<int>(queries.size());
    job.report(3, "Пошук схожих закупівель: " + std::to_string(q) + " запитів (CPV: " +
                      (out.cpvs.empty() ? std::string("-") : util::join(out.cpvs, ", ")) + ")...");
    // Aims for about twice the wanted details across all queries, with at least 20 rows each but
    // no more than per_query. For 100 details, 4 queries get 50 rows each, while 20 queries would
    // get 10 and are raised to 20. The divisor is at least 1, because an empty query list has
    // already thrown.
    const int rows_per_query = std::max(1, std::min(per_query, std::max(20, max_details * 2 / q)));

    // Keeps the cancel signal but drops progress reports, so the parallel queries do not disturb
    // the caller's progress.
    const util::Job quiet{{}, job.cancelled};
    const auto results =
        pool::map(queries.size(), QUERY_WORKERS,
                  [&](std::size_t i) -> prozorro::SearchAll {
                      try {
                          return prozorro::prozorro_search_all("tenders", queries[i], rows_per_query,
                                                               SIMILAR_PAGE_WORKERS, quiet);
                      } catch (...) {
                          // A failed query counts as empty; a cancel is seen by the pool.
                          journal::write_current(lc_feasibility(), "Запит схожих тендерів не вдався");
                          return {};
                      }
                  },
                  {.cancelled = job.cancelled});
    // Must come before the merge, since a cancelled query can come back empty and would look like
    // a search without matches.
    job.check();

    const std::string own_tid = util::text_field(tender, "tenderID");
    std::vector<std::string> ids;
    std::set<std::string> taken;
    const std::size_t cap = static_cast<std::size_t>(std::max(0, max_details));
    // Takes row 0 of every result, then row 1 and so on, so that one query with many rows cannot
    // crowd out the rest. Results [A, B] and [A, C] give A, B, C. The loop ends when the cap is
    // reached or no result has a row at this position.
    for (std::size_t pos = 0; ids.size() < cap; ++pos) {
        bool any = false;
        for (const auto& r : results) {
            if (pos >= r.rows.size())
                continue;
            any = true;
            const std::string tid = util::text_field(r.rows[pos], "tenderID");
            if (!tid.empty() && tid != own_tid && taken.insert(tid).second)
                ids.push_back(tid);
        }
        if (!any)
            break;
    }
    // The cap is tested only between passes, so a pass may overshoot: with a cap of 10, 9 ids and
    // 4 results, it can end at 13.
    if (ids.size() > cap)
        ids.resize(cap);
    // A tender matched by several queries is counted once for each, so this is not a number of
    // distinct tenders.
    for (const auto& r : results)
        out.found_total += r.total;
    out.queries = q;
    out.tenders = prozorro::fetch_details_parallel(ids, SIMILAR_DETAIL_WORKERS, job, 10, 90,
                                                   "Завантаження схожих закупівель");
    return out;
}

// The element at floor(fraction × count) of the sorted values.
double at_fraction(const std::vector<double>& sorted, double fraction)
{
    // Needs a non-empty list, as the size minus one would wrap around at zero. Four values with
    // fraction 0.5 give index 2, the upper middle one; the min keeps a fraction of 1 inside the
    // list.
    std::size_t i = static_cast<std::size_t>(std::floor(fraction * static_cast<double>(sorted.size())));
    return sorted[std::min(i, sorted.size() - 1)];
}

} // namespace

Json to_json(const SimilarTenders& s)
{
    Json j = {{"tenders", s.tenders},   {"cpvs", s.cpvs},   {"region", s.region},
              {"base_key", s.base_key}, {"scope", s.scope}, {"found_total", s.found_total},
              {"queries", s.queries}};
    // The cache fields are written only when set, so a freshly searched answer has none of them.
    if (s.ts)
        j["_ts"] = *s.ts;
    if (s.max)
        j["_max"] = *s.max;
    if (s.cached)
        j["cached"] = true;
    return j;
}

Json to_json(const MarketStats& m)
{
    const auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
    // Winners are written as an array of [code, wins] pairs, because an object keyed by code could
    // lose the ranking.
    Json winners = Json::array();
    for (const auto& [code, wins] : m.top_winners)
        winners.push_back(Json::array({code, wins}));
    return {{"n", m.n},
            {"with_bids", m.with_bids},
            {"avg_bidders", opt(m.avg_bidders)},
            {"median_bidders", opt(m.median_bidders)},
            {"median_discount", opt(m.median_discount)},
            {"avg_discount", opt(m.avg_discount)},
            {"p75_discount", opt(m.p75_discount)},
            {"unsuccessful_share", opt(m.unsuccessful_share)},
            {"top_winners", winners}};
}

bool is_failed(const Json& tender)
{
    const std::string status = util::text_field(tender, "status");
    return std::find(FAILED_STATUSES.begin(), FAILED_STATUSES.end(), status) != FAILED_STATUSES.end();
}

std::vector<std::string> tender_cpv_list(const Json& tender, std::size_t limit)
{
    std::vector<std::string> out;
    // Accepts only codes with a hyphen and drops repeats, keeping the order in which they were
    // met. The tender's own list is read before its items, so its codes survive first when the
    // limit cuts the tail.
    const auto add = [&](const std::string& code) {
        if (!code.empty() && code.find('-') != std::string::npos &&
            std::find(out.begin(), out.end(), code) == out.end())
            out.push_back(code);
    };
    for (const auto& c : list(tender, "cpvs"))
        add(util::text_of(c));
    for (const auto& item : list(tender, "items"))
        add(util::text_field(field(item, "classification"), "id"));
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

// With use_cache off, the stored entry is ignored but the new answer is still saved, which makes
// it a forced refresh. A tender without a public id is neither looked up nor stored. If the search
// throws, the cache stays as it was. Two callers missing the same key at once both search, and the
// later one to store wins.
SimilarTenders similar_tenders(const Json& tender, const std::string& scope, int per_query, int max_details,
                               const std::vector<std::string>& statuses, const std::string& text_query,
                               const util::Job& job, bool use_cache)
{
    const std::string tid = prozorro::public_id(tender);
    const std::string key = cache_key(tid, scope, statuses, text_query);
    if (use_cache && !tid.empty()) {
        std::optional<SimilarTenders> hit;
        {
            std::lock_guard lock(g_cache_mutex);
            const auto it = g_cache.find(key);
            // An entry fetched with a larger limit can serve a smaller request, but not the
            // reverse: one stored for 60 answers a request for 30, while one stored for 30 leads
            // to a new search for 60.
            if (it != g_cache.end() && util::now_ts() - it->second.ts < SIMILAR_TTL_S &&
                it->second.max >= max_details) {
                hit = it->second.answer;
                hit->ts = it->second.ts;
                hit->max = it->second.max;
            }
        }
        if (hit) {
            // Cuts the copy made under the lock, so the stored entry keeps its full list.
            if (hit->tenders.size() > static_cast<std::size_t>(std::max(0, max_details)))
                hit->tenders.resize(static_cast<std::size_t>(std::max(0, max_details)));
            hit->cached = true;
            job.report(100, "Схожі закупівлі з кешу: " + std::to_string(hit->tenders.size()));
            return *hit;
        }
    }
    SimilarTenders answer = search(tender, scope, per_query, max_details, statuses, text_query, job);
    if (!tid.empty()) {
        std::lock_guard lock(g_cache_mutex);
        g_cache[key] = CacheEntry{answer, util::now_ts(), max_details};
    }
    return answer;
}

int bidder_count(const Json& tender)
{
    // A set of party codes, so a participant with bids on several lots counts once.
    std::set<std::string> codes;
    for (const auto& bid : list(tender, "bids"))
        for (const auto& party : list(bid, "tenderers"))
            codes.insert(
                analysis::classify_party(field(party, "identifier"), util::text_field(party, "name")).code);
    return static_cast<int>(codes.size());
}

// Needs at least one value. Taking the list by value leaves the caller's order alone. An even
// count averages the middle pair: 2, 3, 5, 8 give 4.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

MarketStats market_stats(const std::vector<Json>& tenders)
{
    MarketStats m;
    m.n = static_cast<int>(tenders.size());
    if (tenders.empty())
        return m;
    std::vector<double> bidders;
    std::vector<double> discounts;
    std::vector<std::pair<std::string, int>> wins; // in first-met order
    std::unordered_map<std::string, std::size_t> win_at;
    int failed = 0;
    for (const auto& t : tenders) {
        // Failed tenders count only towards the unsuccessful share and add no bidders, discounts
        // or wins.
        if (is_failed(t)) {
            ++failed;
            continue;
        }
        if (const int b = bidder_count(t); b > 0)
            bidders.push_back(b);
        const bool has_bids = !list(t, "bids").empty();
        // A win counts even when the tender lists no bids, but its discount is then left out.
        for (auto& [code, discount] : analysis::winner_discounts(t)) {
            if (has_bids && discount)
                discounts.push_back(*discount);
            // The map holds each code's position in wins, and a new code gets the position about
            // to be filled. For winners A, B, A the third insert fails and raises the count at
            // position 0 to 2. The insert must precede the move, which empties the code. The
            // positions hold only until wins is sorted below.
            const auto [at, added] = win_at.emplace(code, wins.size());
            if (added)
                wins.emplace_back(std::move(code), 1);
            else
                ++wins[at->second].second;
        }
    }
    m.with_bids = static_cast<int>(bidders.size());
    if (!bidders.empty()) {
        m.avg_bidders =
            std::accumulate(bidders.begin(), bidders.end(), 0.0) / static_cast<double>(bidders.size());
        m.median_bidders = median(bidders);
    }
    if (!discounts.empty()) {
        // at_fraction reads by position, so the sort must come first. It returns a discount that
        // really occurred, whereas the bidder median may fall between two values.
        std::sort(discounts.begin(), discounts.end());
        m.median_discount = at_fraction(discounts, 0.5);
        m.avg_discount =
            std::accumulate(discounts.begin(), discounts.end(), 0.0) / static_cast<double>(discounts.size());
        // With fewer than four discounts the upper quartile stays unset; with exactly four, index
        // 3 is the largest.
        if (discounts.size() >= 4)
            m.p75_discount = at_fraction(discounts, 0.75);
    }
    m.unsuccessful_share = static_cast<double>(failed) / static_cast<double>(m.n);
    // The stable sort leaves winners with equal counts in first-met order, and it must run before
    // the cut to the top ones.
    std::stable_sort(wins.begin(), wins.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (wins.size() > TOP_WINNERS)
        wins.resize(TOP_WINNERS);
    m.top_winners = std::move(wins);
    return m;
}

// Returns the best score over all pairs, or 0 if either list is empty. The part from the hyphen on
// is ignored, and a code without one is compared whole.
double cpv_similarity(const std::vector<std::string>& codes, const std::vector<std::string>& target)
{
    const auto head = [](const std::string& code) { return code.substr(0, code.find('-')); };
    double best = 0;
    for (const auto& c : codes) {
        const std::string a = head(c);
        for (const auto& t : target) {
            const std::string b = head(t);
            if (a == b)
                return 1.0;
            // The longest prefix is tested first, since codes that share five characters also
            // share three and two. 30192100 and 30192700 share five and score 0.8; 30192000 and
            // 30197000 share only four, so they fall to the three-character tier and score 0.6.
            if (a.size() >= 5 && b.size() >= 5 && a.compare(0, 5, b, 0, 5) == 0)
                best = std::max(best, 0.8);
            else if (a.size() >= 3 && b.size() >= 3 && a.compare(0, 3, b, 0, 3) == 0)
                best = std::max(best, 0.6);
            else if (a.size() >= 2 && b.size() >= 2 && a.compare(0, 2, b, 0, 2) == 0)
                best = std::max(best, 0.35);
        }
    }
    return best;
}

// A search already running can still store its answer after this returns, because it does not hold
// the lock while searching.
void clear_cache()
{
    std::lock_guard lock(g_cache_mutex);
    g_cache.clear();
}

} // namespace analysis
