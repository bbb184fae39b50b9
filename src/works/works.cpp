#include "works/works.h"

#include <algorithm>

#include <QString>
#include <QUuid>

#include "core/storage.h"

namespace works {

const std::vector<std::string> WORK_FIELDS = {
    "id",         "section", "name",   "work_type", "volume",   "unit", "deadline", "licenses",  "keywords",
    "profession", "who",     "reason", "self_cost", "assigned", "note", "ai_self",  "candidates"};

const std::set<std::string> GENERIC = {"викон", "встан", "дозві", "загал", "компл", "ліцен",
                                       "монта", "облад", "обслу", "послу", "поста", "робот",
                                       "серві", "систе", "техні", "інших"};

const std::string STATUS_SELF = "самі";
const std::string STATUS_PARTNER = "партнер";
const std::string STATUS_CAND = "кандидати";
const std::string STATUS_NONE = "нікого";
const std::vector<std::string> STATUSES = {STATUS_SELF, STATUS_PARTNER, STATUS_CAND, STATUS_NONE};
const std::map<std::string, std::string> STATUS_COLORS = {{STATUS_SELF, "#198754"},
                                                          {STATUS_PARTNER, "#0d6efd"},
                                                          {STATUS_CAND, "#fd7e14"},
                                                          {STATUS_NONE, "#dc3545"}};
const std::map<std::string, std::string> STATUS_TIPS = {
    {STATUS_SELF, "Виконуємо власними силами"},
    {STATUS_PARTNER, "Є обраний партнер або прийнята КП"},
    {STATUS_CAND, "Є кандидати / отримані КП, але виконавця ще не обрано"},
    {STATUS_NONE, "Виконавця немає — ризик"}};

namespace {

const std::set<std::string> RECORD_KEYS = {"works",   "source", "direction", "created", "cost_usd",
                                           "updated", "model",  "had_docs",  "seconds", "fallback"};

// A member as stripped text ("" when absent, numbers written out), cut to `max_chars` when given.
std::string stripped(const Json& j, const char* key, std::size_t max_chars = 0)
{
    std::string s = util::trim(util::text_of(util::field(j, key)));
    return max_chars ? util::left(s, max_chars) : s;
}

std::vector<std::string> clean_licenses(const Json& value)
{
    std::vector<std::string> out;
    if (value.is_array()) {
        for (const Json& e : value) {
            const std::string s = util::trim(e.is_string() ? e.get<std::string>() : util::json_text(e));
            if (!s.empty())
                out.push_back(s);
        }
        return out;
    }
    return profiles::split_list(value.is_string() ? value.get<std::string>() : util::json_text(value));
}

bool is_letter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'\u0430' && c <= u'\u044F') || c == u'\u0456' ||
           c == u'\u0457' || c == u'\u0454' || c == u'\u0491' || c == u'\'';
}

std::string name_head(const std::string& name, std::size_t n)
{
    return util::left(name, n);
}

} // namespace

// ---- records ----

void to_json(Json& j, const WorkItem& w)
{
    j = Json::object();
    j["id"] = w.id;
    j["section"] = w.section;
    j["name"] = w.name;
    j["work_type"] = w.work_type;
    j["volume"] = w.volume;
    j["unit"] = w.unit;
    j["deadline"] = w.deadline;
    j["licenses"] = w.licenses;
    j["keywords"] = w.keywords;
    j["profession"] = w.profession;
    j["who"] = w.who;
    j["reason"] = w.reason;
    j["self_cost"] = util::number_or_null(w.self_cost);
    j["assigned"] = w.assigned;
    j["note"] = w.note;
    j["ai_self"] = w.ai_self;
    j["candidates"] = w.candidates;
}

void from_json(const Json& j, WorkItem& w)
{
    w = WorkItem{};
    w.id = stripped(j, "id");
    if (w.id.empty())
        w.id = new_id();
    w.section = stripped(j, "section", 120);
    if (w.section.empty())
        w.section = "Роботи";
    w.name = stripped(j, "name", 300);
    w.work_type = stripped(j, "work_type", 120);
    const auto volume = util::to_number(util::field(j, "volume"));
    w.volume = volume && *volume != 0 ? *volume : 1.0;
    w.unit = stripped(j, "unit", 30);
    if (w.unit.empty())
        w.unit = "компл.";
    w.deadline = stripped(j, "deadline", 80);
    w.licenses = clean_licenses(util::field(j, "licenses"));
    w.keywords = stripped(j, "keywords");
    w.profession = stripped(j, "profession");
    w.who = util::text_of(util::field(j, "who"));
    w.reason = stripped(j, "reason");
    w.self_cost = util::to_number(util::field(j, "self_cost"));
    w.assigned = util::field(j, "assigned");
    w.note = stripped(j, "note");
    w.ai_self = util::truthy(util::field(j, "ai_self"));
    const Json& candidates = util::field(j, "candidates");
    w.candidates = candidates.is_array() ? candidates : Json::array();
}

void to_json(Json& j, const WorksRecord& r)
{
    j = Json::object();
    j["works"] = Json::array();
    for (const WorkItem& w : r.works)
        j["works"].push_back(w);
    const auto put = [&j](const char* key, const auto& value) {
        if (value)
            j[key] = *value;
    };
    put("source", r.source);
    put("direction", r.direction);
    put("created", r.created);
    put("cost_usd", r.cost_usd);
    put("model", r.model);
    put("had_docs", r.had_docs);
    put("seconds", r.seconds);
    if (r.model || r.fallback)
        j["fallback"] = r.fallback ? Json(*r.fallback) : Json(nullptr);
    put("updated", r.updated);
    for (const auto& [k, v] : r.extra.items())
        if (!j.contains(k))
            j[k] = v;
}

void from_json(const Json& j, WorksRecord& r)
{
    r = WorksRecord{};
    for (const Json& w : util::list(j, "works"))
        if (w.is_object())
            r.works.push_back(w.get<WorkItem>());
    const auto text = [&j](const char* key) -> std::optional<std::string> {
        const Json& v = util::field(j, key);
        return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
    };
    r.source = text("source");
    r.direction = text("direction");
    r.created = text("created");
    r.updated = text("updated");
    r.model = text("model");
    r.fallback = text("fallback");
    r.cost_usd = util::number_field(j, "cost_usd");
    r.seconds = util::number_field(j, "seconds");
    if (util::field(j, "had_docs").is_boolean())
        r.had_docs = j["had_docs"].get<bool>();
    if (j.is_object())
        for (const auto& [k, v] : j.items())
            if (!RECORD_KEYS.count(k))
                r.extra[k] = v;
}

// ---- stems and matching ----

std::string new_id()
{
    // QUuid::createUuid() makes a random (version 4) UUID.
    const QString hex = QUuid::createUuid().toString(QUuid::Id128);
    return hex.left(10).toLower().toStdString();
}

std::set<std::string> _tokens(const std::string& text)
{
    std::set<std::string> out;
    const QString lower = QString::fromStdString(text).toLower();
    QString run;
    const auto flush = [&] {
        if (run.size() >= 4) {
            std::string stem = run.left(5).toStdString();
            if (!GENERIC.count(stem))
                out.insert(std::move(stem));
        }
        run.clear();
    };
    for (const QChar c : lower) {
        if (is_letter(c.unicode()))
            run += c;
        else
            flush();
    }
    flush();
    return out;
}

bool fuzzy_has(const std::string& need, const std::vector<std::string>& have, bool empty)
{
    const std::set<std::string> stems = _tokens(need);
    if (stems.empty())
        return empty;
    for (const std::string& h : have) {
        const std::set<std::string> other = _tokens(h);
        if (other.empty())
            continue;
        std::size_t common = 0;
        for (const std::string& s : other)
            common += stems.count(s);
        if (common >= 2 || (stems.size() <= 2 && common >= 1))
            return true;
    }
    return false;
}

std::vector<std::string> missing_licenses(const WorkItem& work, const profiles::CompanyProfile& company)
{
    std::vector<std::string> out;
    for (const std::string& lic : work.licenses)
        if (!fuzzy_has(lic, company.licenses, true))
            out.push_back(lic);
    return out;
}

Decision classify_work(const WorkItem& work, const profiles::CompanyProfile& company)
{
    bool cap_match = false;
    const std::string work_text = work.work_type + " " + work.name;
    for (const std::string& cap : company.capabilities) {
        if (util::trim(cap).empty())
            continue;
        if (fuzzy_has(cap, {work_text}, false) || fuzzy_has(work.work_type, {cap}, false)) {
            cap_match = true;
            break;
        }
    }
    const std::vector<std::string> missing = missing_licenses(work, company);
    if (cap_match || work.ai_self) {
        if (missing.empty()) {
            if (cap_match)
                return {"self", "є в профілі компанії"};
            return {"self", work.reason.empty() ? std::string("AI: можемо самі") : work.reason};
        }
        return {"executor", "немає ліцензії: " + util::join(missing, "; ")};
    }
    std::string reason =
        company.capabilities.empty() ? "профіль компанії не заповнено" : "немає в профілі компанії";
    if (!missing.empty())
        reason += "; потрібно: " + util::join(missing, "; ");
    return {"executor", reason};
}

Decision classify_work(const WorkItem& work)
{
    return classify_work(work, profiles::get_company());
}

std::string reason_with_profile_note(const std::string& kept, const std::string& rule_reason)
{
    static const std::string OPEN = " (профіль: ";
    std::string base = util::trim(kept);
    // The note is the last thing of the reason; a save without changes finds it there.
    if (!base.empty() && base.back() == ')') {
        const std::size_t at = base.rfind(OPEN);
        if (at != std::string::npos)
            base = util::trim(base.substr(0, at));
        else if (base.rfind(OPEN.substr(1), 0) == 0)
            base.clear(); // the note alone, from a reason that was empty
    }
    return util::trim(base + OPEN + rule_reason + ")");
}

WorkItem _clean_work(const Json& work)
{
    return work.get<WorkItem>();
}

std::vector<WorkItem> finalize(const Json& list, const std::optional<profiles::CompanyProfile>& company,
                               bool keep_who)
{
    const profiles::CompanyProfile profile = company ? *company : profiles::get_company();
    std::vector<WorkItem> out;
    if (!list.is_array())
        return out;
    for (const Json& record : list) {
        WorkItem w = _clean_work(record.is_object() ? record : Json::object());
        if (w.name.empty())
            continue;
        if (!(keep_who && (w.who == "self" || w.who == "executor"))) {
            Decision d = classify_work(w, profile);
            w.who = std::move(d.who);
            w.reason = std::move(d.reason);
        }
        out.push_back(std::move(w));
    }
    return out;
}

// ---- the stored record ----

std::optional<WorksRecord> load_works(const std::string& key)
{
    if (key.empty())
        return std::nullopt;
    const auto stored = storage::cache_get("works", "tender_key", key);
    if (!stored || !stored->is_object())
        return std::nullopt;
    return stored->get<WorksRecord>();
}

WorksRecord save_works(const std::string& key, const WorksRecord& data)
{
    WorksRecord copy = data;
    copy.updated = util::local_time_text("yyyy-MM-dd HH:mm");
    if (!key.empty())
        storage::cache_put("works", "tender_key", key, Json(copy));
    return copy;
}

Json stored_works(const std::string& key)
{
    const auto record = load_works(key);
    return record ? Json(*record)["works"] : Json(nullptr);
}

// ---- statuses and coverage ----

std::string work_status(const WorkItem& work, const std::vector<partners::Quote>& quotes)
{
    if (work.who == "self")
        return STATUS_SELF;
    bool taken = util::truthy(work.assigned);
    bool offered = !work.candidates.empty();
    for (const partners::Quote& q : quotes) {
        if (q.work_id != work.id)
            continue;
        // A carried-out quote was accepted first; the solution still takes it as the work's
        // executor, so the work is covered rather than a gap.
        if (q.status == "accepted" || q.status == "done" || q.status == "late")
            taken = true;
        else if (q.status == "received" || q.status.empty())
            offered = true;
    }
    if (taken)
        return STATUS_PARTNER;
    if (offered)
        return STATUS_CAND;
    return STATUS_NONE;
}

Coverage coverage(const std::vector<WorkItem>& works, const std::vector<partners::Quote>& quotes,
                  const profiles::CompanyProfile& company)
{
    Coverage c;
    std::map<std::string, int> counts;
    for (const WorkItem& w : works) {
        const std::string status = work_status(w, quotes);
        c.rows.push_back({w.id, status});
        ++counts[status];
        if (status == STATUS_NONE)
            c.risks.push_back("Немає виконавця: " + name_head(w.name, 80));
        else if (status == STATUS_CAND)
            c.risks.push_back("Виконавця не обрано: " + name_head(w.name, 80));
        if (w.who == "self")
            if (const auto missing = missing_licenses(w, company); !missing.empty())
                c.risks.push_back("Немає ліцензії (" + util::join(missing, "; ") +
                                  "): " + name_head(w.name, 60));
    }
    for (const std::string& s : STATUSES)
        c.counts.emplace_back(s, counts[s]);
    c.n = static_cast<int>(works.size());
    c.gaps = counts[STATUS_NONE];
    c.open = counts[STATUS_CAND];
    c.covered_pct = c.n ? (counts[STATUS_SELF] + counts[STATUS_PARTNER]) * 100.0 / c.n : 0.0;
    return c;
}

Coverage coverage(const std::vector<WorkItem>& works, const std::vector<partners::Quote>& quotes)
{
    return coverage(works, quotes, profiles::get_company());
}

std::optional<analysis::Coverage> tender_coverage(const std::string& key)
{
    const auto record = load_works(key);
    if (!record)
        return std::nullopt;
    const Coverage c = coverage(record->works, partners::list_quotes(key));
    return analysis::Coverage{c.n, c.gaps, c.open};
}

} // namespace works
