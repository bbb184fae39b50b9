/*
 * Reads tender references, compares tender records and turns the selector's sources into one
 * labelled list without duplicates. Records from searches stay as JSON, while funnel rows and
 * recent tenders pass through TenderStub and are turned back into JSON before they are compared or
 * listed. The recent list lives in settings and is read anew at each use. The two key functions at
 * the end go in opposite directions, from a record to its storage key and from a key to the public
 * number, asking stored data one source after another.
 */
#include "core/tender_select.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <QRegularExpression>
#include <QString>

#include "core/prozorro.h"
#include "core/storage.h"

namespace tender_select {

namespace {

const char* RECENT_KEY = "recent_tenders";

std::string str(const Json& obj, const char* key)
{
    return util::text_or_number(util::field(obj, key));
}

bool has_ref(const Json& t)
{
    return !str(t, "id").empty() || !str(t, "tenderID").empty();
}

Json value_amount(const Json& t)
{
    return util::field(util::field(t, "value"), "amount");
}

// Three outcomes: a missing or non-boolean flag gives nothing, so "not stated" stays distinct from
// a stated false.
std::optional<bool> vat_flag(const Json& t)
{
    const Json& flag = util::field(util::field(t, "value"), "valueAddedTaxIncluded");
    return flag.is_boolean() ? std::optional<bool>(flag.get<bool>()) : std::nullopt;
}

// The list being built, with indexes that find the first entry of the same tender in constant
// time. `same_tender` compares ids when both records have one and public ids otherwise, so a
// record with an id matches the first entry with that id or the first entry without an id that
// has its public id, whichever comes first; a record without an id matches the first entry with
// its public id.
class Builder
{
public:
    // A record made for the list (a funnel row's or a recent tender's stub) is moved in.
    void add(Json&& record, const char* src)
    {
        // place() only reads the record, so it is still whole when moved here. The append must
        // follow at once, because place() has already indexed the position this entry will take.
        if (!place(record, src))
            m_out.push_back({std::move(record), src, {}});
    }
    void add(const Json& record, const char* src)
    {
        if (!place(record, src))
            m_out.push_back({record, src, {}});
    }

    // The entries, each labelled once with all its sources.
    std::vector<Candidate> finish()
    {
        // Labels wait until the end because an entry's source list can still grow with each later
        // add().
        for (auto& c : m_out)
            c.label = label(c.tender, c.src);
        // Moves the list out while the indexes keep their positions, so the builder is not to be
        // used again after this.
        return std::move(m_out);
    }

private:
    // Merges the record's source into the entry of the same tender and gives true, or indexes the
    // entry the caller appends next and gives false; true also for a record that is skipped.
    bool place(const Json& record, const char* src)
    {
        // A null current tender or a record with neither id ends here; true tells the caller to
        // append nothing.
        if (!record.is_object() || !has_ref(record))
            return true;
        const std::string id = str(record, "id");
        const std::string tid = str(record, "tenderID");
        if (const auto at = find(id, tid)) {
            Candidate& c = m_out[*at];
            // Compares whole source names, trimming the space that follows each comma. With
            // "пошук, воронка" stored, another "пошук" changes nothing, while "недавні" is
            // appended.
            const auto words = util::split(c.src, ',');
            bool known = false;
            for (const auto& w : words)
                known = known || util::trim(w) == src;
            if (!known)
                c.src += std::string(", ") + src;
            // The record added first stays as it was; a later one contributes its source name and
            // none of its data.
            return true;
        }
        const std::size_t at = m_out.size();
        // try_emplace leaves an existing index alone, which keeps each map pointing at the first
        // entry. Plain assignment would move a public id shared by two different internal ids to
        // the later entry.
        if (!id.empty())
            m_by_id.try_emplace(id, at);
        if (!tid.empty()) {
            m_by_tid.try_emplace(tid, at);
            if (id.empty())
                m_by_tid_without_id.try_emplace(tid, at);
        }
        return false;
    }

    static std::optional<std::size_t> lookup(const std::unordered_map<std::string, std::size_t>& index,
                                             const std::string& key)
    {
        if (key.empty())
            return std::nullopt;
        const auto it = index.find(key);
        return it == index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }

    std::optional<std::size_t> find(const std::string& id, const std::string& tid) const
    {
        if (id.empty())
            return lookup(m_by_tid, tid);
        // An entry with a different internal id but the same public id is no match, hence the
        // narrower map here. Example: entry 0 has only public id T and entry 3 only id A; a record
        // with both matches 0 and 3, and the smaller position, 0, wins.
        const auto by_id = lookup(m_by_id, id);
        const auto by_tid = lookup(m_by_tid_without_id, tid);
        if (by_id && by_tid)
            return std::min(*by_id, *by_tid);
        return by_id ? by_id : by_tid;
    }

    std::vector<Candidate> m_out;
    std::unordered_map<std::string, std::size_t> m_by_id;             // first entry with this id
    std::unordered_map<std::string, std::size_t> m_by_tid;            // first entry with this public id
    std::unordered_map<std::string, std::size_t> m_by_tid_without_id; // the same, among entries without an id
};

} // namespace

Json TenderStub::to_json() const
{
    // Starts from the unknown keys so that the known ones, written afterwards, take precedence.
    Json j = extra.is_object() ? extra : Json::object();
    j["id"] = id;
    j["tenderID"] = tenderID;
    j["title"] = title;
    j["value"] = Json{{"amount", amount ? Json(*amount) : Json(nullptr)}};
    if (vat_included)
        j["value"]["valueAddedTaxIncluded"] = *vat_included;
    return j;
}

TenderStub TenderStub::from_json(const Json& j)
{
    TenderStub s;
    if (!j.is_object())
        return s;
    s.id = str(j, "id");
    s.tenderID = str(j, "tenderID");
    s.title = str(j, "title");
    s.amount = util::to_number(value_amount(j));
    s.vat_included = vat_flag(j);
    s.extra = j;
    // The known keys are removed from extra because to_json writes them from the fields; left in,
    // they would be held twice and count in the comparison of stubs.
    for (const char* key : {"id", "tenderID", "title", "value"})
        s.extra.erase(key);
    return s;
}

// The public number is tried first, so a text holding both kinds gives tenderID. Case is
// normalised: "ua-2024-01-15-001234-A" becomes "UA-2024-01-15-001234-a".
std::optional<Json> parse_tender_ref(const std::string& text)
{
    const QString s = util::qs(util::trim(text));
    static const QRegularExpression tid_re(QStringLiteral("UA-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}-[A-Za-z]"),
                                           QRegularExpression::CaseInsensitiveOption);
    const auto m = tid_re.match(s);
    if (m.hasMatch()) {
        const QString found = m.captured(0);
        return Json{
            {"tenderID", util::ss(found.left(found.size() - 1).toUpper() + found.right(1).toLower())}};
    }
    // The word boundaries refuse 32 digits cut from a longer hexadecimal run. With Unicode
    // properties on, a Cyrillic letter touching the id also counts as part of the word and
    // prevents a match.
    static const QRegularExpression id_re(QStringLiteral("\\b[0-9A-Fa-f]{32}\\b"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    const auto m2 = id_re.match(s);
    if (m2.hasMatch())
        return Json{{"id", util::ss(m2.captured(0).toLower())}};
    return std::nullopt;
}

bool same_tender(const Json& a, const Json& b)
{
    if (!a.is_object() || !b.is_object())
        return false;
    const std::string ia = str(a, "id");
    const std::string ib = str(b, "id");
    // Two internal ids settle the question alone: if they differ, equal public ids do not make the
    // records the same.
    if (!ia.empty() && !ib.empty())
        return ia == ib;
    const std::string ta = str(a, "tenderID");
    return !ta.empty() && ta == str(b, "tenderID");
}

TenderStub compact(const Json& t)
{
    TenderStub s;
    s.id = str(t, "id");
    s.tenderID = str(t, "tenderID");
    s.title = util::left(str(t, "title"), STUB_TITLE_MAX);
    s.amount = util::to_number(value_amount(t));
    s.vat_included = vat_flag(t);
    return s;
}

void merge_over(Json& base, const Json& update)
{
    if (!update.is_object())
        return;
    if (!base.is_object()) {
        base = update;
        return;
    }
    for (const auto& [k, v] : update.items()) {
        // Recursion happens only when both sides hold objects; arrays, scalars and explicit nulls
        // replace the old value. Laying {"value":{"amount":7}} over
        // {"value":{"amount":5,"valueAddedTaxIncluded":true}} gives amount 7 and keeps the flag.
        if (v.is_object() && base.contains(k) && base[k].is_object())
            merge_over(base[k], v);
        else
            base[k] = v;
    }
}

std::vector<TenderStub> load_recent()
{
    std::vector<TenderStub> out;
    const Json stored = storage::get_setting(RECENT_KEY);
    if (!stored.is_array())
        return out;
    for (const auto& e : stored) {
        if (e.is_object())
            out.push_back(TenderStub::from_json(e));
    }
    return out;
}

std::vector<TenderStub> push_recent(const Json& t)
{
    std::vector<TenderStub> list = load_recent();
    // A record without any id could not be found again, so the list is returned as loaded and
    // nothing is stored.
    if (!has_ref(t))
        return list;
    std::vector<TenderStub> out = {compact(t)};
    const Json head = out.front().to_json();
    for (const auto& s : list) {
        // The size includes the new head, so at most 29 older entries follow. With 30 stored and a
        // tender not among them, the last one drops off.
        if (out.size() >= RECENT_MAX)
            break;
        if (!same_tender(s.to_json(), head))
            out.push_back(s);
    }
    Json stored = Json::array();
    for (const auto& s : out)
        stored.push_back(s.to_json());
    storage::set_setting(RECENT_KEY, stored);
    return out;
}

std::string amount_text(const Json& amount)
{
    const auto a = util::to_number(amount);
    if (!a)
        return {};
    // 2500000 is divided to 2.5 and printed as "2,50 млн грн"; 999999 stays below the limit and is
    // printed with grouped thousands.
    if (*a >= 1'000'000)
        return util::replace_all(util::fmt_fixed(*a / 1'000'000, 2), ".", ",") + " млн грн";
    return util::fmt_thousands(*a, ' ') + " грн";
}

// One line: a title written over several lines (lots listed under it) would make its entry of the
// selector's list several lines high.
std::string label(const Json& t, const std::string& src)
{
    std::string ref = str(t, "tenderID");
    if (ref.empty())
        ref = util::left(str(t, "id"), 12);
    std::vector<std::string> parts;
    // Whitespace is collapsed before the cut, so line breaks and indents do not use up the 90
    // characters. Empty parts are left out, which avoids a dangling dash.
    for (const auto& p :
         {ref, util::left(util::collapse_ws(str(t, "title")), 90), amount_text(value_amount(t))}) {
        if (!p.empty())
            parts.push_back(p);
    }
    std::string out = util::join(parts, " — ");
    if (!src.empty())
        out += "  [" + src + "]";
    return out;
}

std::vector<Candidate> candidates(const std::vector<Json>& search, const std::vector<Json>& funnel,
                                  const std::vector<TenderStub>& recent, const Json& current)
{
    Builder out;
    // The order of sources decides both the order of the list and whose record is kept for a
    // tender found in several. The current tender goes first to keep its own record and the top
    // place.
    out.add(current, "поточний");
    for (const auto& t : search)
        out.add(t, "пошук");
    for (const auto& row : funnel) {
        TenderStub s;
        const std::string key = str(row, "key");
        // Only a key of 32 characters is taken as an internal id; with any other key the row is
        // matched by its public id.
        s.id = util::char_len(key) == 32 ? key : std::string();
        s.tenderID = str(row, "tender_id");
        s.title = util::left(str(row, "title"), STUB_TITLE_MAX);
        // The contains() check is needed because row is const, and indexing a const JSON object by
        // a missing key is not allowed.
        s.amount = util::to_number(row.is_object() && row.contains("amount") ? row["amount"] : Json());
        out.add(s.to_json(), "воронка");
    }
    for (const auto& s : recent)
        out.add(s.to_json(), "недавні");
    return out.finish();
}

std::string resolve_key(const Json& t)
{
    const std::string id = str(t, "id");
    if (!id.empty())
        return id;
    const std::string tid = str(t, "tenderID");
    if (tid.empty())
        return {};
    for (const auto& [key, entry] : storage::cache_tenders().items()) {
        // The length test skips entries stored under something other than an internal id, such as
        // the public id itself, which would bring the caller no further.
        if (util::char_len(key) == 32 && str(entry, "tenderID") == tid)
            return key;
    }
    if (const auto full = storage::details_get(tid, std::numeric_limits<double>::max())) {
        const std::string full_id = str(*full, "id");
        return full_id.empty() ? tid : full_id;
    }
    return tid;
}

std::string public_ref(const std::string& key)
{
    if (key.empty())
        return {};
    // Each source answers only with a non-empty public id; otherwise the next one is asked, down
    // to the key itself.
    if (const auto entry = storage::cache_tenders().get(key)) {
        const std::string tid = str(*entry, "tenderID");
        if (!tid.empty())
            return tid;
    }
    for (const auto& s : load_recent())
        if (s.id == key && !s.tenderID.empty())
            return s.tenderID;
    if (const auto full = storage::details_get(key, std::numeric_limits<double>::max())) {
        const std::string tid = str(*full, "tenderID");
        if (!tid.empty())
            return tid;
    }
    return key;
}

} // namespace tender_select
