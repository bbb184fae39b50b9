// The automatic estimate: own purchases, triage, the AI offer search in batches, offer checks
// and the landed cost; its stored form and the margin against the budget.
#include "pricing/auto_estimate.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "ai/ai_errors.h"
#include "ai/compliance.h"
#include "ai/offer_check.h"
#include "ai/usage.h"
#include "core/pool.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "pricing/estimate.h"
#include "pricing/purchases.h"

namespace estimate {

namespace {

// Cuts both an item's description and its specs in the offer prompt, so one long tender text
// cannot crowd out the other items of the batch.
constexpr std::size_t PROMPT_DESC_CHARS = 300;
constexpr std::size_t PREFILTER_DESC_CHARS = 200;
// Applies to the whole triage prompt after its lines are joined, so with many items the last lines
// may be cut off. An item the model does not answer for keeps the needs_web = true that
// triage_items gave it beforehand.
constexpr std::size_t PREFILTER_PROMPT_CHARS = 20000;

const Json S{{"type", "string"}};
const Json N{{"type", "number"}};
const Json B{{"type", "boolean"}};
const Json I{{"type", "integer"}};

// A missing, unreadable or zero quantity becomes 1, so prompts and logs do not show an item with
// nothing to buy. For example 12 stays 12, while 0 and an empty field both give 1.
double quantity_or_one(const Json& v)
{
    const auto q = util::to_number(v);
    return q && *q != 0 ? *q : 1;
}

// One row of the triage prompt. The index is the zero-based position in the list being sent, and
// the model has to return it, since it is the only link from an answer back to its item.
std::string item_line(const Json& item, std::size_t index, std::size_t desc_chars)
{
    return std::to_string(index) + " | " + util::left(util::text_field(item, "description"), desc_chars) +
           " | " + util::num_shortest(quantity_or_one(util::field(item, "quantity"))) + " | " +
           util::text_field(item, "unit") + " | " + util::text_field(item, "cpv");
}

// Appends one line to the item's visible history. start_item lays out search_log with an empty
// steps array, so steps are logged after it has run; a step written earlier would be overwritten.
void log_step(Json& item, const std::string& step)
{
    item["search_log"]["steps"].push_back(step);
}

// Turns internal zero-based indices into the one-based numbers shown in warnings: {0, 4} gives "1,
// 5".
std::string numbers_of(const std::vector<std::size_t>& indices)
{
    std::vector<std::string> parts;
    for (const std::size_t i : indices)
        parts.push_back(std::to_string(i + 1));
    return util::join(parts, ", ");
}

} // namespace

// The shape demanded of the offer answer. The keys are read back by name: index in answer_for, the
// item fields in apply_answer, source, url, country_code and note in merged_offers. Renaming a key
// here means renaming it there as well, otherwise the value is silently skipped.
const util::Lazy<Json> OFFER_SCHEMA{[] {
    return ai::strict_object(
        {{"items",
          {{"type", "array"},
           {"items",
            ai::strict_object(
                {{"index", I},
                 {"search_query_en", S},
                 {"hs_code", S},
                 {"is_service", B},
                 {"unit_weight_kg", N},
                 {"unit_volume_m3", N},
                 {"vat_rate_pct", N},
                 {"search_notes", S},
                 {"offers",
                  {{"type", "array"},
                   {"items", ai::strict_object(
                                 {{"country_code", S},
                                  {"supplier", S},
                                  {"url", S},
                                  {"product", S},
                                  {"unit_price", N},
                                  {"currency", S},
                                  {"price_includes_vat", B},
                                  {"duty_rate_pct", N},
                                  {"source", {{"type", "string"}, {"enum", {"web", "estimate"}}}},
                                  {"official_partner", B},
                                  {"self_check",
                                   {{"type", "array"},
                                    {"items", ai::strict_object(
                                                  {{"param", S},
                                                   {"status",
                                                    {{"type", "string"}, {"enum", {"yes", "no", "unknown"}}}},
                                                   {"evidence", S}})}}},
                                  {"note", S}})}}}})}}}});
}};

// The shape of the triage answer, read key by key in apply_triage. The reason is kept as
// prefilter_reason and ends up in the item's search log.
const util::Lazy<Json> PREFILTER_SCHEMA{[] {
    return ai::strict_object({{"items",
                               {{"type", "array"},
                                {"items", ai::strict_object({{"index", I},
                                                             {"needs_web", B},
                                                             {"is_service", B},
                                                             {"hs_code", S},
                                                             {"search_query_en", S},
                                                             {"reason", S}})}}}});
}};

// The instructions sent with every offer batch, web or not. The rule on source matters most to the
// code: merged_offers only considers an offer verified when it says "web" and its url matches a
// page the search opened, so the prompt asks for the exact page and for "estimate" with an empty
// url otherwise.
const std::string OFFER_SYSTEM = util::join(
    {"You are a sourcing and customs analyst for a Ukrainian supplier bidding in Prozorro public tenders.",
     "For each requested item find REAL current offers for delivery to Ukraine that COMPLY with the tender "
     "requirements given for the item (model or equivalent, key parameters, standards).",
     "Use web search and open product pages.",
     "Search order: 1) Ukrainian official distributors / authorized partners of the manufacturer and "
     "Ukrainian "
     "specialized stores; 2) EU / Poland / Turkey distributors; 3) China manufacturers (Alibaba, "
     "Made-in-China).",
     "Return up to 4 offers per item, the best compliant one from each tier that exists.",
     "Never return a product that visibly contradicts a [critical] requirement.",
     "official_partner=true only if the page/site states it is an official distributor/partner.",
     "self_check: for each listed requirement — yes/no/unknown as seen on the product page, evidence = short "
     "fragment from the page.",
     "search_notes (Ukrainian, short): which tiers/countries/sites you checked and why offers were dropped.",
     "Rules: unit_price is the price for ONE unit in the tender's unit of measure at the needed quantity "
     "tier, in "
     "the offer's currency (ISO code).",
     "url must be the exact page you saw; source='web' only for prices seen on a page, otherwise "
     "source='estimate', url='' and an honest market estimate.",
     "price_includes_vat: true for typical Ukrainian/EU retail prices with VAT.",
     "duty_rate_pct: Ukrainian import duty for this product from that origin (UKTZED/HS; EU origin under "
     "DCFTA "
     "usually 0; 0 for Ukraine local).",
     "vat_rate_pct: Ukrainian VAT (20, 7 for medical goods, 0 if exempt).",
     "unit_weight_kg / unit_volume_m3: realistic shipping weight and volume per unit with packaging.",
     "is_service: true for works/services that cannot be imported (then offers are Ukrainian market price "
     "estimates).",
     "Notes in Ukrainian, short.", "Do not invent URLs."},
    " ");

// Tells the model when needs_web is to be false, which sends an item to the batches priced without
// web search. The HS code and English query asked for here are handed on to the offer search as a
// hint.
const std::string PREFILTER_SYSTEM =
    "You triage Prozorro tender items before an expensive web price search. needs_web=true only for physical "
    "goods "
    "with a meaningful total cost where real supplier prices matter (specific equipment, models, materials "
    "in "
    "volume). needs_web=false for services/works, cheap consumables with small total value, or items too "
    "generic "
    "to price on the web. hs_code: best 6-10 digit Ukrainian UKTZED/HS code for goods ('' for services). "
    "search_query_en: concise English product query. reason: short, Ukrainian.";

// Builds the working items from a tender's own item list, one for one. An item without a
// description takes the tender's title, and one without a unit name is counted in pieces.
std::vector<Json> items_from_tender(const Json& tender)
{
    std::vector<Json> out;
    const std::string title = util::text_field(tender, "title");
    for (const Json& ti : util::list(tender, "items")) {
        std::string desc = util::trim(util::text_field(ti, "description"));
        if (desc.empty())
            desc = title;
        std::string unit = util::text_field(util::field(ti, "unit"), "name");
        const Json& cls = util::field(ti, "classification");
        out.push_back({{"description", desc},
                       {"quantity", quantity_or_one(util::field(ti, "quantity"))},
                       {"unit", unit.empty() ? std::string("шт") : unit},
                       {"cpv", util::text_field(cls, "id")},
                       {"cpv_desc", util::text_field(cls, "description")}});
    }
    // A tender that lists no items still yields one, made from its title with quantity 1 and the
    // first of its CPV codes if it has any. The result is therefore never empty, and
    // run_auto_estimate, which refuses an empty list, can go on.
    if (out.empty()) {
        const auto cpvs = prozorro::tender_cpvs(tender);
        out.push_back({{"description", title},
                       {"quantity", 1},
                       {"unit", "послуга/комплект"},
                       {"cpv", cpvs.empty() ? std::string() : cpvs.front()},
                       {"cpv_desc", ""}});
    }
    return out;
}

// Reads one item per line as description, quantity and unit, separated by a semicolon, tab or
// vertical bar. Blank lines and lines starting with # are skipped, and columns after the third are
// ignored. "Cable; 1 200,5; m" gives the description "Cable", quantity 1200.5 and unit "m".
std::vector<Json> parse_manual_items(const std::string& input)
{
    std::vector<Json> out;
    static const QRegularExpression sep(QStringLiteral("[;\\t|]"));
    for (const std::string& raw : util::split(input, '\n', false)) {
        const std::string line = util::trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> parts;
        for (const QString& p : util::qs(line).split(sep))
            parts.push_back(util::trim(util::ss(p)));
        double qty = 1;
        if (parts.size() > 1) {
            // A decimal comma becomes a point and spaces between digit groups are removed before
            // parsing: "1 200,5" turns into "1200.5". The lambda takes unsigned char because
            // std::isspace is undefined for negative values, which the bytes of Cyrillic text can
            // be when char is signed.
            std::string q = util::replace_all(parts[1], ",", ".");
            q.erase(std::remove_if(q.begin(), q.end(), [](unsigned char c) { return std::isspace(c); }),
                    q.end());
            const auto v = util::parse_number(q);
            // Text that is no number, or a zero, leaves the quantity at 1, the same rule
            // quantity_or_one applies to tender items.
            if (v && *v != 0)
                qty = *v;
        }
        const std::string unit = parts.size() > 2 && !parts[2].empty() ? parts[2] : "шт";
        out.push_back(
            {{"description", parts[0]}, {"quantity", qty}, {"unit", unit}, {"cpv", ""}, {"cpv_desc", ""}});
    }
    return out;
}

// Sends one batch as a table of items followed by extra lines that refer to them by index. Indices
// run from start_index, and the answer has to carry the same numbers. Errors are not handled here;
// ask_batch turns them into a message for its batch.
ai::AiResult ask_offers(const std::vector<Json>& batch, int start_index, bool web, const std::string& context,
                        const std::string& tender_key, bool cheap)
{
    std::vector<std::string> lines{"Tender context: " + context,
                                   "Items (index | description | quantity | unit | CPV):"};
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const Json& it = batch[k];
        lines.push_back(std::to_string(start_index + static_cast<int>(k)) + " | " +
                        util::left(util::text_field(it, "description"), PROMPT_DESC_CHARS) + " | " +
                        util::num_shortest(quantity_or_one(util::field(it, "quantity"))) + " | " +
                        util::text_field(it, "unit") + " | " + util::text_field(it, "cpv") + " " +
                        util::text_field(it, "cpv_desc"));
    }
    lines.push_back("Return JSON for every index.");
    // The longer texts follow the table so that each item stays on one row of it. The brief of the
    // documents' requirements takes precedence, and the item's raw specs are sent only when there
    // is no brief.
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const Json& it = batch[k];
        const std::string index = std::to_string(start_index + static_cast<int>(k));
        if (!util::text_field(it, "prefilter_hint").empty())
            lines.push_back("Hint for " + index + ": " + util::text_field(it, "prefilter_hint"));
        if (!util::text_field(it, "req_brief").empty())
            lines.push_back("Tender requirements for " + index + ": " + util::text_field(it, "req_brief"));
        else if (!util::text_field(it, "specs").empty())
            lines.push_back("Specs for " + index + ": " +
                            util::left(util::text_field(it, "specs"), PROMPT_DESC_CHARS));
    }
    ai::StructuredOptions o;
    o.name = "offers";
    o.web_search = web;
    // The allowance grows with the batch but is capped: one item gets 4 tool calls, three get 8,
    // and four or more get 10.
    o.max_tool_calls = static_cast<int>(std::min<std::size_t>(2 * batch.size() + 2, 10));
    o.kind = "estimate";
    o.tender_key = tender_key;
    o.cheap = cheap;
    return ai::grok_structured(OFFER_SYSTEM, util::join(lines, "\n"), OFFER_SCHEMA, o);
}

ai::AiResult cheap_prefilter(const std::vector<Json>& items, const std::string& context,
                             const std::string& tender_key)
{
    std::vector<std::string> lines{"Tender context: " + context,
                                   "Items (index | description | quantity | unit | CPV):"};
    for (std::size_t i = 0; i < items.size(); ++i)
        lines.push_back(item_line(items[i], i, PREFILTER_DESC_CHARS));
    ai::StructuredOptions o;
    o.name = "triage";
    o.web_search = false;
    o.kind = "prefilter";
    o.tender_key = tender_key;
    o.cheap = true;
    return ai::grok_structured(PREFILTER_SYSTEM, util::left(util::join(lines, "\n"), PREFILTER_PROMPT_CHARS),
                               PREFILTER_SCHEMA, o);
}

namespace {

// What every step of one automatic estimate works on: the options, the items as they fill up
// and the warnings gathered along the way.
struct Run
{
    // A reference, not a copy: the options have to outlive the Run. run_auto_estimate keeps its
    // Run as a local variable, so the caller's options last long enough.
    const AutoOptions& options;
    std::vector<Json> items;
    Json warnings = Json::array();
    // Told to wind down: the paid calls not started are left out, and this says what was left.
    struct Stopped
    {
        std::size_t answered = 0; // offer batches answered
        std::size_t batches = 0;  // of those planned
        bool checks_left = false; // offer pages left unchecked
    };
    // Empty for a run that made all its planned paid calls. Once set, it puts the stop warning
    // first among the warnings and adds a "stopped" entry to the result.
    std::optional<Stopped> stopped{};
};

// Step 1: an item's requirements and their brief, and the start of its search log (where its
// quantity comes from, how many requirements the documents gave).
void start_item(Json& item, const Json& req)
{
    // Kept on the item itself because later steps read it there: ask_offers uses the brief, and
    // check_pages collects the requirements again for the page checks.
    item["requirements"] = req;
    item["req_brief"] = compliance::req_brief(req);
    // Replaces any log the item came with, so estimating the same item again starts a new history
    // instead of adding to the old one.
    item["search_log"] = {{"steps", Json::array()},
                          {"queries", Json::array()},
                          {"pages_seen", 0},
                          {"batch", Json::array()},
                          {"notes", ""}};
    // Only these three known origins are logged. An item whose quantity has another origin or
    // none, such as a line from parse_manual_items, gets no quantity line.
    const std::string qs = util::text_field(item, "qty_source");
    if (qs == "docs" || qs == "prozorro" || qs == "default") {
        std::string line = "Кількість " + util::num_shortest(quantity_or_one(util::field(item, "quantity"))) +
                           " " + util::text_field(item, "unit") + ": " +
                           (qs == "docs" ? "з документів"
                            : qs == "prozorro" ? "з переліку предметів Prozorro (у документах не вказано)"
                                               : "НЕ ВКАЗАНО — прийнято 1, перевірте");
        if (!util::text_field(item, "qty_note").empty())
            line += " (" + util::text_field(item, "qty_note") + ")";
        log_step(item, line);
    }
    const std::size_t n_req = util::list(req, "requirements").size();
    if (n_req > 0)
        log_step(item, "Вимоги з ТЗ: " + std::to_string(n_req) + " (з цитатами з документів)");
}

// Requirements are matched to items by position, so both lists have to be in the same order. A
// list that is absent or too short, or an entry that is not an object, gives the item an empty
// object, which later steps can read without a special case.
void start_items(Run& run)
{
    const auto& requirements = run.options.requirements;
    for (std::size_t i = 0; i < run.items.size(); ++i)
        start_item(run.items[i], requirements && i < requirements->size() && (*requirements)[i].is_object()
                                     ? (*requirements)[i]
                                     : Json::object());
}

void warn_default_quantities(Run& run)
{
    const auto defaults = std::count_if(run.items.begin(), run.items.end(), [](const Json& i) {
        return util::text_field(i, "qty_source") == "default";
    });
    if (defaults > 0)
        run.warnings.push_back("Кількість не знайдено для " + std::to_string(defaults) +
                               " поз. — прийнято 1, перевірте у таблиці");
}

// Step 2: own purchases; an item they match reliably is not searched.
struct OwnPurchases
{
    int n_facts = 0;
    int covered = 0;
    std::vector<std::size_t> todo; // the items still to be priced, in order
};

OwnPurchases apply_own_purchases(Run& run)
{
    OwnPurchases out;
    // Has to come before the loop, which reads fact_match from the items. With use_facts off, a
    // fact_match already present in the input still counts.
    if (run.options.use_facts)
        out.n_facts = purchases::apply_facts(run.items);
    for (std::size_t i = 0; i < run.items.size(); ++i) {
        const auto m = util::to_number(util::field(run.items[i], "fact_match"));
        if (!m || *m < run.options.fact_skip)
            out.todo.push_back(i);
        else
            ++out.covered;
    }
    return out;
}

// Step 3: the cheap model's triage of which items deserve a web search; without it (or when it
// fails) every item does.
struct Triage
{
    // Keyed by the index in run.items, not by the position in the triage prompt. Items covered by
    // own purchases have no entry, and wants_web reads that as false.
    std::map<std::size_t, bool> needs_web;
    // Set only after an answer was received and applied. Besides being reported in the result, it
    // decides whether the batches without web search may use the cheap model.
    bool prefiltered = false;
    double cost = 0;
};

// An explicit choice in the options overrides the stored setting, and without AI there is no
// triage whatever either of them says.
bool prefilter_wanted(const AutoOptions& options)
{
    if (!options.ai)
        return false;
    if (options.prefilter)
        return *options.prefilter;
    return settings_table::get(usage::ai_cfg(), usage::keys::CHEAP_PREFILTER);
}

void apply_triage(Run& run, const std::vector<std::size_t>& todo, const Json& data, Triage& triage)
{
    for (const Json& a : util::list(data, "items")) {
        const auto idx = util::to_number(util::field(a, "index"));
        // The index comes from a model, so it may be missing or out of range. It is compared as a
        // double before the cast, because converting a negative or too large value to std::size_t
        // would not give a usable index.
        if (!idx || *idx < 0 || *idx >= static_cast<double>(todo.size()))
            continue;
        const std::size_t i = todo[static_cast<std::size_t>(*idx)];
        Json& item = run.items[i];
        // An answer without the flag counts as needing the web, so a gap in the triage costs a
        // search and does not quietly weaken a price.
        triage.needs_web[i] = util::flag(a, "needs_web", true);
        item["is_service"] = util::flag(a, "is_service");
        // A code the item already has wins over the model's guess. A new one is reduced to its
        // digits, so "8544.49" is stored as "854449".
        if (util::text_field(item, "hs_code").empty())
            item["hs_code"] = util::digits_of(util::text_field(a, "hs_code"));
        // ask_offers later adds this text to the prompt as the item's hint, so the offer search
        // can start from the query worked out here.
        if (!util::text_field(a, "search_query_en").empty())
            item["prefilter_hint"] = "search query: " + util::text_field(a, "search_query_en") + "; HS " +
                                     util::text_field(a, "hs_code");
        item["prefilter_reason"] = util::text_field(a, "reason");
    }
}

Triage triage_items(Run& run, const std::vector<std::size_t>& todo)
{
    Triage triage;
    for (const std::size_t i : todo)
        triage.needs_web[i] = true;
    // With fewer than two items there is nothing to sort out, and the extra paid call is left out.
    // A job that may start no more work also goes on without triage.
    if (!prefilter_wanted(run.options) || todo.size() < 2 || !run.options.job.may_start())
        return triage;
    run.options.job.report(2, "Дешевий префільтр позицій (без веб-пошуку)...");
    try {
        std::vector<Json> todo_items;
        for (const std::size_t i : todo)
            todo_items.push_back(run.items[i]);
        const ai::AiResult r = cheap_prefilter(todo_items, run.options.context, run.options.tender_key);
        apply_triage(run, todo, r.data, triage);
        triage.cost = r.cost_usd;
        // Reached only if both the call and the applying of its answer succeeded. A failure leaves
        // the cost at 0 and prefiltered false.
        triage.prefiltered = true;
    } catch (const util::SearchCancelled&) {
        // A cancel has to leave this function as an exception. Caught by the general handler
        // below, it would become a mere warning and the estimate would carry on.
        throw;
    } catch (const std::exception& e) {
        run.warnings.push_back(std::string("Префільтр недоступний (") + e.what() +
                               "); всі позиції — за стандартною схемою.");
        // The failure may have come after some answers were already applied, so the flags are all
        // set back to true instead of leaving a half-finished triage in force.
        for (auto& [_, need] : triage.needs_web)
            need = true;
    }
    return triage;
}

// Step 4: which items go to the web search (at most `web_items` of them, in batches of
// `batch_size`) and which the model estimates without it; web batches come first.
struct Batch
{
    // Indices into run.items. Each item belongs to one batch at most, so an answer changes only
    // the items of its own batch.
    std::vector<std::size_t> items;
    bool web;
};

struct Plan
{
    std::vector<Batch> batches;
    std::size_t n_web_items = 0;
};

bool wants_web(const std::map<std::size_t, bool>& needs_web, std::size_t i)
{
    const auto it = needs_web.find(i);
    return it != needs_web.end() && it->second;
}

// Cuts the list into consecutive runs of size, the last one shorter: 7 items in batches of 3 give
// 3, 3 and 1. The size has to be above zero, because the loop advances by it and would otherwise
// never end.
void add_batches(std::vector<Batch>& batches, const std::vector<std::size_t>& list, std::size_t size,
                 bool web)
{
    for (std::size_t k = 0; k < list.size(); k += size)
        batches.push_back({{list.begin() + static_cast<long>(k),
                            list.begin() + static_cast<long>(std::min(list.size(), k + size))},
                           web});
}

// Goes through all the items, not just those in the plan, so that items priced from own purchases
// also show why they were not searched. The match is logged as a rounded percentage: 0.876 reads
// as 88%.
void log_plan(Run& run, const std::map<std::size_t, bool>& needs_web,
              const std::vector<std::size_t>& web_list)
{
    for (std::size_t i = 0; i < run.items.size(); ++i) {
        Json& item = run.items[i];
        if (const auto m = util::to_number(util::field(item, "fact_match")))
            log_step(item, "Ваші закупівлі: збіг " + std::to_string(static_cast<int>(std::lround(*m * 100))) +
                               "%" + (*m >= run.options.fact_skip ? " — веб-пошук не потрібен" : ""));
        if (!util::text_field(item, "prefilter_reason").empty())
            log_step(item, std::string("Префільтр: ") +
                               (wants_web(needs_web, i) ? "потрібен веб-пошук" : "оцінка без пошуку") +
                               " — " + util::text_field(item, "prefilter_reason"));
        if (wants_web(needs_web, i) && std::find(web_list.begin(), web_list.end(), i) == web_list.end())
            log_step(item, "Поза лімітом веб-пошуку (" + std::to_string(run.options.web_items) +
                               " позицій) — оцінка моделі");
    }
}

Plan plan_batches(Run& run, std::vector<std::size_t> todo, const std::map<std::size_t, bool>& needs_web)
{
    const AutoOptions& options = run.options;
    if (!options.ai && !todo.empty()) {
        run.warnings.push_back("Ключ xAI не задано: ціни взято лише з «Мої ціни»; без ціни лишилось " +
                               std::to_string(todo.size()) +
                               " поз. — введіть їх ціни у «Комерційний кошторис» або додайте ключ "
                               "(«Налаштування → AI»).");
        for (const std::size_t i : todo)
            log_step(run.items[i], "Без ключа xAI ціну не шукали — введіть її вручну");
        // With nothing left to do, no batches are planned, and search_offers returns at once
        // without a paid call.
        todo.clear();
    }
    std::vector<std::size_t> web_list, estimate_list;
    for (const std::size_t i : todo) {
        // The limit goes to the first items in order. With web_items at 2 and three items that all
        // want the web, the first two are searched and the third joins the items estimated by the
        // model.
        if (wants_web(needs_web, i) && web_list.size() < options.web_items)
            web_list.push_back(i);
        else
            estimate_list.push_back(i);
    }
    log_plan(run, needs_web, web_list);

    Plan plan;
    // The lower bound of 1 guards the loop in add_batches against a batch size of 0.
    add_batches(plan.batches, web_list, std::max<std::size_t>(1, options.batch_size), true);
    if (!plan.batches.empty()) {
        // One budget check for all web batches: calls running at once would each pass it alone.
        try {
            usage::check_budget(true, static_cast<int>(plan.batches.size()));
        } catch (const ai::AIBudgetExceeded& e) {
            run.warnings.push_back(std::string(e.what()) + " Позиції оцінено без веб-пошуку.");
            // Over budget, the web items are not dropped: they join the items priced without
            // search. Sorting brings the indices back into item order before they are cut into
            // batches, and clearing the web batches makes n_web_items come out as 0.
            estimate_list.insert(estimate_list.end(), web_list.begin(), web_list.end());
            std::sort(estimate_list.begin(), estimate_list.end());
            plan.batches.clear();
        }
    }
    for (const Batch& b : plan.batches)
        plan.n_web_items += b.items.size();
    add_batches(plan.batches, estimate_list, PLAIN_BATCH, false);
    return plan;
}

// Step 5: the offer search, three batches at a time; each answer is applied as it arrives.
const Json& answer_for(const Json& data, std::size_t k)
{
    static const Json none = Json::object();
    for (const Json& e : util::list(data, "items"))
        if (const auto idx = util::to_number(util::field(e, "index")); idx && *idx == static_cast<double>(k))
            return e;
    return none;
}

// The item's own purchases stay among its offers; the answered ones join them, a web price
// counting as verified only on a page the search opened.
Json merged_offers(const Json& item, const Json& answered, const ai::AiResult& r)
{
    Json offers = Json::array();
    for (const Json& o : util::list(item, "offers"))
        if (util::flag(o, "fact"))
            offers.push_back(o);
    for (const Json& raw : answered) {
        if (!raw.is_object())
            continue;
        Json o = raw;
        // The code is brought to two capital letters, so "ua" and "UA" count as the same country
        // in the costing that follows.
        o["country_code"] = util::left(util::upper(util::text_field(raw, "country_code")), 2);
        // Three things have to hold: the batch ran with web search, the offer claims a web price,
        // and its url is among the pages the search reports. A model's own claim is not enough.
        o["verified"] = r.web && util::text_field(raw, "source") == "web" &&
                        util::same_page(util::text_field(raw, "url"), r.sources);
        // An unconfirmed web offer stays in the list and can still be chosen. Its note opens with
        // a remark that the url was not confirmed, so the user sees the doubt next to the price.
        if (util::text_field(raw, "source") == "web" && !o["verified"].get<bool>())
            o["note"] = util::trim("URL не підтверджено пошуком. " + util::text_field(raw, "note"));
        offers.push_back(std::move(o));
    }
    return offers;
}

// Writes one answer into its item: the HS code only where none is known yet, the physical and tax
// fields wherever the answer has a value, then the offers and the search log. An empty element
// leaves the fields alone but still records that the item was asked about.
void apply_answer(Json& item, const Json& element, const ai::AiResult& r,
                  const std::vector<std::string>& batch_names)
{
    if (!util::text_field(element, "hs_code").empty() && util::text_field(item, "hs_code").empty())
        item["hs_code"] = util::digits_of(util::text_field(element, "hs_code"));
    for (const char* key :
         {"is_service", "unit_weight_kg", "unit_volume_m3", "vat_rate_pct", "search_query_en"})
        if (element.contains(key) && !element[key].is_null())
            item[key] = element[key];
    const Json& answered = util::list(element, "offers");
    item["offers"] = merged_offers(item, answered, r);
    item["web"] = r.web;
    Json& log = item["search_log"];
    // Queries and pages belong to the whole batch, as the search reports them per call and not per
    // item. The names of the batch's items are stored beside them so the reader can tell whose
    // search it was.
    log["queries"] = r.queries;
    log["pages_seen"] = r.sources.size();
    log["batch"] = batch_names;
    log["notes"] = util::text_field(element, "search_notes");
    log_step(item, std::string(r.web ? "Веб-пошук" : "Оцінка моделі без пошуку") + ": запитів " +
                       std::to_string(r.queries.size()) + ", сторінок " + std::to_string(r.sources.size()) +
                       " (пакет з " + std::to_string(batch_names.size()) + " поз.), пропозицій " +
                       std::to_string(answered.size()));
}

// Either a result or the text of the error. The result being empty is what marks a failed batch.
struct Answer
{
    std::optional<ai::AiResult> result;
    std::string error;
};

// Runs inside the pool. A failure is returned as a value, so one bad batch does not end the
// others, while a cancel passes through as an exception. Indices are sent from 0 within the batch,
// which is what answer_for expects.
Answer ask_batch(const Run& run, const Batch& batch, bool prefiltered)
{
    std::vector<Json> items;
    for (const std::size_t i : batch.items)
        items.push_back(run.items[i]);
    Answer a;
    try {
        // The cheap model is used only for batches without web search, and only when triage
        // actually judged their items. If triage was skipped or failed, they go out as ordinary
        // calls.
        a.result = ask_offers(items, 0, batch.web, run.options.context, run.options.tender_key,
                              !batch.web && prefiltered);
    } catch (const util::SearchCancelled&) {
        throw;
    } catch (const std::exception& e) {
        a.error = e.what();
    }
    return a;
}

// The cost of the answered batches; a failed batch names its items in the warnings.
double search_offers(Run& run, const std::vector<Batch>& batches, bool prefiltered)
{
    const std::size_t n = batches.size();
    if (n == 0)
        return 0;
    const util::Job& job = run.options.job;
    const bool any_web = std::any_of(batches.begin(), batches.end(), [](const Batch& b) { return b.web; });
    job.report(4, "Пошук пропозицій: 0/" + std::to_string(n) + " пакетів" +
                      (any_web ? " (веб-пошук займає 1–3 хв)..." : "..."));
    double cost = 0;
    std::size_t done = 0;
    std::size_t answered = 0;
    // Two different stops are passed to the pool: cancelled gives the whole search up, while
    // no_more only keeps further batches from starting, so answers already paid for are still
    // applied.
    pool::map(
        n, ESTIMATE_WORKERS, [&](std::size_t b) { return ask_batch(run, batches[b], prefiltered); },
        {.cancelled = [&job] { return job.is_cancelled(); },
         .no_more = [&job] { return job.is_winding_down(); }},
        [&](std::size_t b, Answer& a) {
            // The counters, the cost and run.warnings are changed here without a lock, so this
            // callback has to run one at a time.
            job.check();
            ++done;
            // Moves progress from 4 to at most 92, just below the 93 that check_pages reports
            // next. With 4 batches, the first one to finish gives 4 + 88 * 1 / 4 = 26.
            const int percent = 4 + static_cast<int>(88 * done / n);
            if (!a.result) {
                run.warnings.push_back("Позиції " + numbers_of(batches[b].items) + ": " + a.error);
                job.report(percent,
                           "Пакет " + std::to_string(done) + "/" + std::to_string(n) + " з помилкою");
                return;
            }
            const ai::AiResult& r = *a.result;
            ++answered;
            cost += r.cost_usd;
            if (r.warning)
                run.warnings.push_back(*r.warning);
            std::vector<std::string> batch_names;
            for (const std::size_t i : batches[b].items)
                batch_names.push_back(util::left(util::text_field(run.items[i], "description"), 60));
            // k is the position in the batch and leads both ways: for a batch {4, 7}, the answer
            // with index 1 goes to item 7. Items the model skipped are visited too, so that their
            // logs are filled in.
            for (std::size_t k = 0; k < batches[b].items.size(); ++k)
                apply_answer(run.items[batches[b].items[k]], answer_for(r.data, k), r, batch_names);
            job.report(percent,
                       "Пошук пропозицій: " + std::to_string(done) + "/" + std::to_string(n) + " пакетів...");
        });
    // Failed batches are counted in done as well, so this holds only when some batch never came
    // back through the callback. answered counts the successes alone, and the stop warning shows
    // that number.
    if (done < n)
        run.stopped = Run::Stopped{.answered = answered, .batches = n}; // wound down: the rest never started
    return cost;
}

// The warning of a run that wound down before all its paid calls: what was kept and what is left.
std::string stopped_warning(const Run& run)
{
    const Run::Stopped& st = *run.stopped;
    std::vector<std::string> left;
    if (st.batches > 0)
        left.push_back("пошук пропозицій — відповіли " + std::to_string(st.answered) + " з " +
                       std::to_string(st.batches) + " пакетів, решту не запитували");
    if (st.checks_left)
        left.push_back("сторінки постачальників перевірено не всі");
    return "Розрахунок зупинено («Стоп»)" + (left.empty() ? std::string() : ": " + util::join(left, "; ")) +
           ". Що надійшло, збережено; ціни позицій без пропозиції введіть вручну або «Розрахувати» ще раз.";
}

// Step 6: the offers checked against their pages; the checks' cost.
double check_pages(Run& run)
{
    const AutoOptions& options = run.options;
    if (!options.verify || !options.ai)
        return 0;
    // Keeps the batch counts if the search was already cut short, and otherwise creates an empty
    // record, which stopped_warning reads as a finished search.
    const auto checks_left = [&run] {
        if (!run.stopped)
            run.stopped = Run::Stopped{};
        run.stopped->checks_left = true;
    };
    if (options.job.is_winding_down()) {
        checks_left();
        return 0;
    }
    options.job.report(93, "Перевірка сторінок постачальників на відповідність ТЗ...");
    std::vector<Json> reqs;
    for (const Json& item : run.items)
        reqs.push_back(item["requirements"]);
    // The checks are paid calls too: a cancel lets no further one start, and neither does a
    // wind-down, which keeps the checks already made.
    const double cost = compliance::check_offers(
        run.items, reqs, options.tender_key, 4,
        [&job = options.job](const std::string& m) {
            job.check();
            job.report(94, m);
        },
        true, [&job = options.job] { return job.is_winding_down(); });
    // A wind-down during the checks shows only in the marks left on the offers. One such offer is
    // enough to report the checks as unfinished, so the search stops at the first.
    for (const Json& item : run.items)
        for (const Json& o : util::list(item, "offers"))
            if (util::flag(o, "check_left")) {
                checks_left();
                return cost;
            }
    return cost;
}

// Step 7: what the landed cost could not settle, named in the warnings.
void warn_costing(Run& run, const Json& est)
{
    // An offer left out for a currency the rates lack is named in the warnings, never costed as
    // dollars in silence; an offer that names no currency is costed as dollars, and they say so.
    for (const Json& item : run.items)
        for (const Json& o : util::list(item, "offers")) {
            // Compares only the opening words of the text, so this literal has to stay in step
            // with the wording that _why is given.
            if (util::text_field(o, "_why").rfind("⚠ невідома валюта", 0) == 0)
                run.warnings.push_back(util::text_field(item, "description") + ": " +
                                       util::text_field(o, "_why"));
            else if (currency_missing(o) && util::field(o, "_landed_alone").is_number())
                run.warnings.push_back(
                    util::text_field(item, "description") + ": ⚠ валюту не вказано — ціну " +
                    util::num_shortest(util::to_number(util::field(o, "unit_price")).value_or(0)) + " (" +
                    country_label(util::text_field(o, "country_code")) + ") пораховано як USD");
        }
    const Json& rows = util::list(est, "rows");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string desc = util::text_field(util::field(rows[r], "item"), "description");
        if (const std::string w = util::text_field(util::field(rows[r], "costs"), "duty_warning"); !w.empty())
            run.warnings.push_back(desc + ": " + w);
        // A row without an offer is named, never left as a silent zero.
        if (!util::field(rows[r], "best").is_object())
            run.warnings.push_back("Позиція " + std::to_string(r + 1) + " «" + util::left(desc, 80) +
                                   "»: немає пропозиції з ціною — вкажіть ціну вручну");
    }
}

// Gives the result a fixed set of currencies. One the rates lack is stored as null, so a reader
// can tell an unknown rate from a key that is simply not there.
Json rate_map(const std::map<std::string, double>& rates)
{
    Json out = Json::object();
    for (const char* c : {"USD", "EUR", "PLN", "CNY", "TRY"}) {
        const auto it = rates.find(c);
        out[c] = it == rates.end() ? Json(nullptr) : Json(it->second);
    }
    return out;
}

} // namespace

// Runs the steps in a fixed order, each working on what the previous one left in run.items. Failed
// calls end up as warnings and the estimate goes on; an empty input or a cancel ends it with an
// exception.
Json run_auto_estimate(const std::vector<Json>& input, const AutoOptions& options)
{
    if (input.empty())
        throw util::Error(NO_ITEMS_MESSAGE);
    Run run{options, input};

    start_items(run);
    const auto rates = get_nbu_rates();
    warn_default_quantities(run);
    const OwnPurchases own = apply_own_purchases(run);
    // Each paid stage starts only while the job is not cancelled: a stop between two AI calls
    // ends the estimate there. A job told to wind down starts no further paid call and is
    // costed with what the calls before returned.
    options.job.check();
    const Triage triage = triage_items(run, own.todo);
    options.job.check();
    const Plan plan = plan_batches(run, own.todo, triage.needs_web);
    // Read once and used twice, so that the decision to search nothing and the record made below
    // agree. If the job is told to wind down during the search, search_offers records that itself.
    const bool search_left = options.job.is_winding_down(); // told before the search began
    const double batch_cost =
        search_offers(run, search_left ? std::vector<Batch>() : plan.batches, triage.prefiltered);
    if (search_left && !plan.batches.empty())
        run.stopped = Run::Stopped{.batches = plan.batches.size()};
    options.job.check();
    const double check_cost = check_pages(run);
    if (run.stopped)
        run.warnings.insert(run.warnings.begin(), stopped_warning(run));

    options.job.report(96, "Розрахунок логістики, мита (УКТЗЕД), ПДВ...");
    Json est = compute_estimate(run.items, options.settings);
    warn_costing(run, est);
    // Taken after warn_costing, which still adds to the list; a copy made earlier would miss its
    // warnings.
    est["warnings"] = run.warnings;
    est["ai_cost_usd"] = batch_cost + check_cost + triage.cost;
    est["prefilter_cost_usd"] = triage.cost;
    est["n_facts"] = own.n_facts;
    est["n_fact_covered"] = own.covered;
    // Counts the items planned for web search. After a stop it may be higher than the number
    // searched, and the "stopped" entry tells how many batches answered.
    est["n_web_items"] = plan.n_web_items;
    est["prefiltered"] = triage.prefiltered;
    // Says that page checks were switched on and possible, not that they all finished. Unfinished
    // ones show in checks_left.
    est["verified_pages"] = options.verify && options.ai;
    est["check_cost_usd"] = check_cost;
    if (run.stopped)
        est["stopped"] = {{"answered", run.stopped->answered},
                          {"batches", run.stopped->batches},
                          {"checks_left", run.stopped->checks_left}};
    est["rates"] = rate_map(rates);
    if (builtin_rates(rates))
        est["rates_builtin"] = true; // the bank could not be reached
    est["created"] = util::local_time_text("yyyy-MM-dd HH:mm");
    options.job.report(100, "Готово");
    return est;
}

// Stores a reduced form of the estimate under the tender's key; without a key nothing is saved.
// Entries not listed below, such as "stopped" and "check_cost_usd", are not stored, so a loaded
// estimate does not have them.
void save_estimate(const std::string& tender_key, const Json& est)
{
    if (tender_key.empty())
        return;
    Json slim = Json::object();
    Json rows = Json::array();
    for (const Json& row : util::list(est, "rows")) {
        const Json& item = util::field(row, "item");
        const Json& best = util::field(row, "best");
        // The best offer is already among the item's offers, so only its position is stored and
        // load_estimate looks it up again. Equal offers give the first position, which restores
        // the same content. -1 stands for a row without a best offer.
        int best_index = -1;
        if (best.is_object()) {
            const Json& offers = util::list(item, "offers");
            for (std::size_t k = 0; k < offers.size(); ++k)
                if (offers[k] == best) {
                    best_index = static_cast<int>(k);
                    break;
                }
        }
        rows.push_back({{"item", item}, {"best_index", best_index}, {"costs", util::field(row, "costs")}});
    }
    slim["rows"] = rows;
    for (const char* k : {"totals", "shipments", "settings", "missing", "warnings", "ai_cost_usd", "rates",
                          "created", "margin", "n_web_items", "verified_pages"})
        slim[k] = util::field(est, k);
    // Written only when true, so that the absence of the key means the rates came from the bank.
    if (util::flag(est, "rates_builtin"))
        slim["rates_builtin"] = true;
    const Json& t = util::field(est, "tender");
    Json tender = Json::object();
    for (const char* k : {"id", "tenderID", "title", "value", "procuringEntity"})
        tender[k] = util::field(t, k);
    slim["tender"] = tender;
    const Json& rq = util::field(est, "req_result");
    if (rq.is_object() && !rq.empty()) {
        Json cut = Json::object();
        for (const char* k : {"failed_indices", "stats", "model", "cost_usd", "partial"})
            cut[k] = util::field(rq, k);
        slim["req_result"] = cut;
    }
    storage::cache_put("estimates", "tender_key", tender_key, slim);
}

// The reverse of save_estimate: turns each best_index back into a full "best" offer. No key, no
// stored entry or a stored value that is not an object gives nullopt, so the caller handles all
// three alike.
std::optional<Json> load_estimate(const std::string& tender_key)
{
    if (tender_key.empty())
        return std::nullopt;
    auto stored = storage::cache_get("estimates", "tender_key", tender_key);
    if (!stored || !stored->is_object())
        return std::nullopt;
    Json& est = *stored;
    // Subscripting creates the key when it is missing, so a stored estimate without rows, or with
    // something else in their place, comes back with an empty array that can be looped over.
    if (!est["rows"].is_array())
        est["rows"] = Json::array();
    for (Json& row : est["rows"]) {
        if (!row.is_object())
            continue;
        const auto index = util::to_number(util::field(row, "best_index"));
        row.erase("best_index");
        const Json& offers = util::list(util::field(row, "item"), "offers");
        // The index is checked against the offers before use. With three offers, 2 restores the
        // last one, while -1, 3 or a missing index gives null, the mark of a row without an offer.
        row["best"] = index && *index >= 0 && *index < static_cast<double>(offers.size())
                          ? offers[static_cast<std::size_t>(*index)]
                          : Json(nullptr);
    }
    return est;
}

// Compares the budget with the landed cost, both without VAT for a VAT payer and both in full
// otherwise. For a payer, a budget of 120000 with VAT and a landed total of 96000 without a given
// net give 100000 against 80000: margin 20000, 20 percent, rating 2.
Json calc_margin_and_rating(double amount, double landed_total, std::optional<double> landed_net,
                            bool vat_included, bool vat_payer)
{
    Json zero = {
        {"revenue", 0.0}, {"cost", 0.0}, {"margin_uah", 0.0}, {"margin_percent", 0.0}, {"rating", 0.0}};
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    // It also guarantees a positive revenue for the division below.
    if (!(amount > 0) || !(landed_total > 0))
        return zero;
    double revenue = amount;
    double cost = landed_total;
    if (vat_payer) {
        revenue = vat_included ? amount / 1.2 : amount;
        // A net cost worked out by the caller is preferred. Dividing by 1.2 is the fallback and
        // assumes 20 percent VAT on the whole total.
        cost = landed_net ? *landed_net : landed_total / 1.2;
    }
    const double margin = revenue - cost;
    const double percent = margin / revenue * 100;
    return {{"revenue", revenue},
            {"cost", cost},
            {"margin_uah", margin},
            {"margin_percent", percent},
            {"rating", std::clamp(percent / 10, 0.0, 10.0)}};
}

} // namespace estimate
