#include <QUrl>

#include "search/search.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <QRegularExpression>
#include <QString>
#include <QThreadPool>

#include "core/config.h"
#include "core/net.h"
#include "core/pool.h"
#include "core/prozorro.h"
#include "search/cpv.h"
#include "core/journal.h"
#include "search/log.h"

namespace search {

const std::vector<ProcGroup> PROC_GROUPS = {
    {"Усі процедури", {}},
    {"Відкриті торги", {"aboveThreshold", "aboveThresholdUA", "aboveThresholdEU"}},
    {"Спрощені / допорогові", {"belowThreshold"}},
    {"Запит ціни пропозицій", {"priceQuotation"}},
    {"Переговорна / звіт", {"negotiation", "negotiation.quick", "reporting"}},
};

namespace {

const std::string QUERY_LABEL = "Запит";
const std::string DEFAULT_LABEL = "Напрям";
const std::string NO_TERMS_WARNING =
    "Немає жодної фрази чи коду CPV — додайте їх у напрямі (Налаштування → Напрями) або введіть запит.";
const std::string SOURCE_SUFFIX = " (окремий запит на кожну фразу / CPV з підкодами)";

using util::qs;
using util::ss;

const QRegularExpression& cpv_re()
{
    static const QRegularExpression re(qs(config::CPV_RE), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// The amount of a raw search row (`value` or `tender_value`), when it reads as a number.
std::optional<double> row_amount(const Json& row)
{
    for (const char* key : {"value", "tender_value"}) {
        const Json& v = util::field(row, key);
        if (v.is_object())
            return util::to_number(util::field(v, "amount"));
    }
    return std::nullopt;
}

// The lowest numeric amount among the last `window` rows; 0 when none has one.
double lowest_recent(const std::vector<Json>& rows, std::size_t window)
{
    std::optional<double> low;
    const std::size_t from = rows.size() > window ? rows.size() - window : 0;
    for (std::size_t i = from; i < rows.size(); ++i)
        if (const auto a = row_amount(rows[i]))
            low = low ? std::min(*low, *a) : *a;
    return low.value_or(0.0);
}

PageFn default_page_fn(const util::Job& job)
{
    return [job](const Json& filters, int page) {
        return prozorro::prozorro_search_page("tenders", filters, page, job);
    };
}

// (public id, light tender) of each keyed row, in row order.
using LiteRows = std::vector<std::pair<std::string, Json>>;

void add_lite(const std::vector<Json>& rows, LiteRows& out)
{
    for (const Json& row : rows)
        if (std::string key = prozorro::public_id(row); !key.empty())
            out.emplace_back(std::move(key), lite_tender(row));
}

// One series, its later pages read on `threads` (at most PAGE_BATCH at once). With `lite`, the
// rows also become light tenders there, each page in the thread that read it, so the series is
// done once its last page is in.
QueryRows fetch_series(const Json& filters, double min_amount, int max_rows, const util::Job& job,
                       const PageFn& page_fn, QThreadPool& threads, LiteRows* lite = nullptr)
{
    const PageFn read = page_fn ? page_fn : default_page_fn(job);
    Json f = filters.is_object() ? filters : Json::object();
    f["sort_by"] = "value.amount";
    f["order"] = "desc";

    const Json first = read(f, 1);
    QueryRows out;
    out.total = static_cast<int>(util::whole_of(util::field(first, "total")));
    if (const Json& data = util::field(first, "data"); data.is_array())
        out.rows.assign(data.begin(), data.end());
    if (lite)
        add_lite(out.rows, *lite);

    const int page_size = config::SEARCH_PAGE_SIZE;
    const int pages = std::min((std::max(out.total, 0) + page_size - 1) / page_size, MAX_PAGES_PER_QUERY);
    const auto wanted = static_cast<std::size_t>(std::max(max_rows, 0));
    int next = 2;
    while (next <= pages && out.rows.size() < wanted &&
           !(min_amount > 0 && !out.rows.empty() &&
             lowest_recent(out.rows, static_cast<std::size_t>(page_size)) < min_amount)) {
        job.check();
        const int last = std::min(next + PAGE_BATCH - 1, pages);
        const auto n = static_cast<std::size_t>(last - next + 1);
        struct PageRead
        {
            std::vector<Json> rows;
            LiteRows lite;
            std::optional<std::string> failed;
        };
        const auto read_page = [&](std::size_t k) {
            PageRead page;
            try {
                const Json answer = read(f, next + static_cast<int>(k));
                const Json& data = util::field(answer, "data");
                if (!data.is_array())
                    throw util::Error("немає даних у відповіді");
                page.rows.assign(data.begin(), data.end());
                if (lite)
                    add_lite(page.rows, page.lite);
            } catch (const util::SearchCancelled&) {
                throw;
            } catch (...) {
                // A later page that fails counts as an empty page; the caller warns of the gap,
                // and the journal keeps each page's own cause.
                page.failed = util::error_text(std::current_exception());
                journal::write_current(lc_search(), "Сторінку " + std::to_string(next + static_cast<int>(k)) +
                                                        " пошуку не завантажено");
            }
            return page;
        };
        std::vector<PageRead> got =
            pool::map(n, PAGE_BATCH, read_page, {.cancelled = job.cancelled, .threads = &threads});
        for (std::size_t k = 0; k < n; ++k) {
            for (auto& r : got[k].rows)
                out.rows.push_back(std::move(r));
            if (lite)
                for (auto& t : got[k].lite)
                    lite->push_back(std::move(t));
            if (got[k].failed) {
                out.failed_pages.push_back(next + static_cast<int>(k));
                if (out.page_error.empty())
                    out.page_error = *got[k].failed;
            }
        }
        next = last + 1;
    }
    return out;
}

// A query's failure in its own words: the page reader's reason without the portal's address and
// the search's inner kind, which the search's messages name once for all queries.
std::string query_error(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const prozorro::SearchUnavailable& u) {
        if (!u.reason().empty())
            return u.reason();
        return u.what();
    } catch (...) {
        return util::error_text(std::current_exception());
    }
}

// The failure could not reach the portal at all (its name did not resolve or it refused the
// connection), after every repeat of the request.
bool portal_unreachable(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const prozorro::SearchUnavailable& u) {
        return u.unreachable();
    } catch (const net::TransportError& t) {
        return t.unreachable();
    } catch (...) {
        return false;
    }
}

struct Outcome
{
    QueryRows rows; // without the raw rows once they are light tenders
    std::size_t fetched = 0;
    std::vector<std::pair<std::string, Json>> tenders; // (key, light tender) of each keyed row
    std::optional<std::string> error;
};

// The threads of the direction searches, kept for the process's life: a search neither starts
// nor ends threads, and its page reads go out on connections those threads opened before. A
// running search holds its series and page reads in the pools' sizes, which grow to the most
// ever held at once; idle threads still end after the pools' expiry time. The pools are never
// destroyed, so no thread of theirs ends after the transport's global state at exit.
class SearchThreads
{
public:
    explicit SearchThreads(int workers) : m_series(workers), m_pages(workers * PAGE_BATCH) { hold(1); }
    ~SearchThreads() { hold(-1); }
    SearchThreads(const SearchThreads&) = delete;
    SearchThreads& operator=(const SearchThreads&) = delete;
    QThreadPool& series() { return *state().series; }
    QThreadPool& pages() { return *state().pages; }

private:
    struct State
    {
        std::mutex mutex;
        QThreadPool* series = new QThreadPool;
        QThreadPool* pages = new QThreadPool;
        int series_held = 0;
        int pages_held = 0;
    };
    static State& state()
    {
        static State* s = new State;
        return *s;
    }
    void hold(int sign)
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.series_held += sign * m_series;
        s.pages_held += sign * m_pages;
        if (s.series->maxThreadCount() < s.series_held)
            s.series->setMaxThreadCount(s.series_held);
        if (s.pages->maxThreadCount() < s.pages_held)
            s.pages->setMaxThreadCount(s.pages_held);
    }
    int m_series;
    int m_pages;
};

} // namespace

void to_json(Json& j, const QueryReport& r)
{
    j = Json{{"value", r.value},
             {"kind", r.kind},
             {"dirs", r.dirs},
             {"total", r.total},
             {"n_codes", r.n_codes},
             {"fetched", r.fetched},
             {"error", r.error ? Json(*r.error) : Json()},
             {"failed_pages", r.failed_pages}};
}

void to_json(Json& j, const DirectionSearchResult& r)
{
    j = Json::object();
    j["tenders"] = r.tenders;
    j["per_direction"] = r.per_direction;
    j["queries"] = r.queries;
    j["stats"] = r.stats;
    j["warnings"] = r.warnings;
    j["source"] = r.source;
    if (r.ts)
        j["ts"] = *r.ts;
}

std::string direction_label(const directions::Direction& direction)
{
    if (!direction.name.empty())
        return direction.name;
    return direction.query.empty() ? DEFAULT_LABEL : direction.query;
}

std::vector<DirectionQuery> build_queries(const std::vector<directions::Direction>& directions,
                                          const std::string& extra_text)
{
    std::vector<DirectionQuery> queries;
    std::unordered_map<std::string, std::size_t> index;
    std::unordered_map<std::size_t, std::size_t> last_entry; // query → last direction entry that asked
    std::size_t entry = 0;

    auto ask = [&](const std::string& key, const std::string& label, auto make) {
        auto [it, fresh] = index.emplace(key, queries.size());
        if (fresh)
            queries.push_back(make());
        const std::size_t q = it->second;
        auto seen = last_entry.find(q);
        if (seen == last_entry.end() || seen->second != entry) {
            queries[q].dirs.push_back(label);
            last_entry[q] = entry;
        }
    };
    auto add_phrase = [&](const std::string& phrase, const std::string& label) {
        ask("p\x1f" + util::lower(phrase), label, [&] {
            return DirectionQuery{"phrase", phrase, {}, false, {}};
        });
    };
    auto add_code = [&](const std::string& code, bool sub, const std::string& label) {
        ask(std::string(sub ? "s\x1f" : "c\x1f") + code, label, [&] {
            return DirectionQuery{
                "cpv", code, {}, sub, sub ? cpv::subcodes(code) : std::vector<std::string>{code}};
        });
    };

    for (const auto& d : directions) {
        ++entry;
        const std::string label = direction_label(d);
        for (const auto& p : d.phrases)
            add_phrase(p, label);
        for (const auto& c : d.cpv_sub ? cpv::drop_covered(d.cpvs) : d.cpvs)
            add_code(c, d.cpv_sub, label);
    }

    const std::string typed = util::trim(extra_text);
    if (!typed.empty()) {
        ++entry;
        std::vector<std::string> phrases, codes;
        if (typed.find(',') != std::string::npos || typed.find(';') != std::string::npos) {
            std::tie(phrases, codes) = directions::split_query(typed);
        } else {
            phrases.push_back(directions::clean_term(ss(qs(typed).replace(cpv_re(), QStringLiteral(" ")))));
            auto it = cpv_re().globalMatch(qs(typed));
            while (it.hasNext()) {
                const auto m = it.next();
                if (!m.captured(2).isEmpty())
                    codes.push_back(ss(m.captured(1) + m.captured(2)));
            }
        }
        for (const auto& p : phrases)
            if (!p.empty())
                add_phrase(p, QUERY_LABEL);
        for (const auto& c : codes)
            add_code(c, true, QUERY_LABEL);
    }
    return queries;
}

QueryRows fetch_query(const Json& filters, double min_amount, int max_rows, const util::Job& job,
                      const PageFn& page_fn)
{
    QThreadPool pool;
    pool.setMaxThreadCount(PAGE_BATCH);
    return fetch_series(filters, min_amount, max_rows, job, page_fn, pool);
}

Json lite_tender(const Json& row)
{
    Json t = prozorro::normalize_tender(row);
    t["_lite"] = true;
    return t;
}

namespace {

// The stems of a phrase's words of two letters or more. A search scores every tender of a phrase
// with the same few phrases, so each thread keeps the stems it made (a bounded few).
const std::vector<std::string>& phrase_stems(const std::string& phrase)
{
    thread_local std::unordered_map<std::string, std::vector<std::string>> known;
    return util::kept(known, phrase, 256, [&] {
        std::vector<std::string> stems;
        for (const auto& w : util::split(phrase, ' '))
            if (util::char_len(w) >= 2)
                stems.push_back(stem(w));
        return stems;
    });
}

} // namespace

namespace {

// The stem of an excluded word of three letters or more (empty: a shorter word), kept per thread
// as the phrases' stems are.
const std::string& exclusion_stem(const std::string& word)
{
    thread_local std::unordered_map<std::string, std::string> known;
    return util::kept(known, word, 256,
                      [&] { return util::char_len(word) >= 3 ? stem(word) : std::string(); });
}

// The checks below on a title already folded (util::fold_words), so a search folds each title once.
bool phrase_in_folded(const std::string& phrase, const std::string& low)
{
    for (const auto& s : phrase_stems(phrase))
        if (low.find(s) == std::string::npos)
            return false;
    return true;
}

bool excluded_folded(const std::string& low, const std::vector<std::string>& words)
{
    for (const auto& w : words)
        if (const std::string& s = exclusion_stem(w); !s.empty() && low.find(s) != std::string::npos)
            return true;
    return false;
}

// What one hit (a query that found the tender) adds to its relevance: a code 12, a phrase 10, and
// 8 more when the phrase stands in the title.
double hit_score(const std::string& kind, const std::string& value, const std::string& low)
{
    if (kind == "cpv")
        return 12;
    if (kind == "phrase")
        return 10 + (phrase_in_folded(value, low) ? 8 : 0);
    return 0;
}

// What a tender's directions (its _directions) add to the score of its hits: 5 for each
// direction past the first.
double directions_score(const Json& dirs)
{
    const int n = dirs.is_array() ? static_cast<int>(dirs.size()) : 0;
    return 5.0 * std::max(0, n - 1);
}

double relevance_folded(const Json& tender, const std::string& low)
{
    double score = 0;
    if (const Json& hits = util::field(tender, "_hits"); hits.is_array())
        for (const auto& h : hits)
            score += hit_score(util::json_text(util::field(h, "kind")),
                               util::json_text(util::field(h, "value")), low);
    return score + directions_score(util::field(tender, "_directions"));
}

std::string folded_title(const Json& tender)
{
    return util::fold_words(util::json_text(util::field(tender, "title")));
}

} // namespace

bool phrase_in_title(const std::string& phrase, const std::string& title)
{
    return phrase_in_folded(phrase, util::fold_words(title));
}

bool excluded(const Json& tender, const std::vector<std::string>& words)
{
    return excluded_folded(folded_title(tender), words);
}

double relevance(const Json& tender)
{
    return relevance_folded(tender, folded_title(tender));
}

namespace {

// A series' row budget: three times the phrase budget when it sends several codes.
int row_budget(const DirectionQuery& q, const SearchOptions& options)
{
    return q.codes.size() > 1 ? options.per_query * 3 : options.per_query;
}

// The order in which the series start: the largest budgets (the longest series) first, ties in
// query order. The search ends when its last series does, so a long series started last would
// run alone at the end while the other threads are idle.
std::vector<std::size_t> start_order(const std::vector<DirectionQuery>& queries, const SearchOptions& options)
{
    std::vector<std::size_t> order(queries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return row_budget(queries[a], options) > row_budget(queries[b], options);
    });
    return order;
}

// Every query's series read from the portal, `workers` series at a time and the longest first,
// each reporting as it ends (progress 2..92); the outcomes in query order. Once one series finds
// the portal unreachable, those not yet started fail at once with its message.
// `on_outcome(i, outcome)` is called in the calling thread for each series in query order as soon
// as it and those before it have ended, while the later series still read.
std::vector<Outcome> read_series(const std::vector<DirectionQuery>& queries, const Json& base,
                                 const SearchOptions& options, const util::Job& job,
                                 const std::function<void(std::size_t, Outcome&)>& on_outcome)
{
    const int n = static_cast<int>(queries.size());
    const int workers = std::max(1, options.workers);
    // Page reads of all series share one pool sized for every series' batch at once, so each
    // series still reads up to PAGE_BATCH pages in parallel while the threads (and their
    // connections) serve the whole search, and the searches after it.
    SearchThreads threads(workers);
    QThreadPool& page_pool = threads.pages();

    std::vector<Outcome> outcomes(queries.size());
    std::atomic<int> finished{0};
    // Every series reads the same portal. Once one has found it unreachable after all its
    // repeats, the series not yet started fail at once with that message instead of each
    // waiting out the same repeats.
    std::mutex down_mutex;
    std::optional<std::string> portal_down;
    const pool::Options series_options{
        .cancelled = job.cancelled, .order = pool::Order::completion, .threads = &threads.series()};
    const std::vector<std::size_t> order = start_order(queries, options);
    // The series end in any order; each is handed over once those before it in query order have.
    std::vector<bool> ended(queries.size(), false);
    std::size_t handed = 0;
    pool::run(
        queries.size(), workers,
        [&](std::size_t k) {
            const std::size_t i = order[k];
            job.check();
            const DirectionQuery& q = queries[i];
            Json f = base;
            if (q.kind == "phrase")
                f["text"] = q.value;
            else
                f["cpv"] = q.codes;
            const int budget = row_budget(q, options);
            Outcome& out = outcomes[i];
            {
                std::lock_guard lock(down_mutex);
                out.error = portal_down;
            }
            if (!out.error) {
                try {
                    // Rows become light tenders as their pages come in, so the merge after the
                    // pool only combines them.
                    out.rows = fetch_series(f, options.min_amount, budget, job, options.page_fn, page_pool,
                                            &out.tenders);
                    // Only their number is reported; they go here, beside the other reads.
                    out.fetched = out.rows.rows.size();
                    out.rows.rows = {};
                } catch (const util::SearchCancelled&) {
                    throw;
                } catch (...) {
                    const std::exception_ptr e = std::current_exception();
                    out.rows = {};
                    out.tenders.clear();
                    out.error = query_error(e);
                    if (portal_unreachable(e)) {
                        std::lock_guard lock(down_mutex);
                        if (!portal_down)
                            portal_down = out.error;
                    }
                }
            }
            const int done = ++finished;
            job.report(2 + 90 * done / n,
                       "Запити: " + std::to_string(done) + "/" + std::to_string(n) + " • «" + q.value +
                           "» — " + (out.error ? "помилка: " + *out.error : std::to_string(out.rows.total)));
        },
        series_options,
        [&](std::size_t k) {
            ended[order[k]] = true;
            for (; handed < queries.size() && ended[handed]; ++handed)
                on_outcome(handed, outcomes[handed]);
        });
    job.check();
    return outcomes;
}

// A merged tender as the merge keeps it: its folded title, its amount, the score of its hits
// (relevance_folded without the directions' part, scored as each hit is merged while the later
// series still read), and its own _hits, _directions and _score fields.
struct MergedInfo
{
    std::string folded;
    double amount = 0;
    double hit_score = 0;
    Json* hits = nullptr;
    Json* directions = nullptr;
    Json* score = nullptr;
};

// The outcomes merged into one list of light tenders in query order (each with its _hits and
// _directions), the warnings and query reports added to `result`. Each outcome is merged as it is
// handed over (`add`, in query order); `finish` throws util::Error when every query failed.
class Merge
{
public:
    Merge(const std::vector<DirectionQuery>& queries, DirectionSearchResult& result)
        : m_queries(queries), m_result(result)
    {
    }

    void add(std::size_t i, Outcome& out)
    {
        const DirectionQuery& q = m_queries[i];
        if (out.error)
            m_result.warnings.push_back("«" + q.value + "»: " + *out.error);
        else
            m_all_failed = false;
        if (i == 0)
            m_first_error = out.error.value_or("");
        if (!out.rows.failed_pages.empty()) {
            std::vector<std::string> pages;
            for (int p : out.rows.failed_pages)
                pages.push_back(std::to_string(p));
            m_result.warnings.push_back("«" + q.value + "»: не завантажено сторінок " +
                                        util::join(pages, ", ") + " (" + out.rows.page_error +
                                        ") — список може бути неповним");
        }
        QueryReport rep;
        rep.value = q.value;
        rep.kind = q.kind;
        rep.dirs = q.dirs;
        rep.total = out.rows.total;
        rep.n_codes = q.kind == "cpv" ? static_cast<int>(q.codes.size()) : 0;
        rep.fetched = static_cast<int>(out.fetched);
        rep.error = out.error;
        rep.failed_pages = out.rows.failed_pages;
        m_result.queries.push_back(std::move(rep));

        for (auto& [key, lite] : out.tenders) {
            auto [it, fresh] = m_by_key.emplace(key, m_merged.size());
            if (fresh) {
                Json t = std::move(lite);
                t["_hits"] = Json::array();
                t["_directions"] = Json::array();
                t["_score"] = 0.0;
                // The fields are looked up once: a tender's fields stay where they are when the
                // tender itself moves, and no field is added to it after these.
                m_info.push_back({folded_title(t), prozorro::value_amount(t).value_or(0.0), 0, &t["_hits"],
                                  &t["_directions"], &t["_score"]});
                m_merged.push_back(std::move(t));
            }
            MergedInfo& info = m_info[it->second];
            Json& hits = *info.hits;
            const bool known = std::any_of(hits.begin(), hits.end(), [&](const Json& h) {
                return h.is_object() && h.value("value", std::string()) == q.value;
            });
            if (!known) {
                hits.push_back(Json{{"kind", q.kind}, {"value", q.value}});
                info.hit_score += hit_score(q.kind, q.value, info.folded);
            }
            Json& labels = *info.directions;
            for (const auto& label : q.dirs)
                if (std::find(labels.begin(), labels.end(), Json(label)) == labels.end())
                    labels.push_back(label);
        }
        out.tenders.clear();
    }

    std::vector<Json> finish(const std::string& host)
    {
        if (m_all_failed)
            throw util::Error("Пошук " + host + " недоступний: " + m_first_error);
        return std::move(m_merged);
    }
    // What the merge knows of each merged tender, in the order of the merge.
    const std::vector<MergedInfo>& info() const { return m_info; }

private:
    const std::vector<DirectionQuery>& m_queries;
    DirectionSearchResult& m_result;
    std::unordered_map<std::string, std::size_t> m_by_key;
    std::vector<Json> m_merged;
    std::vector<MergedInfo> m_info;
    bool m_all_failed = true;
    std::string m_first_error; // the first query's error
};

// What is left out of a merged search: titles with a direction's excluded words, amounts outside
// the options' range.
struct Kept
{
    std::vector<Json> tenders;                    // with their _score
    std::vector<std::pair<double, double>> order; // each kept tender's (score, amount)
    int excluded = 0;
    int amount = 0;
};

Kept filter_merged(std::vector<Json>& merged, const std::vector<MergedInfo>& info,
                   const std::vector<directions::Direction>& directions, const SearchOptions& options)
{
    Kept out;
    // The excluded words of each direction by its label (a later direction of the same label
    // stands for it); only a tender of a direction with such words is checked.
    std::unordered_map<std::string, const std::vector<std::string>*> exclusions;
    for (const auto& d : directions)
        exclusions[direction_label(d)] = &d.exclude;
    std::erase_if(exclusions, [](const auto& e) { return e.second->empty(); });

    out.tenders.reserve(merged.size());
    out.order.reserve(merged.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const MergedInfo& m = info[i];
        const Json& labels = *m.directions;
        const bool excluded =
            !exclusions.empty() && std::any_of(labels.begin(), labels.end(), [&](const Json& label) {
                const auto it = label.is_string() ? exclusions.find(label.get_ref<const std::string&>())
                                                  : exclusions.end();
                return it != exclusions.end() && excluded_folded(m.folded, *it->second);
            });
        if (excluded) {
            ++out.excluded;
            continue;
        }
        if ((options.min_amount > 0 && m.amount < options.min_amount) ||
            (options.max_amount > 0 && m.amount > options.max_amount)) {
            ++out.amount;
            continue;
        }
        const double score = m.hit_score + directions_score(labels);
        *m.score = score;
        out.tenders.push_back(std::move(merged[i]));
        out.order.emplace_back(score, m.amount);
    }

    return out;
}

// The kept tenders by score, then amount, both descending, cut to `max_results` when above 0;
// the number cut off.
int sort_and_limit(std::vector<Json>& kept, const std::vector<std::pair<double, double>>& keys,
                   int max_results)
{
    // Score, then amount (`keys`, one per tender), both descending; stable, so ties keep the
    // order of the merge.
    std::vector<std::pair<std::pair<double, double>, std::size_t>> order;
    order.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        order.push_back({keys[i], i});
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> sorted;
    sorted.reserve(kept.size());
    for (const auto& o : order)
        sorted.push_back(std::move(kept[o.second]));
    kept = std::move(sorted);
    int n_limit = 0;
    if (max_results > 0 && kept.size() > static_cast<std::size_t>(max_results)) {
        n_limit = static_cast<int>(kept.size()) - max_results;
        const auto keep = static_cast<std::ptrdiff_t>(max_results);
        // The tenders cut off are taken apart in a pool thread: thousands of records are no
        // reason for the caller to wait.
        std::vector<Json> cut(std::make_move_iterator(kept.begin() + keep),
                              std::make_move_iterator(kept.end()));
        kept.resize(static_cast<std::size_t>(keep));
        QThreadPool::globalInstance()->start([cut = std::move(cut)]() mutable { cut.clear(); });
    }

    return n_limit;
}

} // namespace

DirectionSearchResult search_directions(const std::vector<directions::Direction>& directions,
                                        const SearchOptions& options, const util::Job& job)
{
    const std::vector<std::string> statuses = options.statuses.value_or(ACTIVE_STATUSES);
    const std::vector<DirectionQuery> queries = build_queries(directions, options.extra_text);
    const std::string host = config::portal_host();

    DirectionSearchResult result;
    if (queries.empty()) {
        result.stats = Json{{"unique", 0}};
        result.warnings.push_back(NO_TERMS_WARNING);
        result.source = host;
        return result;
    }

    Json base = Json::object();
    base["status"] = statuses;
    if (!options.region.empty())
        base["region"] = options.region;
    if (!options.proc_types.empty())
        base["proc_type"] = options.proc_types;
    const int n = static_cast<int>(queries.size());
    job.report(2, "Запитів до Prozorro: " + std::to_string(n) + "…");

    // Each series is merged as it ends, in query order, while the later ones still read.
    Merge merge(queries, result);
    read_series(queries, base, options, job, [&merge](std::size_t i, Outcome& out) { merge.add(i, out); });
    // The portal by its host name alone: the port of a configured address is no part of it.
    std::vector<Json> merged = merge.finish(util::ss(QUrl(util::qs(config::base_url("portal"))).host()));
    Kept filtered = filter_merged(merged, merge.info(), directions, options);
    std::vector<Json> kept = std::move(filtered.tenders);
    const int n_limit = sort_and_limit(kept, filtered.order, options.max_results);

    for (const Json& t : kept)
        for (const auto& label : t["_directions"]) {
            const std::string l = util::json_text(label);
            result.per_direction[l] = result.per_direction.value(l, 0) + 1;
        }
    result.stats = Json{{"unique", static_cast<int>(merged.size())},
                        {"excluded", filtered.excluded},
                        {"amount", filtered.amount},
                        {"limit", n_limit},
                        {"shown", static_cast<int>(kept.size())}};
    result.tenders = std::move(kept);
    result.source = host + SOURCE_SUFFIX;
    job.report(100, "Готово");
    result.ts = util::now_ts();
    return result;
}

DirectionSearchResult search_by_directions(const std::vector<directions::Direction>& directions,
                                           double min_amount,
                                           std::optional<std::vector<std::string>> statuses, int max_results,
                                           const util::Job& job, SearchOptions options)
{
    options.min_amount = min_amount;
    options.statuses = std::move(statuses);
    options.max_results = max_results;
    return search_directions(directions, options, job);
}

} // namespace search
