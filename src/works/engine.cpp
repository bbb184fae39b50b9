/*
 * Runs the requested executor sources one after another and merges their rows into a single ranked
 * list, with a note for each source that ran. A failing source costs its own rows but not the
 * search, while a cancel ends everything. Adapters must be registered by id before the search
 * starts, because an enabled source without one stops it. polite_get offers a cached page or JSON
 * request that spaces out calls to one host and turns refusals into SourceBlocked, which the
 * search reports apart from ordinary errors. The shared state is the table of host stamps and the
 * adapter table, each behind its own mutex.
 */
#include "works/engine.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "core/charset.h"
#include "core/html.h"
#include "core/secrets.h"
#include "core/storage.h"
#include "partners/partners.h"
#include "works/sources.h"

namespace executors {

namespace {

const char* const CACHE_TABLE = "web_cache";
constexpr std::size_t NOTE_CHARS = 300;
constexpr std::size_t ERROR_NOTE_CHARS = 120;

// ---- pacing --------------------------------------------------------------------------------

struct Pacing
{
    // Guards both the stamps and the clock below.
    std::mutex mutex;
    std::map<std::string, double> last; // host → time of its last request
    std::optional<PaceClock> clock;
};

Pacing& pacing()
{
    static Pacing p;
    return p;
}

// Seconds on a monotonic clock, so a change of the system's wall time neither stretches nor skips
// a wait.
double steady_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Waits until the host's last request is HOST_INTERVAL old and stamps the host, all under the one
// lock: a thread that waits keeps every other thread's requests waiting behind it.
void pace(const std::string& host)
{
    Pacing& p = pacing();
    std::lock_guard lock(p.mutex);
    // Read again for the stamp after the wait, so the stamp is the moment the request may go. With
    // an interval of 2 s, a last request at 10.0 and now 11.5, the thread sleeps 0.5 s and stamps
    // about 12.0.
    const auto now = [&p] { return p.clock ? p.clock->now() : steady_now(); };
    if (const auto it = p.last.find(host); it != p.last.end()) {
        const double wait = it->second + HOST_INTERVAL - now();
        if (wait > 0) {
            if (p.clock)
                p.clock->sleep(wait);
            else
                std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    }
    p.last[host] = now();
}

// ---- answers -------------------------------------------------------------------------------

bool challenge_page(const std::string& text)
{
    // A UTF-8 character takes at most four bytes, so the byte cut still holds the characters
    // wanted and spares the second step the rest of a long page.
    const std::string start = util::left(util::utf8_cut(text, CHALLENGE_CHARS * 4), CHALLENGE_CHARS);
    return start.find("Just a moment") != std::string::npos || util::contains_ci(start, "captcha");
}

// For JSON the header's charset stands as it is. For HTML a missing one, or iso-8859-1, which
// servers often send as a mere default, gives way to what the page's own meta tag declares.
std::string declared_charset(const net::Response& r, const std::string& body, bool accept_json)
{
    std::string declared = html::header_charset(r.header("Content-Type"));
    if (!accept_json && (declared.empty() || util::lower(declared) == "iso-8859-1"))
        declared = html::meta_charset(body);
    return declared;
}

std::string status_text(const std::string& host, long status)
{
    return host + ": HTTP " + std::to_string(status);
}

double score_of(const Json& row)
{
    return util::num_field(row, "score");
}

// Reads both shapes of a row: the `sources` list when it has entries, else the single `source`.
// The result has at least one label, though that label may be an empty string.
std::vector<std::string> labels_of(const Json& row)
{
    std::vector<std::string> labels;
    for (const auto& s : util::list(row, "sources"))
        labels.push_back(util::text_of(s));
    if (labels.empty())
        labels.push_back(util::text_field(row, "source"));
    return labels;
}

// The identity under which rows are merged: the code first, then the normalised name, and for
// link-only rows the address. The prefixes keep the three kinds from colliding. A row with a code
// and one without stay separate even when their names agree. An empty key means the row can't be
// identified, and merge_candidates drops it.
std::string merge_key(const Json& row)
{
    if (const std::string code = util::text_field(row, "code"); !code.empty())
        return "c:" + code;
    if (!util::flag(row, "link_only")) {
        const std::string norm = partners::_norm_name(util::text_field(row, "name"));
        return norm.empty() ? std::string() : "n:" + norm;
    }
    const std::string url = util::text_field(row, "url");
    return url.empty() ? std::string() : "l:" + url;
}

std::string trim_bars(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '|'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '|'))
        --e;
    return s.substr(b, e - b);
}

// Folds a row into the kept row `m`, whose `sources` must already be an array. What `m` has stays;
// the row fills the gaps. Each label new to `m` adds 3 points, then the row's own score wins if
// higher: 60 meeting a 50 from a new source gives 63, meeting an 80 gives 80. The sum isn't
// limited here.
void fold(Json& m, const Json& row)
{
    Json& labels = m["sources"];
    double score = score_of(m);
    for (const auto& label : labels_of(row))
        if (std::find(labels.begin(), labels.end(), Json(label)) == labels.end()) {
            labels.push_back(label);
            score += 3;
        }
    m["score"] = std::max(score, score_of(row));
    for (const char* k : {"code", "region", "url"})
        if (util::text_field(m, k).empty() && !util::text_field(row, k).empty())
            m[k] = util::text_field(row, k);
    if (const Json& contact = util::field(row, "contact"); contact.is_object()) {
        if (!m.contains("contact") || !m["contact"].is_object())
            m["contact"] = Json::object();
        for (const auto& [k, v] : contact.items())
            if (!util::text_of(v).empty() && util::text_field(m["contact"], k.c_str()).empty())
                m["contact"][k] = v;
    }
    // Unlike the fields above, a later partner id replaces an earlier one.
    if (row.contains("partner_id") && !row["partner_id"].is_null())
        m["partner_id"] = row["partner_id"];
    const std::string note = util::text_field(row, "note");
    const std::string have = util::text_field(m, "note");
    // A note already contained in the kept text isn't added again. Trimming the bars removes the
    // separator left in front when there was no note before.
    if (!note.empty() && have.find(note) == std::string::npos)
        m["note"] = util::left(trim_bars(have + " | " + note), NOTE_CHARS);
}

// The score limited to 0..100 with one decimal, an exact half to even.
double clamp_round(double v)
{
    return util::parse_number(util::fmt_fixed(util::clip(v, 0, 100), 1)).value_or(0);
}

// A source's failure as the user sees it: every key and token the program knows (all stored ones
// are remembered as they are read) and every known form of one masked before the cut, so no part
// of one survives it. Transport errors and the clients' texts may carry an address with its query.
std::string failure_text(const std::exception& e, std::size_t chars = std::string::npos)
{
    const std::string what = secrets::mask(util::utf8_cut(e.what(), std::string::npos));
    return chars == std::string::npos ? what : util::left(what, chars);
}

// A refusal's note under the source's label. A refusal that already names its source
// ("Google Places: потрібен ключ…", "Opendatabot: …" of "Opendatabot (КВЕД)") is told once.
std::string blocked_note(const std::string& label, const std::string& text)
{
    // Splits off what stands before the first ": " and tests whether the label starts with it.
    // "Opendatabot: X" under "Opendatabot (КВЕД)" becomes "Opendatabot (КВЕД): X"; a text that
    // begins with a host name gets the whole label put in front.
    const std::size_t colon = text.find(": ");
    if (colon != std::string::npos && colon > 0 && label.rfind(text.substr(0, colon), 0) == 0)
        return label + text.substr(colon);
    return label + ": " + text;
}

struct Registry
{
    std::mutex mutex;
    // The transparent comparison lets a string_view id be looked up without building a string.
    std::map<std::string, SourceFunc, std::less<>> funcs;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

Json _cand(const std::string& name, const std::string& source, const Json& fields)
{
    const auto text = [&](const char* k) { return util::text_field(fields, k); };
    Json c{{"name", util::trim(name)},
           {"code", text("code")},
           {"region", text("region")},
           {"contact",
            fields.contains("contact") && fields["contact"].is_object() ? fields["contact"] : Json::object()},
           {"source", source},
           {"sources", Json::array({source})},
           {"url", text("url")},
           {"note", text("note")},
           {"score", util::num_field(fields, "score")},
           {"kind", text("kind")}};
    // Extra fields are copied only under names the row doesn't have yet, so they can't replace the
    // name or the source given as arguments. This is how flags such as `link_only` reach the
    // merge.
    if (fields.is_object())
        for (const auto& [k, v] : fields.items())
            if (!c.contains(k))
                c[k] = v;
    return c;
}

std::string _cache_key(const std::string& url, const net::Headers& params)
{
    net::Headers sorted = params;
    // Sorting by name makes the key independent of the order of the parameters: b=2, a=1 and a=1,
    // b=2 both end in "?a=1&b=2". The sort is stable, so repeated names keep their own order,
    // which may matter to the server.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> pairs;
    for (const auto& [k, v] : sorted)
        pairs.push_back(k + "=" + v);
    return url + "?" + util::join(pairs, "&");
}

std::string _host(const std::string& url)
{
    for (const char* scheme : {"http://", "https://"}) {
        const std::string s(scheme);
        if (url.compare(0, s.size(), s) == 0) {
            const std::size_t slash = url.find('/', s.size());
            return url.substr(s.size(), slash == std::string::npos ? std::string::npos : slash - s.size());
        }
    }
    return url;
}

// An empty clock brings back the steady one. The stamps stay, so when the new clock counts from
// another origin, call reset_pacing too, or old stamps are compared with unrelated times.
void set_pace_clock(std::optional<PaceClock> clock)
{
    std::lock_guard lock(pacing().mutex);
    pacing().clock = std::move(clock);
}

void reset_pacing()
{
    std::lock_guard lock(pacing().mutex);
    pacing().last.clear();
}

// A cached answer returns at once, without a request or a pacing wait. Only an answer that passes
// all the checks is stored, so a failure is tried afresh by the next call. The key doesn't include
// `accept_json`: a caller that reads one address both as text and as JSON must give different
// cache keys.
Json polite_get(const std::string& url, const net::Headers& params, bool accept_json, double timeout,
                const std::optional<std::string>& cache_key, double max_age)
{
    const std::string key = cache_key ? *cache_key : _cache_key(url, params);
    if (auto cached = storage::cache_get(CACHE_TABLE, "key", key, max_age))
        return std::move(*cached);

    const std::string host = _host(url);
    net::Request req =
        net::get_request(url, params, timeout,
                         {{"Accept", accept_json ? "application/json" : "text/html,application/xhtml+xml"}});
    // Every attempt is paced, the client's own repeats of a busy answer included.
    req.before_attempt = [&host] { pace(host); };
    req.keep_last_answer = true;
    std::string body;
    bool too_long = false;
    // A repeated attempt brings a new head; clearing here keeps the pieces of an earlier answer
    // out of the body.
    req.on_head = [&](const net::Response&) {
        body.clear();
        too_long = false;
    };
    req.on_data = [&](const std::string& piece) {
        // The piece that would pass the limit is cut to fill it exactly, and false stops the
        // transfer. The start is kept because the challenge test below still needs it; the size
        // error comes after that.
        if (body.size() + piece.size() > MAX_ANSWER_BYTES) {
            body.append(piece, 0, MAX_ANSWER_BYTES - body.size());
            too_long = true;
            return false;
        }
        body += piece;
        return true;
    };
    net::Response resp = net::http().send(req);
    // A good answer streams into `body`; an error answer's start stays in the response.
    if (!resp.ok())
        body = std::move(resp.body);
    const long status = resp.status;
    const auto refused = [&] {
        return SourceBlocked(host + ": сайт обмежив автоматичний доступ (HTTP " + std::to_string(status) +
                             ")");
    };
    // These statuses count as a refusal whatever the body says, so they are settled before it is
    // decoded.
    if (status == 403 || status == 429 || status == 503)
        throw refused();
    // Tested on the raw bytes, before the charset conversion. UTF-16 text with Latin letters or
    // markup contains zero bytes too and ends here.
    if (body.find('\0') != std::string::npos)
        throw util::Error(host + ": відповідь містить двійкові дані, а не текст");
    const std::string text = charset::to_utf8(body, declared_charset(resp, body, accept_json));
    // Comes before the status and size checks, so a challenge page is reported as a refusal even
    // when it arrives with 200 or is too long.
    if (challenge_page(text))
        throw refused();
    // Other successful statuses, such as 204, fail here as well.
    if (status != 200)
        throw util::Error(status_text(host, status));
    if (too_long)
        throw util::Error(host + ": відповідь більша за " + std::to_string(MAX_ANSWER_BYTES / 1048576) +
                          " МБ, її не прочитано");
    Json answer;
    if (accept_json) {
        // The decoded text is put into a fresh response to use its JSON parser. A parse error
        // leaves the function before anything is cached.
        net::Response parsed;
        parsed.body = text;
        parsed.url = url;
        answer = parsed.json();
    } else {
        answer = text;
    }
    storage::cache_put(CACHE_TABLE, "key", key, answer);
    return answer;
}

// The first non-blank of keywords, work type and name, cut to its first five words. Collapsing the
// whitespace first keeps empty words out of the split and so out of the five.
std::string _work_query(const works::WorkItem& work)
{
    std::string q = util::trim(work.keywords);
    if (q.empty())
        q = util::trim(work.work_type);
    if (q.empty())
        q = util::trim(work.name);
    std::vector<std::string> words = util::split(util::collapse_ws(q), ' ');
    if (words.size() > 5)
        words.resize(5);
    return util::join(words, " ");
}

// The first row with a key becomes the base and later ones are folded into it, so the order of the
// lists decides whose name and other filled fields survive.
std::vector<Json> merge_candidates(const std::vector<std::vector<Json>>& lists)
{
    std::vector<Json> rows;
    // Holds positions rather than pointers, since `rows` may move its elements as it grows.
    std::map<std::string, std::size_t> at;
    for (const auto& list : lists)
        for (const auto& row : list) {
            if (!row.is_object())
                continue;
            const std::string key = merge_key(row);
            if (key.empty())
                continue;
            if (const auto it = at.find(key); it != at.end()) {
                fold(rows[it->second], row);
                continue;
            }
            Json copy = row;
            Json labels = Json::array();
            for (const auto& label : labels_of(row))
                labels.push_back(label);
            // Gives the kept row a `sources` array even if it came with a single `source`; fold
            // relies on that.
            copy["sources"] = std::move(labels);
            at.emplace(key, rows.size());
            rows.push_back(std::move(copy));
        }
    // The joined text is built after all folding, when the label lists are complete.
    for (auto& row : rows) {
        std::vector<std::string> labels;
        for (const auto& s : row["sources"])
            labels.push_back(util::text_of(s));
        row["source"] = util::join(labels, ", ");
    }
    // Real rows go before link-only ones, partners before others, then the higher score. A partner
    // with 40 therefore precedes a non-partner with 90, and both precede a link-only row with 100.
    // Ties keep the order in which the rows were found.
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        const auto rank = [](const Json& r) {
            const bool partner = r.contains("partner_id") && !r["partner_id"].is_null();
            return std::make_tuple(util::flag(r, "link_only") ? 1 : 0, partner ? 0 : 1, -score_of(r));
        };
        return rank(a) < rank(b);
    });
    // Limited only after sorting: rows with 104 and 101 both end as 100 but keep their order.
    for (auto& row : rows)
        row["score"] = clamp_round(score_of(row));
    return rows;
}

namespace {

// Puts each id at the position its `run` number names. The numbers must be 0 to size minus 1
// without repeats: one out of range makes at() throw during program start, and a repeated one
// leaves another position empty.
std::vector<std::string_view> run_order()
{
    std::vector<std::string_view> out(sources::SOURCE_INFO.size());
    for (const sources::SourceInfo& s : sources::SOURCE_INFO)
        out.at(static_cast<std::size_t>(s.run)) = s.id;
    return out;
}

} // namespace

// Filled during static initialisation, whose order across source files isn't fixed. Register
// adapters after main has started, not from another file's static object, which might find this
// list still empty.
const std::vector<std::string_view> RUN_ORDER = run_order();

// An empty function removes the adapter. A search already past its own lookup keeps the copy it
// took.
void set_source_func(const std::string& id, SourceFunc func)
{
    // An adapter under an id the registry does not know would never run: a fault of the program.
    if (std::find(RUN_ORDER.begin(), RUN_ORDER.end(), id) == RUN_ORDER.end())
        throw std::invalid_argument("Пошук виконавців: невідоме джерело «" + id + "»");
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (func)
        r.funcs[id] = std::move(func);
    else
        r.funcs.erase(id);
}

Json to_json(const ExecutorSearchResult& r)
{
    return Json{
        {"rows", r.rows}, {"notes", r.notes}, {"cost_usd", r.cost_usd}, {"work_id", r.work_id}, {"ts", r.ts}};
}

ExecutorSearchResult search_executors(const Json& tender, const works::WorkItem& work,
                                      const std::vector<std::string>& sources,
                                      const std::vector<std::string>& kved, const util::Job& job)
{
    // The order of `sources` has no effect, since the run follows RUN_ORDER, and an id unknown to
    // the registry is passed over without a note.
    const auto requested = [&](std::string_view id) {
        return std::find(sources.begin(), sources.end(), id) != sources.end();
    };
    std::vector<std::pair<std::string, SourceFunc>> run;
    std::vector<std::string> off;
    {
        // The adapters are copied under the lock and called after it is released, so a long search
        // doesn't block registration and an adapter may itself use the registry.
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const auto id : RUN_ORDER) {
            if (!requested(id))
                continue;
            if (!sources::enabled(std::string(id))) {
                off.push_back(sources::label_of(id));
                continue;
            }
            const auto it = r.funcs.find(id);
            // Every source of the registry has its adapter from the start: one missing is a fault
            // of the program, not a source with nothing to find.
            if (it == r.funcs.end())
                throw util::Error("Пошук виконавців: для джерела «" + sources::label_of(id) +
                                  "» немає функції пошуку");
            run.emplace_back(std::string(id), it->second);
        }
    }
    ExecutorSearchResult result;
    if (!off.empty())
        result.notes.push_back("вимкнено в налаштуваннях: " + util::join(off, ", "));

    std::vector<std::vector<Json>> lists;
    const std::size_t n = std::max<std::size_t>(1, run.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
        job.check();
        const std::string label = sources::label_of(run[i].first);
        // The sources share the first 95 percent equally, leaving the rest for the merge. With
        // four sources the second starts at 23, and at its own 50 percent it shows 35 (1.5 / 4 ×
        // 95, cut to a whole number).
        job.report(static_cast<int>(static_cast<double>(i) / static_cast<double>(n) * 95), label + "…");
        util::Job inner;
        inner.cancelled = job.cancelled;
        // The callback refers to this pass's label, so an adapter must not keep the job or call
        // its progress after returning.
        if (job.progress)
            inner.progress = [&job, &label, i, n](int p, const std::string& m) {
                const double share = (static_cast<double>(i) + p / 100.0) / static_cast<double>(n);
                job.progress(static_cast<int>(share * 95), label + ": " + m);
            };
        try {
            // If the adapter throws, the rows and cost it had gathered are lost with it, and only
            // the note from the handler remains.
            SourceRows got = run[i].second(tender, work, kved, inner);
            result.cost_usd += got.cost_usd;
            // Link-only rows go into the merge but not into this count. It is taken before
            // merging, so the counts of several sources can add up to more than the final rows.
            const auto firms = std::count_if(got.rows.begin(), got.rows.end(),
                                             [](const Json& r) { return !util::flag(r, "link_only"); });
            result.notes.push_back(label + ": " + std::to_string(firms));
            lists.push_back(std::move(got.rows));
        } catch (const util::SearchCancelled&) {
            // A cancel leaves without a partial result, so it must not reach the general handler
            // below, which would turn it into a note and go on to the next source.
            throw;
        } catch (const SourceBlocked& e) {
            // A refusal is shown uncut, as it may tell the user what to do, such as supplying a
            // key; other errors are shortened.
            result.notes.push_back(blocked_note(label, failure_text(e)));
        } catch (const std::exception& e) {
            result.notes.push_back(label + ": помилка — " + failure_text(e, ERROR_NOTE_CHARS));
        }
    }
    result.rows = merge_candidates(lists);
    job.report(100, "Готово");
    result.work_id = work.id;
    result.ts = util::local_time_text("yyyy-MM-dd HH:mm");
    return result;
}

} // namespace executors
