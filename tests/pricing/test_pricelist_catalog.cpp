// The catalog against the commercial estimate: matching its lines, prices in UAH without VAT,
// filling only empty lines from fresh matches above 0.6, and remembering an estimate's prices
// once per name, supplier and price.
#include "pricing/catalog.h"

#include <optional>

#include <QDate>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "pricing/estimate.h"
#include "pricing/purchases.h"
#include "support/fake_server.h"
#include "support/fake_services.h"

namespace {

using support::Reply;

// Runs the catalog of purchases against estimate lines in both directions: purchases are matched
// to lines and fill their prices, and the prices of an estimate are stored back as purchases. The
// fixture supplies exchange rates from a fake server, because purchases may be priced in foreign
// currency while lines are in UAH without VAT. The matching tests hand their purchases in as a
// list, while the filling and remembering tests go through stored purchases. Dates are counted
// from the current day, so the ages that decide staleness stay the same whenever the tests run.
std::string days_ago(int n)
{
    // A negative n gives a day ahead: days_ago(-30) is 30 days from now, which makes a list still
    // valid.
    return QDate::currentDate().addDays(-n).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

class PricelistCatalog : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(nbu, {"nbu"});
        // Rates are reset before and after each test, so that rates read in one test do not decide
        // the prices of another.
        estimate::reset_rates();
        // Only USD at 40 and EUR at 44 are served; the tests rely on XYZ being absent.
        nbu.on("GET", "/NBUStatService/v1/statdirectory/exchange",
               Reply::json(
                   R"([{"r030":840,"txt":"Долар США","rate":40.0,"cc":"USD","exchangedate":"15.12.2026"},)"
                   R"({"r030":978,"txt":"Євро","rate":44.0,"cc":"EUR","exchangedate":"15.12.2026"}])"));
    }
    void TearDown() override
    {
        estimate::reset_rates();
        FakeServicesTest::TearDown();
    }
    // A price of 0 marks the line as empty, which is what lets the catalog fill it. The quantity
    // is fixed at 2, and the remembered purchase is later checked for it.
    static smeta::SmetaLine line(const std::string& section, const std::string& name, double price = 0,
                                 const std::string& source = "manual", const std::string& supplier = {})
    {
        return smeta::new_line(section, name, "шт", 2, price, source, supplier);
    }

    support::FakeServer nbu;
};

// VAT is taken out by dividing by 1.2, so 24000 becomes 20000. Currency comes first for a foreign
// price: 100 usd is 4000 UAH, then 3333.33 after VAT and rounding. The code's case does not
// matter, and an empty currency counts as UAH.
TEST_F(PricelistCatalog, PriceInUahWithoutVat)
{
    const struct
    {
        Json p;
        std::optional<double> net;
    } cases[] = {
        {{{"unit_price", 24000}, {"currency", "UAH"}, {"price_includes_vat", 1}}, 20000},
        {{{"unit_price", 100}, {"currency", "UAH"}, {"price_includes_vat", 0}}, 100},
        {{{"unit_price", 100}, {"currency", "usd"}, {"price_includes_vat", 1}}, 3333.33},
        {{{"unit_price", 99.99}, {"currency", ""}, {"price_includes_vat", 0}}, 99.99},
        // A currency the rates lack is no price, never dollars.
        {{{"unit_price", 10}, {"currency", "XYZ"}, {"price_includes_vat", 0}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog::net_uah(c.p), c.net) << c.p.dump();
}

// A purchase in a currency the rates lack takes no part in the matching, and the line says it
// was left out when it matched at least as well as what was taken.
TEST_F(PricelistCatalog, PurchasesInAnUnknownCurrencyAreLeftOutWithAWarning)
{
    // Each purchase is 5 days old and without VAT, so neither staleness nor tax affects the
    // result, and a UAH price comes through unchanged.
    const auto purchase = [](int id, const std::string& description, double price,
                             const std::string& currency) {
        return Json{{"id", id},
                    {"date", days_ago(5)},
                    {"description", description},
                    {"unit_price", price},
                    {"currency", currency},
                    {"price_includes_vat", 0},
                    {"supplier", "Постачальник"},
                    {"note", ""}};
    };
    // The purchases are set against three lines: the generator exists only in XYZ, the desk's
    // exact name is in XYZ with a longer name in UAH, and the chair's exact name is in UAH with a
    // longer one in XYZ.
    const std::vector<Json> catalog = {
        purchase(1, "Генератор дизельний 5 кВт", 10, "XYZ"), purchase(2, "Стіл письмовий білий", 10, "XYZ"),
        purchase(3, "Стіл письмовий білий сосновий", 3000, "UAH"),
        purchase(4, "Крісло офісне чорне", 20, "XYZ"), purchase(5, "Крісло офісне", 2500, "UAH")};
    const auto m = catalog::catalog_matches({line("equipment", "Генератор дизельний 5 кВт"),
                                             line("equipment", "Стіл письмовий білий"),
                                             line("equipment", "Крісло офісне")},
                                            0.55, catalog);
    // Results come one per line and in the order of the lines, also for a line without a match, so
    // the indexes below depend on this size.
    ASSERT_EQ(m.size(), 3u);
    // Only the unknown currency matched: no match, a warning.
    EXPECT_FALSE(m[0].match);
    EXPECT_EQ(m[0].warning, "⚠ невідома валюта «XYZ»: закупівлю «Генератор дизельний 5 кВт» не враховано");
    // It matched better than the purchase taken: taken, and said.
    ASSERT_TRUE(m[1].match);
    EXPECT_EQ((*m[1].match)["id"], 3);
    EXPECT_DOUBLE_EQ(m[1].price_net_uah, 3000);
    EXPECT_FALSE(m[1].warning.empty());
    // It matched worse: nothing to say.
    ASSERT_TRUE(m[2].match);
    EXPECT_EQ((*m[2].match)["id"], 5);
    EXPECT_TRUE(m[2].warning.empty());
}

TEST_F(PricelistCatalog, MatchesEachLineAgainstTheCatalog)
{
    const std::vector<Json> catalog = {
        {{"id", 1},
         {"date", days_ago(10)},
         {"description", "Ноутбук Lenovo IdeaPad 15.6\" 16GB/512GB"},
         {"unit_price", 24000},
         {"currency", "UAH"},
         {"price_includes_vat", 1},
         {"supplier", "Техносвіт"},
         {"note", ""}},
        {{"id", 2},
         {"date", days_ago(400)},
         {"description", "Стіл письмовий сосновий білий"},
         {"unit_price", 3000},
         {"currency", "UAH"},
         {"price_includes_vat", 0},
         {"supplier", "Меблі"},
         {"note", "прайс до " + days_ago(-30)}},
    };
    // The name is empty and the words sit in the extra description, the same words as in the first
    // line.
    smeta::SmetaLine described = line("equipment", "");
    described.extra["description"] = "Ноутбук 15.6 16GB";
    const auto m = catalog::catalog_matches({line("equipment", "Ноутбук 15.6 16GB"),
                                             line("works", "Стіл письмовий дубовий"),
                                             line("equipment", "Генератор дизельний"), described},
                                            0.55, catalog);
    ASSERT_EQ(m.size(), 4u);
    ASSERT_TRUE(m[0].match);
    EXPECT_EQ((*m[0].match)["id"], 1);
    // Every word of the line occurs in the purchase, and the further words of the purchase do not
    // lower the score.
    EXPECT_DOUBLE_EQ(m[0].score, 1.0);
    EXPECT_DOUBLE_EQ(m[0].price_net_uah, 20000);
    EXPECT_EQ(m[0].age, 10);
    EXPECT_FALSE(m[0].stale);
    EXPECT_EQ(m[0].supplier, "Техносвіт");
    // Two of three and four words (0.56): shown; an old price of a list still valid is fresh.
    ASSERT_TRUE(m[1].match);
    EXPECT_NEAR(m[1].score, 0.56, 1e-9);
    // The purchase is 400 days old, but its note says the list is valid for another 30 days, and
    // that outweighs the age.
    EXPECT_FALSE(m[1].stale);
    EXPECT_FALSE(m[2].match);
    ASSERT_TRUE(m[3].match); // a line without a name is matched by its description
    // An empty list handed in still yields one result for the line, with no match in it.
    EXPECT_EQ(catalog::catalog_matches({line("equipment", "Ноутбук 15.6 16GB")}, 0.55, std::vector<Json>{})[0]
                  .match,
              std::nullopt);
}

TEST_F(PricelistCatalog, FillsOnlyEmptyLinesFromFreshMatches)
{
    // The lambda returns nothing because ASSERT_TRUE needs a void function. A failure leaves only
    // the lambda, and the test goes on. The supplier ends in the first 7 characters of the name,
    // which gives "Постачальник Ноутбук" below.
    const auto add = [](const std::string& name, double price, int age, bool vat,
                        const std::string& note = {}) {
        ASSERT_TRUE(purchases::add_purchase({{"date", days_ago(age)},
                                             {"description", name},
                                             {"unit_price", price},
                                             {"price_includes_vat", vat ? 1 : 0},
                                             {"supplier", "Постачальник " + util::left(name, 7)},
                                             {"note", note}},
                                            "pricelist:x"));
    };
    add("Ноутбук Lenovo IdeaPad 15.6\" 16GB/512GB", 24000, 5, true);
    // The name equals the line's and the price is usable, so only the age of 200 days can keep
    // that line empty.
    add("Монітор Dell P2422H 24", 7000, 200, false);                            // older than 180 days
    add("Принтер HP LaserJet M110", 5000, 3, false, "прайс до " + days_ago(1)); // list expired
    add("Стіл письмовий сосновий білий", 3000, 1, false);
    // Fresh and named exactly like two lines, so the logistics line is refused for its section and
    // the design line for already having a price.
    add("Кабель HDMI 2 м", 300, 1, false);

    smeta::Smeta sm = smeta::empty_smeta({{"id", "t1"}, {"tenderID", "UA-2026-01-01-000001-a"}});
    sm.lines = {line("equipment", "Ноутбук 15.6 16GB"),    line("equipment", "Монітор Dell P2422H 24"),
                line("works", "Принтер HP LaserJet M110"), line("works", "Стіл письмовий дубовий"),
                line("logistics", "Кабель HDMI 2 м"),      line("design", "Кабель HDMI 2 м", 450, "kp")};
    // Returns the number of lines filled, here only the laptop out of six.
    EXPECT_EQ(catalog::apply_to_smeta(sm), 1);
    const auto& laptop = sm.lines[0];
    EXPECT_DOUBLE_EQ(laptop.price, 20000);
    EXPECT_EQ(laptop.source, "fact");
    EXPECT_EQ(laptop.supplier, "Постачальник Ноутбук");
    // The comment records the purchase's description and date and the score as a percentage, so
    // the origin of a filled price can be traced.
    EXPECT_EQ(laptop.comment,
              "з каталогу: Ноутбук Lenovo IdeaPad 15.6\" 16GB/512GB (" + days_ago(5) + "), збіг 100%");
    EXPECT_EQ(sm.lines[1].price, 0); // stale by age
    EXPECT_EQ(sm.lines[2].price, 0); // stale by its list
    EXPECT_EQ(sm.lines[3].price, 0); // 0.56 is below the 0.6 needed to fill
    EXPECT_EQ(sm.lines[4].price, 0); // freight lines are not the catalog's
    EXPECT_EQ(sm.lines[5].price, 450);
    EXPECT_EQ(sm.lines[5].source, "kp");

    // Not only the empty ones: the priced design line takes the catalog's price too.
    EXPECT_EQ(catalog::apply_to_smeta(sm, 0.6, false), 2);
    // The price of 450 is replaced by 300. The other line in the count of 2 is the laptop, which
    // is no longer empty after the first run and is taken again.
    EXPECT_EQ(sm.lines[5].price, 300);
    EXPECT_EQ(sm.lines[5].source, "fact");
}

TEST_F(PricelistCatalog, RemembersPricesOnce)
{
    // Differs from the first line below in letter case, in blanks at the ends and by 0.004 in
    // price, and must still count as the same purchase.
    ASSERT_TRUE(purchases::add_purchase(
        {{"description", "монтаж кабельних трас "}, {"supplier", " тов електро"}, {"unit_price", 1250.004}}));
    smeta::Smeta sm = smeta::empty_smeta({{"id", "t1"}, {"tenderID", "UA-2026-01-01-000001-a"}});
    sm.lines = {
        line("subcontract", "Монтаж кабельних трас", 1250, "kp", "ТОВ Електро"), // known already
        line("equipment", "Шафа серверна 42U", 18500.5, "web", "Сервер-Маркет"),
        line("equipment", "Шафа серверна 42U", 18500.5, "web", "Сервер-Маркет"), // twice in one estimate
        line("works", "Пусконаладка", 9000, "manual"),
        line("design", "Проєкт", 15000, "kp", "Проєкт-Бюро"),
        line("equipment", "Ноутбук", 20000, "fact"),   // already a catalog price
        line("equipment", "Принтер", 5000, "ai"),      // an estimate, not a price
        line("works", "Демонтаж", 0, "manual"),        // no price
        line("logistics", "Доставка", 4000, "manual"), // not a catalog section
    };
    // An empty unit and a zero quantity are stored as "шт" and 1, as checked at the end of the
    // test.
    sm.lines[3].unit = "";
    sm.lines[3].qty = 0;
    EXPECT_EQ(catalog::remember_smeta(sm), 3);
    // The second run finds its own purchases from the first and adds none.
    EXPECT_EQ(catalog::remember_smeta(sm), 0);

    // Leaves out the purchase added at the start, whose source is "manual". Keys are descriptions,
    // so a cabinet stored twice would not show in the map's size; the returned count of 3 is what
    // excludes it.
    std::map<std::string, Json> by_name;
    for (const auto& p : purchases::list_purchases())
        if (p["source"] != "manual")
            by_name[p["description"].get<std::string>()] = p;
    ASSERT_EQ(by_name.size(), 3u);
    const Json& cabinet = by_name.at("Шафа серверна 42U");
    EXPECT_EQ(cabinet["unit_price"], 18500.5);
    EXPECT_EQ(cabinet["supplier"], "Сервер-Маркет");
    EXPECT_EQ(cabinet["quantity"], 2.0);
    EXPECT_EQ(cabinet["currency"], "UAH");
    // An estimate's price is net already, so 18500.5 is stored as it stands and marked as without
    // VAT.
    EXPECT_EQ(cabinet["price_includes_vat"], 0);
    EXPECT_EQ(cabinet["country_code"], "UA");
    EXPECT_EQ(cabinet["date"], util::local_time_text("yyyy-MM-dd"));
    EXPECT_EQ(cabinet["note"], "з кошторису UA-2026-01-01-000001-a (web)");
    // The source is built from the tenderID, not from the id "t1", and the line's own source,
    // "web", is kept in the note.
    EXPECT_EQ(cabinet["source"], "smeta:UA-2026-01-01-000001-a");
    const Json& setup = by_name.at("Пусконаладка");
    EXPECT_EQ(setup["unit"], "шт");
    EXPECT_EQ(setup["quantity"], 1.0);
    EXPECT_EQ(setup["supplier"], "");
    EXPECT_EQ(by_name.at("Проєкт")["note"], "з кошторису UA-2026-01-01-000001-a (kp)");
}

} // namespace
