/*
 * Keeps partners, requests for offers and quotes in SQLite, turning rows into structs on reading
 * and structs into JSON for callers. Adding a partner goes through PartnerMerger, which loads the
 * whole table, indexes it by code digits and by name key, and then either completes the match or
 * inserts a new row. Its maps are changed after each successful write, so later records of the
 * same run see earlier ones. The free functions for finding and upserting build a merger for a
 * single call, while direct edits, requests and quotes go straight to SQL.
 */
#include "partners/partners.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>
#include <QString>

#include "core/storage.h"

namespace partners {

// These names are pasted into SQL as column names and decide the order of bound values. The INSERT
// in PartnerMerger::upsert has fifteen placeholders, thirteen for these fields and two for the
// times, so a field added here needs another placeholder there, a column in the table and a branch
// in text_member, list_member or set_field.
const std::vector<std::string> P_FIELDS = {"code",     "name",     "work_types", "region",       "email",
                                           "phone",    "telegram", "website",    "contact_name", "sources",
                                           "licenses", "rating",   "notes"};
// Fields named here are stored as JSON text. The names must agree with list_member, since writing
// consults this list and merging consults that function.
const std::vector<std::string> JSON_FIELDS = {"work_types", "sources", "licenses"};
// The first text of each pair is the stored value and the one set_quote_status accepts; the second
// is for display.
const std::vector<std::pair<std::string, std::string>> QUOTE_STATUSES = {{"received", "отримано"},
                                                                         {"accepted", "прийнято"},
                                                                         {"rejected", "відхилено"},
                                                                         {"done", "виконано вчасно"},
                                                                         {"late", "виконано із запізненням"}};

namespace {

// Longest forms first, so the whole phrase goes before a word inside it could.
const std::string LEGAL_FORMS = R"(\b(?:ТОВАРИСТВО З ОБМЕЖЕНОЮ ВІДПОВІДАЛЬНІСТЮ|ПРИВАТНЕ ПІДПРИЄМСТВО|)"
                                R"(ПРАТ|ТОВ|ТДВ|ФОП|LLC|ПП|АТ)\b)";

bool is_list_field(const std::string& f)
{
    return std::find(JSON_FIELDS.begin(), JSON_FIELDS.end(), f) != JSON_FIELDS.end();
}

// A list item as text: texts as they are, numbers written out, anything else "".
std::string item_text(const Json& v)
{
    return v.is_structured() ? std::string() : util::text_of(v);
}

// Anything but an array gives an empty list. A nested item keeps its place as an empty text: ["a",
// {}, 3] becomes "a", "", "3". The merge in upsert skips such empty texts, while update_partner
// stores them.
std::vector<std::string> items_of(const Json& list)
{
    std::vector<std::string> out;
    if (list.is_array())
        for (const Json& v : list)
            out.push_back(item_text(v));
    return out;
}

// Takes the column as stored, which is JSON text. A null column, text that does not parse and JSON
// that is not an array all end as an empty list, so one bad cell does not stop a whole table from
// loading.
std::vector<std::string> decode_list(const Json& stored)
{
    const std::optional<Json> parsed =
        stored.is_string() ? storage::loads(stored.get<std::string>()) : std::nullopt;
    return parsed ? items_of(*parsed) : std::vector<std::string>{};
}

Json list_json(const std::vector<std::string>& items)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const auto& s : items)
        out.push_back(s);
    return out;
}

// Columns are taken by name, so their order in the table does not matter. The rating stays
// optional here, which keeps "no rating" apart from a stored 0.
Partner partner_from(const storage::Row& r)
{
    Partner p;
    p.id = util::whole_of(r["id"]);
    p.code = util::text_of(r["code"]);
    p.name = util::text_of(r["name"]);
    p.work_types = decode_list(r["work_types"]);
    p.region = util::text_of(r["region"]);
    p.email = util::text_of(r["email"]);
    p.phone = util::text_of(r["phone"]);
    p.telegram = util::text_of(r["telegram"]);
    p.website = util::text_of(r["website"]);
    p.contact_name = util::text_of(r["contact_name"]);
    p.sources = decode_list(r["sources"]);
    p.licenses = decode_list(r["licenses"]);
    p.rating = util::to_number(r["rating"]);
    p.notes = util::text_of(r["notes"]);
    p.created = util::number_or(r["created"]);
    p.updated = util::number_or(r["updated"]);
    return p;
}

// Returns a pointer into p, valid as long as p is. A null result means the field is a list, the
// rating or unknown, and set_field and stored_empty rely on that to pick their branch.
std::string* text_member(Partner& p, const std::string& f)
{
    if (f == "code")
        return &p.code;
    if (f == "name")
        return &p.name;
    if (f == "region")
        return &p.region;
    if (f == "email")
        return &p.email;
    if (f == "phone")
        return &p.phone;
    if (f == "telegram")
        return &p.telegram;
    if (f == "website")
        return &p.website;
    if (f == "contact_name")
        return &p.contact_name;
    if (f == "notes")
        return &p.notes;
    return nullptr;
}

// The counterpart of text_member for lists. In upsert a non-null result selects merging, and null
// selects filling an empty value.
std::vector<std::string>* list_member(Partner& p, const std::string& f)
{
    if (f == "work_types")
        return &p.work_types;
    if (f == "sources")
        return &p.sources;
    if (f == "licenses")
        return &p.licenses;
    return nullptr;
}

// A value written into the copy that the merger keeps, as a read of the row would give it.
void set_field(Partner& p, const std::string& f, const Json& v)
{
    if (auto* s = text_member(p, f))
        *s = util::text_of(v);
    else if (auto* l = list_member(p, f))
        *l = v.is_string() ? decode_list(v) : items_of(v);
    else if (f == "rating")
        p.rating = util::to_number(v);
}

// The stored value counts as empty: null, empty text or zero.
bool stored_empty(Partner& p, const std::string& f)
{
    if (auto* s = text_member(p, f))
        return s->empty();
    if (f == "rating")
        return !p.rating || *p.rating == 0;
    return false;
}

// SQLite's NOCASE: Latin capitals folded, everything else compared byte by byte.
std::string nocase(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Goes through a number and drops any fraction, so 12.7 gives 12. A value that is no number, such
// as NULL, gives nothing and not 0, which would read as a real id or term.
std::optional<std::int64_t> optional_id(const Json& v)
{
    const auto n = util::to_number(v);
    return n ? std::optional<std::int64_t>(static_cast<std::int64_t>(*n)) : std::nullopt;
}

// The reverse of optional_id for writing: nothing becomes SQL NULL or JSON null.
Json id_or_null(const std::optional<std::int64_t>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

// " WHERE a=? AND b=?" for the filters given.
std::string filters(const std::string& prefix, const std::string& tender_key, std::int64_t partner_id,
                    std::vector<Json>& params)
{
    // Conditions and parameters are appended in step, because SQLite binds "?" by position. With
    // prefix "q.", key "T1" and partner 5 the result is " WHERE q.tender_key=? AND q.partner_id=?"
    // with params "T1", 5. The values themselves do not enter the SQL text.
    std::vector<std::string> where;
    if (!tender_key.empty()) {
        where.push_back(prefix + "tender_key=?");
        params.emplace_back(tender_key);
    }
    // Zero can stand for "no filter" because automatically assigned ids start at 1.
    if (partner_id != 0) {
        where.push_back(prefix + "partner_id=?");
        params.emplace_back(partner_id);
    }
    return where.empty() ? std::string() : " WHERE " + util::join(where, " AND ");
}

} // namespace

void to_json(Json& j, const Partner& p)
{
    j = Json{{"id", p.id},
             {"code", p.code},
             {"name", p.name},
             {"work_types", list_json(p.work_types)},
             {"region", p.region},
             {"email", p.email},
             {"phone", p.phone},
             {"telegram", p.telegram},
             {"website", p.website},
             {"contact_name", p.contact_name},
             {"sources", list_json(p.sources)},
             {"licenses", list_json(p.licenses)},
             {"rating", p.rating ? Json(*p.rating) : Json(nullptr)},
             {"notes", p.notes},
             {"created", p.created},
             {"updated", p.updated}};
}

// Begins from a fresh Partner, so nothing of the target's earlier content survives. Fields absent
// from j keep their defaults, and a list is accepted both as an array and as the JSON text that
// the table holds.
void from_json(const Json& j, Partner& p)
{
    p = Partner{};
    p.id = util::whole_of(util::field(j, "id"));
    for (const auto& f : P_FIELDS)
        if (j.is_object() && j.contains(f))
            set_field(p, f, j[f]);
    p.created = util::num_field(j, "created");
    p.updated = util::num_field(j, "updated");
}

// Upper-casing comes first because both expressions list capitals only. The Unicode option makes
// \b treat Cyrillic letters as word characters, so "АТ" is removed as a separate word but stays
// inside "АТЛАНТ". Legal forms must go before the other characters: once blanks and quotes are
// stripped, "ТОВ АЛЬФА" would be one word and the form could no longer be told apart.
std::string _norm_name(const std::string& text)
{
    // Compiled once per thread: the key is taken of every partner on each lookup and merge, and
    // compiling the two expressions would cost more than applying them.
    thread_local const QRegularExpression legal_forms(util::qs(LEGAL_FORMS),
                                                      QRegularExpression::UseUnicodePropertiesOption);
    thread_local const QRegularExpression other_chars(QStringLiteral("[^0-9A-ZА-ЯІЇЄҐ]"),
                                                      QRegularExpression::UseUnicodePropertiesOption);
    return util::qs(util::upper(text))
        .replace(legal_forms, QStringLiteral(" "))
        .remove(other_chars)
        .toStdString();
}

// The id is the primary key, so there is at most one row.
std::optional<Partner> get_partner(std::int64_t pid)
{
    const auto rows = storage::query("SELECT * FROM partners WHERE id=?", {pid});
    if (rows.empty())
        return std::nullopt;
    return partner_from(rows.front());
}

// The filter runs on the loaded rows and not in SQL, where NOCASE would fold Latin letters alone.
// The needle and filter_text use the same lower-casing, and the two must stay alike or Cyrillic
// text would stop matching. An empty filter skips building the search text.
std::vector<Partner> list_partners(const std::string& text)
{
    const std::string needle = util::lower(text);
    std::vector<Partner> out;
    for (const auto& r : storage::query("SELECT * FROM partners ORDER BY name COLLATE NOCASE, id")) {
        Partner p = partner_from(r);
        if (needle.empty() || filter_text(p).find(needle) != std::string::npos)
            out.push_back(std::move(p));
    }
    return out;
}

// Because the values are joined into one text, a filter can match across neighbouring fields: code
// "123" and name "Альфа" are found by "123 альфа". The rating takes part in its shortest written
// form, and a missing one as empty text.
std::string filter_text(const Partner& p)
{
    const auto items = [](const std::vector<std::string>& v) { return util::join(v, " "); };
    return util::lower(util::join({p.code, p.name, items(p.work_types), p.region, p.email, p.phone,
                                   p.telegram, p.website, p.contact_name, items(p.sources), items(p.licenses),
                                   p.rating ? util::num_shortest(*p.rating) : std::string(), p.notes},
                                  " "));
}

// Reads and indexes the whole table for this one lookup; a loop over many records should hold one
// PartnerMerger instead.
std::optional<Partner> find_partner(const std::string& code, const std::string& name)
{
    return PartnerMerger().find(code, name);
}

std::int64_t upsert_partner(const Json& record)
{
    return PartnerMerger().upsert(record);
}

// Walks P_FIELDS and not the caller's keys, so unknown keys cannot reach the SQL text. For
// {"phone": "1", "x": 2} the statement sets "phone=?, updated=?" and binds "1", the time and pid.
void update_partner(std::int64_t pid, const Json& fields)
{
    if (!fields.is_object())
        return;
    std::vector<std::string> sets;
    std::vector<Json> params;
    for (const auto& f : P_FIELDS) {
        if (!fields.contains(f))
            continue;
        sets.push_back(f + "=?");
        // Scalars are bound as given; lists are brought to an array of texts first, which is the
        // form decode_list reads back.
        params.push_back(is_list_field(f) ? Json(storage::dumps(list_json(items_of(fields[f])))) : fields[f]);
    }
    if (sets.empty())
        return;
    sets.emplace_back("updated=?");
    params.emplace_back(util::now_ts());
    // The id is bound last, after all SET values, to meet the "?" of the WHERE clause.
    params.emplace_back(pid);
    storage::execute("UPDATE partners SET " + util::join(sets, ", ") + " WHERE id=?", params);
}

void delete_partner(std::int64_t pid)
{
    // Both deletes belong to one transaction, committed after the second, so a staffing row is not
    // left behind for a partner already gone.
    storage::Transaction tx;
    storage::execute("DELETE FROM partners WHERE id=?", {pid});
    storage::execute("DELETE FROM partner_staffing WHERE partner_id=?", {pid});
    tx.commit();
}

// Translates the candidate's layout into a partner record and leaves the matching to
// upsert_partner. Empty values do no harm there, since the merge passes over them and a filled
// field of a known partner is kept. A candidate without a usable name makes the upsert throw.
std::int64_t candidate_to_partner(const Json& candidate, const std::string& work_type)
{
    const Json& contact_field = util::field(candidate, "contact");
    // A contact that is missing or not an object is replaced by an empty object, so the reads
    // below need no checks of their own.
    const Json contact = contact_field.is_object() ? contact_field : Json::object();
    // Returns the first non-empty text, so the order of arguments is the preference: "telephone"
    // before "phone", the contact's "url" before the candidate's "website".
    const auto first = [](std::initializer_list<std::string> values) {
        for (const auto& v : values)
            if (!v.empty())
                return v;
        return std::string();
    };
    Json sources = util::list(candidate, "sources");
    // The single "source" counts only when the list is empty; with neither, the empty array leaves
    // stored sources as they are.
    if (sources.empty()) {
        const std::string source = util::text_field(candidate, "source");
        sources = source.empty() ? Json::array() : Json::array({source});
    }
    Json record{
        {"code", util::field(candidate, "code")},
        {"name", util::text_field(candidate, "name")},
        {"region", util::field(candidate, "region")},
        {"email", util::field(contact, "email")},
        {"phone", first({util::text_field(contact, "telephone"), util::text_field(contact, "phone")})},
        {"website", first({util::text_field(contact, "url"), util::text_field(candidate, "website")})},
        {"contact_name", util::field(contact, "name")},
        {"telegram", util::field(contact, "telegram")},
        {"work_types", work_type.empty() ? Json::array() : Json::array({work_type})},
        {"sources", sources},
        {"notes", first({util::text_field(candidate, "note"), util::text_field(candidate, "what")})}};
    return upsert_partner(record);
}

std::vector<std::string> partner_names()
{
    std::vector<std::string> out;
    for (const auto& r : storage::query("SELECT name FROM partners"))
        out.push_back(util::str(r[0]));
    return out;
}

// ---- merging many records ----------------------------------------------------------------------

bool PartnerMerger::Order::operator<(const Order& o) const
{
    // Gives the same order as the ORDER BY in list_partners. The id breaks ties, without which two
    // partners of one name would share a map key and the second would overwrite the first.
    return folded != o.folded ? folded < o.folded : id < o.id;
}

// Takes one snapshot of the table. Rows that others write afterwards are not seen, so a merger
// should live no longer than its batch.
PartnerMerger::PartnerMerger()
{
    for (const auto& r : storage::query("SELECT * FROM partners")) {
        Partner p = partner_from(r);
        // Indexing comes before the row is moved into m_rows, since the move empties the texts it
        // reads.
        index(p);
        m_rows.emplace(p.id, std::move(p));
    }
}

// Enters the partner under its code digits and its name key. The caller must also put it into
// m_rows, because find looks up there any id the indexes give.
void PartnerMerger::index(const Partner& p)
{
    const std::string digits = util::digits_of(p.code);
    if (!digits.empty()) {
        auto [it, added] = m_by_code.emplace(digits, p.id);
        // Partners sharing a code resolve to the lowest id whatever the loading order: 7 followed
        // by 3 leaves 3.
        if (!added)
            it->second = std::min(it->second, p.id);
    }
    const std::string key = _norm_name(p.name);
    // A name that is only a legal form has no key; such a partner can be found by code alone.
    if (key.empty())
        return;
    const Order order{nocase(p.name), p.id};
    m_by_name[key][order] = p.id;
    if (digits.empty())
        m_codeless[key][order] = p.id;
}

// Needs the partner exactly as it was indexed, because the entry is located by the old name and
// id. Both name maps are tried, since a partner that has just received a code must leave the
// codeless one; erasing an absent entry does nothing.
void PartnerMerger::unindex(const Partner& p)
{
    // Codes are only ever added to a partner here, so the code index keeps its entry.
    const std::string key = _norm_name(p.name);
    const Order order{nocase(p.name), p.id};
    for (auto* names : {&m_by_name, &m_codeless}) {
        const auto it = names->find(key);
        if (it == names->end())
            continue;
        it->second.erase(order);
        // Emptied groups are dropped so that find does not meet a key without partners.
        if (it->second.empty())
            names->erase(it);
    }
}

// A code match wins even when the names differ. Suppose the only "Альфа" has code 111: code 111
// with name "Бета" finds it, an empty code with "Альфа" finds it, but code 222 with "Альфа" finds
// nothing and upsert then adds a second firm.
std::optional<Partner> PartnerMerger::find(const std::string& code, const std::string& name) const
{
    const std::string digits = util::digits_of(code);
    if (!digits.empty())
        if (const auto it = m_by_code.find(digits); it != m_by_code.end())
            return m_rows.at(it->second);
    const std::string key = _norm_name(name);
    if (key.empty())
        return std::nullopt;
    // A code given and found nowhere: the name may only find a partner that has no code, so two
    // firms of one name and different codes stay two partners.
    const auto& names = digits.empty() ? m_by_name : m_codeless;
    const auto it = names.find(key);
    if (it == names.end() || it->second.empty())
        return std::nullopt;
    // The first entry of the group is the partner that list_partners would show first among those
    // with this key.
    return m_rows.at(it->second.begin()->second);
}

// Cleans the code and name, looks for a match, then completes that partner or inserts a new one.
// The table is written before the maps, so a write that throws leaves the maps as they were.
std::int64_t PartnerMerger::upsert(const Json& record)
{
    Json rec = record.is_object() ? record : Json::object();
    // Done on the copy before the lookup, so the value searched for is also the value stored.
    rec["code"] = util::digits_of(util::text_of(util::field(rec, "code")));
    rec["name"] = util::trim(util::text_of(util::field(rec, "name")));
    const std::string code = rec["code"].get<std::string>();
    const std::string name = rec["name"].get<std::string>();
    if (name.empty())
        throw util::ValueError("Потрібна назва партнера");

    if (const auto found = find(code, name)) {
        // Changes go into a copy, and *found keeps the old state that unindex needs further down.
        Partner after = *found;
        std::vector<std::string> sets;
        std::vector<Json> params;
        for (const auto& f : P_FIELDS) {
            const Json& in = util::field(rec, f.c_str());
            if (auto* stored = list_member(after, f)) {
                const std::vector<std::string> incoming = items_of(in);
                // An empty incoming list means "nothing known" and does not clear the stored one.
                if (incoming.empty())
                    continue;
                // Stored ["a", "b"] with incoming ["b", "", "c"] gives ["a", "b", "c"]. Comparison
                // is exact, so letter case matters.
                for (const auto& item : incoming)
                    if (!item.empty() && std::find(stored->begin(), stored->end(), item) == stored->end())
                        stored->push_back(item);
                sets.push_back(f + "=?");
                params.emplace_back(storage::dumps(list_json(*stored)));
            } else if (!in.is_null() && !(in.is_string() && in.get<std::string>().empty()) &&
                       stored_empty(after, f)) {
                // The copy and the bound value are set together to keep the cached partner equal
                // to the row. A stored rating of 0 counts as empty and takes an incoming 4.5,
                // while a stored 3 stays.
                set_field(after, f, in);
                sets.push_back(f + "=?");
                params.push_back(in);
            }
        }
        // With nothing to write, the row, its update time and the indexes all stay untouched.
        if (sets.empty())
            return found->id;
        after.updated = util::now_ts();
        sets.emplace_back("updated=?");
        params.emplace_back(after.updated);
        params.emplace_back(found->id);
        storage::execute("UPDATE partners SET " + util::join(sets, ", ") + " WHERE id=?", params);
        // The old entries go before the new ones are made. This is what moves a partner out of
        // m_codeless once a code was filled in, so that a later record with another code no longer
        // matches it by name.
        unindex(*found);
        index(after);
        m_rows[found->id] = std::move(after);
        return found->id;
    }

    std::vector<Json> params;
    Partner added;
    for (const auto& f : P_FIELDS) {
        const Json& in = util::field(rec, f.c_str());
        // Lists are turned into JSON text here, and set_field decodes that same text for the
        // cached copy, which therefore equals a later reading of the row.
        const Json value = is_list_field(f) ? Json(storage::dumps(list_json(items_of(in)))) : in;
        params.push_back(value);
        set_field(added, f, value);
    }
    added.created = added.updated = util::now_ts();
    params.emplace_back(added.created);
    params.emplace_back(added.updated);
    const storage::ExecResult r =
        storage::execute("INSERT INTO partners(" + util::join(P_FIELDS, ", ") +
                             ", created, updated) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                         params);
    // The id is known only after the insert and must be set before indexing, as the index entries
    // carry it.
    added.id = r.last_id;
    index(added);
    m_rows.emplace(added.id, std::move(added));
    return r.last_id;
}

// ---- requests for offers -----------------------------------------------------------------------

void to_json(Json& j, const Rfq& r)
{
    // A missing partner or sending time is written as null, so the keys are present in each
    // object.
    j = Json{{"id", r.id},
             {"tender_key", r.tender_key},
             {"tender_id", r.tender_id},
             {"work_id", r.work_id},
             {"partner_id", id_or_null(r.partner_id)},
             {"subject", r.subject},
             {"text", r.text},
             {"reply_by", r.reply_by},
             {"channel", r.channel},
             {"status", r.status},
             {"created", r.created},
             {"sent", r.sent ? Json(*r.sent) : Json(nullptr)}};
}

std::int64_t add_rfq(const std::string& tender_key, const std::string& tender_id, const std::string& work_id,
                     std::optional<std::int64_t> partner_id, const std::string& subject,
                     const std::string& text, const std::string& reply_by, const std::string& channel,
                     const std::string& status)
{
    // One reading of the clock serves both times, so a request recorded as "sent" has equal
    // created and sent values.
    const double now = util::now_ts();
    return storage::execute("INSERT INTO rfqs(tender_key, tender_id, work_id, partner_id, subject, text, "
                            "reply_by, channel, status, created, sent) VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                            {tender_key, tender_id, work_id, id_or_null(partner_id), subject, text, reply_by,
                             channel, status, now, status == "sent" ? Json(now) : Json(nullptr)})
        .last_id;
}

std::vector<Rfq> list_rfqs(const std::string& tender_key, std::int64_t partner_id)
{
    std::vector<Json> params;
    // Must run before the query, as it also fills params. Ids grow with each insert, so descending
    // id means newest first.
    const std::string where = filters("", tender_key, partner_id, params);
    std::vector<Rfq> out;
    for (const auto& r : storage::query("SELECT * FROM rfqs" + where + " ORDER BY id DESC", params)) {
        Rfq q;
        q.id = util::whole_of(r["id"]);
        q.tender_key = util::text_of(r["tender_key"]);
        q.tender_id = util::text_of(r["tender_id"]);
        q.work_id = util::text_of(r["work_id"]);
        q.partner_id = optional_id(r["partner_id"]);
        q.subject = util::text_of(r["subject"]);
        q.text = util::text_of(r["text"]);
        q.reply_by = util::text_of(r["reply_by"]);
        q.channel = util::text_of(r["channel"]);
        q.status = util::text_of(r["status"]);
        q.created = util::number_or(r["created"]);
        q.sent = util::to_number(r["sent"]);
        out.push_back(std::move(q));
    }
    return out;
}

// ---- quotes ------------------------------------------------------------------------------------

void to_json(Json& j, const Quote& q)
{
    // The tax flag goes out as 1 or 0, the form the table holds, and not as a JSON boolean.
    j = Json{{"id", q.id},
             {"tender_key", q.tender_key},
             {"tender_id", q.tender_id},
             {"work_id", q.work_id},
             {"partner_id", id_or_null(q.partner_id)},
             {"price", q.price},
             {"vat", q.vat ? 1 : 0},
             {"term_days", id_or_null(q.term_days)},
             {"valid_until", q.valid_until},
             {"received", q.received},
             {"status", q.status},
             {"note", q.note},
             {"created", q.created},
             {"updated", q.updated},
             {"partner_name", q.partner_name ? Json(*q.partner_name) : Json(nullptr)}};
}

std::int64_t add_quote(const std::string& tender_key, const std::string& tender_id,
                       const std::string& work_id, std::int64_t partner_id, std::optional<double> price,
                       bool vat, std::optional<std::int64_t> term_days, const std::string& valid_until,
                       const std::string& note, const std::string& status)
{
    // The finiteness test is needed besides the comparison: NaN <= 0 is false, and infinity is
    // above 0, so both would otherwise pass.
    if (!price || !std::isfinite(*price) || *price <= 0)
        throw util::ValueError("Ціна має бути > 0");
    const double now = util::now_ts();
    const Json term = term_days && *term_days != 0 ? Json(*term_days) : Json(nullptr);
    return storage::execute("INSERT INTO quotes(tender_key, tender_id, work_id, partner_id, price, vat, "
                            "term_days, valid_until, received, status, note, created, updated) "
                            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
                            {tender_key, tender_id, work_id, partner_id, *price, vat ? 1 : 0, term,
                             valid_until, util::local_time_text("yyyy-MM-dd"), status, note, now, now})
        .last_id;
}

void set_quote_status(std::int64_t qid, const std::string& status)
{
    // Checked before the update, so an unknown status leaves the row and its update time
    // unchanged.
    const bool known = std::any_of(QUOTE_STATUSES.begin(), QUOTE_STATUSES.end(),
                                   [&](const auto& s) { return s.first == status; });
    if (!known)
        throw util::ValueError(status);
    storage::execute("UPDATE quotes SET status=?, updated=? WHERE id=?", {status, util::now_ts(), qid});
}

void delete_quote(std::int64_t qid)
{
    storage::execute("DELETE FROM quotes WHERE id=?", {qid});
}

// The LEFT JOIN keeps quotes whose partner was deleted; their joined name is NULL and partner_name
// stays unset. Only the name is selected from partners, so "id", "created" and "updated" in a row
// are those of the quote.
std::vector<Quote> list_quotes(const std::string& tender_key, std::int64_t partner_id)
{
    std::vector<Json> params;
    const std::string where = filters("q.", tender_key, partner_id, params);
    std::vector<Quote> out;
    for (const auto& r : storage::query("SELECT q.*, p.name AS partner_name FROM quotes q "
                                        "LEFT JOIN partners p ON p.id=q.partner_id" +
                                            where + " ORDER BY q.id DESC",
                                        params)) {
        Quote q;
        q.id = util::whole_of(r["id"]);
        q.tender_key = util::text_of(r["tender_key"]);
        q.tender_id = util::text_of(r["tender_id"]);
        q.work_id = util::text_of(r["work_id"]);
        q.partner_id = optional_id(r["partner_id"]);
        q.price = util::number_or(r["price"]);
        q.vat = util::bool_of(r["vat"]);
        q.term_days = optional_id(r["term_days"]);
        q.valid_until = util::text_of(r["valid_until"]);
        q.received = util::text_of(r["received"]);
        q.status = util::text_of(r["status"]);
        q.note = util::text_of(r["note"]);
        q.created = util::number_or(r["created"]);
        q.updated = util::number_or(r["updated"]);
        if (r["partner_name"].is_string())
            q.partner_name = r["partner_name"].get<std::string>();
        out.push_back(std::move(q));
    }
    return out;
}

} // namespace partners
