/*
 * Gathers a tender's costs into one list of lines and prices that list. build_from_sources starts
 * from the tender's header data, adds the estimate's goods with freight, duty and fees summed per
 * origin group, then adds the works. compute derives section sums, percentages, VAT and the budget
 * comparison from those lines without writing them back, so totals must be computed again after a
 * change. The JSON conversions keep keys they don't know, and save_smeta and load_smeta use them
 * to store a Smeta under its tender key. Works and solutions come through callbacks that
 * set_works_source installs, which are shared global state behind a mutex.
 */
#include "pricing/smeta.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

#include <QRandomGenerator>

#include "ai/offer_check.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "pricing/estimate.h"

namespace smeta {

// Lines carry these codes into storage, so a renamed code would make stored lines fail is_direct
// and fall out of the totals.
const std::vector<std::pair<std::string, std::string>> SECTIONS = {
    {"equipment", "Обладнання та матеріали"},
    {"works", "Роботи: монтаж, пусконаладка"},
    {"design", "Проєктування"},
    {"logistics", "Логістика"},
    {"customs", "Митні платежі та збори"},
    {"subcontract", "Субпідряд"},
    {"overhead", "Накладні витрати"},
    {"risk", "Ризик-резерв"},
    {"profit", "Прибуток"},
};

// Built from SECTIONS, so it must stay below it: globals of one source file are initialised in the
// order they are written.
const std::map<std::string, std::string> SECTION_LABELS(SECTIONS.begin(), SECTIONS.end());

// Only lines of these sections count towards the direct cost. Overhead, risk and profit are
// computed from percentages, and compute skips a line filed under one of them.
const std::vector<std::string> DIRECT = {"equipment", "works",   "design",
                                         "logistics", "customs", "subcontract"};

// Offers give "fact", "web", "web?" and "ai", a chosen quote gives "kp", the per-group costs give
// "tariff", and lines waiting for a price or holding the user's own cost give "manual".
const std::vector<std::pair<std::string, std::string>> SOURCES = {
    {"fact", "✓ факт"}, {"kp", "✓ КП"},        {"web", "✓ веб"},     {"web?", "веб (не підтв.)"},
    {"ai", "≈ AI"},     {"tariff", "≈ тариф"}, {"manual", "вручну"},
};

// Seeds a new smeta, and pct_of falls back to it for a key the smeta lacks.
const std::vector<std::pair<std::string, double>> DEFAULT_PCT = {
    {"overhead", 5.0}, {"risk", 3.0}, {"profit", 10.0}};

namespace {

// Limit for offer comments, duty comments and the stored duty warning.
constexpr std::size_t COMMENT_MAX = 400;
// What the source of such a line shows beside its label.
const std::string DUTY_GUESS_MARK = " ⚠ оцінка";

// Returns a reference either into the table or to `code` itself, so with a temporary `code` the
// result must be copied at once, as section_label and source_label do by returning a string.
const std::string& label_in(const std::vector<std::pair<std::string, std::string>>& table,
                            const std::string& code)
{
    for (const auto& [c, label] : table)
        if (c == code)
            return label;
    return code;
}

// A quantity of 0 or none counts as one.
double qty_or_one(const Json& obj)
{
    const double q = util::num_field(obj, "quantity");
    // Keeps the division goods / q in add_estimate_lines defined: goods of 500 with quantity 0
    // become one unit at 500.
    return q == 0 ? 1.0 : q;
}

std::string now_text()
{
    return util::local_time_text("yyyy-MM-dd HH:mm");
}

// Ten lower-case hex digits. Uniqueness within a smeta is not checked here; add_line and from_json
// repeat the call while the id is taken.
std::string fresh_id()
{
    const quint64 bits = QRandomGenerator::system()->generate64() & 0xFFFFFFFFFFULL; // 40 bits
    char buf[16];
    const auto end = std::to_chars(buf, buf + sizeof buf, bits, 16).ptr;
    const std::string hex(buf, end);
    // to_chars writes no leading zeros, so 0xabc is padded to "0000000abc". Forty bits need at
    // most ten digits, so the subtraction cannot go below zero.
    return std::string(10 - hex.size(), '0') + hex;
}

// Keys that have their own SmetaLine member; other keys travel in `extra`. A new member must be
// listed here too, or from_json would also copy it into `extra` and to_json would then overwrite
// the member's current value with that old copy.
const std::set<std::string> LINE_KEYS = {"id",     "section",  "name", "unit",    "qty", "price",
                                         "source", "supplier", "url",  "comment", "fx",  "origin"};
// The same rule for Smeta: a member missing here would be overwritten on saving by the copy that
// loading put in `extra`.
const std::set<std::string> SMETA_KEYS = {"tender",    "customer", "budget", "budget_vat", "vat_rate",
                                          "vat_payer", "pct",      "lines",  "created",    "updated"};

// The name of an origin group in line names: a two-letter code by its country name (the code
// itself when it has none), a wider group by its code.
std::string group_name(const std::string& g)
{
    return g.size() == 2 ? estimate::country_label(g) : g;
}

// An ordered map of sums per origin group.
struct GroupSums
{
    // A vector rather than a map, so the group lines appear in the order in which the estimate's
    // rows first bring up each group.
    std::vector<std::pair<std::string, double>> sums;
    void add(const std::string& g, double v)
    {
        for (auto& [name, sum] : sums)
            if (name == g) {
                sum += v;
                return;
            }
        sums.emplace_back(g, v);
    }
};

// The fact flag wins over the stored source, and whatever is neither a fact nor from the web
// counts as "ai".
std::string offer_source(const Json& offer)
{
    if (util::flag(offer, "fact"))
        return "fact";
    if (util::text_field(offer, "source") == "web") {
        const std::string compliance = util::text_field(offer, "compliance");
        // A verified offer passes unless its compliance is "unknown", and compliance "ok" passes
        // even without verification. So verified with no compliance gives "web", verified with
        // "unknown" gives "web?".
        const bool ok = (util::flag(offer, "verified") && compliance != "unknown") || compliance == "ok";
        return ok ? "web" : "web?";
    }
    return "ai";
}

std::string offer_comment(const Json& offer)
{
    std::string c;
    if (!util::text_field(offer, "compliance").empty())
        c += "ТЗ: " + compliance::summary(offer) + ". ";
    const std::string cc = util::upper(util::trim(util::text_field(offer, "country_code")));
    const Json& price = util::field(offer, "unit_price");
    const auto price_num = util::to_number(price);
    // A price that does not read as a number is shown as its raw text, so the user still sees what
    // the offer said.
    const std::string price_text = price_num ? util::num_shortest(*price_num) : util::text_of(price);
    // An offer without a currency was costed as dollars (the estimate's reading); the comment says so.
    c += estimate::country_label(cc) + "; " + price_text + " " + estimate::currency_shown(offer) + " за од.";
    const std::string note = util::trim(util::text_field(offer, "note"));
    if (!note.empty())
        c += "; " + note;
    // The note comes last, so a long text loses the end of the note before it loses the country
    // and price.
    return util::left(c, COMMENT_MAX);
}

// Where the duties of one origin group came from: the sources of the rates the duty table or the
// user's own rates gave, and those of the guesses (an AI percent, a default), each once.
struct DutySources
{
    std::vector<std::string> known, guessed;
    void add(const Json& costs)
    {
        const std::string source = util::trim(util::text_field(costs, "duty_source"));
        // A duty without a source still counts in the group's sum; only its origin goes unnamed,
        // and both lists may stay empty.
        if (source.empty())
            return;
        // The warning on the row's costs decides the list. Repeats are dropped per list, so one
        // source can stand in both when only some of its rows carry a warning.
        auto& list = util::text_field(costs, "duty_warning").empty() ? known : guessed;
        if (std::find(list.begin(), list.end(), source) == list.end())
            list.push_back(source);
    }
};

// Writes one line per estimate row at the price of its goods alone, and collects freight, duty,
// fees and import VAT per origin group. The group lines follow after the loop, so two items from
// one group share one freight line.
void add_estimate_lines(Smeta& sm, const Json& est)
{
    // Must be set before the import VAT lines at the end, which depend on it. An estimate without
    // the setting counts as a VAT payer.
    sm.vat_payer = util::flag(util::field(est, "settings"), "vat_payer", true);
    GroupSums freight, duty, fees, import_vat;
    std::map<std::string, DutySources> duty_sources;
    for (const Json& row : util::list(est, "rows")) {
        const Json& item = util::field(row, "item");
        const Json& best = util::field(row, "best");
        const Json& costs = util::field(row, "costs");
        const std::string desc = util::text_field(item, "description");
        const std::string unit = util::text_or(item, "unit", "шт");
        const double q = qty_or_one(item);
        if (!best.is_object() || !costs.is_object()) {
            // An item without an offer stays visible as a line at price 0, which compute counts in
            // n_zero, and adds nothing to the group sums.
            add_line(sm, new_line("equipment", desc, unit, q, 0.0, "manual", {}, {},
                                  "немає пропозиції — введіть ціну"));
            continue;
        }
        const std::string cc = util::left(util::upper(util::trim(util::text_field(best, "country_code"))), 2);
        const std::string g = estimate::origin_group(cc);
        // Marks the lines that follow the exchange rate in compute. Goods from Ukraine quoted in
        // another currency are marked too; only Ukrainian goods priced in UAH are not.
        const bool fx = g != "UA" || estimate::currency_code(estimate::offer_currency(best)) != "UAH";
        const std::string section = util::flag(item, "is_service") ? "works" : "equipment";
        // `goods` is the sum for the whole row while a line holds a unit price, so it is divided
        // here and multiplied back in line_sum: 9000 for 3 units gives a price of 3000.
        add_line(sm, new_line(section, desc, unit, q, util::num_field(costs, "goods") / q, offer_source(best),
                              util::text_field(best, "supplier"), util::text_field(best, "url"),
                              offer_comment(best), fx, Json{{"origin", g}}));
        // Zero amounts are skipped here and below, so a group that has none of a cost gets no
        // empty line for it.
        if (const double v = util::num_field(costs, "logistics"); v != 0)
            freight.add(g, v);
        if (const double v = util::num_field(costs, "duty"); v != 0) {
            duty.add(g, v);
            // Filled together with `duty`, so each group in duty.sums has its entry when the duty
            // lines are written.
            duty_sources[g].add(costs);
        }
        if (const double v = util::num_field(costs, "fees"); v != 0)
            fees.add(g, v);
        // VAT of Ukrainian rows is left out, since this sum only feeds the import VAT lines.
        if (const double v = util::num_field(costs, "vat"); g != "UA" && v != 0)
            import_vat.add(g, v);
    }
    const Json& shipments = util::list(est, "shipments");
    for (const auto& [g, sum] : freight.sums) {
        std::string name = "Доставка: " + group_name(g);
        for (const Json& s : shipments)
            if (util::text_field(s, "group") == g) {
                // Only the first shipment of the group is described; when none matches, the name
                // stays without mode, weight and days.
                name += " (" + util::text_field(s, "mode") + ", " +
                        util::fmt_fixed(util::num_field(s, "weight"), 0) + " кг, ~" +
                        util::text_of(util::field(s, "days"), "0") + " дн.)";
                break;
            }
        add_line(sm, new_line("logistics", name, "рейс", 1.0, sum, "tariff", {}, {},
                              "тарифи з «Налаштування → Логістика»", g != "UA"));
    }
    for (const auto& [g, sum] : duty.sums) {
        // A duty that no table or own rate gave is a guess: the line says so and keeps the warning.
        const DutySources& from = duty_sources[g];
        // With no named source this text stands as it is, and known sources are appended after a
        // colon. If any duty was guessed, the warning replaces the text and the known sources
        // follow it.
        std::string comment = "ставки УКТЗЕД (WITS) / власні";
        Json extra = Json::object();
        if (!from.guessed.empty()) {
            const std::string warning = estimate::DUTY_WARNING_HEAD + util::join(from.guessed, "; ");
            // Stored apart from the comment because line_warning reads this key, not the comment
            // text.
            extra["duty_warning"] = util::left(warning, COMMENT_MAX);
            comment = warning;
            if (!from.known.empty())
                comment += "; за ставками: " + util::join(from.known, "; ");
        } else if (!from.known.empty()) {
            comment += ": " + util::join(from.known, "; ");
        }
        add_line(sm, new_line("customs", "Ввізне мито: " + group_name(g), "поставка", 1.0, sum, "tariff", {},
                              {}, util::left(comment, COMMENT_MAX), true, extra));
    }
    for (const auto& [g, sum] : fees.sums)
        add_line(sm, new_line("customs", "Брокер, банк, страхування: " + group_name(g), "поставка", 1.0, sum,
                              "tariff", {}, {}, {}, true));
    // A VAT payer has the import VAT refunded: no cost.
    if (!sm.vat_payer)
        for (const auto& [g, sum] : import_vat.sums)
            add_line(sm, new_line("customs", "ПДВ при імпорті (не відшкодовується): " + g, "поставка", 1.0,
                                  sum, "tariff", {}, {}, {}, true));
}

bool is_design(const Json& work)
{
    const std::string name = util::lower(util::text_field(work, "name"));
    const std::string type = util::lower(util::trim(util::text_field(work, "work_type")));
    // The name may contain either spelling anywhere, while the work type must begin with the word;
    // rfind with position 0 is a prefix test.
    return name.find("проєкт") != std::string::npos || name.find("проект") != std::string::npos ||
           type.rfind("проєкт", 0) == 0;
}

// Each work becomes at most one line, by the first case that fits: a chosen quote with a price,
// then the user's own cost, then an empty subcontract line asking for a quote.
void add_work_lines(Smeta& sm, const Json& works, const Json& solution, bool with_estimate)
{
    std::map<std::string, Json> choices;
    // Choices are indexed by work id, and a later row for the same work replaces an earlier one.
    for (const Json& row : util::list(solution, "rows"))
        choices[util::text_field(row, "work_id")] = util::field(row, "choice");
    for (const Json& work : works) {
        if (!work.is_object())
            continue;
        if (with_estimate && util::trim(util::text_field(work, "work_type")) == "Постачання")
            continue; // its goods are already lines of the estimate
        const bool design = is_design(work);
        const std::string name = util::text_field(work, "name");
        const std::string unit = util::text_or(work, "unit", "компл.");
        const auto it = choices.find(util::text_field(work, "id"));
        // A null value that outlives the loop, so the reference below always has something to bind
        // to. It has no kind and no net, so a work without a choice falls through to the next
        // cases.
        static const Json NONE;
        const Json& choice = it != choices.end() ? it->second : NONE;
        const double net = util::num_field(choice, "net");
        // A quote with a net price of 0 is not used, and the work goes on to the own-cost check.
        if (util::text_field(choice, "kind") == "quote" && net != 0) {
            const Json& term = util::field(choice, "term_days");
            const std::string term_text =
                util::to_number(term) ? util::num_shortest(*util::to_number(term)) : "-";
            add_line(sm, new_line(design ? "design" : "subcontract", name, unit, 1.0, net, "kp",
                                  util::text_field(choice, "name"), {},
                                  "КП, строк " + term_text + " дн., надійність " +
                                      util::fmt_fixed(util::num_field(choice, "rel"), 0)));
            continue;
        }
        const auto own = util::to_number(util::field(work, "self_cost"));
        const bool has_own = own && *own != 0;
        // An own cost is enough whoever does the work, and 0 counts as not entered. So "self"
        // without a cost gives a line at 0 asking for one, and a work not marked "self" with a
        // cost of 500 gives a line at 500.
        if (util::text_field(work, "who") == "self" || has_own) {
            std::string comment = has_own ? "власна собівартість" : "введіть собівартість";
            // The works store volumes as reals: 2.0 reads "2", as the user typed it.
            const Json& volume = util::field(work, "volume");
            // The cost is for the whole work and the line's quantity is 1, so the volume is only
            // mentioned in the comment and never multiplies the price.
            if (util::truthy(volume)) {
                const auto number = util::to_number(volume);
                comment +=
                    "; обсяг " + (number ? util::num_shortest(*number) : util::text_of(volume)) + " " + unit;
            }
            add_line(sm, new_line(design ? "design" : "works", name, unit, 1.0, has_own ? *own : 0.0,
                                  "manual", {}, {}, comment));
            continue;
        }
        // Price 0 makes the line count in n_zero, so the total shows that a price is still open.
        add_line(sm, new_line("subcontract", name, unit, 1.0, 0.0, "manual", {}, {},
                              "немає КП — запросіть на вкладці «Роботи → КП»"));
    }
}

} // namespace

std::string section_label(const std::string& code)
{
    return label_in(SECTIONS, code);
}

std::string source_label(const std::string& code)
{
    return label_in(SOURCES, code);
}

std::string line_warning(const SmetaLine& line)
{
    // A price the user typed over the guess is the user's own.
    if (line.source != "tariff")
        return {};
    // The warning stays in `extra` even when the source changes, so a line set back to "tariff"
    // warns again.
    return util::text_field(line.extra, "duty_warning");
}

std::string line_source_text(const SmetaLine& line)
{
    return source_label(line.source) + (line_warning(line).empty() ? std::string() : DUTY_GUESS_MARK);
}

bool is_direct(const std::string& section)
{
    return std::find(DIRECT.begin(), DIRECT.end(), section) != DIRECT.end();
}

// ---- records ----

void to_json(Json& j, const SmetaLine& l)
{
    j = Json{{"id", l.id},   {"section", l.section}, {"name", l.name},     {"unit", l.unit},
             {"qty", l.qty}, {"price", l.price},     {"source", l.source}, {"supplier", l.supplier},
             {"url", l.url}, {"comment", l.comment}, {"fx", l.fx}};
    // An empty origin is left out of the record; from_json reads the missing key back as an empty
    // one.
    if (!l.origin.empty())
        j["origin"] = l.origin;
    // Known keys inside `extra` are ignored, so they cannot overwrite the members written above.
    if (l.extra.is_object())
        for (const auto& [k, v] : l.extra.items())
            if (!LINE_KEYS.count(k))
                j[k] = v;
}

void from_json(const Json& j, SmetaLine& l)
{
    // Starts from defaults, so a reused object keeps nothing of its former content, unknown keys
    // in `extra` included.
    l = SmetaLine{};
    l.id = util::text_field(j, "id");
    l.section = util::text_field(j, "section");
    l.name = util::collapse_ws(util::text_field(j, "name"));
    // Only a null unit becomes "шт"; an empty text the user left there stays empty.
    l.unit = util::field(j, "unit").is_null() ? std::string("шт") : util::text_field(j, "unit");
    l.qty = util::num_field(j, "qty");
    l.price = util::num_field(j, "price");
    l.source = util::text_or(j, "source", "manual");
    l.supplier = util::text_field(j, "supplier");
    l.url = util::text_field(j, "url");
    l.comment = util::text_field(j, "comment");
    l.fx = util::truthy(util::field(j, "fx"));
    l.origin = util::text_field(j, "origin");
    if (j.is_object())
        for (const auto& [k, v] : j.items())
            if (!LINE_KEYS.count(k))
                l.extra[k] = v;
}

// The pointer leads into `lines` and is good only until a line is added or removed. A linear
// search returns the first match, and nullptr means no such id.
SmetaLine* Smeta::find(const std::string& id)
{
    for (SmetaLine& l : lines)
        if (l.id == id)
            return &l;
    return nullptr;
}

void to_json(Json& j, const Smeta& sm)
{
    Json pct = Json::object();
    // The three standard percentages go in first in their fixed order, then any others. A missing
    // one is not filled in, so saving does not turn a fallback into a stored value.
    for (const auto& [k, d] : DEFAULT_PCT)
        if (const auto it = sm.pct.find(k); it != sm.pct.end())
            pct[k] = it->second;
    for (const auto& [k, v] : sm.pct)
        if (!pct.contains(k))
            pct[k] = v;
    Json lines = Json::array();
    for (const SmetaLine& l : sm.lines)
        lines.push_back(l);
    j = Json{{"tender", sm.tender},
             {"customer", sm.customer},
             {"budget", sm.budget},
             {"budget_vat", sm.budget_vat},
             {"vat_rate", sm.vat_rate},
             {"vat_payer", sm.vat_payer},
             {"pct", pct},
             {"lines", lines},
             {"created", sm.created},
             {"updated", sm.updated}};
    if (sm.extra.is_object())
        for (const auto& [k, v] : sm.extra.items())
            if (!SMETA_KEYS.count(k))
                j[k] = v;
}

void from_json(const Json& j, Smeta& sm)
{
    sm = Smeta{};
    const Json& t = util::field(j, "tender");
    sm.tender = t.is_object() ? t : Json::object();
    sm.customer = util::text_field(j, "customer");
    sm.budget = util::num_field(j, "budget");
    // A record that says nothing about VAT is read as a budget including it, the same default
    // empty_smeta uses.
    sm.budget_vat =
        util::field(j, "budget_vat").is_null() ? true : util::truthy(util::field(j, "budget_vat"));
    sm.vat_rate = util::num_field(j, "vat_rate", 20.0);
    sm.vat_payer = util::field(j, "vat_payer").is_null() ? true : util::truthy(util::field(j, "vat_payer"));
    const Json& pct = util::field(j, "pct");
    // A percentage that does not read as a number is dropped, after which pct_of uses the default
    // for that key.
    if (pct.is_object())
        for (const auto& [k, v] : pct.items())
            if (const auto x = util::to_number(v))
                sm.pct[k] = *x;
    std::set<std::string> ids;
    for (const Json& lj : util::list(j, "lines")) {
        if (!lj.is_object())
            continue;
        SmetaLine l = lj.get<SmetaLine>();
        // The tab finds lines by id: a line without one, or with a repeated one, gets its own.
        while (l.id.empty() || ids.count(l.id))
            l.id = fresh_id();
        // The first line with an id keeps it: ids a, a, b load as a, a fresh id, b.
        ids.insert(l.id);
        sm.lines.push_back(std::move(l));
    }
    sm.created = util::text_field(j, "created");
    sm.updated = util::text_field(j, "updated");
    if (j.is_object())
        for (const auto& [k, v] : j.items())
            if (!SMETA_KEYS.count(k))
                sm.extra[k] = v;
}

// A code with no entry gives 0 and, unlike operator[], adds nothing to the map.
double SmetaTotals::section(const std::string& code) const
{
    const auto it = sections.find(code);
    return it == sections.end() ? 0.0 : it->second;
}

// ---- building ----

SmetaLine new_line(const std::string& section, const std::string& name, const std::string& unit, double qty,
                   double price, const std::string& source, const std::string& supplier,
                   const std::string& url, const std::string& comment, bool fx, const Json& extra)
{
    SmetaLine l;
    l.id = fresh_id();
    l.section = section;
    l.name = util::collapse_ws(name);
    l.unit = unit;
    l.qty = qty;
    l.price = price;
    l.source = source;
    l.supplier = supplier;
    l.url = url;
    l.comment = comment;
    l.fx = fx;
    if (extra.is_object())
        for (const auto& [k, v] : extra.items()) {
            // The origin has no parameter of its own and arrives through `extra`. Other keys of
            // LINE_KEYS are ignored here, because the parameters already set them.
            if (k == "origin")
                l.origin = util::text_of(v);
            else if (!LINE_KEYS.count(k))
                l.extra[k] = v;
        }
    return l;
}

// Takes the line over and gives it a new id if its own is empty or already used in this smeta. The
// returned reference is good only until the next line is added.
SmetaLine& add_line(Smeta& sm, SmetaLine line)
{
    while (line.id.empty() || sm.find(line.id))
        line.id = fresh_id();
    sm.lines.push_back(std::move(line));
    return sm.lines.back();
}

Smeta empty_smeta(const Json& tender)
{
    Smeta sm;
    sm.tender = {{"id", util::text_field(tender, "id")},
                 {"tenderID", util::text_field(tender, "tenderID")},
                 {"title", util::text_field(tender, "title")}};
    sm.customer = util::text_field(util::field(tender, "procuringEntity"), "name");
    const Json& value = util::field(tender, "value");
    sm.budget = util::num_field(value, "amount");
    const Json& with_vat = util::field(value, "valueAddedTaxIncluded");
    sm.budget_vat = with_vat.is_null() ? true : util::truthy(with_vat);
    // Stored explicitly, so pct_stored finds them in a new smeta as well.
    for (const auto& [k, v] : DEFAULT_PCT)
        sm.pct[k] = v;
    sm.created = sm.updated = now_text();
    return sm;
}

// The estimate and the works are each optional: anything but an object or an array respectively is
// skipped. The estimate goes first, and its presence tells add_work_lines to leave out supply
// works whose goods it already lists.
Smeta build_from_sources(const Json& tender, const Json& estimate, const Json& works, const Json& solution)
{
    Smeta sm = empty_smeta(tender);
    const bool with_estimate = estimate.is_object();
    if (with_estimate)
        add_estimate_lines(sm, estimate);
    if (works.is_array())
        add_work_lines(sm, works, solution, with_estimate);
    return sm;
}

// ---- computing ----

double line_sum(const SmetaLine& line, double price_factor, double rate_factor)
{
    // The rate factor comes on top of the price factor, for fx lines only: 2 units at 100 with
    // prices up 10% and the rate up 5% give 220, then 231.
    const double s = line.qty * line.price * price_factor;
    return line.fx ? s * rate_factor : s;
}

// For computing: a key the smeta lacks falls back to its default, while a stored 0 stays 0.
double pct_of(const Smeta& sm, const std::string& key)
{
    if (const auto it = sm.pct.find(key); it != sm.pct.end())
        return it->second;
    for (const auto& [k, v] : DEFAULT_PCT)
        if (k == key)
            return v;
    return 0;
}

// What the smeta itself holds, without the default: a missing key gives 0 here where pct_of gives,
// say, 5 for "overhead".
double pct_stored(const Smeta& sm, const std::string& key)
{
    const auto it = sm.pct.find(key);
    return it == sm.pct.end() ? 0.0 : it->second;
}

// The shifts are fractions, so 0.1 means 10% more. The order matters: direct cost, then overhead
// and risk on it, then profit on their sum, then VAT.
SmetaTotals compute(const Smeta& sm, double price_shift, double rate_shift)
{
    SmetaTotals t;
    const double pf = 1 + price_shift;
    const double rf = 1 + rate_shift;
    // Each section gets an entry even without lines, so the result lists them all.
    for (const auto& [code, label] : SECTIONS)
        t.sections[code] = 0;
    for (const SmetaLine& l : sm.lines) {
        if (!is_direct(l.section))
            continue;
        t.sections[l.section] += line_sum(l, pf, rf);
        // Taken without the shifts, so n_zero and the split by source stay the same in every
        // sensitivity point.
        const double plain = line_sum(l);
        if (plain == 0)
            ++t.n_zero;
        const std::string src = l.source.empty() ? std::string("manual") : l.source;
        auto it = std::find_if(t.by_source.begin(), t.by_source.end(),
                               [&](const auto& p) { return p.first == src; });
        if (it == t.by_source.end())
            t.by_source.emplace_back(src, plain);
        else
            it->second += plain;
    }
    for (const std::string& code : DIRECT)
        t.direct += t.sections[code];
    // With direct costs of 100000 and the default percentages, overhead is 5000 and risk 3000, the
    // cost is 108000, profit 10800 and the net total 118800; at 20% VAT the total is 142560.
    t.sections["overhead"] = t.direct * pct_of(sm, "overhead") / 100;
    t.sections["risk"] = t.direct * pct_of(sm, "risk") / 100;
    t.cost = t.direct + t.sections["overhead"] + t.sections["risk"];
    t.sections["profit"] = t.cost * pct_of(sm, "profit") / 100; // on the full cost
    t.total_net = t.cost + t.sections["profit"];
    t.vat = sm.vat_payer ? t.total_net * sm.vat_rate / 100 : 0.0;
    t.total = t.total_net + t.vat;
    t.budget = sm.budget;
    // VAT is taken out of the budget only if the budget includes it and the bidder pays it: 150000
    // at 20% becomes 125000. Otherwise the whole budget counts as net.
    const bool divide = sm.budget > 0 && sm.budget_vat && sm.vat_payer;
    t.budget_net = divide ? sm.budget / (1 + sm.vat_rate / 100) : sm.budget;
    if (sm.budget > 0) {
        // A budget declared without VAT is compared with the price without VAT.
        const double compared = sm.budget_vat ? t.total : t.total_net;
        t.fits = compared <= sm.budget;
        t.reserve = sm.budget - compared;
        // What would be left if the bid equalled the budget, profit included: a net budget of
        // 125000 and a cost of 108000 leave 17000, or 13.6% of the net budget. The reserve above
        // instead compares the budget with the computed price.
        t.margin_at_budget = t.budget_net - t.cost;
        if (t.budget_net != 0)
            t.margin_at_budget_pct = *t.margin_at_budget / t.budget_net * 100;
    }
    return t;
}

// Pairs each price shift with each rate shift from the same list, price in the outer loop: three
// steps give nine points, the first three sharing the first price shift.
std::vector<SensitivityPoint> sensitivity(const Smeta& sm, const std::vector<double>& steps)
{
    std::vector<SensitivityPoint> out;
    for (const double p : steps)
        for (const double r : steps) {
            const SmetaTotals t = compute(sm, p, r);
            out.push_back({p, r, t.cost, t.total, t.margin_at_budget, t.margin_at_budget_pct, t.fits});
        }
    return out;
}

// ---- store ----

void save_smeta(const std::string& tender_key, Smeta& sm)
{
    if (tender_key.empty())
        return;
    // Changes the caller's object too, which is why it is taken by non-const reference; the smeta
    // in memory then shows the same time as the stored one.
    sm.updated = now_text();
    storage::cache_put("smeta", "tender_key", tender_key, Json(sm));
}

// An empty key, a missing entry, a value that is no object and a record that fails to convert all
// give nothing, so the caller cannot tell them apart. Only the conversion is inside the try; an
// exception from cache_get passes through.
std::optional<Smeta> load_smeta(const std::string& tender_key)
{
    if (tender_key.empty())
        return std::nullopt;
    const auto data = storage::cache_get("smeta", "tender_key", tender_key);
    if (!data || !data->is_object())
        return std::nullopt;
    try {
        return data->get<Smeta>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// Held as function statics, here and in works_source, so both are created on first use and a call
// during program start-up finds them ready.
std::mutex& works_source_mutex()
{
    static std::mutex m;
    return m;
}

WorksSource& works_source()
{
    static WorksSource source;
    return source;
}

} // namespace

// Replaces both callbacks under one lock. A read that has already copied the old callback still
// finishes with it.
void set_works_source(WorksSource source)
{
    std::lock_guard lock(works_source_mutex());
    works_source() = std::move(source);
}

Json stored_works(const std::string& tender_key)
{
    // The callback is copied under the lock but called after its release, so a slow reader does
    // not block others and one that calls set_works_source does not deadlock.
    std::function<Json(const std::string&)> read;
    {
        std::lock_guard lock(works_source_mutex());
        read = works_source().works;
    }
    if (tender_key.empty() || !read)
        return nullptr;
    const Json works = read(tender_key);
    // Anything but an array becomes null, which build_from_sources takes as no works.
    return works.is_array() ? works : Json(nullptr);
}

Json stored_solution(const std::string& tender_key)
{
    // Copied under the lock and called outside it, for the same reason as in stored_works.
    std::function<Json(const std::string&)> read;
    {
        std::lock_guard lock(works_source_mutex());
        read = works_source().solution;
    }
    if (tender_key.empty() || !read)
        return nullptr;
    const Json solution = read(tender_key);
    // With null here, add_work_lines finds no choices, and each work falls to its own cost or to
    // the line asking for a quote.
    return solution.is_object() ? solution : Json(nullptr);
}

// The extension is appended as given, so it must bring its own dot: tenderID "UA-1" with ".xlsx"
// gives "koshtorys_UA-1.xlsx", and a blank one gives "koshtorys_tender.xlsx".
std::string export_name(const Smeta& sm, const std::string& extension)
{
    const std::string tid = util::trim(util::text_field(sm.tender, "tenderID"));
    return "koshtorys_" + (tid.empty() ? std::string("tender") : tid) + extension;
}

} // namespace smeta
