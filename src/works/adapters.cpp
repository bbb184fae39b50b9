/*
 * Turns one work of a tender into candidate rows, with one function per source, and hands these
 * functions to the search engine under their source ids. Most of them build a query from the work
 * and the buyer's place, ask a service or an internal store, and shape the answers with `_cand` so
 * that rows of different origin look alike. Google Places, Opendatabot and the tender's Prozorro
 * pool share one cache table: the cache is read first, and the service is asked only on a miss.
 * Sources that cannot be searched from here give link rows marked `link_only`, which carry no
 * score. The scores are set here by small fixed formulas that favour a known phone, a confirmed
 * page or a matching word.
 */
#include "works/adapters.h"

#include <algorithm>
#include <map>

#include <QRegularExpression>

#include "ai/ai.h"
#include "core/config.h"
#include "core/net.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "feasibility/analysis.h"
#include "feasibility/counterparty.h"
#include "works/clients.h"
#include "works/receiver.h"
#include "works/reliability.h"
#include "works/sources.h"
#include "works/subcontractors.h"

namespace adapters {

namespace {

using executors::_cand;
using executors::SourceBlocked;
using util::field;
using util::text_field;
using util::text_of;

// The adapters below share this table, so the prefixes keep a tender key, a place query and an
// activity code from meeting under one key.
const char* const CACHE_TABLE = "web_cache";
const std::string POOL_PREFIX = "prozorro_pool:";
const std::string PLACES_PREFIX = "places:";
const std::string ODB_PREFIX = "odb3:";

// These two limit how many tender details one Prozorro search may load: the first for the search
// shared by the tender's works, the second for the search made anew for each work.
constexpr int POOL_DETAILS = 40;
constexpr int WORK_DETAILS = 25;
constexpr std::size_t PROZORRO_ROWS = 40;
// Added to the score of a pool firm whose tender titles hold a word of the work.
constexpr double POOL_BONUS = 5;
constexpr std::size_t ODB_CODES = 4;
constexpr int ODB_LIMIT = 20;

const std::string LABEL_LICENSES = "Реєстр ліцензій";
const std::string LABEL_PLACES = "Google Places";
const std::string LABEL_ODB = "Opendatabot (КВЕД)";
const std::string LABEL_OLX = "OLX";
const std::string LABEL_OLX_ANSWERS = "OLX (відгуки)";
const std::string LABEL_BROWSER = "Браузер";
const std::string LABEL_AI = "AI";

// Anything but an array gives no rows, so a cached or received value of another shape counts as an
// empty answer instead of failing in the loop.
std::vector<Json> as_rows(const Json& list)
{
    std::vector<Json> rows;
    if (list.is_array())
        for (const Json& r : list)
            rows.push_back(r);
    return rows;
}

// The job sites are searched by trade, so the profession comes first and the general query of the
// work stands in for a blank one. The result can still be empty, and the callers then give no
// rows.
std::string profession_or_query(const works::WorkItem& work)
{
    const std::string p = util::trim(work.profession);
    return p.empty() ? executors::_work_query(work) : p;
}

// ---- Prozorro ------------------------------------------------------------------------------------

// The firms of the tenders similar to `t`, best first, as candidates.
std::vector<Json> prozorro_rows(const Json& t, const std::string& text_query, int max_details,
                                const util::Job& job)
{
    const subcontractors::Found found =
        subcontractors::find_subcontractors(t, "near", max_details, text_query, job);
    std::vector<Json> rows;
    const std::string portal = config::base_url("portal");
    for (const subcontractors::SubcontractorRow& r : found.rows) {
        // The rows keep the order of the search, best first, so the cut drops the weakest firms.
        if (rows.size() >= PROZORRO_ROWS)
            break;
        // Only the first three titles are kept. `src_prozorro` later looks for the work's words in
        // `titles`, so a word that occurs only in a fourth tender does not count.
        std::vector<std::string> titles;
        for (const auto& p : r.tenders) {
            if (titles.size() >= 3)
                break;
            titles.push_back(p.title);
        }
        // Lower-cased once for both uses: the full text goes to `titles` for matching, while the
        // note shows only its first 160 characters.
        const std::string joined = util::lower(util::join(titles, "; "));
        rows.push_back(_cand(r.name, subcontractors::PROZORRO_SOURCE,
                             {{"code", r.code},
                              {"region", r.region},
                              {"contact", r.contact},
                              {"kind", r.kind},
                              {"score", r.score.value_or(0)},
                              {"titles", joined},
                              {"note", "перемог " + std::to_string(r.wins) + ", участей " +
                                           std::to_string(r.bids) + ": " + util::left(joined, 160)},
                              {"url", portal + "/search/tender?tenderer[0]=" + r.code}}));
    }
    return rows;
}

// ---- Places --------------------------------------------------------------------------------------

Json place_row(const Json& p)
{
    const std::string name = text_field(p, "name");
    const std::string address = text_field(p, "address");
    const std::string phone = text_field(p, "phone");
    const std::string website = text_field(p, "website");
    const std::optional<double> rating = util::number_field(p, "rating");
    const long long reviews = util::whole_of(field(p, "reviews"));
    // A missing rating and a rating of 0 both read as "no reviews".
    const std::string stars = rating && *rating != 0
                                  ? "★" + util::fmt_fixed(*rating, 1) + " (" + std::to_string(reviews) + ")"
                                  : std::string("без відгуків");
    const double r = rating.value_or(0);
    // A rating resting on fewer than five reviews counts half, and a phone adds 2. So 4.6 from 20
    // reviews with a phone gives 6 + 4.6 + 2 = 12.6, while 4.6 from 3 reviews without one gives 6
    // + 2.3 = 8.3.
    const double score = 6 + std::min(6.0, reviews >= 5 ? r : r * 0.5) + (phone.empty() ? 0 : 2);
    return _cand(name, LABEL_PLACES,
                 {{"region", util::left(address, 60)},
                  {"contact", {{"telephone", phone}, {"url", website}, {"email", ""}, {"name", ""}}},
                  {"url", util::text_or(p, "maps", website)},
                  {"note", util::left(stars + "; " + address, 160)},
                  {"score", score}});
}

// ---- Opendatabot ---------------------------------------------------------------------------------

Json odb_row(const Json& item, const std::string& activity)
{
    const std::string code = text_field(item, "code");
    const Json& location = field(item, "location");
    // The location may be an object with an address inside or the address itself; both forms end
    // as plain text.
    const std::string place = location.is_object() ? text_field(location, "address") : text_of(location);
    const Json& phones = util::list(item, "phones");
    std::string note = "КВЕД " + activity;
    const Json& employees = field(item, "employees");
    // The staff size may be a number or free text. A number is noted unless it is 0, and a text
    // that is no number is noted as it stands unless it is empty.
    const std::optional<double> staff = util::to_number(employees);
    const std::string staff_text = text_of(employees);
    if (staff ? *staff != 0 : !staff_text.empty())
        note += ", працівників " + staff_text;
    // Only the first phone is passed on. Having one lifts the score from 10 to 13, as the firm can
    // be called at once.
    return _cand(util::text_or(item, "shortName", text_field(item, "fullName")), LABEL_ODB,
                 {{"code", code},
                  {"region", util::left(place, 60)},
                  {"contact",
                   {{"telephone", phones.empty() ? std::string() : text_of(phones[0])},
                    {"email", text_field(item, "email")},
                    {"name", text_field(item, "ceoName")},
                    {"url", ""}}},
                  {"note", note},
                  {"url", config::base_url("opendatabot_site") + "/c/" + code},
                  {"score", phones.empty() ? 10 : 13}});
}

// ---- the job site --------------------------------------------------------------------------------

// Staffing agencies hire for others: their vacancies say little of who does the work.
bool agency_name(const std::string& name)
{
    // Lower-cased because the stems below are in lower case and are matched as plain substrings.
    const std::string n = util::lower(name);
    for (const char* w : {"recruit", "кадров", "персонал", "рекрут"})
        if (n.find(w) != std::string::npos)
            return true;
    // The boundary is asked only after the letters: "MyHR" and "HR Group" match, while "Hromada"
    // does not.
    return util::re_search(n, R"(hr\b)");
}

// ---- the AI --------------------------------------------------------------------------------------

Json ai_row(const Json& c, const ai::AiResult& res)
{
    // Reduced to its digits, so a code written with words or blanks around it still works as an
    // identifier, and a text without digits becomes an empty code.
    const std::string code = util::digits_of(text_field(c, "edrpou"));
    const std::string name = text_field(c, "name");
    const std::string source_url = text_field(c, "source_url");
    const std::string website = text_field(c, "website");
    // The model names its own source page, so the row counts as confirmed only if the answer used
    // the web and that page is among the sources reported with it. Otherwise the score is 6
    // instead of 9.
    const bool confirmed = res.web && util::same_page(source_url, res.sources);
    std::string note = util::left(text_field(c, "what_they_do"), 150);
    // Added after the cut to 150 characters, so a long description cannot push the warning out of
    // the note.
    if (!confirmed)
        note += " (джерело не підтверджено)";
    // Without a code there is nothing to classify by, and the kind stays empty.
    const std::string kind = code.empty()
                                 ? std::string()
                                 : analysis::classify_party({{"id", code}, {"scheme", "UA-EDR"}}, name).kind;
    return _cand(name, LABEL_AI,
                 {{"code", code},
                  {"region", text_field(c, "city")},
                  {"contact",
                   {{"email", text_field(c, "email")},
                    {"telephone", text_field(c, "phone")},
                    {"url", website},
                    {"name", ""}}},
                  {"url", source_url.empty() ? website : source_url},
                  {"note", note},
                  {"score", confirmed ? 9 : 6},
                  {"kind", kind}});
}

} // namespace

// ---- shared pieces -------------------------------------------------------------------------------

std::string _tender_city(const Json& tender)
{
    const Json& address = field(field(tender, "procuringEntity"), "address");
    std::string city = text_field(address, "locality");
    // A locality of blanks only counts as missing, so the region is used instead.
    if (util::trim(city).empty())
        city = text_field(address, "region");
    return util::trim(util::replace_all(city, "м.", ""));
}

// Serves the partner search, the Opendatabot regions and the city choice of the job site, so a
// change in the key affects all three.
std::string _region_key(const Json& tender)
{
    return config::region_key(prozorro::tender_region(tender));
}

// The cut to five letters works as a rough stem that survives Ukrainian endings. "Монтаж вікон та
// дверей" gives "монта", "вікон" and "двере"; "та" is too short. "Монта" is then also found in
// "монтажні роботи".
std::set<std::string> _word_tokens(const std::string& query)
{
    static const QRegularExpression WORD(QStringLiteral("[а-яіїєґa-z']{4,}"));
    std::set<std::string> out;
    // Matching and cutting are done on a QString, where a Cyrillic letter is one unit. Five bytes
    // of UTF-8 would end in the middle of a letter.
    auto it = WORD.globalMatch(util::qs(util::lower(query)));
    while (it.hasNext())
        out.insert(util::ss(it.next().captured(0).left(5)));
    return out;
}

// The tokens must already be in lower case, as `_word_tokens` gives them; only the text is lowered
// here. An empty set matches nothing, so a query without long words selects no row.
bool _has_token(const std::string& text, const std::set<std::string>& tokens)
{
    const std::string lower = util::lower(text);
    return std::any_of(tokens.begin(), tokens.end(),
                       [&](const std::string& t) { return lower.find(t) != std::string::npos; });
}

// ---- licence registries --------------------------------------------------------------------------

const std::vector<LicenseRegistry> LICENSE_REGISTRIES{
    {{"діам", "будівн", "сс2", "сс3", "дабі"},
     "Реєстр будівельної діяльності (ліцензії ДІАМ)",
     "construction_register"},
    {{"дснс", "пожеж", "протипожеж"}, "Ліцензійний реєстр ДСНС", "dsns"},
    {{"держпраці", "підвищеної небезпеки", "висот"}, "Дозволи Держпраці", "labour_service"},
    {{"охорон"}, "Ліцензії на охоронну діяльність (МВС)", "interior_ministry"},
};

std::vector<LicenseLink> license_links(const std::vector<std::string>& licenses)
{
    std::vector<LicenseLink> out;
    for (const std::string& license : licenses) {
        const std::string text = util::lower(license);
        bool matched = false;
        // There is no break after a hit, as one licence text may concern several registries:
        // "ліцензія ДІАМ на пожежні роботи" holds "діам" and "пожеж" and gives two links.
        for (const LicenseRegistry& reg : LICENSE_REGISTRIES) {
            const bool hit = std::any_of(reg.stems.begin(), reg.stems.end(), [&](const std::string& s) {
                return text.find(s) != std::string::npos;
            });
            if (hit) {
                out.push_back({license, reg.name, config::base_url(reg.service) + "/"});
                matched = true;
            }
        }
        if (!matched) {
            // Form-encoded with the blanks as "+" (a "+" of the text itself stays "%2B").
            const std::string portal = config::base_url("open_data");
            out.push_back(
                {license, "Пошук на " + config::host_of(portal),
                 portal + "/dataset?" + util::replace_all(net::form_encode({{"q", license}}), "%20", "+")});
        }
    }
    return out;
}

// ---- the AI prompt -------------------------------------------------------------------------------

const util::Lazy<Json> EXEC_SCHEMA{[] { return subcontractors::firms_schema("companies"); }};

// `ai_row` relies on two of these demands: `source_url` is compared with the pages the search
// reports, and an empty `edrpou` skips the classification, so an invented code would do more harm
// than none.
const std::string EXEC_SYSTEM =
    "You find Ukrainian companies or ФОП that can PERFORM a specific work as a subcontractor for a public "
    "tender: installers, contractors, service firms, preferably in or near the buyer's region. Use web "
    "search. "
    "Only real companies seen on pages; source_url = page where you saw it. edrpou only if seen, else ''. "
    "what_they_do in Ukrainian, short.";

std::string exec_prompt(const Json& tender, const works::WorkItem& work, int n)
{
    std::string region = prozorro::tender_region(tender);
    // An unknown region becomes the whole country, so that the prompt does not carry an empty
    // region line.
    if (region.empty())
        region = "Україна";
    const std::string licenses = work.licenses.empty() ? std::string("-") : util::join(work.licenses, "; ");
    std::vector<std::string> lines{
        "Work: " + util::left(work.name, 300),
        "Work type: " + work.work_type,
        "Volume: " + util::num_shortest(work.volume) + " " + work.unit,
        "Required licenses: " + licenses,
        "Tender: " + util::left(text_field(tender, "title"), 200),
        "Region: " + region,
        "Return up to " + std::to_string(n) + " companies.",
    };
    return util::join(lines, "\n");
}

// ---- the adapters --------------------------------------------------------------------------------

SourceRows src_partners(const Json& t, const works::WorkItem& work, const std::vector<std::string>&,
                        const util::Job&)
{
    // Partners are looked up by the region key and not by the city, so one from elsewhere in the
    // buyer's region can be found.
    return {reliability::partners_for(work, _region_key(t))};
}

SourceRows src_capture(const Json& t, const works::WorkItem& work, const std::vector<std::string>&,
                       const util::Job&)
{
    // Looked up by tender and work id together, so candidates captured for another work of the
    // same tender are not asked for here.
    return {as_rows(receiver::captured_candidates(prozorro::tender_key(t), work.id))};
}

SourceRows src_prozorro(const Json& t, const works::WorkItem& work, const std::vector<std::string>&,
                        const util::Job& job)
{
    // The tender's own pool, shared by all its works for a day; a failed search is kept as an
    // empty pool, so that the next work does not repeat it. A cancel stores nothing.
    const std::string pool_key = POOL_PREFIX + prozorro::tender_key(t);
    std::vector<Json> pool;
    if (auto cached = storage::cache_get(CACHE_TABLE, "key", pool_key, executors::CACHE_S)) {
        pool = as_rows(*cached);
    } else {
        try {
            // The pool takes the first half of the progress bar and the work's own search the
            // second. With a cached pool the progress simply begins at the second half.
            pool = prozorro_rows(t, "", POOL_DETAILS, job.sub(0, 50));
        } catch (const util::SearchCancelled&) {
            throw;
        } catch (const std::runtime_error&) {
            pool.clear();
        }
        storage::cache_put(CACHE_TABLE, "key", pool_key, Json(pool));
    }

    // The work's own firms come first and the matching pool firms are added after them. A firm
    // found both ways gives two rows here; nothing in this function merges them.
    const std::string q = executors::_work_query(work);
    std::vector<Json> rows;
    if (!q.empty()) {
        // By the text alone: without the tender's codes the search finds the work's own kind. The
        // normalised tender also lists its codes in `cpvs`, which go too.
        Json bare = t;
        bare["classification"] = Json::object();
        bare["items"] = Json::array();
        if (bare.contains("cpvs"))
            bare["cpvs"] = Json::array();
        try {
            rows = prozorro_rows(bare, q, WORK_DETAILS, job.sub(50, 100));
        } catch (const util::SearchCancelled&) {
            throw;
        } catch (const std::runtime_error&) {
            // A failure costs only these rows, as the matching pool firms are still added below.
            // Unlike the pool, this result is not stored here, so the next call searches again.
            rows.clear();
        }
    }
    // Without a query there are no tokens, so no pool firm passes and the result is empty.
    const std::set<std::string> tokens = _word_tokens(q);
    for (const Json& row : pool) {
        if (!_has_token(text_field(row, "titles"), tokens))
            continue;
        // The bonus goes to a copy made after the pool was stored, so the cached scores stay plain
        // and do not grow from work to work. A stored score of 7 becomes 12 for a matching work
        // and is still 7 for the next one.
        Json copy = row;
        copy["score"] = util::num_field(row, "score") + POOL_BONUS;
        rows.push_back(std::move(copy));
    }
    return {rows};
}

SourceRows src_licenses(const Json&, const works::WorkItem& work, const std::vector<std::string>&,
                        const util::Job&)
{
    // Blank entries are dropped first: they match no registry stem and would each become a portal
    // search for nothing.
    std::vector<std::string> licenses;
    for (const std::string& l : work.licenses)
        if (!util::trim(l).empty())
            licenses.push_back(util::trim(l));
    std::vector<Json> rows;
    for (const LicenseLink& link : license_links(licenses))
        rows.push_back(_cand("Перевірити: " + link.license, LABEL_LICENSES,
                             {{"url", link.url}, {"note", link.registry}, {"link_only", true}}));
    return {rows};
}

SourceRows src_places(const Json& t, const works::WorkItem& work, const std::vector<std::string>&,
                      const util::Job&)
{
    const std::string blocked = "Google Places: потрібен ключ (Налаштування → Джерела)";
    // Checked before the query, so a missing key is reported even for a work that has no text to
    // search by.
    const std::string key = util::trim(text_field(sources::cfg(), "google_key"));
    if (key.empty())
        throw SourceBlocked(blocked);
    const std::string wq = executors::_work_query(work);
    if (wq.empty())
        return {};
    // The city may be empty, and the trim then removes the blank left at the end.
    const std::string query = util::trim(wq + " " + _tender_city(t));
    // The key is the lower-cased query and not the tender, so works of different tenders in one
    // city share an answer, whatever the case of their letters.
    const std::string cache_key = PLACES_PREFIX + util::lower(query);
    Json places;
    if (auto cached = storage::cache_get(CACHE_TABLE, "key", cache_key, executors::CACHE_S)) {
        places = std::move(*cached);
    } else {
        try {
            // A refused key becomes SourceBlocked with the client's own message, while other
            // errors pass through unchanged. In both cases the store below is not reached, so a
            // failure is not cached as an answer and the next search asks again.
            places = Json(clients::places_search(query, key));
        } catch (const util::PermissionError& e) {
            throw SourceBlocked(e.what());
        }
        storage::cache_put(CACHE_TABLE, "key", cache_key, places);
    }
    std::vector<Json> rows;
    for (const Json& p : as_rows(places))
        if (p.is_object())
            rows.push_back(place_row(p));
    return {rows};
}

SourceRows src_odb_kved(const Json& t, const works::WorkItem&, const std::vector<std::string>& kved,
                        const util::Job& job)
{
    const std::string key =
        util::trim(text_field(counterparty::cp_cfg(), counterparty::keys::OPENDATABOT_KEY.name));
    if (key.empty())
        throw SourceBlocked("Opendatabot: потрібен ключ (Налаштування → Джерела)");
    // Blank codes are removed before the list is cut to four, so they take no place from real
    // ones. Each remaining code may cost one request.
    std::vector<std::string> codes;
    for (const std::string& k : kved)
        if (!util::trim(k).empty())
            codes.push_back(util::trim(k));
    if (codes.empty())
        throw SourceBlocked("Opendatabot: у напрямі не вказано КВЕД");
    if (codes.size() > ODB_CODES)
        codes.resize(ODB_CODES);

    const std::vector<std::string> regions = sources::katottg_for(_region_key(t));
    std::vector<Json> rows;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Checked before each code, so a cancel takes effect between requests. Answers already
        // fetched stay cached for the next run.
        job.check();
        // Reports the share of codes already done: four codes give 0, 25, 50 and 75.
        job.report(static_cast<int>(i * 100 / codes.size()), "КВЕД " + codes[i]);
        // The regions belong to the key, because the same activity code gives other firms in
        // another region.
        const std::string cache_key = ODB_PREFIX + codes[i] + ":" + util::join(regions, ",");
        Json items;
        if (auto cached = storage::cache_get(CACHE_TABLE, "key", cache_key, executors::CACHE_S)) {
            items = std::move(*cached);
        } else {
            try {
                items = clients::odb_companies(key, codes[i], regions, ODB_LIMIT).items;
            } catch (const util::PermissionError& e) {
                // A refusal at a later code also gives up the rows gathered so far, since the
                // whole source is then reported as blocked.
                throw SourceBlocked(e.what());
            }
            storage::cache_put(CACHE_TABLE, "key", cache_key, items);
        }
        for (const Json& item : as_rows(items))
            if (item.is_object())
                rows.push_back(odb_row(item, codes[i]));
    }
    return {rows};
}

SourceRows src_olx(const Json&, const works::WorkItem& work, const std::vector<std::string>&,
                   const util::Job&)
{
    const std::string q = executors::_work_query(work);
    std::vector<Json> rows;
    // Takes the first link of the list, so `browser_links` must keep the OLX services link at its
    // head.
    if (!q.empty())
        rows.push_back(_cand("OLX послуги: «" + q + "»", LABEL_OLX,
                             {{"url", sources::browser_links(q).front().url},
                              {"note", "пошук оголошень — у браузері (офіційне API OLX пошуку не має)"},
                              {"link_only", true}}));
    // A missing OLX authorisation does not block the source, unlike the missing keys of other
    // adapters: the search link needs none and is returned alone.
    if (text_field(sources::cfg(), "olx_refresh").empty())
        return {rows};
    const std::set<std::string> tokens = _word_tokens(q);
    const std::string answers = config::base_url("olx") + "/myaccount/answers/";
    // Respondents to unrelated adverts are kept too, but with 5 points instead of 11.
    for (const clients::OlxRespondent& r : clients::olx_respondents()) {
        // The id stands in for a missing title in the note only. The score looks at the title
        // itself, so a respondent without one gets the lower value.
        const std::string advert = r.advert.empty() ? r.advert_id : r.advert;
        rows.push_back(
            _cand(r.name, LABEL_OLX_ANSWERS,
                  {{"url", answers},
                   {"note", "відгукнувся на «" + advert + "», повідомлень " + std::to_string(r.messages)},
                   {"score", _has_token(r.advert, tokens) ? 11 : 5},
                   {"olx_user", r.user_id}}));
    }
    return {rows};
}

// Picks the city with the most vacancies among those of the buyer's region, as the site is
// searched by city and not by region. An unknown region, a failed request or no matching city
// gives 0.
long long _robota_city(const Json& tender)
{
    const std::string region = _region_key(tender);
    if (region.empty())
        return 0;
    Json cities;
    try {
        cities = executors::polite_get(config::base_url("robota") + "/dictionary/city", {}, true, 20,
                                       executors::CITIES_KEY, executors::CITIES_S);
    } catch (const std::runtime_error&) {
        return 0; // the search then runs for the whole country
    }
    if (!cities.is_array())
        return 0;
    const Json* best = nullptr;
    double most = 0;
    for (const Json& c : cities) {
        if (!c.is_object())
            continue;
        const bool in_region =
            util::lower(text_field(field(c, "regionName"), "ua")).find(region) != std::string::npos;
        // Kyiv is also recognised by the beginning of its own name, in case its region name does
        // not hold the key.
        const bool kyiv = region == "київ" && util::lower(text_field(c, "ua")).rfind("київ", 0) == 0;
        if (!in_region && !kyiv)
            continue;
        const double count = util::num_field(c, "vacancyCount");
        // The first match is taken even with a count of 0. After that only a strictly larger count
        // wins, so with 120, 900 and 900 the second city stays.
        if (!best || count > most) {
            best = &c;
            most = count;
        }
    }
    return best ? util::whole_of(field(*best, "id")) : 0;
}

SourceRows src_robota(const Json& t, const works::WorkItem& work, const std::vector<std::string>&,
                      const util::Job&)
{
    const std::string q = profession_or_query(work);
    if (q.empty())
        return {};
    const long long city = _robota_city(t);
    // Only the first page is asked, so an employer's score rests on at most 40 vacancies.
    const Json answer = executors::polite_get(
        config::base_url("robota") + "/vacancy/search",
        {{"keyWords", q}, {"cityId", std::to_string(city)}, {"page", "0"}, {"count", "40"}});

    const std::string label = sources::label_of(sources::ROBOTA);
    const std::string site = config::base_url("robota_site");
    std::vector<Json> rows;
    // Holds indexes and not pointers, because `rows` moves its elements as it grows.
    std::map<std::string, std::size_t> at; // notebook id → row
    for (const Json& v : util::list(answer, "documents")) {
        // The employer's name as the public vacancy search gives it.
        const std::string company = util::trim(text_field(v, "companyName"));
        const std::string notebook = text_field(v, "notebookId");
        if (company.empty() || notebook.empty())
            continue;
        // Vacancies are grouped by the employer's id and not by name, so two firms of the same
        // name stay apart. The first vacancy creates the row and later ones only add their titles.
        auto it = at.find(notebook);
        if (it == at.end()) {
            it = at.emplace(notebook, rows.size()).first;
            rows.push_back(_cand(company, label,
                                 {{"region", text_field(v, "cityName")},
                                  {"url", site + "/company" + notebook},
                                  {"score", 8},
                                  {"vacancies", Json::array()}}));
        }
        rows[it->second]["vacancies"].push_back(text_field(v, "name"));
    }
    // Note and score need the full list of vacancies, so they are set only after the grouping; the
    // 8 given above is a starting value.
    for (Json& row : rows) {
        // The set drops repeated titles and sorts the rest for the note, while the score below
        // counts every vacancy, repeats included.
        std::set<std::string> titles;
        for (const Json& v : row["vacancies"])
            titles.insert(text_of(v));
        std::string note =
            "наймає: " +
            util::left(util::join(std::vector<std::string>(titles.begin(), titles.end()), "; "), 150);
        // Each vacancy adds 2 points up to 6: one gives 10, three give 14, and ten still give 14.
        // A suspected agency with three falls to 8 and stays in the list with a question in its
        // note.
        double score = 8 + std::min<double>(6, 2.0 * static_cast<double>(row["vacancies"].size()));
        if (agency_name(text_field(row, "name"))) {
            score -= 6;
            note = "кадрове агентство? " + note;
        }
        row["note"] = note;
        row["score"] = score;
    }
    return {rows};
}

SourceRows src_workua(const Json&, const works::WorkItem& work, const std::vector<std::string>&,
                      const util::Job&)
{
    // No request is made to this site; the result is a single link with the query in its path.
    const std::string q = profession_or_query(work);
    if (q.empty())
        return {};
    const std::string label = sources::label_of(sources::WORKUA);
    // The site reads "+" between the words; the "+" itself travels encoded.
    const std::string url =
        config::base_url("workua") + "/jobs-" + sources::encode(util::replace_all(q, " ", "+")) + "/";
    return {{_cand(label + ": вакансії «" + q + "»", label,
                   {{"url", url},
                    {"note", "відкрийте в браузері; кандидатів можна надіслати закладкою «→ Корвелін»"},
                    {"link_only", true}})}};
}

SourceRows src_browser(const Json& t, const works::WorkItem& work, const std::vector<std::string>&,
                       const util::Job&)
{
    const std::string q = executors::_work_query(work);
    if (q.empty())
        return {};
    // The link is recognised by comparing its site name with this label, so the two must stay
    // equal in the sources module, or the job site would appear twice.
    const std::string workua = sources::label_of(sources::WORKUA);
    std::vector<Json> rows;
    for (const sources::BrowserLink& link :
         sources::browser_links(q, _tender_city(t), util::trim(work.profession))) {
        // The OLX services link and the job site's link come from their own sources.
        if (link.site == "OLX послуги" || link.site == workua)
            continue;
        rows.push_back(_cand(link.site + ": «" + q + "»", LABEL_BROWSER,
                             {{"url", link.url},
                              {"note", "відкрийте і надішліть кандидатів закладкою або «Імпорт»"},
                              {"link_only", true}}));
    }
    return {rows};
}

SourceRows src_ai_web(const Json& t, const works::WorkItem& work, const std::vector<std::string>&,
                      const util::Job& job)
{
    ai::StructuredOptions options;
    options.name = "executors";
    options.web_search = true;
    options.max_tool_calls = 6;
    options.kind = "executors";
    options.tender_key = prozorro::tender_key(t);
    // Passed on so that a cancel of the search can also reach the running AI request.
    options.cancelled = job.cancelled;
    const ai::AiResult res = ai::grok_structured(EXEC_SYSTEM, exec_prompt(t, work), EXEC_SCHEMA, options);
    SourceRows out;
    for (const Json& c : util::list(res.data, "companies")) {
        // The prompt only asks for this limit and the model may exceed it, so it is enforced here
        // as well.
        if (out.rows.size() >= static_cast<std::size_t>(AI_COMPANIES))
            break;
        if (c.is_object())
            out.rows.push_back(ai_row(c, res));
    }
    // The cost is passed on even when no company was found, as the request was made all the same.
    out.cost_usd = res.cost_usd;
    return out;
}

void register_all()
{
    // A new adapter needs an entry here, or the engine gets no function for its id. The common
    // table is also why the adapters share one signature and leave unused parameters unnamed.
    const std::pair<const char*, executors::SourceFunc> all[] = {
        {sources::PARTNERS, src_partners}, {sources::CAPTURE, src_capture}, {sources::PROZORRO, src_prozorro},
        {sources::LICENSES, src_licenses}, {sources::PLACES, src_places},   {sources::ODB_KVED, src_odb_kved},
        {sources::OLX, src_olx},           {sources::ROBOTA, src_robota},   {sources::WORKUA, src_workua},
        {sources::BROWSER, src_browser},   {sources::AI_WEB, src_ai_web},
    };
    for (const auto& [id, func] : all)
        executors::set_source_func(id, func);
}

} // namespace adapters
