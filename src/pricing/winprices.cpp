/*
 * Turns the contracts of similar tenders into net unit prices in UAH and matches them by name with
 * estimate lines. `run_for()` drives the chain: the search yields tenders, `collect()` runs
 * `unit_prices_from_tender()` on them in parallel with `fetch_contract()` as the reader, and
 * `compare()` builds the rows. Prices in an unknown currency are left out, and a warning text for
 * each travels beside the prices. `store_result()` and `load_result()` keep a run without its
 * rows, so whoever loads one has to call `compare()` again.
 */
#include "pricing/winprices.h"

#include <algorithm>

#include "core/config.h"
#include "core/net.h"
#include "core/pool.h"
#include "core/storage.h"
#include "feasibility/analysis.h"
#include "pricing/estimate.h"
#include "pricing/purchases.h"

namespace winprices {

const std::vector<std::string> COMPARED_SECTIONS = {"equipment", "works", "subcontract"};
// Both texts are saved with each price and shown as they stand, so results already stored keep the
// old wording after a change here.
const char* const HOW_UNIT_PRICE = "ціна за од. у договорі";
const char* const HOW_SUM_BY_QTY = "сума договору / кількість";

namespace {

constexpr double CONTRACT_TIMEOUT_S = 20;
// Contracts and results share the table `web_cache`; the two prefixes keep a contract id and a
// tender key from meeting under one key.
const char* const CONTRACT_KEY = "contract:";
const char* const RESULT_KEY = "winprices:";
// Contracts in any other status contribute no prices.
const std::vector<std::string> PRICED_STATUSES = {"active", "terminated", "pending"};
const std::vector<std::string> SIMILAR_STATUSES = {"complete", "active.awarded"};
// Rows read per portal query of the similar-tender search.
constexpr int SIMILAR_PER_QUERY = 40;

using util::field;
using util::list;
using util::str;

// Rounded as the value is written with that many decimals.
double rounded(double v, int decimals)
{
    // If the formatted text cannot be parsed back, the value is returned unrounded.
    return util::parse_number(util::fmt_fixed(v, decimals)).value_or(v);
}

std::string first_supplier(const Json& suppliers)
{
    return suppliers.is_array() && !suppliers.empty() ? util::text_field(suppliers[0], "name")
                                                      : std::string();
}

bool has_amount(const Json& value)
{
    // Zero counts as no amount, so an item priced at 0 does not block the fallback to the contract
    // total.
    const auto a = util::to_number(field(value, "amount"));
    return a && *a != 0;
}

Json item_extract(const Json& item)
{
    const Json& unit = field(item, "unit");
    Json u = Json::object();
    u["name"] = field(unit, "name");
    u["value"] = field(unit, "value");
    return Json{
        {"description", field(item, "description")}, {"quantity", field(item, "quantity")}, {"unit", u}};
}

// What is kept of the API's contract record: the value's three keys and the items' prices.
ContractExtract extract_of(const Json& data)
{
    ContractExtract c = contract_from_json(data);
    // `contract_from_json` copied the value and items whole; both are rebuilt with just the keys
    // used later, which keeps the cached record small. Absent keys are skipped, so a contract
    // without a value ends with an empty object, and `unit_prices_from_tender()` then turns to the
    // tender's own record.
    c.value = Json::object();
    for (const char* key : {"amount", "currency", "valueAddedTaxIncluded"})
        if (field(field(data, "value"), key) != nullptr)
            c.value[key] = data["value"][key];
    c.items = Json::array();
    for (const Json& item : list(data, "items"))
        c.items.push_back(item_extract(item));
    return c;
}

// Takes its own copy, so sorting leaves the caller's order alone. For 100, 200, 400 and 1000, `m`
// is 2 and the result is (200 + 400) / 2 = 300; for an odd count it is the middle value.
std::optional<double> median_of(std::vector<double> v)
{
    if (v.empty())
        return std::nullopt;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Takes the delta already rounded to one decimal, so 10.04 arrives as 10.0 and still counts as
// within the market. `delta_colour` in the tab uses the same bounds.
std::string signal_of(double delta)
{
    if (delta > 10)
        return "собівартість вища за медіану переможців — перевірте постачальника";
    if (delta < -15)
        return "запас до медіани переможців";
    return "в ринку";
}

} // namespace

Json to_json(const ContractExtract& c)
{
    // The keys are those of the API's record, which lets `contract_from_json` read a cached
    // extract and a fresh answer alike.
    return Json{{"id", c.id},
                {"status", c.status},
                {"value", c.value},
                {"dateSigned", c.dateSigned},
                {"suppliers", c.suppliers},
                {"items", c.items}};
}

ContractExtract contract_from_json(const Json& j)
{
    ContractExtract c;
    c.id = util::text_field(j, "id");
    c.status = util::text_field(j, "status");
    // Anything but an object leaves the default empty object, which later code recognises with
    // `empty()`.
    if (field(j, "value").is_object())
        c.value = j["value"];
    c.dateSigned = util::text_field(j, "dateSigned");
    c.suppliers = list(j, "suppliers");
    c.items = list(j, "items");
    return c;
}

Json to_json(const WinnerUnitPrice& p)
{
    return Json{{"tenderID", p.tenderID},
                {"customer", p.customer},
                {"proc", p.proc},
                {"date", p.date},
                {"supplier", p.supplier},
                {"description", p.description},
                {"qty", p.qty ? Json(*p.qty) : Json()},
                {"unit", p.unit},
                {"price", p.price},
                {"how", p.how}};
}

WinnerUnitPrice price_from_json(const Json& j)
{
    WinnerUnitPrice p;
    p.tenderID = util::text_field(j, "tenderID");
    p.customer = util::text_field(j, "customer");
    p.proc = util::text_field(j, "proc");
    p.date = util::text_field(j, "date");
    p.supplier = util::text_field(j, "supplier");
    p.description = util::text_field(j, "description");
    // A quantity stored as null comes back as no value, not as 0.
    p.qty = util::to_number(field(j, "qty"));
    p.unit = util::text_field(j, "unit");
    // An unreadable price becomes 0, which `compare()` leaves out of its statistics.
    p.price = util::to_number(field(j, "price")).value_or(0);
    p.how = util::text_field(j, "how");
    return p;
}

std::optional<double> net_price(const Json& amount, const Json& vat_included, const Json& currency)
{
    const auto a = util::to_number(amount);
    // An amount of 0 is still a number and gives a price of 0; callers that want it skipped test
    // `has_amount` first.
    if (!a)
        return std::nullopt;
    const std::string cur = util::trim(str(currency));
    // A currency the rates lack gives no price: as dollars it would enter the median as a guess.
    if (!cur.empty() && !estimate::currency_known(cur))
        return std::nullopt;
    double uah = estimate::to_uah(*a, cur.empty() ? "UAH" : cur);
    // A flag that is missing or not a boolean counts as a price without VAT: 1200 UAH becomes 1000
    // with true and stays 1200 otherwise.
    if (vat_included.is_boolean() && vat_included.get<bool>())
        uah /= VAT_K;
    return uah;
}

std::optional<ContractExtract> fetch_contract(const std::string& contract_id)
{
    const std::string key = CONTRACT_KEY + contract_id;
    if (const auto stored = storage::cache_get("web_cache", "key", key, CONTRACT_TTL_S)) {
        // An empty object marks a contract the API did not give, and no new request is made until
        // the entry expires. A real extract is written with six keys, so it cannot be taken for
        // that mark.
        if (!stored->is_object() || stored->empty())
            return std::nullopt;
        return contract_from_json(*stored);
    }
    std::optional<Json> data;
    try {
        const net::Response r = net::http().get(
            config::prozorro_api() + "/contracts/" + net::url_encode(contract_id), {}, CONTRACT_TIMEOUT_S);
        if (r.status == 200) {
            const Json body = r.json();
            if (field(body, "data").is_object())
                data = body["data"];
        }
    } catch (const util::Error&) {
        // The network or an unreadable answer: nothing is stored, so the next run asks again.
        return std::nullopt;
    }
    // An answer with status 200 but no `data` object ends here as well; a thrown `util::Error` has
    // already returned above without storing anything.
    if (!data) {
        storage::cache_put("web_cache", "key", key, Json::object());
        return std::nullopt;
    }
    ContractExtract c = extract_of(*data);
    storage::cache_put("web_cache", "key", key, to_json(c));
    return c;
}

namespace {

std::string left_out_text(const WinnerUnitPrice& p, const Json& currency)
{
    return "⚠ невідома валюта «" + util::trim(str(currency)) + "»: ціну з договору " + p.tenderID +
           (p.description.empty() ? std::string() : " («" + util::left(p.description, 60) + "»)") +
           " не враховано";
}

} // namespace

std::vector<WinnerUnitPrice> unit_prices_from_tender(const Json& tender, const ContractReader& read,
                                                     std::vector<std::string>* warnings)
{
    std::vector<WinnerUnitPrice> out;
    // Holds the fields shared by the whole tender; the price for each contract starts as a copy of
    // it.
    WinnerUnitPrice base;
    base.tenderID = util::text_field(tender, "tenderID");
    base.customer = util::text_field(field(tender, "procuringEntity"), "name");
    base.proc = util::text_field(tender, "procurementMethodType");
    for (const Json& record : list(tender, "contracts")) {
        const std::string status = util::text_field(record, "status");
        if (std::find(PRICED_STATUSES.begin(), PRICED_STATUSES.end(), status) == PRICED_STATUSES.end())
            continue;
        const std::string id = util::text_field(record, "id");
        // A record without an id is not looked up but can still be priced, from its own value and
        // the tender's items.
        const std::optional<ContractExtract> c = id.empty() ? std::nullopt : read(id);

        // The contract's items come first. The tender's items stand in when there are none, cut to
        // the same shape so the loop below reads a single layout.
        Json items = c ? c->items : Json::array();
        if (items.empty())
            for (const Json& item : list(tender, "items"))
                items.push_back(item_extract(item));
        // Value, supplier and date fall back on the tender's record separately, so an extract that
        // lacks one of them still supplies the others.
        const Json& value = c && !c->value.empty() ? c->value : field(record, "value");
        std::string supplier = c ? first_supplier(c->suppliers) : std::string();
        if (supplier.empty())
            supplier = first_supplier(field(record, "suppliers"));
        std::string signed_on = c ? c->dateSigned : std::string();
        if (signed_on.empty())
            signed_on = util::text_field(record, "dateSigned");
        if (signed_on.empty())
            signed_on = util::text_field(tender, "dateModified");

        // One `p` serves all items of the contract: `fill_item` overwrites the item's fields,
        // while date and supplier stay.
        WinnerUnitPrice p = base;
        p.date = util::left(signed_on, 10);
        p.supplier = supplier;
        const auto fill_item = [&p](const Json& item) {
            p.description = util::text_field(item, "description");
            p.qty = util::to_number(field(item, "quantity"));
            p.unit = util::text_field(field(item, "unit"), "name");
        };

        // Becomes true once an item carries an amount of its own, even one that could not be
        // converted. The contract total must not then replace a price that was left out on
        // purpose.
        bool priced = false;
        for (const Json& item : items) {
            const Json& uv = field(field(item, "unit"), "value");
            if (!has_amount(uv))
                continue;
            const auto net =
                net_price(field(uv, "amount"), field(uv, "valueAddedTaxIncluded"), field(uv, "currency"));
            // Filled before `net` is tested, because the warning text quotes the description.
            fill_item(item);
            if (!net) {
                // The item carried its price, in a currency the rates lack: left out, and said.
                priced = true;
                if (warnings)
                    warnings->push_back(left_out_text(p, field(uv, "currency")));
                continue;
            }
            priced = true;
            p.price = rounded(*net, 2);
            p.how = HOW_UNIT_PRICE;
            out.push_back(p);
        }
        // The total serves only a contract with exactly one item and no item price, since a sum
        // over several items cannot be split between them.
        if (priced || items.size() != 1 || !has_amount(value))
            continue;
        const auto qty = util::to_number(field(items[0], "quantity"));
        // A missing or zero quantity leaves nothing to divide by, so the contract gives no price.
        if (!qty || *qty == 0)
            continue;
        const auto net = net_price(field(value, "amount"), field(value, "valueAddedTaxIncluded"),
                                   field(value, "currency"));
        fill_item(items[0]);
        if (!net) {
            if (warnings)
                warnings->push_back(left_out_text(p, field(value, "currency")));
            continue;
        }
        // A total of 120000 UAH with VAT for 40 units gives 100000 net and a unit price of 2500.
        p.price = rounded(*net / *qty, 2);
        p.how = HOW_SUM_BY_QTY;
        out.push_back(p);
    }
    return out;
}

std::vector<WinnerUnitPrice> collect(const std::vector<Json>& tenders, int threads, const util::Job& job,
                                     std::vector<std::string>* warnings)
{
    const std::size_t total = tenders.size();
    std::size_t done = 0;
    // Each tender's warnings in its own list, gathered in the tenders' order.
    std::vector<std::vector<std::string>> left_out(total);
    // `left_out` has its full size before the tasks start, so each task writes to its own element
    // and the vector never moves under them.
    const auto per_tender = pool::map(
        total, std::max(1, threads),
        [&tenders, &left_out](std::size_t i) {
            return unit_prices_from_tender(tenders[i], fetch_contract, &left_out[i]);
        },
        {},
        [&](std::size_t, std::vector<WinnerUnitPrice>&) {
            ++done;
            // Spreads the work over 50 to 95: with 60 tenders, the fifth reports 50 + int(3.75) =
            // 53 and the last one 95.
            if (done % 5 == 0)
                job.report(50 + int(45.0 * double(done) / double(total)),
                           "Договори: " + std::to_string(done) + "/" + std::to_string(total));
        });
    std::vector<WinnerUnitPrice> out;
    for (const auto& prices : per_tender)
        out.insert(out.end(), prices.begin(), prices.end());
    if (warnings)
        for (const auto& w : left_out)
            warnings->insert(warnings->end(), w.begin(), w.end());
    return out;
}

std::vector<smeta::SmetaLine> lines_to_compare(const smeta::Smeta& sm, const Json& tender)
{
    std::vector<smeta::SmetaLine> out;
    // Lines of the compared sections are taken even when their price is 0. The tender's items are
    // used only if no such line exists, so the two kinds are never mixed.
    for (const smeta::SmetaLine& line : sm.lines)
        if (std::find(COMPARED_SECTIONS.begin(), COMPARED_SECTIONS.end(), line.section) !=
            COMPARED_SECTIONS.end())
            out.push_back(line);
    if (!out.empty())
        return out;
    for (const Json& item : list(tender, "items")) {
        smeta::SmetaLine pseudo;
        pseudo.name = util::text_field(item, "description");
        // A price of 0 makes `compare()` show the market figures for the item without a delta or a
        // signal.
        pseudo.price = 0;
        pseudo.qty = util::to_number(field(item, "quantity")).value_or(0);
        out.push_back(std::move(pseudo));
    }
    return out;
}

std::vector<WinnerPriceRow> compare(const std::vector<smeta::SmetaLine>& lines,
                                    const std::vector<WinnerUnitPrice>& prices, double threshold)
{
    // `match_score` takes JSON records with a description, so the prices are wrapped once here and
    // not again for every line.
    std::vector<Json> descriptions;
    descriptions.reserve(prices.size());
    for (const WinnerUnitPrice& p : prices)
        descriptions.push_back(Json{{"description", p.description}});

    std::vector<WinnerPriceRow> rows;
    for (const smeta::SmetaLine& line : lines) {
        WinnerPriceRow row;
        row.line = line;
        const Json name{{"description", line.name}};
        // The threshold is tested on the unrounded score: with 0.5, a score of 0.496 is rejected
        // although it would be shown as 0.5.
        for (std::size_t i = 0; i < prices.size(); ++i)
            if (const double s = purchases::match_score(name, descriptions[i]); s >= threshold)
                row.matches.push_back({prices[i], s});
        // Stable, so prices with equal scores keep the order they came in.
        std::stable_sort(row.matches.begin(), row.matches.end(),
                         [](const WinnerMatch& a, const WinnerMatch& b) { return a.score > b.score; });
        // Cut after sorting, so the weakest matches go. Median, minimum and maximum below rest on
        // the kept matches alone.
        if (row.matches.size() > std::size_t(MAX_MATCHES))
            row.matches.resize(MAX_MATCHES);
        std::vector<double> values;
        for (WinnerMatch& m : row.matches) {
            m.score = rounded(m.score, 2);
            // A match priced at 0 or less stays in `matches` for the details but does not count in
            // `n`, which may therefore be smaller than the list.
            if (m.price.price > 0)
                values.push_back(m.price.price);
        }
        row.n = int(values.size());
        if (row.n > 0) {
            // `values` is not empty here, so `median_of` has a result to dereference.
            row.median = rounded(*median_of(values), 2);
            row.min = rounded(*std::min_element(values.begin(), values.end()), 2);
            row.max = rounded(*std::max_element(values.begin(), values.end()), 2);
            if (line.price > 0 && *row.median > 0) {
                // Our price of 1150 against a median of 1000 gives 15.0, above 10, hence the
                // signal to check the supplier.
                row.delta_pct = rounded((line.price - *row.median) / *row.median * 100, 1);
                row.signal = signal_of(*row.delta_pct);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

WinnerPricesResult run_for(const Json& tender, const std::vector<smeta::SmetaLine>& lines,
                           const std::string& scope, int max_tenders, const util::Job& job)
{
    // `job.sub(0, 50)` gives the search the first half of the progress range; `collect()` carries
    // on from 50 with the whole job.
    const std::vector<Json> similar = analysis::similar_tenders(tender, scope, SIMILAR_PER_QUERY, max_tenders,
                                                                SIMILAR_STATUSES, {}, job.sub(0, 50))
                                          .tenders;
    WinnerPricesResult r;
    r.prices = collect(similar, 8, job, &r.warnings);
    // Counts all similar tenders found, including those that yielded no price.
    r.n_tenders = int(similar.size());
    r.scope = scope;
    r.created = util::local_time_text("yyyy-MM-dd HH:mm");
    job.report(98, "Зіставлення з кошторисом…");
    r.rows = compare(lines, r.prices);
    return r;
}

void store_result(const std::string& tender_key, const WinnerPricesResult& result)
{
    Json prices = Json::array();
    for (const WinnerUnitPrice& p : result.prices)
        prices.push_back(to_json(p));
    storage::cache_put("web_cache", "key", RESULT_KEY + tender_key,
                       Json{{"prices", prices},
                            {"n_tenders", result.n_tenders},
                            {"created", result.created},
                            {"scope", result.scope},
                            {"warnings", result.warnings}});
}

std::optional<WinnerPricesResult> load_result(const std::string& tender_key)
{
    const auto stored = storage::cache_get("web_cache", "key", RESULT_KEY + tender_key);
    if (!stored || !stored->is_object())
        return std::nullopt;
    WinnerPricesResult r;
    for (const Json& p : list(*stored, "prices"))
        r.prices.push_back(price_from_json(p));
    // A count that is missing or unreadable becomes 0 and does not discard the rest of the stored
    // result.
    r.n_tenders = int(util::to_number(field(*stored, "n_tenders")).value_or(0));
    r.created = util::text_field(*stored, "created");
    r.scope = util::text_field(*stored, "scope");
    for (const Json& w : list(*stored, "warnings"))
        r.warnings.push_back(util::text_of(w));
    return r;
}

} // namespace winprices
