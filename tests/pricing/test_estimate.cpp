// Exchange rates against a fake NBU service, freight tariffs, the landed cost of offers and the
// choice of the best offer.
#include "pricing/estimate.h"

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/storage.h"
#include "pricing/customs.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

namespace {

using support::Reply;

// The service's answer shape, with keys the program does not read.
std::string nbu_answer(const std::vector<std::pair<std::string, double>>& rates)
{
    Json list = Json::array();
    // The numbers only count up from 840 so that the rows differ; nothing here pairs them with the
    // currency in cc.
    int code = 840;
    for (const auto& [cc, rate] : rates)
        list.push_back({{"r030", code++},
                        {"txt", "Валюта " + cc},
                        {"rate", rate},
                        {"cc", cc},
                        {"exchangedate", "15.12.2026"},
                        {"special", nullptr}});
    return list.dump();
}

// Each test starts with a local rate service and no remembered rates. The rates live outside the
// fixture and outlast a test, so they are dropped both before and after it.
class Estimate : public support::FakeServicesTest
{
protected:
    // A member, so each test gets a new server and its request counts start at zero.
    support::FakeServer nbu;
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(nbu, {"nbu"});
        // Without this, rates remembered from an earlier test would answer the first conversion
        // and the fake service would see no request.
        estimate::reset_rates();
        // Round rates keep the expected sums easy to check: 10 USD are 400 UAH. GBP is left out on
        // purpose, since several tests need a currency that nobody knows. A test that registers
        // the same path again changes the answer for later fetches.
        nbu.on("GET", "/NBUStatService/v1/statdirectory/exchange",
               Reply::json(nbu_answer({{"USD", 40.0}, {"EUR", 44.0}, {"PLN", 10.0}, {"CNY", 5.5}})));
    }
    void TearDown() override
    {
        // Rates taken from this test's server must not reach a suite that runs without one.
        estimate::reset_rates();
        FakeServicesTest::TearDown();
    }
};

TEST_F(Estimate, RatesComeFromTheServiceOnceAndFallBackWhenItFails)
{
    EXPECT_DOUBLE_EQ(estimate::to_uah(10, "usd"), 400);
    // An empty currency is converted at the dollar rate: 10 × 40 = 400.
    EXPECT_DOUBLE_EQ(estimate::to_uah(10, ""), 400);
    // Each alias converts 10 units, so the expected sum is ten times the served rate: RMB uses the
    // CNY rate, 10 × 5.5 = 55. Letter case, the plain l in place of Ł and surrounding spaces must
    // make no difference.
    const std::vector<std::pair<std::string, double>> aliases = {
        {"RMB", 55}, {"грн", 10}, {"$", 400}, {"ZŁ", 100}, {"zl", 100}, {"€", 440}, {" Euro ", 440}};
    for (const auto& [currency, uah] : aliases)
        EXPECT_DOUBLE_EQ(estimate::to_uah(10, currency), uah) << currency;
    // The nine conversions above share a single fetch.
    EXPECT_EQ(nbu.count("GET", "/NBUStatService/v1/statdirectory/exchange"), 1);
    EXPECT_EQ(nbu.requests()[0].params.count("json"), 1u);
    EXPECT_FALSE(estimate::currency_known("GBP"));

    // A failed service: the last rates stay, and the next six-hour refresh tries again.
    nbu.on("GET", "/NBUStatService/v1/statdirectory/exchange", Reply::text("down", 500));
    // Ten seconds past the maximum age makes the remembered rates stale, so the next conversion
    // has to ask the service, which now fails.
    util::set_fixed_time(util::now_ts() + estimate::RATES_MAX_AGE_S + 10);
    EXPECT_DOUBLE_EQ(estimate::to_uah(1, "USD"), 40);
    util::set_fixed_time(std::nullopt);
}

// A failed fetch is remembered for RATES_RETRY_AFTER_S. Without that pause, an estimate with many
// offers would wait for a dead service at every conversion.
TEST_F(Estimate, AFailingServiceIsAskedOnceNotOnEveryConversion)
{
    nbu.on("GET", "/NBUStatService/v1/statdirectory/exchange", Reply::text("down", 503));
    for (int i = 0; i < 50; ++i)
        EXPECT_DOUBLE_EQ(estimate::to_uah(1, "USD"), config::DEFAULT_USD_RATE);
    // Fifty conversions have run by now, so a count near fifty would mean that the failure was not
    // remembered.
    const int asked = nbu.count("GET", "/NBUStatService/v1/statdirectory/exchange");
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 4); // one attempt with the transport's own repeats
    EXPECT_NEAR(estimate::to_uah(1, "EUR"), 44.82, 1e-9);
    EXPECT_FALSE(estimate::currency_known("GBP")); // the built-in fallback knows six currencies
    EXPECT_TRUE(estimate::currency_known("TRY"));
    // After the back-off the service is tried again.
    nbu.on("GET", "/NBUStatService/v1/statdirectory/exchange",
           Reply::json(nbu_answer({{"USD", 42.0}, {"EUR", 45.0}})));
    // One second past the pause is enough. The dollar at 42 differs from the 40 of the other
    // tests, so the value shows that it came from this new answer.
    util::set_fixed_time(util::now_ts() + estimate::RATES_RETRY_AFTER_S + 1);
    EXPECT_DOUBLE_EQ(estimate::to_uah(1, "USD"), 42);
    // The fixed clock outlives the test, so it is released here. The checks above are EXPECT and
    // not ASSERT, so a failed one still lets the run get this far.
    util::set_fixed_time(std::nullopt);
}

// An answer that is no usable set of rates never replaces the rates in force: the last good ones
// stay, else the built-in ones. Only positive finite rates count, and the dollar and the euro must
// be there.
TEST_F(Estimate, AnAnswerWithoutUsableRatesIsAFailedFetch)
{
    // Builds a valid list just over the size cap, each filler row with its own code. It ends with
    // usable dollar and euro rows, so size is the only ground for refusing it. If it were
    // accepted, or cut and read, the dollar would not stay at 40: its own rate of 10 would turn
    // 100 USD into 1000 and not 4000.
    std::string huge = "[";
    for (int i = 0; huge.size() <= estimate::RATES_MAX_BYTES; ++i)
        huge +=
            R"({"cc":"X)" + std::to_string(i) + R"(","rate":1.5,"txt":"................................"},)";
    huge += R"({"cc":"USD","rate":10},{"cc":"EUR","rate":11}])";
    const struct
    {
        const char* name;
        std::string body;
    } bad[] = {
        {"empty list", "[]"},
        {"rows without a rate", R"([{"cc":"USD"},{"cc":"EUR","rate":null},{"cc":"PLN","rate":"x"}])"},
        {"dollar at zero", nbu_answer({{"USD", 0}, {"EUR", 44}})},
        {"negative euro", nbu_answer({{"USD", 40}, {"EUR", -44}})},
        {"no euro", nbu_answer({{"USD", 40}, {"PLN", 10}})},
        {"not a list", R"({"USD": 40})"},
        {"answer over the cap", huge},
    };
    const char* const PATH = "/NBUStatService/v1/statdirectory/exchange";
    // Each bad answer is tried twice: over good rates that have grown old, then with no earlier
    // rates at all. The reset that opens a round also clears the failure left by the round before,
    // whose pause could otherwise keep the good answer from being fetched.
    for (const auto& c : bad) {
        // After a good fetch: the good rates stay when the six hours are over.
        estimate::reset_rates();
        nbu.on("GET", PATH, Reply::json(nbu_answer({{"USD", 40.0}, {"EUR", 44.0}, {"PLN", 10.0}})));
        EXPECT_DOUBLE_EQ(estimate::to_uah(100, "USD"), 4000) << c.name;
        // Takes effect only at the next fetch, and stays registered for the second half of the
        // round, where it is the first answer the program sees.
        nbu.on("GET", PATH, Reply::json(c.body));
        util::set_fixed_time(util::now_ts() + estimate::RATES_MAX_AGE_S + 10);
        EXPECT_DOUBLE_EQ(estimate::to_uah(100, "USD"), 4000) << c.name;
        EXPECT_DOUBLE_EQ(estimate::to_uah(1, "EUR"), 44) << c.name;
        EXPECT_TRUE(estimate::currency_known("PLN")) << c.name;
        util::set_fixed_time(std::nullopt);
        // Without one: the built-in rates.
        estimate::reset_rates();
        // The reset forgot the 40 and 44 fetched above, so these values can come only from the
        // built-in set.
        EXPECT_DOUBLE_EQ(estimate::to_uah(1, "USD"), config::DEFAULT_USD_RATE) << c.name;
        EXPECT_NEAR(estimate::to_uah(1, "EUR"), 44.82, 1e-9) << c.name;
    }
    // A good answer drops only its unusable rows.
    estimate::reset_rates();
    // Dollar and euro are usable, so the answer as a whole is accepted. PLN at zero and CNY below
    // zero then become unknown currencies, while GBP, which the built-in set lacks, becomes known.
    nbu.on(
        "GET", PATH,
        Reply::json(nbu_answer({{"USD", 40.0}, {"EUR", 44.0}, {"PLN", 0.0}, {"CNY", -5.5}, {"GBP", 50.0}})));
    EXPECT_DOUBLE_EQ(estimate::to_uah(1, "GBP"), 50);
    EXPECT_FALSE(estimate::currency_known("PLN"));
    EXPECT_FALSE(estimate::currency_known("CNY"));
}

// Tariffs are set and compared in dollars, so these tests need no exchange rates and no rate
// service.
class EstimateFreightTariffs : public support::FakeServicesTest
{
};

TEST_F(EstimateFreightTariffs, CheapestApplicableMode)
{
    struct Case
    {
        std::string group;
        double kg, m3;
        double usd;
        std::string mode;
    };
    // Minimum charges decide the small loads. UA with no weight still costs its minimum of 5, and
    // 5 kg to the EU by express would be 4.5 × 5 = 22.5 but is raised to 25.
    const std::vector<Case> cases = {
        {"CN", 1000, 1, 300, "Море (LCL)"},     {"PL", 70, 0.1, 100, "Авто (збірний)"},
        {"UA", 0, 0, 5, "Доставка по Україні"}, {"EU", 5, 0.01, 25, "Експрес"},
        {"ZZ", 10, 0.05, 110, "Експрес"}, // an unknown group uses OTHER
    };
    for (const auto& c : cases) {
        const auto f = estimate::freight_usd(c.group, c.kg, c.m3);
        EXPECT_NEAR(f.usd, c.usd, 1e-9) << c.group;
        EXPECT_EQ(f.mode, c.mode) << c.group;
    }
}

TEST_F(EstimateFreightTariffs, ExpressUpToSeventyKilosAndStoredGroupsReplaceBuiltIns)
{
    // A group with only an express mode: 70 kg goes by express, 70.001 kg cannot.
    storage::set_setting("logistics_rates",
                         Json{{"EU", {{"Експрес", {1.0, "kg", 200, 1, 3}}, {"bad", {1, 2}}}}});
    EXPECT_EQ(estimate::freight_usd("EU", 70, 0.01).mode, "Експрес");
    // 70 kg at 1.0 per kg. The volume of 0.01 m³ is too small to raise the charged weight.
    EXPECT_DOUBLE_EQ(estimate::freight_usd("EU", 70, 0.01).usd, 70);
    EXPECT_NE(estimate::freight_usd("EU", 70.001, 0.01).mode, "Експрес");
    const auto t = estimate::get_logistics_rates();
    EXPECT_EQ(t[0].first, "EU");
    EXPECT_EQ(t[0].second.size(), 1u); // the malformed mode is dropped
    // The stored EU takes the place of the built-in EU and does not add to the count.
    EXPECT_EQ(t.size(), 7u);           // built-in groups behind the stored one
    // Storing the built-in table puts its own order back, with CN first again.
    estimate::set_logistics_rates(estimate::LOGISTICS_RATES);
    EXPECT_EQ(estimate::get_logistics_rates()[0].first, "CN");
}

namespace {

// By default 10 pieces of 1 kg and 0.001 m³, so 10 kg and 0.01 m³ in all. Keys in extra overwrite
// the defaults, which is how a test sets zero weight or marks a service.
Json item(double qty = 10, const Json& extra = Json::object())
{
    Json i = {{"description", "Товар"},
              {"quantity", qty},
              {"unit", "шт"},
              {"unit_weight_kg", 1.0},
              {"unit_volume_m3", 0.001}};
    for (const auto& [k, v] : extra.items())
        i[k] = v;
    return i;
}

// Sets neither price_includes_vat nor a check result, so the program's own defaults apply unless
// extra gives them.
Json offer(const std::string& cc, double price, const std::string& currency = "UAH",
           const Json& extra = Json::object())
{
    Json o = {{"country_code", cc}, {"unit_price", price}, {"currency", currency}, {"source", "web"}};
    for (const auto& [k, v] : extra.items())
        o[k] = v;
    return o;
}

} // namespace

TEST_F(Estimate, LandedCostOfDomesticImportAndServiceOffers)
{
    const Json settings = estimate::get_estimate_defaults();
    struct Case
    {
        const char* name;
        Json item;
        Json offer;
        // All in UAH, with goods net of VAT. VAT is charged on goods plus freight, and for imports
        // also on duty and the 13.2 fee: half a unit at 120 is 50 net, and (50 + 200) × 0.2 = 50.
        // Import fees are 0.3 % of the goods (13.2 of 4400), 1 % (44) and the broker share.
        double goods, logistics, duty, vat, fees;
    };
    // Domestic: 10 × 120 with VAT → 1000 net; freight UA 10 kg: max(1, 10×0.1)=1$, minimum 5$ → 200.
    // Import DE (EU, free trade needs a code: none, so 0 % by default): 10 × 10 EUR = 4400;
    // freight EU 10 kg: Авто 0.3×max(10, 0.01×333=3.33)=3 → minimum 150 $; express 4.5×10=45 → 45 $ = 1800.
    const std::vector<Case> cases = {
        {"domestic goods", item(10), offer("UA", 120), 1000, 200, 0, 240, 0},
        {"domestic, no VAT item", item(10, {{"vat_rate_pct", 0}}), offer("UA", 100), 1000, 200, 0, 0, 0},
        {"service from abroad", item(10, {{"is_service", true}}),
         offer("US", 10, "USD", {{"price_includes_vat", false}}), 4000, 0, 0, 800, 0},
        {"import EU by express", item(10), offer("DE", 10, "EUR"), 4400, 1800, 0, (4400 + 1800 + 13.2) * 0.2,
         13.2 + 44 + 500},
        {"import with Cypriot VAT", item(1, {{"unit_weight_kg", 0}}),
         offer("CY", 121, "EUR", {{"price_includes_vat", true}}), 4400, 1000, 0, (4400 + 1000 + 13.2) * 0.2,
         13.2 + 44 + 500},
        {"half a unit", item(0.5), offer("UA", 120), 50, 200, 0, 50, 0},
        {"no quantity counts one", item(0), offer("UA", 120), 100, 200, 0, 60, 0},
    };
    for (const auto& c : cases) {
        // The last argument is the broker share. It is passed for every case, yet only imports may
        // show the 500 in their fees.
        const Json k = estimate::offer_costs(c.item, c.offer, settings, 500);
        EXPECT_NEAR(k["goods"].get<double>(), c.goods, 1e-6) << c.name;
        EXPECT_NEAR(k["logistics"].get<double>(), c.logistics, 1e-6) << c.name;
        EXPECT_NEAR(k["duty"].get<double>(), c.duty, 1e-6) << c.name;
        EXPECT_NEAR(k["vat"].get<double>(), c.vat, 1e-6) << c.name;
        EXPECT_NEAR(k["fees"].get<double>(), c.fees, 1e-6) << c.name;
        EXPECT_NEAR(k["landed"].get<double>() - k["landed_net"].get<double>(), c.vat, 1e-6) << c.name;
        // No duty table is installed: an import's duty is a guess and the line says so.
        const bool import = std::string(c.name).rfind("import", 0) == 0;
        // The expectation hangs on the case name: a new import case must have a name that begins
        // with "import". The service from abroad bears no duty, so it expects no warning.
        EXPECT_EQ(k["duty_warning"].get<std::string>().empty(), !import) << c.name;
    }
    // Without a code the duty of a non-EU import is the fallback 5 %, with the AI's percent when given.
    const auto [pct, why] = estimate::resolve_duty(item(), offer("CN", 1, "USD"), "CN", "CN");
    EXPECT_EQ(pct, 5);
    EXPECT_EQ(why, "запасна ставка 5 % (код УКТЗЕД невідомий)");
    const auto ai = estimate::resolve_duty(item(), offer("CN", 1, "USD", {{"duty_rate_pct", 8}}), "CN", "CN");
    EXPECT_EQ(ai.first, 8);
    EXPECT_EQ(ai.second, "оцінка AI (код невідомий не знайдено в таблиці)");
    EXPECT_EQ(estimate::resolve_duty(item(), offer("PL", 1), "PL", "PL").second,
              "ЗВТ з ЄС (за замовчуванням)");
}

TEST_F(Estimate, TheBestOfferByClassStockPreferenceAndPrice)
{
    // Same class, default preferences: Ukrainian 100,000 (as 93,000) beats Polish 97,000 (94,090).
    std::vector<Json> items = {item(1, {{"unit_weight_kg", 0}, {"is_service", true}})};
    // A service carries no freight or duty, so price and origin alone decide. 120000 with VAT is
    // 100000 net, times 0.93 is 93000; the Polish 97000 times 0.97 is 94090. The 3.1 % in the
    // reason is measured from the cheaper price: 3000 / 97000.
    items[0]["offers"] =
        Json::array({offer("UA", 120000), offer("PL", 97000, "UAH", {{"price_includes_vat", false}})});
    estimate::compute_estimate(items, {{"vat_payer", true}});
    EXPECT_EQ(items[0]["best"]["country_code"], "UA");
    EXPECT_EQ(items[0]["offers"][0]["_why"], "обрано: відповідність ТЗ не підтверджена повністю; дешевша "
                                             "пропозиція (Польща) на 3.1% нижча, але діє "
                                             "перевага походження 7%");
    EXPECT_EQ(items[0]["offers"][1]["_why"], "дорожче «під ключ» (97 000.00 грн)");

    // Now 95000 × 0.97 = 92150 falls below 93000, so the Ukrainian preference no longer suffices.
    // The same items are computed again, and the new choice must replace the earlier one.
    items[0]["offers"][1]["unit_price"] = 95000;
    estimate::compute_estimate(items);
    EXPECT_EQ(items[0]["best"]["country_code"], "PL");

    // A fact beats everything; a checked web offer beats a cheaper AI estimate; stock counts.
    std::vector<Json> more = {item(1, {{"is_service", true}}), item(1, {{"is_service", true}}),
                              item(1, {{"is_service", true}})};
    more[0]["offers"] = Json::array({offer("UA", 100, "UAH", {{"compliance", "ok"}, {"verified", true}}),
                                     offer("UA", 900, "UAH", {{"fact", true}, {"source", "fact"}})});
    more[1]["offers"] = Json::array({offer("UA", 50, "UAH", {{"source", "estimate"}}),
                                     offer("UA", 100, "UAH", {{"compliance", "ok"}, {"verified", true}})});
    // Four of the five offers look cheaper than the winner at 100, and each is passed over for its
    // own reason: out of stock, rejected, no price, and a currency the service did not list.
    more[2]["offers"] = Json::array(
        {offer("UA", 50, "UAH",
               {{"compliance", "ok"}, {"verified", true}, {"check", {{"availability", "out_of_stock"}}}}),
         offer("UA", 100, "UAH", {{"compliance", "ok"}, {"verified", true}}),
         offer("UA", 10, "UAH", {{"compliance", "rejected"}, {"compliance_reason", "інша модель"}}),
         offer("UA", 0), offer("UA", 10, "GBP")});
    const Json r = estimate::compute_estimate(more);
    EXPECT_EQ(more[0]["best"]["unit_price"], 900);
    EXPECT_EQ(more[1]["best"]["unit_price"], 100);
    EXPECT_EQ(more[2]["best"]["unit_price"], 100);
    // Only the start is compared, because the reason goes on inside the bracket.
    EXPECT_EQ(more[2]["offers"][0]["_why"].get<std::string>().rfind("немає в наявності (", 0), 0u);
    EXPECT_EQ(more[2]["offers"][2]["_why"], "✗ інша модель");
    EXPECT_EQ(more[2]["offers"][3]["_why"], "немає ціни");
    EXPECT_EQ(more[2]["offers"][4]["_why"], "⚠ невідома валюта «GBP»: пропозицію не враховано");
    // An item counts as missing only when no usable offer is left; bad offers beside a good one do
    // not matter.
    EXPECT_EQ(r["missing"], 0);
}

// Four items give two shipments: both CN items travel together as 20 kg, DE goes in a group of its
// own, and the UA item has no price and so ships nothing.
TEST_F(Estimate, FreightIsConsolidatedAndEveryImportGroupBearsOneBrokerFee)
{
    std::vector<Json> items = {item(10), item(10), item(5), item(1)};
    items[0]["offers"] = Json::array({offer("CN", 10, "USD")});
    items[1]["offers"] = Json::array({offer("CN", 30, "USD")});
    items[2]["offers"] = Json::array({offer("DE", 10, "EUR")});
    items[3]["offers"] = Json::array({offer("UA", 0)});
    const Json r = estimate::compute_estimate(items);
    // ASSERT, since the lines below index into the list.
    ASSERT_EQ(r["shipments"].size(), 2u);
    EXPECT_EQ(r["shipments"][0]["group"], "CN");
    EXPECT_EQ(r["shipments"][0]["n_items"], 2);
    EXPECT_DOUBLE_EQ(r["shipments"][0]["weight"].get<double>(), 20);
    EXPECT_DOUBLE_EQ(items[0]["_broker_share"].get<double>() + items[1]["_broker_share"].get<double>(), 9000);
    // The group's fee of 9000 is split by goods value: 10 × 10 = 100 USD against 10 × 30 = 300 USD
    // gives this item a quarter, 2250. The DE item is alone in its group and bears the whole fee.
    EXPECT_DOUBLE_EQ(items[0]["_broker_share"].get<double>(), 9000 * 0.25);
    EXPECT_DOUBLE_EQ(items[2]["_broker_share"].get<double>(), 9000);
    // Weight and volume are equal while values stand 1 to 3, so equal shares show that freight is
    // not split by value.
    EXPECT_DOUBLE_EQ(items[0]["_freight_uah"].get<double>(), items[1]["_freight_uah"].get<double>());
    EXPECT_EQ(r["missing"], 1);
    EXPECT_TRUE(r["rows"][3]["costs"].is_null());
    // The total must equal the sum of the rows. The item without a price has null costs and is
    // skipped.
    double landed = 0;
    for (const Json& row : r["rows"])
        if (row["costs"].is_object())
            landed += row["costs"]["landed"].get<double>();
    EXPECT_NEAR(r["totals"]["landed"].get<double>(), landed, 1e-6);

    // A domestic-only estimate carries no broker fee.
    std::vector<Json> home = {item(10)};
    home[0]["offers"] = Json::array({offer("UA", 120)});
    const Json h = estimate::compute_estimate(home);
    EXPECT_DOUBLE_EQ(h["totals"]["fees"].get<double>(), 0);
}

} // namespace

namespace {

TEST_F(Estimate, DutyFromTheTableTakesTheAiPercentOnlyWithinTheSubcodeRange)
{
    {
        // The inner block closes the stream, so the table is fully written before anything reads
        // it.
        std::ofstream out(config::DATA_DIR + "/" + customs::TABLE_FILE);
        out << R"({"847130": [5, 0, 10], "_meta": {"year": "2024"}})";
    }
    // Makes the program read the new file instead of keeping what it learned when there was no
    // table.
    customs::reset_table();
    // The dotted code must match the undotted key 847130 in the table.
    const Json it = item(1, {{"hs_code", "8471.30"}});
    const auto within = estimate::resolve_duty(it, offer("CN", 1, "USD", {{"duty_rate_pct", 5}}), "CN", "CN");
    EXPECT_EQ(within, (std::pair<double, std::string>{5, "AI 5 % — у межах УКТЗЕД 847130 (0–10 %)"}));
    // 12 lies above the row's upper bound of 10, so the AI's percent is ignored and the table's
    // own 5 is used.
    const auto outside =
        estimate::resolve_duty(it, offer("CN", 1, "USD", {{"duty_rate_pct", 12}}), "CN", "CN");
    EXPECT_EQ(outside.first, 5);
    EXPECT_EQ(outside.second.rfind("УКТЗЕД 847130: 5 %", 0), 0u);
    const Json k = estimate::offer_costs(it, offer("CN", 100, "USD"), estimate::get_estimate_defaults(), 0);
    EXPECT_EQ(k["duty_warning"], ""); // a table answer is no guess
    EXPECT_DOUBLE_EQ(k["duty_pct"].get<double>(), 5);
    // The file goes first and the reset second, so a later lookup finds no table. The landed cost
    // test expects its import duties to be guesses and would fail with this table in place.
    std::filesystem::remove(config::DATA_DIR + "/" + customs::TABLE_FILE);
    customs::reset_table();
}

} // namespace
