// The two builders of a tender's works: from its items without AI, and by the AI service.
#include "works/works.h"

#include <chrono>
#include <cmath>

#include "ai/ai.h"
#include "ai/docs.h"
#include "core/prozorro.h"

namespace works {

namespace {

// MAX_ITEMS bounds both the works built without AI and the item lines put into the prompt;
// SPECS_CHARS cuts the specs of one such line, and NOTE_CHARS cuts the member list in a folded
// work's note.
constexpr std::size_t MAX_ITEMS = 60;
constexpr std::size_t SPECS_CHARS = 150;
constexpr std::size_t BRIEF_CHARS = 8000;
constexpr std::size_t NOTE_CHARS = 1500;
const std::string SUPPLY = "Постачання";

// Nested braces of one key and value give a JSON object, here the schema node of a plain text
// field.
Json str_prop()
{
    return {{"type", "string"}};
}

// The first `n` blank-separated words, joined by single blanks.
std::string first_words(const std::string& text, std::size_t n)
{
    // Runs of blanks are collapsed before the split, since otherwise they would make empty words
    // that count towards `n`.
    std::vector<std::string> words = util::split(util::collapse_ws(text), ' ');
    if (words.size() > n)
        words.resize(n);
    return util::join(words, " ");
}

std::string now_text()
{
    return util::local_time_text("yyyy-MM-dd HH:mm");
}

// A direction passed in by the caller wins over matching. The result can still be empty, so both
// builders test it before reading its name or work types.
std::optional<directions::Direction> resolve_direction(const Json& tender,
                                                       const std::optional<directions::Direction>& given)
{
    return given ? given : directions::match_direction(tender);
}

// The members' names joined for a group's note.
std::string member_note(const std::vector<std::string>& names)
{
    return util::left(util::join(names, "; "), NOTE_CHARS);
}

} // namespace

// The property names are a contract with WORKS_SYSTEM, which explains each one, and with
// ai_breakdown, which turns `self_possible` into `ai_self` and `source` into `note`. Renaming one
// here means changing it in all three places.
const util::Lazy<Json> WORKS_SCHEMA{[] {
    return Json{{"type", "object"},
                {"properties",
                 {{"works",
                   {{"type", "array"},
                    {"items", ai::strict_object({{"section", str_prop()},
                                                 {"name", str_prop()},
                                                 {"work_type", str_prop()},
                                                 {"volume", {{"type", "number"}}},
                                                 {"unit", str_prop()},
                                                 {"deadline", str_prop()},
                                                 {"licenses", {{"type", "array"}, {"items", str_prop()}}},
                                                 {"keywords", str_prop()},
                                                 {"profession", str_prop()},
                                                 {"self_possible", {{"type", "boolean"}}},
                                                 {"reason", str_prop()},
                                                 {"source", str_prop()}})}}}}},
                {"required", {"works"}},
                {"additionalProperties", false}};
}};

// The range of 5 to 40 works and the folding of goods are only requests to the model. On the code
// side, ai_breakdown judges an answer by a minimum of one or two works, and _group_ai_supply folds
// supply works that still come back one by one.
const std::string WORKS_SYSTEM =
    "Ти — інженер-кошторисник і тендерний менеджер в Україні. Розбий предмет закупівлі на ДЕРЕВО робіт. "
    "Поля: section — розділ (етап, лот або система); name — конкретна робота чи поставка; work_type — тип "
    "роботи, бажано з переліку типів напряму; volume — обсяг числом; unit — одиниця виміру; deadline — строк "
    "виконання з документації (дата або «N днів від договору», порожній текст, якщо строку немає); licenses "
    "— "
    "ліцензії, дозволи, сертифікати, потрібні саме для ЦІЄЇ роботи (наприклад, ліцензія ДІАМ, ліцензія "
    "ДСНС, дозвіл Держпраці, допуск, сертифікат виробника; порожній список, якщо не потрібні); keywords — "
    "2–4 слова для пошуку виконавця; profession — професія виконавця (для пошуку вакансій); self_possible — "
    "чи може компанія виконати роботу сама з огляду на її профіль (можливості, ліцензії, персонал, "
    "обладнання); reason — коротко чому; source — документ або розділ. Дрібні позиції одного типу "
    "об'єднуй; у відповіді від 5 до 40 робіт. Товари (ліки, матеріали, обладнання) не розбивай по "
    "позиціях: одна робота «Постачання …» на групу товарів, яку постачає один дистриб'ютор, а перелік "
    "позицій — у source. Відповідай українською. Обсяги не вигадуй, а бери з документації; якщо їх немає — "
    "обсяг 1 і одиниця «компл.».";

// Both texts are reduced to sets of stems, so a word repeated in a type counts once. If three
// types share 1, 2 and 2 stems with the description, the second is returned: the third does not
// exceed the best count, and a type sharing 0 never replaces the empty start value.
std::string guess_work_type(const std::string& description, const std::vector<std::string>& work_types)
{
    const std::set<std::string> stems = _tokens(description);
    std::string best;
    std::size_t best_common = 0;
    for (const std::string& type : work_types) {
        std::size_t common = 0;
        for (const std::string& s : _tokens(type))
            common += stems.count(s);
        if (common > best_common) {
            best_common = common;
            best = type;
        }
    }
    return best;
}

// The type may contain "постач" anywhere, while the name has to begin with "постав" or "постач".
// So "Поставка кабелю" counts by its name alone, but "Монтаж і постачання" counts only if its type
// says so. Both are lower-cased first.
bool _is_supply(const Json& work)
{
    const std::string type = util::lower(util::text_field(work, "work_type"));
    const std::string name = util::lower(util::text_field(work, "name"));
    return type.find("постач") != std::string::npos || name.rfind("постав", 0) == 0 ||
           name.rfind("постач", 0) == 0;
}

// Works in two passes: the first leaves one placeholder per CPV prefix at the place of its first
// member and collects the names, the second fills in what depends on the whole group. Other works
// keep their relative order. With four supply works, three under one prefix and one under another,
// the result is two works with volumes 3 and 1.
Json _group_supply(const Json& works, const Json& tender, std::size_t threshold)
{
    std::size_t n_supply = 0;
    // Only the exact type "Постачання" counts, unlike the looser _is_supply. An item that got its
    // type from the direction's list under another wording is therefore neither counted nor
    // folded.
    for (const Json& w : works)
        n_supply += util::text_field(w, "work_type") == SUPPLY;
    if (n_supply < threshold)
        return works;

    struct Cpv
    {
        std::string prefix;
        std::string description;
    };
    // The works carry no CPV code, so it is looked up again in the tender by the trimmed
    // description. When two items share a description, the later one's code and title are used for
    // both.
    std::map<std::string, Cpv> by_name;
    for (const Json& item : util::list(tender, "items")) {
        const Json& cls = util::field(item, "classification");
        by_name[util::trim(util::text_field(item, "description"))] = {
            util::left(util::text_field(cls, "id"), 3), util::text_field(cls, "description")};
    }

    struct Group
    {
        std::size_t place = 0;
        std::string title;
        std::vector<std::string> names;
    };
    Json out = Json::array();
    std::map<std::string, Group> groups;
    std::vector<std::string> order;
    for (const Json& w : works) {
        if (util::text_field(w, "work_type") != SUPPLY) {
            out.push_back(w);
            continue;
        }
        const std::string name = util::text_field(w, "name");
        const auto it = by_name.find(util::trim(name));
        // A name not found among the tender's items, as can happen with items taken from the
        // documentation analysis, goes to the group with the empty prefix, together with items
        // that have no code.
        const std::string prefix = it != by_name.end() ? it->second.prefix : std::string();
        auto [g, created] = groups.try_emplace(prefix);
        if (created) {
            // The index is taken before the push, so it points at the placeholder. An index stays
            // valid while `out` grows, which a reference to the element would not.
            g->second.place = out.size();
            // The title comes from the first member only; later members with the same prefix do
            // not change it.
            g->second.title = it != by_name.end() ? it->second.description : std::string();
            out.push_back(Json{{"section", SUPPLY},
                               {"work_type", SUPPLY},
                               {"unit", "позицій"},
                               {"deadline", ""},
                               {"licenses", Json::array()},
                               {"profession", ""}});
            order.push_back(prefix);
        }
        g->second.names.push_back(name);
    }
    for (const std::string& prefix : order) {
        // The group's size is known only after all works have been seen. Without a CPV title the
        // first member's name stands in. A group of three gets volume 3, unit "позицій" and a name
        // ending in "(3 поз.)"; a group of one is renamed the same way, and the members' own
        // quantities are not kept.
        const Group& g = groups[prefix];
        const std::string title = g.title.empty() ? g.names.front() : g.title;
        Json& work = out[g.place];
        work["volume"] = static_cast<double>(g.names.size());
        work["name"] = "Постачання: " + title + " (" + std::to_string(g.names.size()) + " поз.)";
        work["keywords"] = first_words(title, 4);
        work["note"] = member_note(g.names);
    }
    return out;
}

// Like _group_supply, but keyed by section, because the AI's works have no CPV code. The first
// member itself serves as the base of the group, so its deadline, profession and reason carry over
// to the folded work.
Json _group_ai_supply(const Json& works, std::size_t threshold)
{
    std::size_t n_supply = 0;
    for (const Json& w : works)
        n_supply += _is_supply(w);
    if (n_supply < threshold)
        return works;

    struct Group
    {
        std::size_t place = 0;
        std::string section;
        std::vector<std::string> names;
        std::vector<std::string> licenses;
        // Starts as true because it is combined with "and" over the members.
        bool ai_self = true;
    };
    Json out = Json::array();
    std::map<std::string, Group> groups;
    std::vector<std::string> order;
    for (const Json& w : works) {
        if (!_is_supply(w)) {
            out.push_back(w);
            continue;
        }
        const Json& sec = util::field(w, "section");
        // Only a missing or null section falls back to "Постачання"; an empty text stays a group
        // of its own. Trimming keeps sections that differ only in outer blanks together.
        const std::string section = sec.is_null() ? SUPPLY : util::trim(util::text_of(sec));
        auto [g, created] = groups.try_emplace(section);
        if (created) {
            g->second.place = out.size();
            g->second.section = section;
            out.push_back(w);
            order.push_back(section);
        }
        g->second.names.push_back(util::text_field(w, "name"));
        // A map holding just the licences is passed through _clean_work so that the list is
        // cleaned by the same rules as a stored work. The search then adds each licence once, in
        // the order first met.
        for (const std::string& lic : _clean_work(Json{{"licenses", util::field(w, "licenses")}}).licenses)
            if (std::find(g->second.licenses.begin(), g->second.licenses.end(), lic) ==
                g->second.licenses.end())
                g->second.licenses.push_back(lic);
        // One member the AI did not mark as possible for the company, or one without the mark,
        // clears it for the whole group.
        g->second.ai_self = g->second.ai_self && util::truthy(util::field(w, "ai_self"));
    }
    for (const std::string& section : order) {
        const Group& g = groups[section];
        Json& work = out[g.place];
        // The folded work needs the licences of all its members, as its classification would
        // otherwise see only those of the first.
        work["licenses"] = g.licenses;
        work["ai_self"] = g.ai_self;
        // A lone supply work in its section keeps its own name, volume, unit and note; only the
        // cleaned licences and the flag are written back.
        if (g.names.size() < 2)
            continue;
        const std::string type = util::text_field(work, "work_type");
        work["name"] = "Постачання: " + section + " (" + std::to_string(g.names.size()) + " поз.)";
        work["volume"] = static_cast<double>(g.names.size());
        work["unit"] = "позицій";
        // The first member's type is kept when it has one, so a folded work may carry a type other
        // than "Постачання".
        work["work_type"] = type.empty() ? SUPPLY : type;
        work["keywords"] = first_words(section, 4);
        work["note"] = member_note(g.names);
    }
    return out;
}

WorksRecord breakdown_from_items(const Json& tender, const std::optional<directions::Direction>& direction,
                                 const std::optional<profiles::CompanyProfile>& company)
{
    const auto dir = resolve_direction(tender, direction);
    const std::vector<std::string> types = dir ? dir->work_types : std::vector<std::string>{};

    struct Source
    {
        std::string description;
        Json quantity;
        std::string unit;
        std::string source;
        std::string cpv;
    };
    std::vector<Source> items;
    const auto analysis = docs::get_doc_analysis(prozorro::tender_key(tender));
    const Json& analysed = analysis ? util::list(*analysis, "items") : util::list(Json(), "items");
    // One source is used as a whole, never a mix: the documentation analysis if it has any items,
    // otherwise the tender. Items from the analysis get an empty CPV code, which matters for the
    // type chosen below.
    if (!analysed.empty()) {
        for (const Json& it : analysed)
            items.push_back({util::text_field(it, "description"), util::field(it, "quantity"),
                             util::text_field(it, "unit"), util::text_or(it, "source", "аналіз документації"),
                             ""});
    } else {
        for (const Json& it : util::list(tender, "items"))
            items.push_back({util::text_field(it, "description"), util::field(it, "quantity"),
                             util::text_field(util::field(it, "unit"), "name"), "позиції тендера",
                             util::text_field(util::field(it, "classification"), "id")});
    }
    // The cap comes before blank descriptions are skipped, so blank items use up places among the
    // 60.
    if (items.size() > MAX_ITEMS)
        items.resize(MAX_ITEMS);

    Json list = Json::array();
    for (const Source& s : items) {
        const std::string desc = util::trim(s.description);
        if (desc.empty())
            continue;
        std::string type = guess_work_type(desc, types);
        // Used when no type of the direction shares a stem. A code such as "45310000-3" gives
        // "Роботи", any other code gives "Постачання", and no code leaves the type empty, with
        // "Позиції" as the section.
        if (type.empty())
            type = s.cpv.rfind("45", 0) == 0 ? "Роботи" : !s.cpv.empty() ? SUPPLY : "";
        list.push_back(Json{{"section", type.empty() ? std::string("Позиції") : type},
                            {"name", desc},
                            {"work_type", type},
                            {"volume", s.quantity},
                            {"unit", s.unit},
                            {"deadline", ""},
                            {"licenses", Json::array()},
                            {"keywords", first_words(desc, 4)},
                            {"profession", ""},
                            {"note", s.source}});
    }
    // Folding has to come before finalize, since it matches works by the names set above and the
    // placeholders it makes still need cleaning and classifying.
    list = _group_supply(list, tender);

    WorksRecord r;
    // `company` may be empty here, in which case finalize reads the stored profile. `keep_who`
    // stays false, so the profile's rule decides every work.
    r.works = finalize(list, company);
    r.source = "items";
    r.direction = dir ? dir->name : std::string();
    r.created = now_text();
    r.cost_usd = 0.0;
    return r;
}

WorksRecord ai_breakdown(const Json& tender, const std::optional<directions::Direction>& direction,
                         const std::optional<profiles::CompanyProfile>& company, std::size_t max_chars,
                         std::optional<bool> fast)
{
    // The profile is settled once, so the brief the model reads and the classification at the end
    // rest on the same data.
    const profiles::CompanyProfile profile = company ? *company : profiles::get_company();
    const auto dir = resolve_direction(tender, direction);
    const std::string key = prozorro::tender_key(tender);

    // A tender without a key has no stored documents to look up, and the prompt is then built
    // without the documentation part.
    const std::vector<docs::DocumentRecord> stored =
        key.empty() ? std::vector<docs::DocumentRecord>{} : docs::stored_docs(key);
    const std::string doc_text = stored.empty() ? std::string() : docs::build_ai_input(stored, max_chars);

    // The prompt runs from the tender's brief through the analysed items, the direction and the
    // company to the documentation text. The parts for items, direction and documentation are left
    // out when there is nothing to put in them.
    std::vector<std::string> parts{ai::tender_brief(tender, BRIEF_CHARS)};
    if (const auto analysis = docs::get_doc_analysis(key);
        analysis && !util::list(*analysis, "items").empty()) {
        std::vector<std::string> lines{"Позиції з аналізу документації:"};
        const Json& items = util::list(*analysis, "items");
        for (std::size_t i = 0; i < items.size() && i < MAX_ITEMS; ++i) {
            const Json& it = items[i];
            lines.push_back(" - " + util::text_field(it, "description") + " | " +
                            util::text_of(util::field(it, "quantity")) + " " + util::text_field(it, "unit") +
                            " | " + util::left(util::text_field(it, "specs"), SPECS_CHARS));
        }
        parts.push_back(util::join(lines, "\n"));
    }
    if (dir)
        parts.push_back("Напрям: " + dir->name + "\nТипові типи робіт: " + util::join(dir->work_types, "; ") +
                        "\nТипові ліцензії: " +
                        (dir->licenses.empty() ? std::string("-") : util::join(dir->licenses, "; ")));
    parts.push_back(profiles::company_brief(profile));
    if (!doc_text.empty())
        parts.push_back("ДОКУМЕНТАЦІЯ:\n" + doc_text);

    const std::size_t n_items = util::list(tender, "items").size();
    // The smallest acceptable number of works, between 1 and 2: a tender with no items or one item
    // needs 1, a tender with five needs 2. The lambda below holds its own copy of the number.
    const std::size_t need = std::min<std::size_t>(2, std::max<std::size_t>(1, n_items));
    ai::AnalysisOptions options;
    options.tender_key = key;
    options.fast = fast;
    options.quality_ok = [need](const Json& answer) { return util::list(answer, "works").size() >= need; };
    const ai::AiResult res =
        ai::grok_analysis(WORKS_SYSTEM, util::join(parts, "\n\n"), WORKS_SCHEMA, "works", "works", options);

    Json list = Json::array();
    // Each work is copied because its keys are rewritten: `self_possible` and `source` are not
    // fields of WorkItem and would be dropped on cleaning, so their values are moved to `ai_self`
    // and `note` before the old keys are erased.
    for (Json w : util::list(res.data, "works")) {
        if (!w.is_object())
            continue;
        w["ai_self"] = util::truthy(util::field(w, "self_possible"));
        w.erase("self_possible");
        w["note"] = util::text_field(w, "source");
        w.erase("source");
        list.push_back(std::move(w));
    }
    // This runs after the renaming because it reads `ai_self`, and before finalize so that the
    // joined licences are the ones classified. In a group of two or more, the list of members
    // replaces the source text in `note`.
    list = _group_ai_supply(list);

    WorksRecord r;
    r.works = finalize(list, profile);
    r.source = "ai";
    r.direction = dir ? dir->name : std::string();
    r.created = now_text();
    r.cost_usd = res.cost_usd;
    r.model = res.model;
    // True only if documentation text really went into the prompt, not merely because documents
    // are stored.
    r.had_docs = !doc_text.empty();
    // Rounded to one decimal, so 12.34 becomes 12.3; a missing duration is stored as 0.
    r.seconds = std::round(res.seconds.value_or(0) * 10) / 10;
    r.fallback = res.fallback;
    return r;
}

} // namespace works
