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

constexpr std::size_t PROMPT_DESC_CHARS = 300;
constexpr std::size_t PREFILTER_DESC_CHARS = 200;
constexpr std::size_t PREFILTER_PROMPT_CHARS = 20000;

const Json S{{"type", "string"}};
const Json N{{"type", "number"}};
const Json B{{"type", "boolean"}};
const Json I{{"type", "integer"}};

double quantity_or_one(const Json& v)
{
    const auto q = util::to_number(v);
    return q && *q != 0 ? *q : 1;
}

std::string digits(const std::string& s)
{
    std::string out;
    for (const char c : s)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

std::string item_line(const Json& item, std::size_t index, std::size_t desc_chars)
{
    return std::to_string(index) + " | " + util::left(util::text_field(item, "description"), desc_chars) +
           " | " + util::num_shortest(quantity_or_one(util::field(item, "quantity"))) + " | " +
           util::text_field(item, "unit") + " | " + util::text_field(item, "cpv");
}

void log_step(Json& item, const std::string& step)
{
    item["search_log"]["steps"].push_back(step);
}

std::string numbers_of(const std::vector<std::size_t>& indices)
{
    std::vector<std::string> parts;
    for (const std::size_t i : indices)
        parts.push_back(std::to_string(i + 1));
    return util::join(parts, ", ");
}

} // namespace

const Json OFFER_SCHEMA = ai::strict_object(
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
               {"items",
                ai::strict_object(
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
                                      {"status", {{"type", "string"}, {"enum", {"yes", "no", "unknown"}}}},
                                      {"evidence", S}})}}},
                     {"note", S}})}}}})}}}});

const Json PREFILTER_SCHEMA = ai::strict_object({{"items",
                                                  {{"type", "array"},
                                                   {"items", ai::strict_object({{"index", I},
                                                                                {"needs_web", B},
                                                                                {"is_service", B},
                                                                                {"hs_code", S},
                                                                                {"search_query_en", S},
                                                                                {"reason", S}})}}}});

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

const std::string PREFILTER_SYSTEM =
    "You triage Prozorro tender items before an expensive web price search. needs_web=true only for physical "
    "goods "
    "with a meaningful total cost where real supplier prices matter (specific equipment, models, materials "
    "in "
    "volume). needs_web=false for services/works, cheap consumables with small total value, or items too "
    "generic "
    "to price on the web. hs_code: best 6-10 digit Ukrainian UKTZED/HS code for goods ('' for services). "
    "search_query_en: concise English product query. reason: short, Ukrainian.";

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
            std::string q = util::replace_all(parts[1], ",", ".");
            q.erase(std::remove_if(q.begin(), q.end(), [](unsigned char c) { return std::isspace(c); }),
                    q.end());
            const auto v = util::parse_number(q);
            if (v && *v != 0)
                qty = *v;
        }
        const std::string unit = parts.size() > 2 && !parts[2].empty() ? parts[2] : "шт";
        out.push_back(
            {{"description", parts[0]}, {"quantity", qty}, {"unit", unit}, {"cpv", ""}, {"cpv_desc", ""}});
    }
    return out;
}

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

Json run_auto_estimate(const std::vector<Json>& input, const AutoOptions& options)
{
    if (input.empty())
        throw util::Error(NO_ITEMS_MESSAGE);
    const util::Job& job = options.job;
    std::vector<Json> items = input;
    Json warnings = Json::array();

    // 1. Requirements, briefs and the start of every item's log.
    for (std::size_t i = 0; i < items.size(); ++i) {
        Json& item = items[i];
        const Json req =
            options.requirements && i < options.requirements->size() && (*options.requirements)[i].is_object()
                ? (*options.requirements)[i]
                : Json::object();
        item["requirements"] = req;
        item["req_brief"] = compliance::req_brief(req);
        item["search_log"] = {{"steps", Json::array()},
                              {"queries", Json::array()},
                              {"pages_seen", 0},
                              {"batch", Json::array()},
                              {"notes", ""}};
        const std::string qs = util::text_field(item, "qty_source");
        if (qs == "docs" || qs == "prozorro" || qs == "default") {
            std::string line = "Кількість " +
                               util::num_shortest(quantity_or_one(util::field(item, "quantity"))) + " " +
                               util::text_field(item, "unit") + ": " +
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

    const auto rates = get_nbu_rates();
    const auto defaults = std::count_if(items.begin(), items.end(), [](const Json& i) {
        return util::text_field(i, "qty_source") == "default";
    });
    if (defaults > 0)
        warnings.push_back("Кількість не знайдено для " + std::to_string(defaults) +
                           " поз. — прийнято 1, перевірте у таблиці");

    // 2. Own purchases; a reliable match is not searched.
    int n_facts = 0;
    if (options.use_facts)
        n_facts = purchases::apply_facts(items);
    std::vector<std::size_t> todo;
    int covered = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto m = util::to_number(util::field(items[i], "fact_match"));
        if (!m || *m < options.fact_skip)
            todo.push_back(i);
        else
            ++covered;
    }

    // 3. Triage by the cheap model.
    bool prefilter_on = options.ai && options.prefilter.value_or(true);
    if (options.ai && !options.prefilter) {
        prefilter_on = settings_table::get(usage::ai_cfg(), usage::keys::CHEAP_PREFILTER);
    }
    std::map<std::size_t, bool> needs_web;
    for (const std::size_t i : todo)
        needs_web[i] = true;
    bool prefiltered = false;
    double prefilter_cost = 0;
    if (prefilter_on && todo.size() >= 2) {
        job.report(2, "Дешевий префільтр позицій (без веб-пошуку)...");
        try {
            std::vector<Json> todo_items;
            for (const std::size_t i : todo)
                todo_items.push_back(items[i]);
            const ai::AiResult r = cheap_prefilter(todo_items, options.context, options.tender_key);
            for (const Json& a : util::list(r.data, "items")) {
                const auto idx = util::to_number(util::field(a, "index"));
                if (!idx || *idx < 0 || *idx >= static_cast<double>(todo.size()))
                    continue;
                Json& item = items[todo[static_cast<std::size_t>(*idx)]];
                needs_web[todo[static_cast<std::size_t>(*idx)]] = util::flag(a, "needs_web", true);
                item["is_service"] = util::flag(a, "is_service");
                if (util::text_field(item, "hs_code").empty())
                    item["hs_code"] = digits(util::text_field(a, "hs_code"));
                if (!util::text_field(a, "search_query_en").empty())
                    item["prefilter_hint"] = "search query: " + util::text_field(a, "search_query_en") +
                                             "; HS " + util::text_field(a, "hs_code");
                item["prefilter_reason"] = util::text_field(a, "reason");
            }
            prefilter_cost = r.cost_usd;
            prefiltered = true;
        } catch (const util::SearchCancelled&) {
            throw;
        } catch (const std::exception& e) {
            warnings.push_back(std::string("Префільтр недоступний (") + e.what() +
                               "); всі позиції — за стандартною схемою.");
            for (auto& [_, need] : needs_web)
                need = true;
        }
    }

    // 4. Web list (limited) and estimate list.
    std::vector<std::size_t> web_list, estimate_list;
    if (!options.ai && !todo.empty()) {
        warnings.push_back("Ключ xAI не задано: ціни взято лише з «Мої ціни»; без ціни лишилось " +
                           std::to_string(todo.size()) +
                           " поз. — введіть їх ціни у «Комерційний кошторис» або додайте ключ "
                           "(«Налаштування → AI»).");
        for (const std::size_t i : todo)
            log_step(items[i], "Без ключа xAI ціну не шукали — введіть її вручну");
        todo.clear();
    }
    for (const std::size_t i : todo) {
        if (needs_web[i] && web_list.size() < options.web_items)
            web_list.push_back(i);
        else
            estimate_list.push_back(i);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        Json& item = items[i];
        if (const auto m = util::to_number(util::field(item, "fact_match")))
            log_step(item, "Ваші закупівлі: збіг " + std::to_string(static_cast<int>(std::lround(*m * 100))) +
                               "%" + (*m >= options.fact_skip ? " — веб-пошук не потрібен" : ""));
        if (!util::text_field(item, "prefilter_reason").empty())
            log_step(item, std::string("Префільтр: ") +
                               (needs_web[i] ? "потрібен веб-пошук" : "оцінка без пошуку") + " — " +
                               util::text_field(item, "prefilter_reason"));
        if (needs_web.count(i) && needs_web[i] &&
            std::find(web_list.begin(), web_list.end(), i) == web_list.end())
            log_step(item, "Поза лімітом веб-пошуку (" + std::to_string(options.web_items) +
                               " позицій) — оцінка моделі");
    }

    struct Batch
    {
        std::vector<std::size_t> items;
        bool web;
    };
    std::vector<Batch> batches;
    const std::size_t batch_size = std::max<std::size_t>(1, options.batch_size);
    for (std::size_t k = 0; k < web_list.size(); k += batch_size)
        batches.push_back({{web_list.begin() + static_cast<long>(k),
                            web_list.begin() + static_cast<long>(std::min(web_list.size(), k + batch_size))},
                           true});
    if (!batches.empty()) {
        // One budget check for all web batches: calls running at once would each pass it alone.
        try {
            usage::check_budget(true, static_cast<int>(batches.size()));
        } catch (const ai::AIBudgetExceeded& e) {
            warnings.push_back(std::string(e.what()) + " Позиції оцінено без веб-пошуку.");
            estimate_list.insert(estimate_list.end(), web_list.begin(), web_list.end());
            std::sort(estimate_list.begin(), estimate_list.end());
            batches.clear();
        }
    }
    std::size_t n_web_items = 0;
    for (const Batch& b : batches)
        n_web_items += b.items.size();
    for (std::size_t k = 0; k < estimate_list.size(); k += PLAIN_BATCH)
        batches.push_back(
            {{estimate_list.begin() + static_cast<long>(k),
              estimate_list.begin() + static_cast<long>(std::min(estimate_list.size(), k + PLAIN_BATCH))},
             false});

    // 5. The offer search, three batches at a time; answers applied here as they arrive.
    double batch_cost = 0;
    const std::size_t n = batches.size();
    if (n > 0) {
        const bool any_web =
            std::any_of(batches.begin(), batches.end(), [](const Batch& b) { return b.web; });
        job.report(4, "Пошук пропозицій: 0/" + std::to_string(n) + " пакетів" +
                          (any_web ? " (веб-пошук займає 1–3 хв)..." : "..."));
        struct Answer
        {
            std::optional<ai::AiResult> result;
            std::string error;
        };
        std::size_t done = 0;
        pool::map(
            n, ESTIMATE_WORKERS,
            [&](std::size_t b) {
                std::vector<Json> batch;
                for (const std::size_t i : batches[b].items)
                    batch.push_back(items[i]);
                Answer a;
                try {
                    a.result = ask_offers(batch, 0, batches[b].web, options.context, options.tender_key,
                                          !batches[b].web && prefiltered);
                } catch (const util::SearchCancelled&) {
                    throw;
                } catch (const std::exception& e) {
                    a.error = e.what();
                }
                return a;
            },
            {.cancelled = [&job] { return job.is_cancelled(); }},
            [&](std::size_t b, Answer& a) {
                job.check();
                ++done;
                const int percent = 4 + static_cast<int>(88 * done / n);
                if (!a.result) {
                    warnings.push_back("Позиції " + numbers_of(batches[b].items) + ": " + a.error);
                    job.report(percent,
                               "Пакет " + std::to_string(done) + "/" + std::to_string(n) + " з помилкою");
                    return;
                }
                const ai::AiResult& r = *a.result;
                batch_cost += r.cost_usd;
                if (r.warning)
                    warnings.push_back(*r.warning);
                std::vector<std::string> batch_names;
                for (const std::size_t i : batches[b].items)
                    batch_names.push_back(util::left(util::text_field(items[i], "description"), 60));
                for (std::size_t k = 0; k < batches[b].items.size(); ++k) {
                    Json& item = items[batches[b].items[k]];
                    Json element = Json::object();
                    for (const Json& e : util::list(r.data, "items"))
                        if (const auto idx = util::to_number(util::field(e, "index"));
                            idx && *idx == static_cast<double>(k)) {
                            element = e;
                            break;
                        }
                    if (!util::text_field(element, "hs_code").empty() &&
                        util::text_field(item, "hs_code").empty())
                        item["hs_code"] = digits(util::text_field(element, "hs_code"));
                    for (const char* key : {"is_service", "unit_weight_kg", "unit_volume_m3", "vat_rate_pct",
                                            "search_query_en"})
                        if (element.contains(key) && !element[key].is_null())
                            item[key] = element[key];
                    Json offers = Json::array();
                    for (const Json& o : util::list(item, "offers"))
                        if (util::flag(o, "fact"))
                            offers.push_back(o);
                    const Json& answered = util::list(element, "offers");
                    for (const Json& raw : answered) {
                        if (!raw.is_object())
                            continue;
                        Json o = raw;
                        o["country_code"] = util::left(util::upper(util::text_field(raw, "country_code")), 2);
                        o["verified"] = r.web && util::text_field(raw, "source") == "web" &&
                                        util::same_page(util::text_field(raw, "url"), r.sources);
                        if (util::text_field(raw, "source") == "web" && !o["verified"].get<bool>())
                            o["note"] =
                                util::trim("URL не підтверджено пошуком. " + util::text_field(raw, "note"));
                        offers.push_back(std::move(o));
                    }
                    item["offers"] = offers;
                    item["web"] = r.web;
                    Json& log = item["search_log"];
                    log["queries"] = r.queries;
                    log["pages_seen"] = r.sources.size();
                    log["batch"] = batch_names;
                    log["notes"] = util::text_field(element, "search_notes");
                    log_step(item, std::string(r.web ? "Веб-пошук" : "Оцінка моделі без пошуку") +
                                       ": запитів " + std::to_string(r.queries.size()) + ", сторінок " +
                                       std::to_string(r.sources.size()) + " (пакет з " +
                                       std::to_string(batches[b].items.size()) + " поз.), пропозицій " +
                                       std::to_string(answered.size()));
                }
                job.report(percent, "Пошук пропозицій: " + std::to_string(done) + "/" + std::to_string(n) +
                                        " пакетів...");
            });
    }

    // 6. Offer checks against the pages.
    double check_cost = 0;
    if (options.verify && options.ai) {
        job.report(93, "Перевірка сторінок постачальників на відповідність ТЗ...");
        std::vector<Json> reqs;
        for (const Json& item : items)
            reqs.push_back(item["requirements"]);
        check_cost = compliance::check_offers(items, reqs, options.tender_key, 4,
                                              [&job](const std::string& m) { job.report(94, m); });
    }

    // 7. Landed cost and the best offer.
    job.report(96, "Розрахунок логістики, мита (УКТЗЕД), ПДВ...");
    Json est = compute_estimate(items, options.settings);
    // An offer left out for a currency the rates lack is named in the warnings, never costed as
    // dollars in silence; an offer that names no currency is costed as dollars, and they say so.
    for (const Json& item : items)
        for (const Json& o : util::list(item, "offers")) {
            if (util::text_field(o, "_why").rfind("⚠ невідома валюта", 0) == 0)
                warnings.push_back(util::text_field(item, "description") + ": " +
                                   util::text_field(o, "_why"));
            else if (currency_missing(o) && util::field(o, "_landed_alone").is_number())
                warnings.push_back(
                    util::text_field(item, "description") + ": ⚠ валюту не вказано — ціну " +
                    util::num_shortest(util::to_number(util::field(o, "unit_price")).value_or(0)) + " (" +
                    country_label(util::text_field(o, "country_code")) + ") пораховано як USD");
        }
    const Json& rows = util::list(est, "rows");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string desc = util::text_field(util::field(rows[r], "item"), "description");
        if (const std::string w = util::text_field(util::field(rows[r], "costs"), "duty_warning"); !w.empty())
            warnings.push_back(desc + ": " + w);
        // A row without an offer is named, never left as a silent zero.
        if (!util::field(rows[r], "best").is_object())
            warnings.push_back("Позиція " + std::to_string(r + 1) + " «" + util::left(desc, 80) +
                               "»: немає пропозиції з ціною — вкажіть ціну вручну");
    }
    est["warnings"] = warnings;
    est["ai_cost_usd"] = batch_cost + check_cost + prefilter_cost;
    est["prefilter_cost_usd"] = prefilter_cost;
    est["n_facts"] = n_facts;
    est["n_fact_covered"] = covered;
    est["n_web_items"] = n_web_items;
    est["prefiltered"] = prefiltered;
    est["verified_pages"] = options.verify && options.ai;
    est["check_cost_usd"] = check_cost;
    Json rate_map = Json::object();
    for (const char* c : {"USD", "EUR", "PLN", "CNY", "TRY"}) {
        const auto it = rates.find(c);
        rate_map[c] = it == rates.end() ? Json(nullptr) : Json(it->second);
    }
    est["rates"] = rate_map;
    if (builtin_rates(rates))
        est["rates_builtin"] = true; // the bank could not be reached
    est["created"] = util::local_time_text("yyyy-MM-dd HH:mm");
    job.report(100, "Готово");
    return est;
}

void save_estimate(const std::string& tender_key, const Json& est)
{
    if (tender_key.empty())
        return;
    Json slim = Json::object();
    Json rows = Json::array();
    for (const Json& row : util::list(est, "rows")) {
        const Json& item = util::field(row, "item");
        const Json& best = util::field(row, "best");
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

std::optional<Json> load_estimate(const std::string& tender_key)
{
    if (tender_key.empty())
        return std::nullopt;
    auto stored = storage::cache_get("estimates", "tender_key", tender_key);
    if (!stored || !stored->is_object())
        return std::nullopt;
    Json& est = *stored;
    if (!est["rows"].is_array())
        est["rows"] = Json::array();
    for (Json& row : est["rows"]) {
        if (!row.is_object())
            continue;
        const auto index = util::to_number(util::field(row, "best_index"));
        row.erase("best_index");
        const Json& offers = util::list(util::field(row, "item"), "offers");
        row["best"] = index && *index >= 0 && *index < static_cast<double>(offers.size())
                          ? offers[static_cast<std::size_t>(*index)]
                          : Json(nullptr);
    }
    return est;
}

Json calc_margin_and_rating(double amount, double landed_total, std::optional<double> landed_net,
                            bool vat_included, bool vat_payer)
{
    Json zero = {
        {"revenue", 0.0}, {"cost", 0.0}, {"margin_uah", 0.0}, {"margin_percent", 0.0}, {"rating", 0.0}};
    if (!(amount > 0) || !(landed_total > 0))
        return zero;
    double revenue = amount;
    double cost = landed_total;
    if (vat_payer) {
        revenue = vat_included ? amount / 1.2 : amount;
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
