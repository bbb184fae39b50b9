/*
 * Turns procurement records of differing shapes into one JSON layout, answers questions about
 * them, and loads them from the Prozorro API and its search portal. Raw input goes through
 * normalize_tender, which marks a record that has items as `_detailed`; get_full_cached uses that
 * mark to choose between the record in hand, the stored copy and a download. The bulk loaders run
 * such calls on pool threads and gather the results in pool::map's hand-over callback, which runs
 * on the calling thread, so their containers need no lock. Searches load page 1 first, because its
 * total decides how many more pages are requested. The search retry wait is the one changeable
 * value shared here between threads.
 */
#include "core/prozorro.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <unordered_set>

#include <QString>

#include "core/config.h"
#include "core/net.h"
#include "core/pool.h"
#include "core/storage.h"
#include "core/journal.h"

namespace prozorro {

// Region names in lower case with inclusive ranges of two-digit postal prefixes. The ranges run on
// from each other without gaps or overlaps, from 01 to 94, so a change to one bound must also move
// the bound next to it.
const std::vector<std::pair<std::string, std::string>> REGION_POSTAL = {
    {"київ", "01-06"},           {"київська", "07-09"},         {"житомирська", "10-13"},
    {"чернігівська", "14-17"},   {"черкаська", "18-20"},        {"вінницька", "21-24"},
    {"кіровоградська", "25-28"}, {"хмельницька", "29-32"},      {"рівненська", "33-35"},
    {"полтавська", "36-39"},     {"сумська", "40-42"},          {"волинська", "43-45"},
    {"тернопільська", "46-48"},  {"дніпропетровська", "49-53"}, {"миколаївська", "54-57"},
    {"чернівецька", "58-60"},    {"харківська", "61-64"},       {"одеська", "65-68"},
    {"запорізька", "69-72"},     {"херсонська", "73-75"},       {"івано-франківська", "76-78"},
    {"львівська", "79-82"},      {"донецька", "83-87"},         {"закарпатська", "88-90"},
    {"луганська", "91-94"},
};

// region_relation reads just the list under the base region, so a border counts in both directions
// only when each region names the other. The spelling must match the keys that config::region_key
// returns, as names are compared exactly.
const std::map<std::string, std::vector<std::string>> REGION_NEIGHBORS = {
    {"київ", {"київська"}},
    {"київська", {"київ", "житомирська", "чернігівська", "черкаська", "полтавська", "вінницька"}},
    {"житомирська", {"київська", "рівненська", "хмельницька", "вінницька"}},
    {"чернігівська", {"київська", "сумська", "полтавська"}},
    {"черкаська", {"київська", "вінницька", "кіровоградська", "полтавська"}},
    {"вінницька", {"житомирська", "київська", "черкаська", "кіровоградська", "одеська", "хмельницька"}},
    {"кіровоградська",
     {"черкаська", "вінницька", "одеська", "миколаївська", "дніпропетровська", "полтавська"}},
    {"хмельницька", {"рівненська", "житомирська", "вінницька", "чернівецька", "тернопільська"}},
    {"рівненська", {"волинська", "житомирська", "хмельницька", "тернопільська", "львівська"}},
    {"полтавська",
     {"київська", "чернігівська", "сумська", "харківська", "дніпропетровська", "кіровоградська",
      "черкаська"}},
    {"сумська", {"чернігівська", "полтавська", "харківська"}},
    {"волинська", {"рівненська", "львівська"}},
    {"тернопільська", {"львівська", "рівненська", "хмельницька", "чернівецька", "івано-франківська"}},
    {"дніпропетровська",
     {"полтавська", "харківська", "донецька", "запорізька", "херсонська", "миколаївська", "кіровоградська"}},
    {"миколаївська", {"одеська", "кіровоградська", "дніпропетровська", "херсонська"}},
    {"чернівецька", {"івано-франківська", "тернопільська", "хмельницька", "вінницька"}},
    {"харківська", {"сумська", "полтавська", "дніпропетровська", "донецька", "луганська"}},
    {"одеська", {"миколаївська", "кіровоградська", "вінницька"}},
    {"запорізька", {"дніпропетровська", "донецька", "херсонська"}},
    {"херсонська", {"миколаївська", "дніпропетровська", "запорізька"}},
    {"івано-франківська", {"львівська", "тернопільська", "чернівецька", "закарпатська"}},
    {"львівська", {"волинська", "рівненська", "тернопільська", "івано-франківська", "закарпатська"}},
    {"донецька", {"харківська", "дніпропетровська", "запорізька", "луганська"}},
    {"закарпатська", {"львівська", "івано-франківська"}},
    {"луганська", {"харківська", "донецька"}},
};

namespace {

// Seconds, applied to each request separately; a search that is retried can therefore take several
// times as long.
constexpr double REQUEST_TIMEOUT_S = 30;
constexpr int SEARCH_ATTEMPTS = 3;
// Seconds, multiplied by the attempt number. Atomic because set_search_retry_wait may change it
// while pool threads are reading it.
std::atomic<double> g_retry_wait{0.7};

// Absent, null, or an empty text, list or map.
bool missing(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return true;
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return true;
    if (it->is_string())
        return it->get_ref<const std::string&>().empty();
    if (it->is_array() || it->is_object())
        return it->empty();
    // Numbers and booleans count as present, so 0 and false are kept as real values and not
    // replaced by a fallback.
    return false;
}

using util::field;
using util::list;

// The fallback also replaces an empty text, not just an absent key: a title of "" with the
// fallback "-" gives "-".
std::string text(const Json& obj, const char* key, const std::string& fallback = {})
{
    return missing(obj, key) ? fallback : util::text_or_number(field(obj, key));
}

Json map_or_empty(const Json& v)
{
    return v.is_object() ? v : Json::object();
}

// An amount that does not read as a number becomes null and not 0, so an unknown price can be told
// from a price of zero.
Json normalize_value(const Json& raw)
{
    Json value = Json::object();
    const auto a = util::to_number(field(raw, "amount"));
    value["amount"] = a ? Json(*a) : Json(nullptr);
    value["currency"] = text(raw, "currency", "UAH");
    // A flag that is there is copied whatever it holds; true stands in only for an absent one. The
    // object check comes first because raw may be null when the tender has no value.
    if (raw.is_object() && raw.contains("valueAddedTaxIncluded"))
        value["valueAddedTaxIncluded"] = raw["valueAddedTaxIncluded"];
    else
        value["valueAddedTaxIncluded"] = true;
    return value;
}

// Takes the buyer from a nested procuringEntity object if there is one, else from a flat record
// with `buyer` as text and `region` at the top level, else fills in "-". Each branch sets the same
// keys, so readers need not know which shape came in.
Json normalize_entity(const Json& t)
{
    Json pe = Json::object();
    Json address = Json::object();
    if (!missing(t, "procuringEntity") && field(t, "procuringEntity").is_object()) {
        const Json& raw = t["procuringEntity"];
        pe["name"] = text(raw, "name", "-");
        pe["identifier"] = map_or_empty(field(raw, "identifier"));
        const Json& addr = field(raw, "address");
        address["region"] = text(addr, "region");
        address["locality"] = text(addr, "locality");
    } else if (field(t, "buyer").is_string() && !missing(t, "buyer")) {
        pe["name"] = t["buyer"].get<std::string>();
        pe["identifier"] = Json::object();
        address["region"] = text(t, "region");
        address["locality"] = "";
    } else {
        pe["name"] = "-";
        pe["identifier"] = Json::object();
        address["region"] = "";
        address["locality"] = "";
    }
    pe["address"] = address;
    return pe;
}

// Trims blanks and punctuation from both ends after folding. The loops stop at the first other
// character, so marks inside the word are not touched by them; a word made up of such marks alone
// becomes empty text.
std::string strip_chars(const std::string& word)
{
    static const QString strip = QStringLiteral(" \t\r\n.,;:!?\"'«»()");
    const QString s = util::qs(util::fold_words(word));
    qsizetype b = 0, e = s.size();
    while (b < e && (strip.contains(s[b]) || s[b].isSpace()))
        ++b;
    while (e > b && (strip.contains(s[e - 1]) || s[e - 1].isSpace()))
        --e;
    return util::ss(s.mid(b, e - b));
}

// Waits `seconds`, checking the job for a cancel every few milliseconds.
void wait_cancellable(double seconds, const util::Job& job)
{
    using clock = std::chrono::steady_clock;
    // The steady clock keeps the wait its proper length when the system time is changed meanwhile.
    const auto end =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (clock::now() < end) {
        job.check();
        const auto left = end - clock::now();
        // The last sleep is cut to the time left, so the wait does not overrun by a whole step.
        std::this_thread::sleep_for(std::min<clock::duration>(left, std::chrono::milliseconds(20)));
    }
    // Catches a cancel that came during the last sleep, and one made when `seconds` is zero and
    // the loop never ran.
    job.check();
}

net::Request get_request(const std::string& url, const util::Job& job)
{
    net::Request r = net::get_request(url, {}, REQUEST_TIMEOUT_S);
    // Passes the job's cancel test to the transport, so that a cancel can be noticed during the
    // request and not just between requests.
    r.cancelled = job.cancelled;
    return r;
}

// Text is taken as it is because dump() would put it in quotes; numbers and booleans are dumped,
// so 5 gives 5 and true gives true.
std::string form_value(const Json& v)
{
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// False and 0 are not empty, so a filter can ask for them.
bool empty_filter(const Json& v)
{
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
           (v.is_array() && v.empty());
}

// Starts with the default sort in the first two places, then adds the filters. A list is spread
// over numbered keys: `region` with ["a", "b"] is sent as region[0]=a and region[1]=b.
net::Headers search_form(const std::string& kind, const Json& filters)
{
    net::Headers form = {{"sort_by", kind == "contracts" ? "dateSigned" : "dateCreated"}, {"order", "desc"}};
    if (!filters.is_object())
        return form;
    for (const auto& [key, value] : filters.items()) {
        if (empty_filter(value))
            continue;
        if (key == "sort_by" || key == "order") {
            // Overwrites the default in place, so the key is not sent twice. The indexes rely on
            // sort_by being first and order second in the initial form.
            form[key == "sort_by" ? 0 : 1].second = form_value(value);
        } else if (value.is_array()) {
            for (std::size_t i = 0; i < value.size(); ++i)
                form.emplace_back(key + "[" + std::to_string(i) + "]", form_value(value[i]));
        } else {
            form.emplace_back(key, form_value(value));
        }
    }
    return form;
}

std::string search_url(const std::string& kind)
{
    if (kind == "tenders")
        return config::prozorro_search();
    if (kind == "contracts")
        return config::prozorro_search_contracts();
    // Thrown while the request is still being built, before the retry loop of
    // prozorro_search_page, so a wrong kind is not tried again.
    throw util::ValueError("Невідомий вид пошуку Prozorro: " + kind);
}

} // namespace

// --- Record functions ---

std::vector<std::string> tender_cpvs(const Json& t)
{
    // Codes keep the order of first appearance, with the tender's own classification ahead of
    // those of its items; normalize_tender takes the first one as the main code. Empty and
    // repeated codes are dropped.
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto add = [&](const Json& classification) {
        std::string code = text(classification, "id");
        if (!code.empty() && seen.insert(code).second)
            out.push_back(std::move(code));
    };
    add(field(t, "classification"));
    for (const auto& item : list(t, "items"))
        add(field(item, "classification"));
    return out;
}

// Builds a new record from the fields named here; anything else in the input is dropped, so a
// field needed later must be added here. Alternative names such as tender_value and tender_period
// are read when the usual ones are missing.
Json normalize_tender(const Json& t)
{
    Json out = Json::object();
    // The object's fields live in one vector, and a pair with a const key is copied, not moved,
    // when it grows: without room made first, every growth would copy each field added so far
    // (the lists of items and documents among them). Room for the fields set here and for the
    // few the search and the pages add later; each field is appended without a look-up, as no
    // key repeats.
    auto& fields = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    // The calls below add 27 fields, which leaves room for 5 more before the vector has to grow.
    fields.reserve(32);
    const auto put = [&fields](const char* key, Json value) { fields.emplace_back(key, std::move(value)); };
    put("id", text(t, "id"));
    put("tenderID", text(t, "tenderID"));
    put("title", util::trim(text(t, "title")));
    put("description", text(t, "description"));
    const Json& raw_value = missing(t, "value") ? field(t, "tender_value") : field(t, "value");
    put("value", normalize_value(raw_value));
    put("procuringEntity", normalize_entity(t));

    std::vector<std::string> cpvs = tender_cpvs(t);
    std::string class_desc = text(field(t, "classification"), "description");
    if (class_desc.empty()) {
        // The first item's description stands in when the tender has no classification text of its
        // own.
        const Json& items = list(t, "items");
        if (!items.empty())
            class_desc = text(field(items[0], "classification"), "description");
    }
    // Reads cpvs.front(), so it must come before the next step moves the codes into the record.
    put("classification",
        Json{{"id", cpvs.empty() ? std::string() : cpvs.front()}, {"description", std::move(class_desc)}});
    put("cpvs", std::move(cpvs));
    // Set by the items alone: a record with lots or documents but no items still counts as not
    // detailed and will be loaded again by get_full_cached.
    bool detailed = false;
    for (const char* key : {"items", "lots", "documents", "bids", "awards", "contracts", "questions",
                            "complaints", "revisions"}) {
        Json l = list(t, key);
        if (std::strcmp(key, "items") == 0)
            detailed = !l.empty();
        put(key, std::move(l));
    }
    put("mainProcurementCategory", text(t, "mainProcurementCategory"));
    put("procurementMethodType", text(t, "procurementMethodType"));
    put("enquiryPeriod", map_or_empty(field(t, "enquiryPeriod")));
    put("auctionPeriod", map_or_empty(field(t, "auctionPeriod")));
    put("tenderPeriod",
        map_or_empty(missing(t, "tenderPeriod") ? field(t, "tender_period") : field(t, "tenderPeriod")));
    put("guarantee", map_or_empty(field(t, "guarantee")));
    put("status", text(t, "status", "-"));
    put("date", !missing(t, "dateCreated") ? text(t, "dateCreated") : text(t, "date", "-"));
    put("dateModified", text(t, "dateModified"));
    put("_detailed", detailed);
    return out;
}

// Prefers the internal id, the reverse of public_id; the two give different keys for a record that
// has both ids, so they can't be swapped in look-ups.
std::string tender_key(const Json& t)
{
    const std::string id = text(t, "id");
    return id.empty() ? text(t, "tenderID") : id;
}

// fetch_full_many files its results under this value, and fetch_details_parallel finds them again
// by tenderID, which relies on tenderID being preferred here.
std::string public_id(const Json& t)
{
    const std::string tid = util::text_of(field(t, "tenderID"));
    return tid.empty() ? util::text_of(field(t, "id")) : tid;
}

std::optional<std::string> tender_url(const Json& t)
{
    const std::string ref = public_id(t);
    if (ref.empty())
        return std::nullopt;
    return config::tender_page(net::url_encode(ref));
}

// Joins titles and descriptions of the tender, its items and its lots into one lower-case text.
// The blank between parts keeps the last word of one from running into the first of the next.
std::string tender_text(const Json& t)
{
    std::vector<std::string> parts = {text(t, "title"), text(t, "description")};
    for (const auto& item : list(t, "items")) {
        parts.push_back(text(item, "description"));
        parts.push_back(text(field(item, "classification"), "description"));
    }
    for (const auto& lot : list(t, "lots")) {
        parts.push_back(text(lot, "title"));
        parts.push_back(text(lot, "description"));
    }
    return util::lower(util::join(parts, " "));
}

// Cuts an ending crudely so that inflected forms of a word can meet: up to 4 characters stay
// whole, longer words lose their last two but keep at least 4. So 5 and 6 characters give 4, and 9
// give 7.
std::string stem(const std::string& word)
{
    // Lengths count code points, so a letter outside the basic plane is one character.
    const std::u32string w = util::qs(strip_chars(word)).toStdU32String();
    if (w.size() <= 4)
        return util::ss(QString::fromStdU32String(w));
    return util::ss(QString::fromStdU32String(w.substr(0, std::max<std::size_t>(4, w.size() - 2))));
}

std::string party_name(const Json& party)
{
    std::string name = text(party, "name");
    if (name.empty())
        name = text(field(party, "identifier"), "legalName");
    return name;
}

// Names just the first tenderer of a joint bid; the fallback serves both for an empty list and for
// a tenderer without any name.
std::string bid_tenderer_name(const Json& bid, const std::string& fallback)
{
    const Json& tenderers = list(bid, "tenderers");
    if (tenderers.empty())
        return fallback;
    std::string name = party_name(tenderers[0]);
    return name.empty() ? fallback : name;
}

std::optional<double> value_amount(const Json& t)
{
    return util::to_number(field(field(t, "value"), "amount"));
}

// Prefers the bid's own amount and otherwise adds up its lots. Lots without an amount are skipped:
// 100, none and 250 give 350. When no lot has one the result is empty and not 0.
std::optional<double> bid_amount(const Json& bid)
{
    if (const auto a = util::to_number(field(field(bid, "value"), "amount")))
        return a;
    std::optional<double> sum;
    for (const auto& lv : list(bid, "lotValues")) {
        if (const auto a = util::to_number(field(field(lv, "value"), "amount")))
            sum = sum.value_or(0) + *a;
    }
    return sum;
}

// Reads the nested address that normalize_entity builds; a flat record with a top-level region
// gives empty text until it is normalized.
std::string tender_region(const Json& t)
{
    return text(field(field(t, "procuringEntity"), "address"), "region");
}

// The first argument must already be a region key, as it is compared as given; just the second
// goes through config::region_key.
std::string region_relation(const std::string& base_key, const std::string& other_name)
{
    const std::string other = config::region_key(other_name);
    // Tested before equality, since two unknown regions would both be empty and would otherwise
    // count as the same.
    if (base_key.empty() || other.empty())
        return "other";
    if (other == base_key)
        return "same";
    const auto it = REGION_NEIGHBORS.find(base_key);
    if (it != REGION_NEIGHBORS.end() &&
        std::find(it->second.begin(), it->second.end(), other) != it->second.end())
        return "near";
    return "other";
}

// --- Network calls ---

Json fetch_tender_detail(const std::string& internal_id, const util::Job& job)
{
    const std::string url = config::prozorro_api() + "/tenders/" + net::url_encode(internal_id);
    const net::Response r = net::http().send(get_request(url, job));
    if (!r.ok())
        throw net::TransportError(net::TransportError::Kind::Status, config::host_of(url),
                                  "HTTP " + std::to_string(r.status), r.status);
    const Json body = r.json();
    const Json& data = field(body, "data");
    // An answer without a data object gives an empty one, which normalizes to a record that is not
    // detailed and so is not stored.
    return data.is_object() ? data : Json::object();
}

// Exchanges the public tender number for the internal id. A status other than 200, an unreadable
// body or a missing id gives nothing, while an error thrown by the transport passes on to the
// caller.
std::optional<std::string> resolve_internal_id(const std::string& tender_id, const util::Job& job)
{
    const net::Response r =
        net::http().send(get_request(config::prozorro_summary(net::url_encode(tender_id)), job));
    if (r.status != 200)
        return std::nullopt;
    Json body;
    try {
        body = net::parse_json(r.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::string id = text(body, "id");
    if (id.empty())
        return std::nullopt;
    return id;
}

Json fetch_full_by_any_id(const Json& t, const util::Job& job)
{
    std::string id = text(t, "id");
    if (id.empty()) {
        const std::string tid = text(t, "tenderID");
        if (!tid.empty())
            id = resolve_internal_id(tid, job).value_or("");
    }
    // With no usable id the input comes back unchanged and without an error, so callers must look
    // at `_detailed` to learn whether loading worked.
    if (id.empty())
        return t;
    return normalize_tender(fetch_tender_detail(id, job));
}

// Tries the cheapest source first: the record itself, then a stored copy no older than max_age_s,
// then the network. The result may still lack details.
Json get_full_cached(const Json& t, double max_age_s, const util::Job& job)
{
    if (field(t, "_detailed") == true)
        return t;
    const std::string tid = text(t, "tenderID");
    if (!tid.empty()) {
        if (auto stored = storage::details_get(tid, max_age_s))
            return *stored;
    }
    Json full = fetch_full_by_any_id(t, job);
    // A stored copy is returned above without a look at its mark, so saving a bare record would
    // keep its details from being loaded until the copy grew too old.
    if (field(full, "_detailed") == true)
        storage::details_put(full);
    return full;
}

// Loads on pool threads and reports progress between p0 and p1. A tender missing from the returned
// map either failed or came back without details.
std::map<std::string, Json> fetch_full_many(const std::vector<Json>& tenders, int workers,
                                            const util::Job& job, int p0, int p1, const std::string& label)
{
    std::map<std::string, Json> out;
    if (tenders.empty())
        return out;
    const int count = static_cast<int>(tenders.size());
    job.report(p0, label + ": 0/" + std::to_string(count));
    int completed = 0;
    // A tender that fails to load is left out; the others go on.
    pool::map(
        tenders.size(), workers,
        [&](std::size_t i) -> std::optional<Json> {
            try {
                Json full = get_full_cached(tenders[i], DETAILS_MAX_AGE_S, job);
                if (field(full, "_detailed") == true)
                    return full;
            } catch (...) {
                // a cancel is seen by the pool itself; a tender left out keeps its cause in the journal
                journal::write_current(lc_core(), "Тендер " + util::text_of(field(tenders[i], "tenderID")) +
                                                      " не завантажено");
            }
            return std::nullopt;
        },
        {.cancelled = job.cancelled},
        [&](std::size_t i, std::optional<Json>& r) {
            if (r) {
                // The key comes from the record asked for, not from the one loaded, so callers can
                // look up by the ids they passed in.
                out[public_id(tenders[i])] = std::move(*r);
                // A moved-from optional still counts as filled; emptying it frees what is left
                // before pool::map builds its own result vector.
                r.reset();
            }
            ++completed;
            // Reports each fifth tender and the last one. Multiplying before dividing keeps the
            // whole-number steps: with 12 tenders between 10 and 40, five done give 10 + 30 * 5 /
            // 12 = 22.
            if (completed % 5 == 0 || completed == count)
                job.report(p0 + (p1 - p0) * completed / count,
                           label + ": " + std::to_string(completed) + "/" + std::to_string(count));
        });
    return out;
}

// Loads each id once but answers in the order given, repeats included: A, B, A makes two loads and
// three records. Ids that could not be loaded are skipped, so positions need not match the input.
std::vector<Json> fetch_details_parallel(const std::vector<std::string>& tender_ids, int workers,
                                         const util::Job& job, int p0, int p1, const std::string& label)
{
    std::vector<Json> stubs;
    std::set<std::string> seen;
    for (const auto& tid : tender_ids) {
        if (!tid.empty() && seen.insert(tid).second)
            stubs.push_back(Json{{"tenderID", tid}});
    }
    const auto full = fetch_full_many(stubs, workers, job, p0, p1, label);
    std::vector<Json> out;
    for (const auto& tid : tender_ids) {
        const auto it = full.find(tid);
        if (it != full.end())
            out.push_back(it->second);
    }
    return out;
}

void set_search_retry_wait(double seconds)
{
    g_retry_wait = seconds;
}

// Returns the whole answer, not just its rows, since the caller also needs the total. An answer
// counts as good when it has status 200 and is an object with `data`; anything else uses up an
// attempt.
Json prozorro_search_page(const std::string& kind, const Json& filters, int page, const util::Job& job)
{
    net::Request req = net::form_request(search_url(kind), search_form(kind, filters), REQUEST_TIMEOUT_S);
    req.params = {{"page", std::to_string(page)}};
    req.cancelled = job.cancelled;

    const std::string host = config::portal_host();
    std::string reason;
    bool unreachable = true; // every attempt failed to reach the portal at all
    for (int attempt = 1; attempt <= SEARCH_ATTEMPTS; ++attempt) {
        job.check();
        try {
            const net::Response r = net::http().send(req);
            if (r.status == 200) {
                Json body = r.json();
                if (body.is_object() && body.contains("data"))
                    return body;
            }
            // Also reached with status 200 when `data` is missing. Any answer proves that the
            // portal can be reached, so the flag is cleared for good.
            reason = "HTTP " + std::to_string(r.status);
            unreachable = false;
        } catch (const util::SearchCancelled&) {
            // This handler stands first so that none of those below can turn a cancel into another
            // attempt.
            throw;
        } catch (const net::TransportError& e) {
            // The message names the portal already; the transport's host is said only when it differs.
            reason = e.host() == host ? e.reason() : e.inline_text();
            // Joined with the earlier value, so one attempt that did reach the portal keeps the
            // flag false whatever follows.
            unreachable = unreachable && e.unreachable();
        } catch (const util::Error& e) {
            reason = e.what();
            unreachable = false;
        }
        // The wait grows with each attempt, by default 0.7 s and then 1.4 s; after the last
        // attempt the error is thrown without a wait.
        if (attempt < SEARCH_ATTEMPTS)
            wait_cancellable(g_retry_wait.load() * attempt, job);
    }
    throw SearchUnavailable("Пошук " + host + " (" + kind + ") недоступний: " + reason, unreachable, reason);
}

SearchAll prozorro_search_all(const std::string& kind, const Json& filters, int max_rows, int workers,
                              const util::Job& job, int max_pages)
{
    SearchAll result;
    // Loaded alone and outside the pool because its total sets the page count. A failure here ends
    // the whole search, unlike that of a later page.
    const Json first = prozorro_search_page(kind, filters, 1, job);
    const auto total = util::to_number(field(first, "total"));
    // Without a readable total no further pages are asked for, but the rows of the first page are
    // still returned.
    result.total = total ? static_cast<int>(*total) : 0;
    for (const auto& row : list(first, "data"))
        result.rows.push_back(row);

    const int wanted = std::max(0, std::min(result.total, max_rows));
    // Rounds up to whole pages: if a page held 20 rows, 45 wanted rows would give (45 + 19) / 20 =
    // 3. The result can be 0, so the progress text shows at least 1.
    const int pages = std::min(max_pages, (wanted + config::SEARCH_PAGE_SIZE - 1) / config::SEARCH_PAGE_SIZE);
    job.report(5, "Знайдено на Prozorro: " + std::to_string(result.total) + ". Завантаження сторінок 1/" +
                      std::to_string(std::max(1, pages)) + "...");

    if (pages > 1) {
        const int further = pages - 1;
        // A later page that fails is listed and the search goes on; rows follow page order.
        pool::map(
            static_cast<std::size_t>(further), workers,
            [&](std::size_t i) -> std::optional<Json> {
                try {
                    // Index 0 stands for page 2, as page 1 is already loaded; the callback below
                    // uses the same shift.
                    return prozorro_search_page(kind, filters, static_cast<int>(i) + 2, job);
                } catch (...) {
                    // A cancel is seen by the pool itself; a failed page is listed, its cause journalled.
                    journal::write_current(lc_core(),
                                           "Сторінку " + std::to_string(i + 2) + " пошуку не завантажено");
                    return std::nullopt;
                }
            },
            {.cancelled = job.cancelled, .order = pool::Order::input},
            [&](std::size_t i, std::optional<Json>& answer) {
                const int n = static_cast<int>(i) + 2;
                if (answer) {
                    for (const auto& row : list(*answer, "data"))
                        result.rows.push_back(row);
                    // Frees the page once its rows are copied, so the answers do not pile up until
                    // the search ends.
                    answer.reset();
                } else {
                    result.failed_pages.push_back(n);
                }
                // Moves from 5 towards 25: with 4 pages, pages 2, 3 and 4 report 15, 20 and 25.
                job.report(5 + 20 * n / pages, "Завантаження сторінок " + std::to_string(n) + "/" +
                                                   std::to_string(pages) + "...");
            });
    }
    if (!result.failed_pages.empty()) {
        std::vector<std::string> numbers;
        for (int n : result.failed_pages)
            numbers.push_back(std::to_string(n));
        result.warnings.push_back("Пошук " + config::portal_host() + ": не вдалося завантажити сторінки " +
                                  util::join(numbers, ", ") + " із " + std::to_string(pages) +
                                  " — результати неповні.");
    }
    // Pages come whole, so the last one may bring more rows than wanted. A negative max_rows skips
    // the cut, which keeps it from being cast to a huge unsigned number, and leaves the first page
    // as it came.
    if (max_rows >= 0 && result.rows.size() > static_cast<std::size_t>(max_rows))
        result.rows.resize(static_cast<std::size_t>(max_rows));
    return result;
}

} // namespace prozorro
