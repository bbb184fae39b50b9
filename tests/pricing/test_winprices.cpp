// Winners' unit prices: contracts read from a fake public API (real contract and tender records
// among them) and kept for a week, unit prices of similar tenders, their comparison with the
// estimate's lines, and a whole run over the similar tenders of a fake portal.
#include "pricing/winprices.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "pricing/estimate.h"
#include "feasibility/analysis.h"
#include "support/fake_portal.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/paths.h"

namespace {

using support::Reply;
using winprices::WinnerUnitPrice;

// Contract ids are appended to this prefix both when a reply is registered and when requests are
// counted, so a stub and its counter speak of the same path.
const std::string API = "/api/2.5/contracts/";
// Kept as a constant because SetUp registers the rates here and the real-tender test subtracts the
// requests to this path from the server's total.
const char* const NBU = "/NBUStatService/v1/statdirectory/exchange";

// Reads the whole file before parsing. Tests that take records from the shared folder ask
// has_shared_data first and skip when it is absent, so this helper makes no check of its own.
Json read_json(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
}

// A public-API tender record from the shared data folder (its `data`).
Json shared_tender(const std::string& name)
{
    return read_json(support::shared_data("prozorro/" + name))["data"];
}

// The amount is the price of one unit, not of the whole quantity, and it sits under unit.value.
// That place decides which way a price is told: an item with a non-zero amount here gives
// HOW_UNIT_PRICE.
Json priced_item(const std::string& description, double qty, double amount, const std::string& currency,
                 bool vat)
{
    return Json{{"description", description},
                {"quantity", qty},
                {"unit",
                 {{"name", "шт"},
                  {"value", {{"amount", amount}, {"currency", currency}, {"valueAddedTaxIncluded", vat}}}}}};
}

// The same item without unit.value. A price for it can only come from the contract's sum divided
// by this quantity, which is reported as HOW_SUM_BY_QTY.
Json plain_item(const std::string& description, double qty)
{
    return Json{{"description", description}, {"quantity", qty}, {"unit", {{"name", "шт"}}}};
}

// The shape shared by a contract's total and an item's unit price. The VAT flag matters to every
// expected figure below: an amount with VAT is divided by 1.2 before it is compared.
Json money(double amount, const std::string& currency, bool vat)
{
    return Json{{"amount", amount}, {"currency", currency}, {"valueAddedTaxIncluded", vat}};
}

// Our tender: one CPV code, so the similar-tender search makes one query.
Json ours(const std::string& tid)
{
    return {{"tenderID", tid},
            {"items", Json::array({{{"description", "Товар"}, {"classification", {{"id", "45450000-6"}}}}})}};
}

// Fixture in which one server answers for the portal, the contracts API and the bank, so a request
// count can cover them together. Rates, the analysis cache and the clock live outside the fixture
// and are put back around each test.
class WinPrices : public support::FakeServicesTest
{
protected:
    // The portal's search and tender records, the public API's contracts and the central bank's
    // rates on one fake.
    fake_portal::FakePortal portal;
    // Refers to the server inside portal, so portal must stay declared above it: members are
    // initialised in order of declaration.
    support::FakeServer& api = portal.server();
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(api, {"portal", "prozorro_api", "nbu"});
        // Rates and cached analysis may remain from an earlier test in the same process. Both are
        // dropped before the test starts, so its figures come from the replies registered here.
        estimate::reset_rates();
        analysis::clear_cache();
        // Only two currencies have a rate: 300 USD becomes 12000 UAH and 500 EUR becomes 22500.
        // The tests with XYZ depend on that code being absent from this list.
        api.on("GET", NBU, Reply::json(R"([{"cc":"USD","rate":40.0},{"cc":"EUR","rate":45.0}])"));
    }
    void TearDown() override
    {
        analysis::clear_cache();
        estimate::reset_rates();
        // Several tests fix the clock and leave it fixed. Without this release the following tests
        // would run at a shifted time, and the age of stored records would be judged wrongly.
        util::set_fixed_time(std::nullopt);
        FakeServicesTest::TearDown();
    }
    // Wraps the record in the API's `data` envelope. A later call for the same id replaces the
    // earlier reply, and delay_ms holds the answer back so that a test can make contracts finish
    // out of order.
    void serve_contract(const std::string& id, const Json& data, int delay_ms = 0)
    {
        Reply r = Reply::json(Json{{"data", data}}.dump());
        r.delay_ms = delay_ms;
        api.on("GET", API + id, r);
    }
    // Counts requests that reached the server. An unchanged count after another fetch shows that
    // the stored record was used.
    int asked(const std::string& id) const { return api.count("GET", API + id); }
    // Every portal search answers the rows of `similar`, in order, and each is a full record (a
    // record without items counts as not loaded, so one without gets an unpriced one).
    void serve_similar(const std::vector<Json>& similar)
    {
        std::vector<Json> rows;
        // Each record is taken by value because an id and perhaps an item are added to it before
        // it is handed to the portal.
        for (Json t : similar) {
            const std::string tid = util::text_field(t, "tenderID");
            t["id"] = "id-" + tid;
            if (!t.contains("items"))
                t["items"] = Json::array({plain_item("Товар", 1)});
            // The full record and its search row are registered in the same pass, so a tender
            // found by the search can also be loaded.
            portal.add_tender(t);
            rows.push_back(fake_portal::tender_row(tid));
        }
        // The rows are captured by copy: the portal calls this handler during later searches, when
        // the local vector is gone.
        portal.on_search([rows](const fake_portal::Query&) { return fake_portal::Answer{rows}; });
    }
    // Looks past fetch_contract into the store itself. Nothing at all means the contract was never
    // stored, while an empty object means the API was asked and had no such contract.
    std::optional<Json> stored(const std::string& id) const
    {
        return storage::cache_get("web_cache", "key", "contract:" + id);
    }
};

// The default section is one of those that lines_to_compare keeps. A price of 0 stands for a line
// not priced yet, for which the comparison gives no difference.
smeta::SmetaLine line(const std::string& name, double price, const std::string& section = "equipment")
{
    smeta::SmetaLine l;
    l.name = name;
    l.price = price;
    l.qty = 1;
    l.section = section;
    return l;
}

// Builds a price directly, without a tender or contract, for the comparison tests. Tests that
// check order pass their own tender ids, since equal descriptions could not be told apart
// otherwise.
WinnerUnitPrice price_of(const std::string& description, double price, const std::string& tid = "UA-1")
{
    WinnerUnitPrice p;
    p.tenderID = tid;
    p.description = description;
    p.price = price;
    return p;
}

// ---- Contracts and the week-long store --------------------------------------------------------

TEST_F(WinPrices, ARealContractIsReadOnceAWeekAndKeptAsItsExtract)
{
    if (!support::has_shared_data("prozorro"))
        GTEST_SKIP() << "no shared data";
    const Json record = read_json(support::shared_data("prozorro/contract_UA-2018-01-09-000706-a-a1.json"));
    const std::string id = record["id"];
    // The whole record is served under the id it carries, so the checks below show what the reader
    // drops from a real answer as well as what it keeps.
    serve_contract(id, record);

    const auto c = winprices::fetch_contract(id);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, "active");
    EXPECT_EQ(c->dateSigned, "2018-01-30T10:04:00+02:00");
    EXPECT_EQ(c->value, money(641112.06, "UAH", true));
    EXPECT_EQ(c->suppliers[0]["identifier"]["id"], "39652298");
    ASSERT_EQ(c->items.size(), 1u);
    // Only what the prices need of an item is kept: no address, dates or classification.
    EXPECT_EQ(c->items[0], (Json{{"description", "постачання теплової енергії"},
                                 {"quantity", 1.0},
                                 {"unit", {{"name", "послуга"}, {"value", money(0.0, "UAH", true)}}}}));
    // The store holds the extract, not the raw answer, so a contract taken from the store gives
    // the same fields as one just read.
    EXPECT_EQ(*stored(id), winprices::to_json(*c));

    // Reused for seven days, then read again.
    util::set_fixed_time(util::now_ts() + winprices::CONTRACT_TTL_S - 60);
    EXPECT_TRUE(winprices::fetch_contract(id));
    EXPECT_EQ(asked(id), 1);
    // The clock already stands 60 seconds short of the limit, so 120 more puts it 60 seconds past.
    // The age runs from the first read: if reuse renewed the record, it would be only two minutes
    // old here and no second request would follow.
    util::set_fixed_time(util::now_ts() + 120);
    EXPECT_TRUE(winprices::fetch_contract(id));
    EXPECT_EQ(asked(id), 2);
}

// Two kinds of absence are kept apart. An answer that the contract does not exist is worth
// remembering, while a failure says nothing about the contract and must not hide it for a week.
TEST_F(WinPrices, AContractTheApiDoesNotGiveIsStoredEmptyAndAFailedCallIsNotStored)
{
    // 404: an empty record, reused for the week like any other.
    EXPECT_FALSE(winprices::fetch_contract("gone"));
    EXPECT_EQ(asked("gone"), 1);
    // Dereferencing is deliberate: the store must hold something, and that something is an object
    // without fields.
    EXPECT_EQ(*stored("gone"), Json::object());
    // The caller gets no contract, just as on the first call, although the store has an entry. The
    // count below stays at 1 because that entry answered.
    EXPECT_FALSE(winprices::fetch_contract("gone"));
    EXPECT_EQ(asked("gone"), 1);

    // A failed call leaves nothing behind, so the next run asks again.
    struct Failure
    {
        const char* what;
        Reply reply;
    };
    Reply dropped = Reply::json("{}");
    // The connection is cut instead of answered, so the body given above never matters.
    dropped.drop = true;
    const std::vector<Failure> failures = {
        {"unreadable JSON", Reply::text("<html>oops</html>", 200, "text/html")},
        {"dropped connection", dropped},
        {"server error after the repeats", Reply::text("busy", 503)},
    };
    for (const auto& f : failures) {
        // Each pass puts a different failure on the same id. If one of them left a stored record,
        // the next pass would send no request and its count check would fail.
        api.on("GET", API + "flaky", f.reply);
        // The server's count grows across the passes, so each one is measured from its own start.
        const int before = asked("flaky");
        EXPECT_FALSE(winprices::fetch_contract("flaky")) << f.what;
        EXPECT_FALSE(stored("flaky")) << f.what;
        // Only growth is required, not one exact step, because a server error is asked again
        // several times within a single fetch.
        EXPECT_GT(asked("flaky"), before) << f.what;
    }
    // After three failures the same id answers properly and is read at once, which shows that no
    // failure was remembered.
    serve_contract("flaky", Json{{"id", "flaky"}, {"status", "active"}});
    EXPECT_TRUE(winprices::fetch_contract("flaky"));
}

// ---- Unit prices of one tender ----------------------------------------------------------------

TEST_F(WinPrices, RealTendersGiveThePricesTheirContractsAndItemsCarry)
{
    if (!support::has_shared_data("prozorro"))
        GTEST_SKIP() << "no shared data";
    // One item, a contract the API does not give: its value in the tender record over the item's
    // quantity (31 776 UAH with VAT for 1 200 litres).
    const Json quotation = shared_tender("tender_priceQuotation_complete_UA-2024-05-13-004111-a.json");
    // No contract is registered, so the real reader gets a 404 and the price falls back to the
    // tender record. This call uses the default reader, hence the empty record checked in the
    // store below.
    auto prices = winprices::unit_prices_from_tender(quotation);
    ASSERT_EQ(prices.size(), 1u);
    EXPECT_EQ(prices[0].tenderID, "UA-2024-05-13-004111-a");
    EXPECT_EQ(prices[0].proc, "priceQuotation");
    EXPECT_FALSE(prices[0].customer.empty());
    EXPECT_EQ(prices[0].description, "Газ скраплений");
    EXPECT_EQ(prices[0].unit, "літр");
    EXPECT_EQ(prices[0].qty, 1200);
    // 31776 / 1.2 = 26480 without VAT, and 26480 / 1200 litres = 22.0667, rounded to kopecks.
    EXPECT_DOUBLE_EQ(prices[0].price, 22.07);
    EXPECT_EQ(prices[0].how, winprices::HOW_SUM_BY_QTY);
    EXPECT_EQ(prices[0].date, "2024-05-16"); // no signing date: the tender's last change
    EXPECT_EQ(*stored(quotation["contracts"][0]["id"]), Json::object());

    // The same tender with the real contract record served: its value, supplier, date and item.
    const Json record = read_json(support::shared_data("prozorro/contract_UA-2018-01-09-000706-a-a1.json"));
    Json t = quotation;
    // The replaced contract entry has no value, date or supplier of its own, so whatever is
    // checked below can only have come from the contract that was read.
    t["contracts"] = Json::array({{{"id", record["id"]}, {"status", "active"}}});
    serve_contract(record["id"], record);
    prices = winprices::unit_prices_from_tender(t);
    ASSERT_EQ(prices.size(), 1u);
    EXPECT_EQ(prices[0].description, "постачання теплової енергії");
    EXPECT_EQ(prices[0].unit, "послуга");
    EXPECT_DOUBLE_EQ(prices[0].price, 534260.05); // 641 112.06 with VAT, one unit; the unit price is 0
    EXPECT_EQ(prices[0].supplier, "Товариство з обмеженою відповідальністю \"Славенерго\"");
    EXPECT_EQ(prices[0].date, "2018-01-30");

    // Ten items under every contract and none priced: no price can be told.
    const Json lots = shared_tender("tender_aboveThreshold_complete_3lots_UA-2024-04-26-006781-a.json");
    EXPECT_TRUE(winprices::unit_prices_from_tender(lots).empty());
    // One request for the quotation's contract, one for the real contract record and three for the
    // tender with lots. Rate requests are taken off because they go to the same server and are not
    // what is counted.
    EXPECT_EQ(api.total() - api.count("GET", NBU), 5); // every contract asked once
}

// A table over one contract and one tender. It fixes the order of sources: unit prices of the
// items first, then the contract's sum over the quantity, and the latter only when there is a
// single item to divide by.
TEST_F(WinPrices, ContractPricesFollowTheirStatusItemsAndValue)
{
    struct Case
    {
        const char* what;
        Json contract;                                  // as the tender record has it
        std::optional<winprices::ContractExtract> read; // what the API gives
        // Used only when the contract was not read. Where it is an empty array, the priced items
        // must come from the extract.
        Json tender_items;
        std::vector<std::pair<double, const char*>> expected; // price, how
    };
    // The status here is active in every extract, even where the tender record says terminated or
    // cancelled. An omitted value stays an empty object, which makes the price fall back to the
    // value in the tender record.
    const auto extract = [](Json items, Json value = Json::object(), Json suppliers = Json::array()) {
        winprices::ContractExtract c;
        c.id = "c";
        c.status = "active";
        c.items = std::move(items);
        c.value = std::move(value);
        c.suppliers = std::move(suppliers);
        return c;
    };
    const char* unit = winprices::HOW_UNIT_PRICE;
    const char* sum = winprices::HOW_SUM_BY_QTY;
    // Without VAT this is 100000, so ten units give 10000 each. The last case carries the same
    // value together with a read one of 60000 without VAT, and its expected 6000 shows which of
    // the two was taken.
    const Json record_value = {{"id", "c"}, {"status", "active"}, {"value", money(120000, "UAH", true)}};
    // Figures worth tracing: 600 EUR with VAT is 500 without, times 45 is 22500. In the case of
    // three priced items, 1200 / 1.2 = 1000 and 300 USD * 40 = 12000, while the item at 0 leaves
    // no entry between them.
    const std::vector<Case> cases = {
        {"one item without a unit price: the sum with VAT over its quantity",
         record_value,
         extract(Json::array({plain_item("Ноутбук", 10)})),
         Json::array(),
         {{10000, sum}}},
        {"a unit price in EUR with VAT: without VAT, at the central bank's rate",
         {{"id", "c"}, {"status", "active"}},
         extract(Json::array({priced_item("Ноутбук", 2, 600, "EUR", true)})),
         Json::array(),
         {{22500, unit}}},
        {"a unit price without a currency is in UAH",
         {{"id", "c"}, {"status", "active"}},
         extract(Json::array({priced_item("Ноутбук", 2, 600, "", false)})),
         Json::array(),
         {{600, unit}}},
        {"every priced item counts; a zero price does not",
         {{"id", "c"}, {"status", "terminated"}},
         extract(Json::array({priced_item("Ноутбук", 1, 1200, "UAH", true),
                              priced_item("Миша", 1, 0, "UAH", true),
                              priced_item("Сумка", 1, 300, "USD", false)})),
         Json::array(),
         {{1000, unit}, {12000, unit}}},
        {"a cancelled contract gives nothing",
         {{"id", "c"}, {"status", "cancelled"}, {"value", money(1000, "UAH", false)}},
         extract(Json::array({plain_item("Ноутбук", 1)})),
         Json::array(),
         {}},
        {"an unread contract: the tender's items and the record's value",
         {{"id", "c"}, {"status", "pending"}, {"value", money(900, "UAH", false)}},
         std::nullopt,
         Json::array({plain_item("Ноутбук", 3)}),
         {{300, sum}}},
        {"an unread contract with two items and no unit prices gives nothing",
         record_value,
         std::nullopt,
         Json::array({plain_item("Ноутбук", 3), plain_item("Миша", 3)}),
         {}},
        {"a quantity of 0 gives nothing",
         record_value,
         extract(Json::array({plain_item("Ноутбук", 0)})),
         Json::array(),
         {}},
        {"the read contract's value before the record's",
         record_value,
         extract(Json::array({plain_item("Ноутбук", 10)}), money(60000, "UAH", false)),
         Json::array(),
         {{6000, sum}}},
    };
    for (const Case& c : cases) {
        Json tender = {{"tenderID", "UA-T"},
                       {"dateModified", "2026-03-04T10:00:00+02:00"},
                       {"items", c.tender_items},
                       {"contracts", Json::array({c.contract})}};
        int reads = 0;
        // Passing a reader keeps the network and the store out of this test, and lets it count how
        // often and for which id a contract is asked.
        const auto prices = winprices::unit_prices_from_tender(tender, [&](const std::string& id) {
            ++reads;
            EXPECT_EQ(id, "c");
            return c.read;
        });
        // Must stop the test on a mismatch, since the loop below uses the same index in both
        // lists.
        ASSERT_EQ(prices.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < prices.size(); ++i) {
            EXPECT_DOUBLE_EQ(prices[i].price, c.expected[i].first) << c.what;
            EXPECT_EQ(prices[i].how, c.expected[i].second) << c.what;
            // Neither the record nor the extract has a signing date in these cases, so the date is
            // the day part of the tender's dateModified.
            EXPECT_EQ(prices[i].date, "2026-03-04") << c.what;
        }
        // A cancelled contract is recognised from the tender record before anything is read. Its
        // extract holds an item that would otherwise give a price of 1000, so the empty result
        // comes from the status alone.
        EXPECT_EQ(reads, util::text_field(c.contract, "status") == "cancelled" ? 0 : 1) << c.what;
    }
}

// A price in a currency the rates lack gives no unit price (as dollars it would enter the median
// as a guess); the run names it.
TEST_F(WinPrices, APriceInACurrencyTheRatesLackIsLeftOutAndNamed)
{
    EXPECT_FALSE(winprices::net_price(10, false, "XYZ"));
    // The code is matched without regard to case, and 10 * 40 = 400. The call above returns
    // nothing for XYZ, which is different from a price of 0.
    EXPECT_DOUBLE_EQ(*winprices::net_price(10, false, "usd"), 400);
    const struct
    {
        const char* what;
        Json contract;
        Json items;
        std::vector<double> prices;
    } cases[] = {
        {"a unit price in XYZ",
         {{"id", "c"}, {"status", "active"}},
         Json::array({priced_item("Ноутбук", 2, 600, "XYZ", false)}),
         {}},
        {"the sum in XYZ over one item's quantity",
         {{"id", "c"}, {"status", "active"}, {"value", money(1000, "XYZ", false)}},
         Json::array({plain_item("Ноутбук", 10)}),
         {}},
        {"a price in XYZ beside one in dollars",
         {{"id", "c"}, {"status", "active"}},
         Json::array(
             {priced_item("Ноутбук", 1, 600, "XYZ", false), priced_item("Миша", 1, 300, "USD", false)}),
         {12000}},
    };
    for (const auto& c : cases) {
        // The items are placed on the tender because the reader below returns no contract, which
        // makes the tender's own items the source.
        const Json tender = {
            {"tenderID", "UA-T"}, {"items", c.items}, {"contracts", Json::array({c.contract})}};
        std::vector<std::string> warnings;
        const auto prices = winprices::unit_prices_from_tender(
            tender, [](const std::string&) { return std::optional<winprices::ContractExtract>(); },
            &warnings);
        std::vector<double> got;
        for (const auto& p : prices)
            got.push_back(p.price);
        EXPECT_EQ(got, c.prices) << c.what;
        // Exactly one warning in each case, also where a dollar price beside the unknown one is
        // kept: 300 * 40 = 12000. One bad currency does not discard the other items of the
        // contract.
        ASSERT_EQ(warnings.size(), 1u) << c.what;
        // Searching backwards from position 0 tests only the beginning of the text. What follows
        // the tender and item names is left free.
        EXPECT_EQ(warnings[0].rfind("⚠ невідома валюта «XYZ»: ціну з договору UA-T («Ноутбук»)", 0), 0u)
            << warnings[0];
    }

    // In a run the prices in UAH give the median alone, and the result keeps the warning.
    std::vector<Json> similar;
    // With VAT taken off, these give 100 and 200, so the median is 150. Had 5 XYZ been counted as
    // dollars it would be 166.67 UAH, and that would have become the median.
    const std::pair<double, const char*> contracts[] = {{120, "UAH"}, {240, "UAH"}, {5, "XYZ"}};
    for (int i = 0; i < 3; ++i) {
        const std::string id = "x" + std::to_string(i);
        similar.push_back({{"tenderID", "UA-X" + std::to_string(i)},
                           {"contracts", Json::array({{{"id", id}, {"status", "active"}}})}});
        serve_contract(id, Json{{"id", id},
                                {"items", Json::array({priced_item("Фарба акрилова", 1, contracts[i].first,
                                                                   contracts[i].second, true)})}});
    }
    serve_similar(similar);
    const auto r = winprices::run_for(ours("UA-OURS"), {line("Фарба акрилова", 150)}, "all");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].n, 2);
    EXPECT_DOUBLE_EQ(*r.rows[0].median, 150);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("UA-X2"), std::string::npos);
    // Warnings are part of the stored result, so one opened later still tells which price is
    // absent from the median.
    winprices::store_result("key-x", r);
    EXPECT_EQ(winprices::load_result("key-x")->warnings, r.warnings);
}

// Contract a is not served and b is. Both have the same supplier in the tender record, so a
// different name in the second price can only come from the contract that was read.
TEST_F(WinPrices, TheSupplierComesFromTheReadContractElseFromTheTenderRecord)
{
    const Json record_supplier = Json::array({{{"name", "ТОВ \"Запис\""}}});
    Json tender = {
        {"tenderID", "UA-S"},
        {"contracts", Json::array({{{"id", "a"},
                                    {"status", "active"},
                                    {"suppliers", record_supplier},
                                    {"dateSigned", "2026-01-02T09:00:00+02:00"},
                                    {"value", money(50, "UAH", false)}},
                                   {{"id", "b"}, {"status", "active"}, {"suppliers", record_supplier}}})},
        {"items", Json::array({plain_item("Папір", 1)})}};
    serve_contract("b", Json{{"id", "b"},
                             {"status", "active"},
                             {"dateSigned", "2026-02-03T09:00:00+02:00"},
                             {"suppliers", Json::array({{{"name", "ФОП Читаний"}}})},
                             {"items", Json::array({priced_item("Папір", 5, 20, "UAH", false)})}});
    const auto prices = winprices::unit_prices_from_tender(tender);
    // One price per contract, in the order the tender lists them. The first is built from the
    // record alone: 50 UAH over the tender item's quantity of 1.
    ASSERT_EQ(prices.size(), 2u);
    EXPECT_EQ(prices[0].supplier, "ТОВ \"Запис\"");
    EXPECT_EQ(prices[0].date, "2026-01-02");
    EXPECT_EQ(prices[1].supplier, "ФОП Читаний");
    EXPECT_EQ(prices[1].date, "2026-02-03");
    // The quantity also follows the read contract: the tender's own item says 1.
    EXPECT_EQ(prices[1].qty, 5);
}

// Contracts are read side by side, yet the prices must come back in the order of the tenders. The
// delays run from 150 ms for the first down to 15 ms for the last, so a list filled in order of
// completion would be turned round.
TEST_F(WinPrices, CollectKeepsTheTendersOrderAndReportsEveryFifth)
{
    std::vector<Json> tenders;
    for (int i = 0; i < 10; ++i) {
        const std::string id = "k" + std::to_string(i);
        tenders.push_back({{"tenderID", "UA-" + std::to_string(i)},
                           {"contracts", Json::array({{{"id", id}, {"status", "active"}}})}});
        // Earlier tenders answer later, so completion order is not tender order.
        serve_contract(
            id, Json{{"id", id}, {"items", Json::array({priced_item("Товар", 1, 100 + i, "UAH", false)})}},
            (10 - i) * 15);
    }
    std::vector<std::pair<int, std::string>> reports;
    std::mutex m;
    util::Job job;
    job.progress = [&](int p, const std::string& text) {
        // The callback may come from the threads that read contracts, and appending to a vector
        // from two of them at once would corrupt it.
        std::lock_guard lock(m);
        reports.emplace_back(p, text);
    };
    const auto prices = winprices::collect(tenders, 8, job);
    ASSERT_EQ(prices.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(prices[std::size_t(i)].tenderID, "UA-" + std::to_string(i));
    // Ten contracts give two reports, not ten. The figures fit a stretch from 50 to 95 percent: 50
    // + 45 * 5 / 10 = 72.5, cut to 72.
    EXPECT_EQ(reports,
              (std::vector<std::pair<int, std::string>>{{72, "Договори: 5/10"}, {95, "Договори: 10/10"}}));
}

// ---- Comparison -------------------------------------------------------------------------------

TEST_F(WinPrices, TheMedianMinimumAndMaximumOfTheMatchedPrices)
{
    struct Case
    {
        std::vector<double> prices;
        double median, min, max;
    };
    // The prices need not arrive sorted: in the second case 5000 comes last, and the median is the
    // mean of the two middle ones, (3000 + 5000) / 2 = 4000.
    const std::vector<Case> cases = {
        {{1000, 3000, 8000}, 3000, 1000, 8000},
        {{1000, 3000, 8000, 5000}, 4000, 1000, 8000},
        {{0, 2000, 0}, 2000, 2000, 2000}, // prices of 0 match but are not counted
    };
    for (const Case& c : cases) {
        std::vector<WinnerUnitPrice> prices;
        for (double p : c.prices)
            prices.push_back(price_of("Насос відцентровий", p));
        const auto rows = winprices::compare({line("Насос відцентровий", 0)}, prices);
        ASSERT_EQ(rows.size(), 1u);
        const auto& r = rows[0];
        // Every price whose name fits stays in the matches, zero or not, so this size may exceed
        // n. In the last case there are three matches and one counted price.
        EXPECT_EQ(r.matches.size(), c.prices.size());
        EXPECT_EQ(r.n, int(std::count_if(c.prices.begin(), c.prices.end(), [](double p) { return p > 0; })));
        // The median is optional, and comparing it with a number also fails when it is empty.
        EXPECT_EQ(r.median, c.median);
        EXPECT_EQ(r.min, c.min);
        EXPECT_EQ(r.max, c.max);
        // Our price 0: no difference and no signal.
        EXPECT_FALSE(r.delta_pct);
        EXPECT_EQ(r.signal, "");
    }
}

// The difference is (ours - median) / median in percent, kept to one decimal. Both limits belong
// to the market range: 1100 against 1000 is still within it and 1101, at 10.1, is not. The range
// is lopsided, reaching further down than up.
TEST_F(WinPrices, TheSignalMarksOnlyDifferencesBeyondTenAndFifteenPercent)
{
    struct Case
    {
        double ours;
        double delta;
        const char* signal;
    };
    const std::vector<Case> cases = {
        {1100, 10.0, "в ринку"},
        {850, -15.0, "в ринку"},
        {1000, 0.0, "в ринку"},
        {1101, 10.1, "собівартість вища за медіану переможців — перевірте постачальника"},
        {849, -15.1, "запас до медіани переможців"},
    };
    // A single price is its own median, so the lines are compared with exactly 1000.
    const std::vector<WinnerUnitPrice> prices = {price_of("Кабель ВВГ 3х2.5", 1000)};
    for (const Case& c : cases) {
        const auto rows = winprices::compare({line("Кабель ВВГ 3х2.5", c.ours)}, prices);
        ASSERT_TRUE(rows[0].delta_pct) << c.ours;
        EXPECT_DOUBLE_EQ(*rows[0].delta_pct, c.delta) << c.ours;
        EXPECT_EQ(rows[0].signal, c.signal) << c.ours;
    }
}

// The score decides first and the price only among equals. The Lenovo entry at 90 is the cheapest
// laptop, yet it stays out of the thirty because 35 entries carry the exact name.
TEST_F(WinPrices, MatchesAreTheBestThirtyByNameInPriceOrderForEqualScores)
{
    std::vector<WinnerUnitPrice> prices = {price_of("Стілець офісний", 10, "UA-unrelated")};
    for (int i = 0; i < 35; ++i)
        prices.push_back(price_of("Ноутбук", 100 + i, "UA-" + std::to_string(i)));
    prices.push_back(price_of("Ноутбук Lenovo", 90, "UA-lenovo"));
    // The first and last lines are the same on purpose: each line of the estimate gets its own row
    // in the same position, and repeated names are not merged.
    const auto rows = winprices::compare(
        {line("Ноутбук", 120), line("Принтер лазерний", 100), line("Ноутбук", 120)}, prices);
    ASSERT_EQ(rows.size(), 3u);
    const auto& r = rows[0];
    ASSERT_EQ(r.matches.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(r.matches[std::size_t(i)].price.tenderID, "UA-" + std::to_string(i));
        EXPECT_DOUBLE_EQ(r.matches[std::size_t(i)].score, 1.0);
    }
    EXPECT_EQ(r.n, 30);
    // The kept prices run from 100 to 129, so the median lies between 114 and 115. The five
    // dearest exact matches are cut off and do not move it.
    EXPECT_DOUBLE_EQ(*r.median, 114.5);
    // A line nothing matches.
    EXPECT_TRUE(rows[1].matches.empty());
    EXPECT_EQ(rows[1].n, 0);
    EXPECT_FALSE(rows[1].median);
    EXPECT_EQ(rows[2].line.name, "Ноутбук");

    // The closer name comes first; scores keep two decimals.
    const auto loose = winprices::compare({line("Ноутбук Lenovo", 0)}, prices);
    ASSERT_FALSE(loose[0].matches.empty());
    EXPECT_EQ(loose[0].matches[0].price.tenderID, "UA-lenovo");
    // Writing a score with two decimals and reading it back must give the same number, which holds
    // only if it was already rounded.
    for (const auto& m : loose[0].matches)
        EXPECT_DOUBLE_EQ(m.score, util::parse_number(util::fmt_fixed(m.score, 2)).value());
}

// The tender's items are a substitute for the whole list, not an addition: they are used only when
// no line of the estimate belongs to a compared section.
TEST_F(WinPrices, TheComparedLinesAreEquipmentWorksAndSubcontractElseTheTendersItems)
{
    smeta::Smeta sm;
    // One line in each of six sections. The three that remain keep the order they had in the
    // estimate.
    for (const char* section : {"equipment", "works", "design", "logistics", "customs", "subcontract"})
        sm.lines.push_back(line(std::string("Рядок ") + section, 5, section));
    const Json tender = {{"items", Json::array({plain_item("Позиція А", 4), plain_item("Позиція Б", 2.5)})}};
    std::vector<std::string> names;
    for (const auto& l : winprices::lines_to_compare(sm, tender))
        names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Рядок equipment", "Рядок works", "Рядок subcontract"}));

    // The estimate is not empty, but its only line is freight, which is not compared. That alone
    // is enough to switch to the tender's items.
    sm.lines = {line("Доставка", 100, "logistics")};
    const auto pseudo = winprices::lines_to_compare(sm, tender);
    ASSERT_EQ(pseudo.size(), 2u);
    EXPECT_EQ(pseudo[0].name, "Позиція А");
    EXPECT_EQ(pseudo[1].qty, 2.5);
    // The tender's items have no price of ours, so they get 0, and the comparison then shows
    // winners' prices without a difference or a signal.
    EXPECT_EQ(pseudo[1].price, 0);
}

// ---- A run ------------------------------------------------------------------------------------

TEST_F(WinPrices, ARunReadsTheSimilarTendersContractsAndComparesTheLines)
{
    std::vector<Json> similar;
    for (int i = 0; i < 5; ++i) {
        const std::string id = "r" + std::to_string(i);
        // No items are given here, so serve_similar adds an unpriced one. The prices still come
        // from the served contracts, whose items go before the tender's.
        similar.push_back({{"tenderID", "UA-R" + std::to_string(i)},
                           {"procuringEntity", {{"name", "Замовник " + std::to_string(i)}}},
                           {"contracts", Json::array({{{"id", id}, {"status", "active"}}})}});
        serve_contract(
            id, Json{{"id", id},
                     {"items", Json::array({priced_item("Фарба акрилова", 1, 120 * (i + 1), "UAH", true)})}});
    }
    serve_similar(similar);
    std::vector<std::pair<int, std::string>> reports;
    util::Job job;
    job.progress = [&](int p, const std::string& text) { reports.emplace_back(p, text); };
    // Fixed before the run so that the creation time stored in the result can be compared with the
    // same clock afterwards.
    util::set_fixed_time(1781000000); // 2026-06-09 local
    const auto r = winprices::run_for(ours("UA-OURS"), {line("Фарба акрилова", 330), line("Ґрунтовка", 50)},
                                      "all", 60, job);
    // One search by the tender's code in all Ukraine, of finished tenders only.
    const auto searches = portal.searches("tenders");
    // One code gives one query. The check on the size also guards the indexing that follows.
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].list("cpv"), (std::vector<std::string>{"45450000-6"}));
    EXPECT_EQ(searches[0].text("region"), "");
    EXPECT_EQ(searches[0].list("status"), (std::vector<std::string>{"complete", "active.awarded"}));
    EXPECT_EQ(r.n_tenders, 5);
    EXPECT_EQ(r.scope, "all");
    EXPECT_EQ(r.created, util::local_time_text("yyyy-MM-dd HH:mm"));
    ASSERT_EQ(r.prices.size(), 5u);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0].n, 5);
    // The five amounts with VAT are 120 to 600, or 100 to 500 without it, so the middle one is
    // 300. Our 330 is then 10 percent above.
    EXPECT_DOUBLE_EQ(*r.rows[0].median, 300);
    EXPECT_DOUBLE_EQ(*r.rows[0].delta_pct, 10);
    // A line without any matching price keeps its row, so the rows still correspond to the lines
    // passed in.
    EXPECT_EQ(r.rows[1].n, 0);
    // The search reports within the first half of the bar.
    EXPECT_EQ(reports, (std::vector<std::pair<int, std::string>>{
                           {1, "Пошук схожих закупівель: 1 запитів (CPV: 45450000-6)..."},
                           {5, "Завантаження схожих закупівель: 0/5"},
                           {45, "Завантаження схожих закупівель: 5/5"},
                           {95, "Договори: 5/5"},
                           {98, "Зіставлення з кошторисом…"}}));

    // Stored without the comparison; read back whole at any age.
    winprices::store_result("key-1", r);
    const Json raw = *storage::cache_get("web_cache", "key", "winprices:key-1");
    // The rows can be worked out again from the stored prices and the estimate's lines. After
    // loading they are empty until a comparison is made.
    EXPECT_FALSE(raw.contains("rows"));
    // 400 days is far beyond the seven that a contract is kept: a stored run has no such limit.
    util::set_fixed_time(1781000000 + 400 * 86400.0);
    const auto back = winprices::load_result("key-1");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->rows.empty());
    EXPECT_EQ(back->created, r.created);
    EXPECT_EQ(back->n_tenders, 5);
    EXPECT_EQ(back->scope, "all");
    ASSERT_EQ(back->prices.size(), 5u);
    // Comparing the JSON forms covers each field that is written out, without naming them one by
    // one.
    EXPECT_EQ(winprices::to_json(back->prices[2]), winprices::to_json(r.prices[2]));
    EXPECT_EQ(back->prices[2].customer, "Замовник 2");
    EXPECT_FALSE(winprices::load_result("key-2"));
}

// The search's own error must reach the caller with its text unchanged, instead of turning into an
// empty result.
TEST_F(WinPrices, ARunFailsWithTheSearchsMessage)
{
    // A tender without codes gives the search nothing to ask.
    try {
        winprices::run_for({{"tenderID", "UA-X"}}, {});
        // Reached only if the run returned normally. An exception of another type is not caught
        // here and fails the test as well.
        FAIL();
    } catch (const util::Error& e) {
        EXPECT_STREQ(e.what(), "У тендера немає кодів CPV — задайте текстовий запит.");
    }
    // The missing code is noticed before anything is sent to the portal.
    EXPECT_TRUE(portal.queries().empty());
}

} // namespace
