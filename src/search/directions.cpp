#include "search/directions.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include <QRegularExpression>
#include <QString>

#include "core/config.h"
#include "core/prozorro.h"
#include "search/store.h"
#include "search/sources.h"

namespace directions {

namespace {

using List = std::vector<std::string>;

// The executor sources' table (constant data, so ready before any dynamic initialisation).
std::vector<SourceLabel> source_labels()
{
    std::vector<SourceLabel> out;
    for (const sources::SourceInfo& s : sources::SOURCE_INFO)
        out.push_back({std::string(s.id), std::string(s.label), std::string(s.tip)});
    return out;
}

const std::vector<SourceLabel> g_sources = source_labels();
const List g_source_order = sources::ids();

using util::truthy;

using util::field;

using util::text_of;

using util::qs;
using util::ss;

const QString& clean_chars()
{
    static const QString chars = QStringLiteral(" \t\n.,;:!?\"'«»()");
    return chars;
}

const QRegularExpression& cpv_re()
{
    static const QRegularExpression re(qs(config::CPV_RE), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Python-style isupper: at least one cased letter and no lower-case one.
bool all_upper(const QString& w)
{
    bool cased = false;
    for (const QChar c : w) {
        if (c.isLower())
            return false;
        if (c.isUpper() || c.isTitleCase())
            cased = true;
    }
    return cased;
}

bool ends_with_any(const std::string& w, const std::vector<std::string>& ends)
{
    for (const auto& e : ends)
        if (w.size() >= e.size() && w.compare(w.size() - e.size(), e.size(), e) == 0)
            return true;
    return false;
}

// Work types, licences and activity codes: a text split at line breaks and semicolons, or a list;
// every entry only trimmed of white space, empty ones dropped.
List as_lines(const Json& v)
{
    List raw;
    if (v.is_string()) {
        static const QRegularExpression sep(QStringLiteral("[\\r\\n;]+"));
        for (const QString& part : QString::fromStdString(v.get<std::string>()).split(sep))
            raw.push_back(part.toStdString());
    } else if (v.is_array()) {
        for (const Json& e : v)
            raw.push_back(text_of(e));
    }
    List out;
    for (const std::string& r : raw)
        if (std::string t = util::trim(r); !t.empty())
            out.push_back(std::move(t));
    return out;
}

// First occurrences, in order.
List distinct(const List& in)
{
    List out;
    std::set<std::string> seen;
    for (const std::string& s : in)
        if (seen.insert(s).second)
            out.push_back(s);
    return out;
}

bool is_full_cpv(const std::string& code)
{
    if (code.size() != 10 || code[8] != '-')
        return false;
    for (std::size_t i = 0; i < 10; ++i)
        if (i != 8 && (code[i] < '0' || code[i] > '9'))
            return false;
    return true;
}

List full_cpvs(const List& in)
{
    List out;
    for (const std::string& c : in)
        if (is_full_cpv(c))
            out.push_back(c);
    return out;
}

// The `_off` list: cleaned, distinct and without entries that are ticked.
List off_list(const Json& v, const List& active, bool codes)
{
    List out;
    for (const std::string& s : distinct(as_list(v)))
        if (std::find(active.begin(), active.end(), s) == active.end() && (!codes || is_full_cpv(s)))
            out.push_back(s);
    return out;
}

const presets_catalog::DirectionTemplate* find_template(const std::string& name)
{
    for (const auto& t : presets_catalog::TEMPLATES)
        if (t.name == name)
            return &t;
    return nullptr;
}

bool is_word_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'а' && u <= u'я') || u == u'і' || u == u'ї' || u == u'є' ||
           u == u'ґ' || u == u'\'';
}

// The first six characters of every run of at least four letters of the lower-cased text.
std::set<std::string> stems(const std::string& text)
{
    std::set<std::string> out;
    const QString t = util::qs(util::fold_words(text));
    qsizetype start = -1;
    for (qsizetype i = 0; i <= t.size(); ++i) {
        const bool letter = i < t.size() && is_word_char(t[i]);
        if (letter && start < 0)
            start = i;
        if (!letter && start >= 0) {
            if (i - start >= 4)
                out.insert(t.mid(start, std::min<qsizetype>(i - start, 6)).toStdString());
            start = -1;
        }
    }
    return out;
}

std::string code_prefix(const std::string& code)
{
    std::string p = code.substr(0, 8);
    while (!p.empty() && p.back() == '0')
        p.pop_back();
    return p.empty() ? code.substr(0, 2) : p;
}

double score(const std::set<std::string>& tender_stems, const List& tender_codes, const Direction& d)
{
    double s = 0;
    for (const std::string& phrase : d.phrases)
        for (const std::string& word : util::split(phrase, ' '))
            if (util::char_len(word) >= 3 && tender_stems.count(util::fold_words(util::left(word, 6))))
                s += 1;

    List prefixes;
    for (const std::string& c : d.cpvs)
        prefixes.push_back(code_prefix(c));
    for (const std::string& tc : tender_codes) {
        std::size_t best = 0;
        for (const std::string& p : prefixes)
            if (tc.compare(0, p.size(), p) == 0)
                best = std::max(best, p.size());
        s += 0.8 * static_cast<double>(best);
    }

    for (const std::string& w : d.work_types) {
        const std::set<std::string> own = stems(w);
        if (std::any_of(own.begin(), own.end(),
                        [&](const std::string& st) { return tender_stems.count(st) > 0; }))
            s += 0.5;
    }
    return s;
}

} // namespace

const std::vector<SourceLabel>& SOURCES = g_sources;
const std::vector<std::string>& SOURCE_ORDER = g_source_order;

const std::vector<std::string> ADJ_END = {
    "ний",   "на",   "не",    "ні",   "ій",    "ий",   "ова",   "ове", "ові",  "овий", "ська",
    "ський", "цька", "цький", "зька", "зький", "льна", "льний", "чна", "чний", "сна",  "сний",
    "ча",    "чий",  "жна",   "жний", "тна",   "тний", "ая",    "ый",  "ой",   "ное",  "ные",
};

const std::vector<std::string> SHORT_OK = {"пк",  "атс", "дбж",  "ибп", "лом", "овк", "ову",
                                           "пзп", "скс", "скуд", "it",  "aps", "ups", "cctv"};

std::string clean_term(const std::string& text)
{
    const QString s = qs(text);
    const QString& chars = clean_chars();
    qsizetype b = 0, e = s.size();
    while (b < e && chars.contains(s.at(b)))
        ++b;
    while (e > b && chars.contains(s.at(e - 1)))
        --e;
    return ss(s.mid(b, e - b).simplified());
}

std::vector<std::string> as_list(const Json& value)
{
    std::vector<std::string> raw;
    if (value.is_null())
        return {};
    if (value.is_string()) {
        static const QRegularExpression sep(QStringLiteral("[\\r\\n;]+"));
        for (const QString& part : qs(value.get<std::string>()).split(sep))
            raw.push_back(ss(part));
    } else if (value.is_array()) {
        for (const auto& v : value)
            if (!v.is_null())
                raw.push_back(util::json_text(v));
    } else {
        raw.push_back(util::json_text(value));
    }
    std::vector<std::string> out;
    for (const auto& r : raw)
        if (std::string c = clean_term(r); !c.empty())
            out.push_back(std::move(c));
    return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_query(const std::string& text)
{
    std::vector<std::string> codes;
    QString rest;
    const QString src = qs(text);
    qsizetype pos = 0;
    auto it = cpv_re().globalMatch(src);
    while (it.hasNext()) {
        const auto m = it.next();
        rest += src.mid(pos, m.capturedStart() - pos);
        if (!m.captured(2).isEmpty()) {
            codes.push_back(ss(m.captured(1) + m.captured(2)));
            rest += QLatin1Char(' ');
        } else {
            rest += QLatin1Char(' ') + m.captured(1) + QLatin1Char(' ');
        }
        pos = m.capturedEnd();
    }
    rest += src.mid(pos);

    std::vector<std::string> phrases;
    static const QRegularExpression list_sep(QStringLiteral("[,;\\r\\n]+"));
    if (rest.contains(list_sep)) {
        for (const QString& piece : rest.split(list_sep))
            if (std::string c = clean_term(ss(piece)); !c.empty())
                phrases.push_back(std::move(c));
    } else {
        std::vector<QString> words;
        for (const QString& w : rest.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (const QString c = qs(clean_term(ss(w))); !c.isEmpty())
                words.push_back(c);
        std::vector<std::string> found;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const QString& w = words[i];
            if (i + 1 < words.size() && w.size() > 4 && !all_upper(words[i + 1])) {
                const std::string low = ss(w.toLower());
                const QString& next = words[i + 1];
                const bool adjective = ends_with_any(low, ADJ_END);
                const bool noun = ends_with_any(low, {"ння", "ття"}) && next.at(0).isLower();
                if (adjective || noun) {
                    found.push_back(ss(w + QLatin1Char(' ') + next));
                    ++i;
                    continue;
                }
            }
            found.push_back(ss(w));
        }
        for (auto& p : found)
            if (util::char_len(p) >= 3 ||
                std::find(SHORT_OK.begin(), SHORT_OK.end(), util::lower(p)) != SHORT_OK.end())
                phrases.push_back(std::move(p));
    }
    return {distinct(phrases), distinct(codes)};
}

const std::vector<std::string> NEW_SOURCES_51 = {sources::CAPTURE, sources::PLACES, sources::BROWSER};

const std::vector<OldPresetQuery> OLD_PRESET_QUERIES = {
    {"капітальний ремонт реконструкція будівництво 45000000-7", "Будівельно-монтажні роботи"},
    {"відеоспостереження СКС локальна мережа пожежна сигналізація СКУД оповіщення 45314000-1 45312000-7",
     "Слабкострумні системи / мережі"},
    {"постачання обладнання комп'ютерна техніка 30200000-1 32400000-7", "Постачання обладнання"},
};

std::string join_query(const std::vector<std::string>& phrases, const std::vector<std::string>& codes)
{
    std::string q = util::join(phrases, ", ");
    if (!phrases.empty() && !codes.empty())
        q += " ";
    return q + util::join(codes, " ");
}

Direction normalize_direction(const Json& src)
{
    static const Json empty_object = Json::object();
    const Json& in = src.is_object() ? src : empty_object;
    Direction d;
    d.name = util::trim(text_of(field(in, "name")));
    d.enabled = in.contains("enabled") ? truthy(field(in, "enabled")) : true;

    List phrases = as_list(field(in, "phrases"));
    List codes = as_list(field(in, "cpvs"));
    List exclude = as_list(field(in, "exclude"));
    const std::string old_query = util::trim(text_of(field(in, "query")));
    if (phrases.empty() && codes.empty() && !old_query.empty()) {
        const presets_catalog::DirectionTemplate* tpl = nullptr;
        for (const OldPresetQuery& old : OLD_PRESET_QUERIES)
            if (old.query == old_query)
                tpl = find_template(old.template_name);
        if (tpl) {
            phrases = tpl->phrases;
            codes = tpl->cpvs;
            if (exclude.empty())
                exclude = tpl->exclude;
        } else {
            std::tie(phrases, codes) = split_query(old_query);
        }
    }
    d.phrases = distinct(phrases);
    d.cpvs = distinct(full_cpvs(codes));
    d.exclude = std::move(exclude);
    d.cpv_sub = in.contains("cpv_sub") ? truthy(field(in, "cpv_sub")) : true;
    d.query = join_query(d.phrases, d.cpvs);

    d.work_types = as_lines(field(in, "work_types"));
    d.licenses = as_lines(field(in, "licenses"));
    d.kved = as_lines(field(in, "kved"));

    const Json& stored = field(in, "sources");
    std::set<std::string> wanted;
    if (stored.is_array()) {
        for (const Json& s : stored)
            if (s.is_string())
                wanted.insert(s.get<std::string>());
        const double version = util::to_number(field(in, "sources_v")).value_or(0);
        if (version < SOURCES_V)
            wanted.insert(NEW_SOURCES_51.begin(), NEW_SOURCES_51.end());
    } else {
        wanted.insert(SOURCE_ORDER.begin(), SOURCE_ORDER.end());
    }
    for (const std::string& id : SOURCE_ORDER)
        if (wanted.count(id))
            d.sources.push_back(id);
    d.sources_v = SOURCES_V;

    d.phrases_off = off_list(field(in, "phrases_off"), d.phrases, false);
    d.cpvs_off = off_list(field(in, "cpvs_off"), d.cpvs, true);
    d.exclude_off = off_list(field(in, "exclude_off"), d.exclude, false);
    d.work_types_off = off_list(field(in, "work_types_off"), d.work_types, false);

    if (d.name.empty())
        d.name = util::left(!d.phrases.empty() ? d.phrases.front()
                            : !d.cpvs.empty()  ? d.cpvs.front()
                                               : "",
                            30);
    return d;
}

Direction normalize_direction(const Direction& d)
{
    return normalize_direction(Json(d));
}

void to_json(Json& j, const Direction& d)
{
    j = Json::object();
    j["name"] = d.name;
    j["enabled"] = d.enabled;
    j["phrases"] = d.phrases;
    j["cpvs"] = d.cpvs;
    j["exclude"] = d.exclude;
    j["cpv_sub"] = d.cpv_sub;
    j["query"] = d.query;
    j["work_types"] = d.work_types;
    j["licenses"] = d.licenses;
    j["kved"] = d.kved;
    j["sources"] = d.sources;
    j["sources_v"] = d.sources_v;
    const std::pair<const char*, const List*> offs[] = {{"phrases_off", &d.phrases_off},
                                                        {"cpvs_off", &d.cpvs_off},
                                                        {"exclude_off", &d.exclude_off},
                                                        {"work_types_off", &d.work_types_off}};
    for (const auto& [key, list] : offs)
        if (!list->empty())
            j[key] = *list;
}

void from_json(const Json& j, Direction& d)
{
    d = normalize_direction(j);
}

Direction preset(const std::string& name)
{
    const presets_catalog::DirectionTemplate* tpl = find_template(name);
    if (!tpl)
        throw KeyError("Немає шаблону напряму «" + name + "»");
    return normalize_direction(Json(*tpl));
}

std::vector<Direction> load()
{
    std::vector<Direction> out;
    for (const Json& d : search::store::load_directions())
        out.push_back(normalize_direction(d));
    return out;
}

void save(const std::vector<Direction>& list)
{
    std::vector<Json> records;
    for (const Direction& d : list)
        records.push_back(Json(d));
    search::store::save_directions(records);
}

double match_score(const Json& tender, const Direction& d)
{
    return score(stems(prozorro::tender_text(tender)), prozorro::tender_cpvs(tender), d);
}

std::optional<Direction> match_direction(const Json& tender)
{
    return match_direction(tender, load());
}

std::optional<Direction> match_direction(const Json& tender, const std::vector<Direction>& list)
{
    if (list.empty())
        return std::nullopt;
    const std::set<std::string> tender_stems = stems(prozorro::tender_text(tender));
    const List codes = prozorro::tender_cpvs(tender);
    const Direction* best = nullptr;
    double best_score = 0;
    for (const Direction& d : list) {
        const double s = score(tender_stems, codes, d);
        if (s > best_score) {
            best = &d;
            best_score = s;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

} // namespace directions
