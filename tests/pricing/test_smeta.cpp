// The commercial estimate's model: the sums, percentages, VAT and budget comparison, the shifted
// computations of the sensitivity grid, the lines built from an estimate, works and a solution,
// and the stored record.
#include "pricing/smeta.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/storage.h"
#include "pricing/estimate.h"
#include "support/data_dir.h"

namespace {

using smeta::Smeta;
using smeta::SmetaLine;

// An estimate with direct lines worth `direct` UAH in equipment.
Smeta with_direct(double direct)
{
    // The empty estimate brings the defaults the tests count on: 5 % overhead, 3 % risk, 10 %
    // profit, and a VAT payer at 20 %. One line with quantity 1 makes the direct costs equal to
    // the argument.
    Smeta sm = smeta::empty_smeta();
    smeta::add_line(sm, smeta::new_line("equipment", "Товар", "шт", 1, direct));
    return sm;
}

// Returns the first line with exactly this name, or null if there is none. The pointer leads into
// the estimate's own list, so it is good only while that estimate lives and its lines stay
// unchanged.
const SmetaLine* line_named(const Smeta& sm, const std::string& name)
{
    for (const SmetaLine& l : sm.lines)
        if (l.name == name)
            return &l;
    return nullptr;
}

// The steps build on each other: 100000 plus 5 % and 3 % gives a cost of 108000, 10 % of that is
// the profit, the net price is 118800, and 20 % VAT brings it to 142560.
TEST(SmetaCompute, DefaultPercentagesOnOneHundredThousand)
{
    Smeta sm = with_direct(100000);
    const auto t = smeta::compute(sm);
    EXPECT_DOUBLE_EQ(t.direct, 100000);
    EXPECT_DOUBLE_EQ(t.section("overhead"), 5000);
    EXPECT_DOUBLE_EQ(t.section("risk"), 3000);
    EXPECT_DOUBLE_EQ(t.cost, 108000);
    EXPECT_DOUBLE_EQ(t.section("profit"), 10800); // on the full cost, not on the direct costs
    EXPECT_DOUBLE_EQ(t.total_net, 118800);
    EXPECT_NEAR(t.vat, 23760, 1e-6);
    EXPECT_NEAR(t.total, 142560, 1e-6);
    // Sections without money are returned as well: here only equipment, overhead, risk and profit
    // are above zero.
    EXPECT_EQ(t.sections.size(), 9u);
}

// The fallback works for each percentage separately. A missing one takes its default, while an
// explicit zero is kept, as the overhead of the third case shows.
TEST(SmetaCompute, MissingPercentagesFallBackToTheDefaults)
{
    struct Case
    {
        std::map<std::string, double> pct;
        double overhead, risk, profit;
    };
    const Case cases[] = {
        {{}, 5, 3, 10},
        {{{"profit", 20}}, 5, 3, 20},
        {{{"overhead", 0}, {"risk", 1}}, 0, 1, 10},
    };
    for (const Case& c : cases) {
        Smeta sm = with_direct(1000);
        sm.pct = c.pct;
        const auto t = smeta::compute(sm);
        EXPECT_DOUBLE_EQ(t.section("overhead"), 1000 * c.overhead / 100);
        EXPECT_DOUBLE_EQ(t.section("risk"), 1000 * c.risk / 100);
        // Profit is measured against the computed cost because overhead and risk vary between the
        // cases. In the second case the cost is 1000 + 50 + 30 = 1080, and 20 % of it is 216.
        EXPECT_DOUBLE_EQ(t.section("profit"), t.cost * c.profit / 100);
    }
}

// A budget of zero means that there is none. The four results are then empty instead of zero or
// false, so "no budget" cannot be mistaken for a price that misses the budget or leaves exactly
// nothing.
TEST(SmetaCompute, WithoutBudgetTheComparisonIsNull)
{
    Smeta sm = with_direct(500);
    sm.budget = 0;
    const auto t = smeta::compute(sm);
    EXPECT_FALSE(t.fits.has_value());
    EXPECT_FALSE(t.reserve.has_value());
    EXPECT_FALSE(t.margin_at_budget.has_value());
    EXPECT_FALSE(t.margin_at_budget_pct.has_value());
    EXPECT_GT(t.total, 0);
}

TEST(SmetaCompute, MarginAtTheBudgetWithoutVat)
{
    // Full cost 0.9 million: direct 900000 / 1.08.
    Smeta sm = with_direct(900000.0 / 1.08);
    sm.budget = 1200000;
    sm.budget_vat = true;
    const auto t = smeta::compute(sm);
    // Dividing by 1.08 undoes the 5 % and 3 % added to the direct costs, so the cost comes out as
    // a round 900000. The budget of 1200000 with VAT is worth 1000000 without it, which leaves a
    // margin of 100000.
    EXPECT_NEAR(t.cost, 900000, 1e-6);
    EXPECT_NEAR(t.budget_net, 1000000, 1e-6);
    EXPECT_NEAR(*t.margin_at_budget, 100000, 1e-6);
    // The percentage is taken from the budget without VAT: 100000 of 1000000 is 10 %. Measured
    // against the cost it would be about 11.1 %.
    EXPECT_NEAR(*t.margin_at_budget_pct, 10, 1e-9);
}

// The price is compared with the budget on the budget's own basis: the price with VAT against a
// budget that includes VAT, the price without VAT against a budget declared without it.
TEST(SmetaCompute, BudgetComparedOnOneBasisForBothDeclarations)
{
    struct Case
    {
        // Printed when a check fails, since the loop would otherwise not tell which row was being
        // tested.
        const char* what;
        bool budget_vat;
        bool payer;
        double budget;
        bool fits;
        // The budget minus the price on the matching basis. It is negative when the price does not
        // fit: 140000 - 142560 = -2560.
        double reserve;
        // VAT is taken out of the budget only when the bidder pays VAT and the budget includes it,
        // so 150000 becomes 125000. For a non-payer a budget of 120000 with VAT stays 120000.
        double budget_net;
    };
    // Direct 100000: price without VAT 118800, with VAT 142560.
    const Case cases[] = {
        {"payer, budget with VAT", true, true, 150000, true, 150000 - 142560, 125000},
        {"payer, budget with VAT, too small", true, true, 140000, false, 140000 - 142560, 140000 / 1.2},
        {"payer, budget without VAT", false, true, 120000, true, 120000 - 118800, 120000},
        {"payer, budget without VAT, too small", false, true, 118000, false, 118000 - 118800, 118000},
        {"non-payer, budget with VAT", true, false, 120000, true, 120000 - 118800, 120000},
        {"non-payer, budget without VAT", false, false, 118000, false, 118000 - 118800, 118000},
    };
    for (const Case& c : cases) {
        Smeta sm = with_direct(100000);
        sm.budget = c.budget;
        sm.budget_vat = c.budget_vat;
        sm.vat_payer = c.payer;
        const auto t = smeta::compute(sm);
        ASSERT_TRUE(t.fits.has_value()) << c.what;
        EXPECT_EQ(*t.fits, c.fits) << c.what;
        EXPECT_NEAR(*t.reserve, c.reserve, 1e-6) << c.what;
        EXPECT_NEAR(t.budget_net, c.budget_net, 1e-6) << c.what;
        // The cost of 108000 holds no VAT in any of the cases, so the margin is always counted
        // from the net budget. In the first case it is 125000 - 108000 = 17000.
        EXPECT_NEAR(*t.margin_at_budget, c.budget_net - 108000, 1e-6) << c.what;
        // For a non-payer the price with VAT and the price without it are the same 118800, which
        // is why both kinds of budget are compared with one number.
        if (!c.payer) {
            EXPECT_EQ(t.vat, 0) << c.what;
            EXPECT_EQ(t.total, t.total_net) << c.what;
        }
    }
}

TEST(SmetaCompute, ShiftsAndTheSensitivityGrid)
{
    Smeta sm = smeta::empty_smeta();
    smeta::add_line(sm, smeta::new_line("equipment", "Вітчизняне", "шт", 2, 100));
    // The last argument marks a line whose price follows the exchange rate. This line and the
    // freight have it and together make 1300; the other two direct lines make 250.
    smeta::add_line(sm, smeta::new_line("equipment", "Імпорт", "шт", 1, 1000, "ai", {}, {}, {}, true));
    smeta::add_line(sm, smeta::new_line("logistics", "Доставка", "рейс", 1, 300, "tariff", {}, {}, {}, true));
    smeta::add_line(sm, smeta::new_line("customs", "Мито", "поставка", 1, 50, "tariff"));
    // The section is changed after the line is built, to one that is computed and holds no direct
    // costs. The 999 must not appear in the direct sum below.
    SmetaLine outside = smeta::new_line("equipment", "Поза розділами", "шт", 1, 999);
    outside.section = "profit";
    smeta::add_line(sm, outside);

    const auto base = smeta::compute(sm);
    EXPECT_DOUBLE_EQ(base.direct, 200 + 1000 + 300 + 50);
    // A rate shift changes only the lines that follow the rate.
    EXPECT_DOUBLE_EQ(smeta::compute(sm, 0, 0.1).direct, 200 + 1100 + 330 + 50);
    // A price shift changes every direct line, freight and customs included.
    EXPECT_DOUBLE_EQ(smeta::compute(sm, 0.1, 0).direct, 1.1 * 1550);
    EXPECT_DOUBLE_EQ(smeta::compute(sm, -0.1, 0.1).direct, 0.9 * (200 + 50) + 0.9 * 1.1 * 1300);

    // Without a budget the cells would have no verdict to compare. Even the dearest cell, with
    // both shifts at +10 %, comes to about 2634.51 with VAT, so the price fits in all nine.
    sm.budget = 3000;
    const auto grid = smeta::sensitivity(sm);
    ASSERT_EQ(grid.size(), 9u);
    const double steps[] = {-0.1, 0.0, 0.1};
    for (int i = 0; i < 9; ++i) {
        // The price shift is the outer step and the rate shift the inner one. Cell 5, for example,
        // has price 0.0 and rate +0.1.
        EXPECT_DOUBLE_EQ(grid[i].price, steps[i / 3]) << i;
        EXPECT_DOUBLE_EQ(grid[i].fx, steps[i % 3]) << i;
        const auto t = smeta::compute(sm, steps[i / 3], steps[i % 3]);
        EXPECT_DOUBLE_EQ(grid[i].total, t.total) << i;
        EXPECT_DOUBLE_EQ(grid[i].cost, t.cost) << i;
        // Both sides are optional values, so this also compares whether a verdict exists, not only
        // what it says.
        EXPECT_EQ(grid[i].fits, t.fits) << i;
    }
}

TEST(SmetaCompute, LinesWithoutPriceAndSharesBySource)
{
    Smeta sm = smeta::empty_smeta();
    // This line has a quantity but no price, and the next has a price but no quantity. Either zero
    // makes the line's sum zero, so both are counted as unpriced.
    smeta::add_line(sm, smeta::new_line("works", "Монтаж", "компл.", 1, 0));
    smeta::add_line(sm, smeta::new_line("equipment", "Кабель", "м", 0, 10, "fact"));
    smeta::add_line(sm, smeta::new_line("equipment", "Шафа", "шт", 1, 400, "web"));
    smeta::add_line(sm, smeta::new_line("equipment", "Стійка", "шт", 2, 50, "fact"));
    SmetaLine blank = smeta::new_line("design", "Без джерела", "шт", 1, 25);
    // A line with an empty source is counted under "manual" in the shares, where it is the only
    // one with money.
    blank.source.clear();
    smeta::add_line(sm, blank);
    const auto t = smeta::compute(sm, 0.1, 0.1);
    EXPECT_EQ(t.n_zero, 2);
    using Share = std::pair<std::string, double>;
    // The shares use the unshifted sums although the computation was asked for +10 %: the web line
    // stays at 400 and does not become 440. The list is compared in order, so the sequence of the
    // sources is checked too.
    EXPECT_EQ(t.by_source, (std::vector<Share>{{"manual", 25}, {"fact", 100}, {"web", 400}}));
}

TEST(SmetaLines, IdsAreTenHexDigitsAndUnique)
{
    Smeta sm = smeta::empty_smeta();
    const std::regex hex("^[0-9a-f]{10}$");
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        // Spaces, tabs and line breaks inside a name shrink to one space, and those at the ends
        // are removed. The returned reference is the stored line, and it is used here only until
        // the next line is added.
        SmetaLine& l = smeta::add_line(sm, smeta::new_line("equipment", "  Назва \n з\tпробілами "));
        EXPECT_TRUE(std::regex_match(l.id, hex)) << l.id;
        EXPECT_EQ(l.name, "Назва з пробілами");
        ids.insert(l.id);
    }
    EXPECT_EQ(ids.size(), 50u);
    // An id already taken is drawn again.
    SmetaLine copy = sm.lines.front();
    EXPECT_NE(smeta::add_line(sm, copy).id, sm.lines.front().id);

    // The last argument carries additional fields. A known one, the origin, lands in the line's
    // own member, while the customs code is kept aside and written back at the top level of the
    // line's JSON.
    const SmetaLine l = smeta::new_line("equipment", "X", "шт", 1, 0, "manual", {}, {}, {}, false,
                                        {{"origin", "CN"}, {"hs_code", "8471"}});
    EXPECT_EQ(l.origin, "CN");
    EXPECT_EQ(Json(l)["hs_code"], "8471");
}

TEST(SmetaLines, EmptyEstimateTakesTheTender)
{
    const Json tender = {{"id", "abc"},
                         {"tenderID", "UA-2026-01-01-000001-a"},
                         {"title", "Ремонт"},
                         {"procuringEntity", {{"name", "Школа №1"}}},
                         {"value", {{"amount", 1500.5}, {"valueAddedTaxIncluded", false}}}};
    const Smeta sm = smeta::empty_smeta(tender);
    // Only the three identifying fields of the tender are kept. The customer and the budget go
    // into members of their own, so later edits to them do not touch this record.
    EXPECT_EQ(sm.tender, (Json{{"id", "abc"}, {"tenderID", "UA-2026-01-01-000001-a"}, {"title", "Ремонт"}}));
    EXPECT_EQ(sm.customer, "Школа №1");
    EXPECT_EQ(sm.budget, 1500.5);
    // The flag comes from the tender, which declares its value without VAT. When there is no
    // tender, the budget counts as including VAT, as checked a few lines below.
    EXPECT_FALSE(sm.budget_vat);
    EXPECT_TRUE(sm.vat_payer);
    EXPECT_EQ(sm.vat_rate, 20.0);
    EXPECT_EQ(sm.pct, (std::map<std::string, double>{{"overhead", 5}, {"risk", 3}, {"profit", 10}}));
    // The creation time is precise to the minute, so two estimates made in quick succession can
    // carry the same stamp.
    EXPECT_TRUE(std::regex_match(sm.created, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d$)")));
    EXPECT_TRUE(smeta::empty_smeta().budget_vat);
    EXPECT_EQ(smeta::export_name(sm, ".xlsx"), "koshtorys_UA-2026-01-01-000001-a.xlsx");
    // Without a tender number the file name falls back to the word "tender".
    EXPECT_EQ(smeta::export_name(smeta::empty_smeta(), ".pdf"), "koshtorys_tender.pdf");
}

// An estimate of four rows: a Ukrainian item bought before, a Chinese item from a confirmed page,
// a service with an offer, and an item without an offer; plus a German item from an AI guess.
Json sample_estimate(bool vat_payer)
{
    // The costs cover the row's whole quantity and exclude VAT, while an offer's unit price is in
    // its own currency and may include VAT: the cable costs 36 a metre in the offer, yet its goods
    // are 3000 for 100 metres, or 30 each. Several rows have gaps on purpose: an empty or missing
    // unit, a quantity of 0, a lower-case country code, a missing currency. The last row is a web
    // offer with neither a page confirmation nor a compliance verdict.
    const Json rows = Json::array({
        {{"item", {{"description", "Кабель  мідний"}, {"unit", "м"}, {"quantity", 100}}},
         {"best",
          {{"country_code", "UA"},
           {"currency", "UAH"},
           {"unit_price", 36},
           {"supplier", "ТОВ Кабель"},
           {"url", "https://kabel.example/1"},
           {"source", "fact"},
           {"fact", true}}},
         {"costs", {{"goods", 3000}, {"logistics", 200}, {"duty", 0}, {"vat", 640}, {"fees", 0}}}},
        {{"item", {{"description", "Комутатор"}, {"unit", ""}, {"quantity", 2}}},
         {"best",
          {{"country_code", "cn"},
           {"currency", "USD"},
           {"unit_price", 120.5},
           {"supplier", "Shenzhen Co"},
           {"url", "https://shop.example/sw"},
           {"source", "web"},
           {"verified", true},
           {"compliance", "ok"},
           {"note", "оптова ціна"}}},
         {"costs", {{"goods", 10000}, {"logistics", 1500}, {"duty", 500}, {"vat", 2400}, {"fees", 300}}}},
        {{"item", {{"description", "Налаштування"}, {"quantity", 0}, {"is_service", true}}},
         {"best", {{"country_code", "UA"}, {"unit_price", 5000}, {"source", "estimate"}}},
         {"costs", {{"goods", 4166.67}, {"logistics", 0}, {"duty", 0}, {"vat", 833.33}, {"fees", 0}}}},
        {{"item", {{"description", "Сервер"}, {"unit", "шт"}, {"quantity", 1}}},
         {"best", nullptr},
         {"costs", nullptr}},
        {{"item", {{"description", "Блок живлення"}, {"quantity", 4}}},
         {"best", {{"country_code", "DE"}, {"currency", "EUR"}, {"unit_price", 30}, {"source", "estimate"}}},
         {"costs", {{"goods", 5200}, {"logistics", 700}, {"duty", 100}, {"vat", 1200}, {"fees", 50}}}},
        {{"item", {{"description", "Фільтр"}, {"quantity", 1}}},
         {"best", {{"country_code", "CN"}, {"currency", "USD"}, {"unit_price", 3}, {"source", "web"}}},
         {"costs", {{"goods", 120}, {"logistics", 0}, {"duty", 0}, {"vat", 0}, {"fees", 0}}}},
    });
    // There are shipments for two groups only. The German item has a freight cost but no shipment
    // record, so its delivery line is built without mode, weight and days.
    return {{"rows", rows},
            {"shipments",
             {{{"group", "UA"}, {"mode", "авто"}, {"weight", 250.6}, {"days", 2}},
              {{"group", "CN"}, {"mode", "море"}, {"weight", 12.4}, {"days", 35}}}},
            {"settings", {{"vat_payer", vat_payer}}}};
}

TEST(SmetaBuild, LinesFromEstimateRows)
{
    const Json tender = {{"id", "t1"}, {"tenderID", "UA-1"}, {"value", {{"amount", 90000}}}};
    // The tender does not say whether its value includes VAT, and no works or solution are passed,
    // so all lines here come from the estimate.
    const Smeta sm = smeta::build_from_sources(tender, sample_estimate(true));
    EXPECT_TRUE(sm.vat_payer);
    EXPECT_EQ(sm.budget, 90000);

    const SmetaLine* cable = line_named(sm, "Кабель мідний");
    ASSERT_TRUE(cable);
    EXPECT_EQ(cable->section, "equipment");
    EXPECT_EQ(cable->unit, "м");
    EXPECT_EQ(cable->qty, 100);
    EXPECT_DOUBLE_EQ(cable->price, 30); // goods without VAT per unit
    EXPECT_EQ(cable->source, "fact");
    EXPECT_EQ(cable->supplier, "ТОВ Кабель");
    EXPECT_EQ(cable->url, "https://kabel.example/1");
    EXPECT_FALSE(cable->fx);
    EXPECT_EQ(cable->origin, "UA");
    EXPECT_EQ(cable->comment, "Україна; 36 UAH за од.");

    const SmetaLine* sw = line_named(sm, "Комутатор");
    ASSERT_TRUE(sw);
    // The row's unit is an empty string, which is replaced with the default just as a missing one
    // would be.
    EXPECT_EQ(sw->unit, "шт");
    // The goods cost 10000 for two pieces, so one is 5000. Freight, duty and fees are not spread
    // over the unit price; they become separate lines.
    EXPECT_DOUBLE_EQ(sw->price, 5000);
    EXPECT_EQ(sw->source, "web");
    EXPECT_TRUE(sw->fx);
    EXPECT_EQ(sw->origin, "CN");
    // A passed compliance check puts its mark at the front, followed by the country, the offer's
    // own price and the offer's note.
    EXPECT_EQ(sw->comment, "ТЗ: ✓. Китай; 120.5 USD за од.; оптова ціна");

    const SmetaLine* service = line_named(sm, "Налаштування");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->section, "works");
    // The row has a quantity of 0, which would turn the whole line into zero, so it becomes 1.
    EXPECT_EQ(service->qty, 1);
    EXPECT_EQ(service->source, "ai");
    // Its offer names no currency: costed as dollars, which the comment says, and it follows the rate.
    EXPECT_TRUE(service->fx);
    EXPECT_EQ(service->comment, "Україна; 5000 USD (валюту не вказано) за од.");

    const SmetaLine* server = line_named(sm, "Сервер");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->section, "equipment");
    // An item without an offer still gets a line, with a zero price and a request to enter one.
    // Leaving it out would make the estimate look complete.
    EXPECT_EQ(server->price, 0);
    EXPECT_EQ(server->source, "manual");
    EXPECT_EQ(server->comment, "немає пропозиції — введіть ціну");
    EXPECT_TRUE(server->origin.empty());

    const SmetaLine* filter = line_named(sm, "Фільтр");
    ASSERT_TRUE(filter);
    // The question mark sets a web price without confirmation apart from the switch's price, which
    // has a confirmed page and a passed check.
    EXPECT_EQ(filter->source, "web?");

    // The per-group lines follow the rows, each kind in the order its groups first had it; a VAT
    // payer gets no import VAT line.
    std::vector<std::string> names;
    // The tariff source picks out the lines added per origin group. Each one is flattened to a
    // string, so that order, unit, price and rate flag are compared in one go.
    for (const SmetaLine& l : sm.lines)
        if (l.source == "tariff")
            names.push_back(l.section + " | " + l.name + " | " + l.unit + " | " +
                            util::num_shortest(l.price) + " | " + (l.fx ? "fx" : "-"));
    // Zero sums give no line, so the Ukrainian group has freight but neither duty nor fees.
    // Weights are rounded to whole kilograms, 250.6 to 251 and 12.4 to 12. Germany is filed under
    // the EU group, and only the Ukrainian freight does not follow the rate.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "logistics | Доставка: Україна (авто, 251 кг, ~2 дн.) | рейс | 200 | -",
                         "logistics | Доставка: Китай (море, 12 кг, ~35 дн.) | рейс | 1500 | fx",
                         "logistics | Доставка: EU | рейс | 700 | fx",
                         "customs | Ввізне мито: Китай | поставка | 500 | fx",
                         "customs | Ввізне мито: EU | поставка | 100 | fx",
                         "customs | Брокер, банк, страхування: Китай | поставка | 300 | fx",
                         "customs | Брокер, банк, страхування: EU | поставка | 50 | fx",
                     }));
    const SmetaLine* freight = line_named(sm, "Доставка: EU");
    ASSERT_TRUE(freight);
    EXPECT_EQ(freight->comment, "тарифи з «Налаштування → Логістика»");
    // The line is known to exist from the list compared above. The sample rows name no duty
    // source, so the comment stays at its general wording.
    EXPECT_EQ(line_named(sm, "Ввізне мито: EU")->comment, "ставки УКТЗЕД (WITS) / власні");
}

// The duty line of an origin group names where its duties came from; a duty no table or own
// rate gave (the AI's percent, the default 5 %) is a guess, and the line carries its warning.
TEST(SmetaBuild, ADutyLineCarriesItsSourcesAndTheWarningOfAGuess)
{
    const std::string ai = "оцінка AI (код невідомий не знайдено в таблиці)";
    const std::string fallback = "запасна ставка 5 % (код УКТЗЕД невідомий)";
    const std::string table = "УКТЗЕД 850440: 2 % · WITS/UNCTAD TRAINS, MFN, 2023";
    // Cutting the source to four bytes keeps two Cyrillic letters, since each takes two bytes in
    // UTF-8. An odd length would split a letter and leave text that cannot be written out as JSON.
    const auto row = [](const std::string& cc, double duty, const std::string& source, bool guessed) {
        return Json{{"item", {{"description", "Товар " + cc + source.substr(0, 4)}, {"quantity", 1}}},
                    {"best", {{"country_code", cc}, {"currency", "USD"}, {"unit_price", 10}}},
                    {"costs",
                     {{"goods", 400},
                      {"logistics", 0},
                      {"duty", duty},
                      {"vat", 0},
                      {"fees", 0},
                      {"duty_source", source},
                      {"duty_warning", guessed ? estimate::DUTY_WARNING_HEAD + source : std::string()}}}};
    };
    // Three mixes of sources: guesses only for China, with one of them repeated, a table rate only
    // for Germany, and both kinds for Turkey. The repeated source has to appear once in the
    // comment.
    const Json est = {{"rows", Json::array({row("CN", 20, ai, true), row("CN", 20, fallback, true),
                                            row("CN", 20, ai, true), row("DE", 8, table, false),
                                            row("TR", 10, table, false), row("TR", 10, ai, true)})},
                      {"settings", {{"vat_payer", true}}}};
    const Smeta sm = smeta::build_from_sources(Json::object(), est);
    // One guess is enough to put the warning on the whole group's line. The guesses are then named
    // first and the table rates after them, as in the Turkish case.
    const struct
    {
        const char* name;
        std::string comment;
        bool warned;
    } cases[] = {
        {"Ввізне мито: Китай", estimate::DUTY_WARNING_HEAD + ai + "; " + fallback, true},
        {"Ввізне мито: EU", "ставки УКТЗЕД (WITS) / власні: " + table, false},
        {"Ввізне мито: Туреччина", estimate::DUTY_WARNING_HEAD + ai + "; за ставками: " + table, true},
    };
    for (const auto& c : cases) {
        const SmetaLine* l = line_named(sm, c.name);
        ASSERT_TRUE(l) << c.name;
        EXPECT_EQ(l->comment, c.comment) << c.name;
        EXPECT_EQ(l->source, "tariff") << c.name;
        EXPECT_EQ(smeta::line_warning(*l).empty(), !c.warned) << c.name;
        EXPECT_EQ(smeta::line_source_text(*l), c.warned ? "≈ тариф ⚠ оцінка" : "≈ тариф") << c.name;
        // The warning is stored with the line; once the user types the price it is the user's.
        SmetaLine back = Json(*l).get<SmetaLine>();
        EXPECT_EQ(smeta::line_warning(back), smeta::line_warning(*l)) << c.name;
        back.source = "manual";
        EXPECT_EQ(smeta::line_warning(back), "") << c.name;
        EXPECT_EQ(smeta::line_source_text(back), "вручну") << c.name;
    }
    // For a group made of guesses alone, the warning is the complete comment of the line.
    EXPECT_EQ(smeta::line_warning(*line_named(sm, "Ввізне мито: Китай")),
              estimate::DUTY_WARNING_HEAD + ai + "; " + fallback);
}

// A VAT payer gets the import VAT back, so it is no cost for him; for a non-payer it is, and it
// needs lines of its own. The Ukrainian rows have VAT in their costs too, but nothing is imported
// there, so no line is made for them.
TEST(SmetaBuild, ImportVatIsACostOnlyForANonPayer)
{
    const Smeta sm = smeta::build_from_sources(Json::object(), sample_estimate(false));
    EXPECT_FALSE(sm.vat_payer);
    std::vector<std::string> vat;
    for (const SmetaLine& l : sm.lines)
        if (l.name.rfind("ПДВ при імпорті", 0) == 0)
            vat.push_back(l.name + " = " + util::num_shortest(l.price));
    // These names carry the group's code, CN or EU, unlike the freight and duty lines, where China
    // is spelled out.
    EXPECT_EQ(vat, (std::vector<std::string>{"ПДВ при імпорті (не відшкодовується): CN = 2400",
                                             "ПДВ при імпорті (не відшкодовується): EU = 1200"}));
}

// A past purchase outranks the stated source. For web offers a compliance verdict, where there is
// one, decides over the page confirmation: "ok" is enough without a confirmed page, and "unknown"
// spoils a confirmed one. A model's estimate stays "ai" even with a passed check.
TEST(SmetaBuild, SourceOfAChosenOffer)
{
    struct Case
    {
        Json offer;
        const char* source;
    };
    const Case cases[] = {
        {{{"fact", true}, {"source", "web"}}, "fact"},
        {{{"source", "web"}, {"verified", true}}, "web"},
        {{{"source", "web"}, {"verified", true}, {"compliance", "unknown"}}, "web?"},
        {{{"source", "web"}, {"verified", false}, {"compliance", "ok"}}, "web"},
        {{{"source", "web"}, {"verified", false}, {"compliance", "partial"}}, "web?"},
        {{{"source", "estimate"}, {"compliance", "ok"}}, "ai"},
    };
    for (const Case& c : cases) {
        // The table is constant, so the country is added to a copy, and the failure message still
        // prints the offer as listed.
        Json offer = c.offer;
        offer["country_code"] = "UA";
        const Json est = {{"rows",
                           {{{"item", {{"description", "Річ"}, {"quantity", 1}}},
                             {"best", offer},
                             {"costs", {{"goods", 10}}}}}}};
        const Smeta sm = smeta::build_from_sources(Json::object(), est);
        // Exactly one line is expected because the costs name only the goods: a missing freight,
        // duty or fee counts as zero and adds nothing. The assertion also protects the access to
        // the first line below.
        ASSERT_EQ(sm.lines.size(), 1u) << c.offer.dump();
        EXPECT_EQ(sm.lines[0].source, c.source) << c.offer.dump();
    }
}

TEST(SmetaBuild, LinesFromWorksAndTheSolution)
{
    // The works differ in who does them, in type and in own cost, and these decide the section.
    // Work done by the bidder goes to "works", design work to "design", and the other four to
    // "subcontract".
    const Json works = Json::array({
        {{"id", "w1"},
         {"name", "Монтаж мережі"},
         {"work_type", "Монтаж"},
         {"who", "self"},
         {"volume", 120},
         {"unit", "м"}},
        {{"id", "w2"}, {"name", "Робочий проект"}, {"work_type", "Інше"}},
        {{"id", "w3"}, {"name", "Електромонтаж"}, {"work_type", "Субпідряд"}},
        {{"id", "w4"}, {"name", "Поставка обладнання"}, {"work_type", "Постачання"}},
        {{"id", "w5"}, {"name", "Експертиза"}, {"work_type", "Проєктні роботи"}, {"self_cost", 7000}},
        {{"id", "w6"}, {"name", "Пусконаладка"}, {"self_cost", 1500}},
    });
    // The choices are matched by work id, not by position. The second has a net price of 0 and is
    // treated as no quote at all. The third belongs to a work that also has an own cost of 1500,
    // and the quoted 900 takes its place.
    const Json solution = {
        {"rows",
         {{{"work_id", "w3"},
           {"choice",
            {{"kind", "quote"}, {"net", 25000}, {"name", "ФОП Іванов"}, {"term_days", 14}, {"rel", 87.6}}}},
          {{"work_id", "w2"}, {"choice", {{"kind", "quote"}, {"net", 0}, {"name", "Без ціни"}}}},
          {{"work_id", "w6"}, {"choice", {{"kind", "quote"}, {"net", 900}}}}}}};

    // Turns each line into one string, so the sections, prices, sources and comments of the whole
    // list are compared together with their order. The quantity is not part of the string.
    const auto describe = [](const Smeta& sm) {
        std::vector<std::string> out;
        for (const SmetaLine& l : sm.lines)
            out.push_back(l.section + " | " + l.name + " | " + l.unit + " | " + util::num_shortest(l.price) +
                          " | " + l.source + " | " + l.supplier + " | " + l.comment);
        return out;
    };
    // With a null estimate the supply work is kept, because no goods lines cover it. A quote
    // without a term shows a dash and one without a rating shows 0, while a rating of 87.6 is
    // rounded to 88.
    EXPECT_EQ(describe(smeta::build_from_sources(Json::object(), nullptr, works, solution)),
              (std::vector<std::string>{
                  "works | Монтаж мережі | м | 0 | manual |  | введіть собівартість; обсяг 120 м",
                  "subcontract | Робочий проект | компл. | 0 | manual |  | немає КП — запросіть на вкладці "
                  "«Роботи → КП»",
                  "subcontract | Електромонтаж | компл. | 25000 | kp | ФОП Іванов | КП, строк 14 дн., "
                  "надійність 88",
                  "subcontract | Поставка обладнання | компл. | 0 | manual |  | немає КП — запросіть на "
                  "вкладці «Роботи → КП»",
                  "design | Експертиза | компл. | 7000 | manual |  | власна собівартість",
                  "subcontract | Пусконаладка | компл. | 900 | kp |  | КП, строк - дн., надійність 0",
              }));

    // With an estimate the supply work is left out: its goods are lines already.
    const Json est = {{"rows", Json::array()}, {"settings", {{"vat_payer", false}}}};
    // The estimate has no rows at all, yet the supply work is still dropped: it is the presence of
    // an estimate that counts, not its contents.
    const Smeta sm = smeta::build_from_sources(Json::object(), est, works, solution);
    EXPECT_FALSE(line_named(sm, "Поставка обладнання"));
    // Six works went in and only the supply one is gone, so the other five are not affected by the
    // estimate.
    EXPECT_EQ(sm.lines.size(), 5u);
    EXPECT_FALSE(sm.vat_payer);
}

class SmetaStore : public support::DataDirTest
{
};

TEST_F(SmetaStore, SavedAndLoadedWithUnknownKeysKept)
{
    Smeta sm = smeta::empty_smeta({{"id", "t1"}, {"value", {{"amount", 100}}}});
    // The old date makes the new stamp visible. The stamp has minute precision, so without this a
    // save within the same minute could leave the text unchanged.
    sm.updated = "2000-01-01 00:00";
    sm.extra["note"] = "від іншої версії";
    // Only the profit is set. The record must come back with this one entry and no added defaults;
    // those are applied when the estimate is computed.
    sm.pct = {{"profit", 12}};
    SmetaLine l = smeta::new_line("equipment", "Ноутбук", "шт", 2, 25000.5, "web", "Постачальник",
                                  "https://x.example", "коментар", true, {{"origin", "PL"}, {"hs", "8471"}});
    smeta::add_line(sm, l);
    // Saving also updates the time stamp in the object passed in, which is why the loaded copy can
    // be compared with it directly afterwards.
    smeta::save_smeta("t1", sm);
    EXPECT_NE(sm.updated, "2000-01-01 00:00");

    const auto back = smeta::load_smeta("t1");
    ASSERT_TRUE(back);
    // Comparing both as JSON covers the lines and the unknown keys together, so a field lost on
    // the way through storage shows up here.
    EXPECT_EQ(Json(*back), Json(sm));
    EXPECT_EQ(back->extra["note"], "від іншої версії");
    EXPECT_EQ(back->lines.at(0).extra["hs"], "8471");
    EXPECT_EQ(back->pct, (std::map<std::string, double>{{"profit", 12}}));
    // The record holds no overhead, so the default 5 % applies: two laptops at 25000.5 make 50001,
    // and the overhead is 2500.05.
    EXPECT_DOUBLE_EQ(smeta::compute(*back).section("overhead"), 2 * 25000.5 * 0.05);
}

TEST_F(SmetaStore, NothingForAnEmptyKeyAMissingRowOrUnreadableData)
{
    EXPECT_FALSE(smeta::load_smeta(""));
    EXPECT_FALSE(smeta::load_smeta("none"));
    // The row is written straight into the table because saving an estimate produces well-formed
    // data. Text that cannot be parsed has to read as "nothing stored" and must not throw.
    storage::execute("INSERT INTO smeta(tender_key, data, ts) VALUES('bad', '{not json', 0)");
    EXPECT_FALSE(smeta::load_smeta("bad"));
    // This text is valid JSON, but a list instead of an object, so it is refused as well.
    storage::execute("INSERT INTO smeta(tender_key, data, ts) VALUES('list', '[1, 2]', 0)");
    EXPECT_FALSE(smeta::load_smeta("list"));
    // Loose stored values read as numbers and flags; lines without ids get their own.
    storage::execute(
        "INSERT INTO smeta(tender_key, data, ts) VALUES('loose', ?, 0)",
        {R"({"budget": "1200", "vat_payer": false, "lines": [{"section": "works", "name": "A",)"
         R"( "qty": "2", "price": 5}, {"id": "x", "name": "B"}, {"id": "x", "name": "C"}, 7]})"});
    const auto loose = smeta::load_smeta("loose");
    ASSERT_TRUE(loose);
    // The budget was stored as a string and is read as a number, and the same goes for the first
    // line's quantity.
    EXPECT_EQ(loose->budget, 1200);
    EXPECT_FALSE(loose->vat_payer);
    EXPECT_TRUE(loose->budget_vat);
    // Four entries were stored. The bare number 7 is not a line and is skipped without spoiling
    // the rest of the record.
    ASSERT_EQ(loose->lines.size(), 3u);
    EXPECT_EQ(loose->lines[0].qty, 2);
    EXPECT_EQ(loose->lines[0].unit, "шт");
    EXPECT_EQ(loose->lines[0].source, "manual");
    EXPECT_EQ(loose->lines[0].id.size(), 10u);
    // Two stored lines share the id "x". The first keeps it and the later one gets a new id, so an
    // id still points to a single line.
    EXPECT_EQ(loose->lines[1].id, "x");
    EXPECT_NE(loose->lines[2].id, "x");
}

// The works and the solution come through the source the program installs; without one, and for
// records of the wrong shape, there is nothing.
TEST_F(SmetaStore, WorksAndSolutionComeThroughTheInstalledSource)
{
    // Starts from an empty source, so the result does not depend on what was installed earlier in
    // the process.
    smeta::set_works_source({});
    EXPECT_TRUE(smeta::stored_works("t").is_null());
    EXPECT_TRUE(smeta::stored_solution("t").is_null());
    // For the key "t" each function returns the right shape, a list of works and an object with
    // the solution. For other keys the shapes are swapped, and both must then be read as null.
    smeta::set_works_source(
        {[](const std::string& key) {
             return key == "t" ? Json::array({{{"id", "w1"}, {"name", "Монтаж"}}}) : Json(Json::object());
         },
         [](const std::string& key) {
             return key == "t" ? Json{{"rows", Json::array()}} : Json(Json::array());
         }});
    EXPECT_EQ(smeta::stored_works("t").size(), 1u);
    EXPECT_TRUE(smeta::stored_solution("t").contains("rows"));
    EXPECT_TRUE(smeta::stored_works("u").is_null());
    EXPECT_TRUE(smeta::stored_solution("u").is_null());
    EXPECT_TRUE(smeta::stored_works("").is_null());
    // The installed source outlives the test, so it is removed to keep these made-up works out of
    // the tests that follow.
    smeta::set_works_source({});
}

} // namespace
