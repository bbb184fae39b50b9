// The solution assembly: the options of a work and their scores, forced choices, weights, the
// totals with VAT, the verdict of the solution's cost and coverage, the stored form and the cost
// basis the feasibility verdict takes from it.
#include "works/assembly.h"

#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include <QDateTime>

#include "core/storage.h"
#include "partners/partners.h"
#include "support/data_dir.h"

namespace {

using assembly::SolutionOption;

// Price and net are set to the same amount, so the scoring cases need no VAT arithmetic: a quote
// given as 10000 is compared as 10000. The name starts out equal to the kind, and callers that
// must tell two quotes apart rename them.
SolutionOption opt(const std::string& kind, double net, std::optional<std::int64_t> term, double rel,
                   bool accepted = false)
{
    SolutionOption o;
    o.kind = kind;
    o.name = kind;
    o.price = o.net = net;
    // Own execution at 0 stands for a cost nobody has stated, not for free work. A quote at 0 does
    // not get this flag.
    o.no_price = kind == "self" && net == 0;
    o.term_days = term;
    o.rel = rel;
    o.accepted = accepted;
    return o;
}

// The default weights are 0.6 for price, 0.25 for reliability and 0.15 for term. The price part is
// the lowest net divided by the option's net, reliability is rel / 100, and an option without a
// term takes 0.7 of the term part. In the first case q gets 60 + 17.5 + 15 = 92.5, and own gets
// 10000 / 11000 * 60 + 21.25 + 10.5 = 86.3.
TEST(AssemblyScoring, ScoresWeighPriceReliabilityAndTerm)
{
    struct Case
    {
        const char* what;
        std::vector<SolutionOption> options;
        std::optional<double> limit;
        assembly::Weights weights;
        std::vector<std::pair<std::string, double>> ranked; // name and score, best first
        // Listed in ranked order, not in the order of the options: the late quote is given first
        // but ranks second, so its false stands second.
        std::vector<bool> fits;
    };
    auto named = [](SolutionOption o, const char* name) {
        o.name = name;
        return o;
    };
    // Without a limit the term part is the shortest term over the option's own: b with 60 days
    // against 30 gets 7.5 of 15, so 60 + 20 + 7.5 = 87.5. With a limit, a term within it takes the
    // full 15. The late quote is the cheapest and still loses: 60 + 16 + 0.2 * 15 = 79, against
    // 49.1 + 16 + 15 = 80.1 for the dearer one.
    const std::vector<Case> cases = {
        {"own 11 000 against a quote netting 10 000 within the term",
         {named(opt("self", 11000, {}, 85), "own"), named(opt("quote", 10000, 30, 70), "q")},
         45,
         {},
         {{"q", 92.5}, {"own", 86.3}},
         {true, true}},
        {"the same quote at 12 000 for a company outside VAT",
         {named(opt("self", 11000, {}, 85), "own"), named(opt("quote", 12000, 30, 70), "q")},
         45,
         {},
         {{"own", 91.8}, {"q", 87.5}},
         {true, true}},
        {"without a limit the shortest term sets the scale",
         {named(opt("quote", 10000, 30, 60), "a"), named(opt("quote", 8000, 60, 80), "b")},
         std::nullopt,
         {},
         {{"b", 87.5}, {"a", 78.0}},
         {true, true}},
        {"an accepted quote gets 3 points",
         {named(opt("self", 13000, {}, 85), "own"), named(opt("quote", 10000, {}, 70, true), "q")},
         std::nullopt,
         {},
         {{"q", 91.0}, {"own", 77.9}},
         {true, true}},
        {"a term over the limit scores 0.2 and does not fit",
         {named(opt("quote", 9000, 30, 64), "late"), named(opt("quote", 11000, 10, 64), "soon")},
         20,
         {},
         {{"soon", 80.1}, {"late", 79.0}},
         {true, false}},
        {"own execution without a price takes half the price part",
         {named(opt("self", 0, {}, 85), "own"), named(opt("quote", 5000, {}, 50), "q")},
         std::nullopt,
         {1, 0, 0},
         {{"q", 100.0}, {"own", 50.0}},
         {true, true}},
        {"equal scores keep their order",
         {named(opt("quote", 5000, {}, 50), "first"), named(opt("quote", 5000, {}, 50), "second")},
         std::nullopt,
         {},
         {{"first", 83.0}, {"second", 83.0}},
         {true, true}},
    };
    for (const Case& c : cases) {
        // score_options writes the scores into the vector and reorders it, so each case works on a
        // copy of its constant options.
        std::vector<SolutionOption> options = c.options;
        assembly::score_options(options, c.weights, c.limit);
        std::vector<std::pair<std::string, double>> ranked;
        for (const SolutionOption& o : options)
            ranked.emplace_back(o.name, o.score);
        // Exact comparison of doubles works here because the scores come rounded to one decimal,
        // as 91.75 becoming 91.8 in the second case.
        EXPECT_EQ(ranked, c.ranked) << c.what;
        std::vector<bool> fits;
        for (const SolutionOption& o : options)
            fits.push_back(o.fits_deadline);
        EXPECT_EQ(fits, c.fits) << c.what;
    }
}

class Assembly : public support::DataDirTest
{
protected:
    // A tender of `amount` whose items are to be delivered in 50 days, submission in 10.
    static Json tender(std::optional<double> amount = 60000, std::optional<bool> with_vat = std::nullopt)
    {
        // The date is counted from the moment of the call and cut to whole seconds, so day counts
        // derived from it are compared with a tolerance.
        const auto iso = [](double days) {
            return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(util::now_ts() + days * 86400), Qt::UTC)
                .toString(Qt::ISODate)
                .toStdString();
        };
        Json t = {{"id", "t1"},
                  {"tenderID", "UA-1"},
                  {"tenderPeriod", {{"endDate", iso(10)}}},
                  {"items", {{{"deliveryDate", {{"endDate", iso(50)}}}}}}};
        // Without an amount the whole value object is left out, and without with_vat just the VAT
        // flag is missing. Both are separate cases for the revenue.
        if (amount) {
            t["value"] = {{"amount", *amount}};
            if (with_vat)
                t["value"]["valueAddedTaxIncluded"] = *with_vat;
        }
        return t;
    }
    // The default name carries the id, so the gaps and warnings that quote a work by name can be
    // matched to it. A missing self_cost means that the cost is not stated, which differs from a
    // work for an executor.
    static works::WorkItem work(const std::string& id, const std::string& who,
                                std::optional<double> self_cost = std::nullopt, const std::string& name = "")
    {
        works::WorkItem w;
        w.id = id;
        w.name = name.empty() ? "Робота " + id : name;
        w.who = who;
        w.self_cost = self_cost;
        return w;
    }
    // The quote exists in memory and reaches assemble through its quotes argument, without being
    // stored. With vat left false its net equals its price even for a VAT payer.
    static partners::Quote quote(std::int64_t id, const std::string& work_id, double price,
                                 std::optional<std::int64_t> term = std::nullopt,
                                 const std::string& status = "received",
                                 std::optional<std::int64_t> partner = std::nullopt, bool vat = false)
    {
        partners::Quote q;
        q.id = id;
        q.tender_key = "t1";
        q.work_id = work_id;
        q.price = price;
        q.term_days = term;
        q.status = status;
        q.partner_id = partner;
        q.vat = vat;
        return q;
    }
    // The pointer leads into the factors of the given solution, so that solution must outlive it.
    // A null result is meaningful: some tests check that a factor is absent.
    static const analysis::VerdictFactor* factor(const assembly::Solution& s, const std::string& name)
    {
        for (const auto& f : s.factors)
            if (f.name == name)
                return &f;
        return nullptr;
    }
};

TEST_F(Assembly, TheWorkedExampleTakesTheCheaperQuoteOfAVatPayer)
{
    // 4.4 stars and one offer without a request: 44 + 12 + 0 + 14 = 70.
    const auto pid = partners::upsert_partner({{"name", "ТОВ Альфа"}, {"rating", 4.4}});
    // The price of 12000 includes VAT, so it nets 12000 / 1.2 = 10000 for a payer and beats the
    // own cost of 11000.
    const auto qid = partners::add_quote("t1", "UA-1", "w1", pid, 12000.0, true, 30);
    const std::vector<works::WorkItem> works = {work("w1", "self", 11000)};

    // With nullopt for the quotes, assemble reads those stored for the tender, which is how the
    // quote added above gets in. The last two numbers are a percentage and a fixed sum on top of
    // the works.
    const auto s = assembly::assemble(tender(), works, std::nullopt, {}, 5.0, 2000.0);
    ASSERT_EQ(s.rows.size(), 1u);
    const auto& row = s.rows[0];
    ASSERT_TRUE(row.choice);
    EXPECT_EQ(row.choice->kind, "quote");
    EXPECT_EQ(row.choice->quote_id, qid);
    EXPECT_EQ(row.choice->name, "ТОВ Альфа");
    EXPECT_DOUBLE_EQ(row.choice->rel, 70);
    EXPECT_DOUBLE_EQ(row.choice->net, 10000);
    EXPECT_DOUBLE_EQ(row.choice->score, 92.5);
    // The chosen option is not counted: two options leave one alternative.
    EXPECT_EQ(row.alternatives, 1);
    ASSERT_EQ(row.options.size(), 2u);
    EXPECT_EQ(row.options[1].kind, "self");
    EXPECT_DOUBLE_EQ(row.options[1].score, 86.3);

    EXPECT_DOUBLE_EQ(s.works_cost_net, 10000);
    // The fixed 2000 is added before the 5% is taken: 12000 * 1.05 = 12600. The budget of 60000
    // nets 50000, so the margin is 37400, or 74.8% of the revenue.
    EXPECT_DOUBLE_EQ(s.total_cost_net, (10000 + 2000) * 1.05);
    EXPECT_DOUBLE_EQ(s.revenue, 50000);
    EXPECT_DOUBLE_EQ(s.margin, 50000 - 12600);
    EXPECT_NEAR(*s.margin_pct, 74.8, 1e-9);
    EXPECT_TRUE(s.gaps.empty());
    EXPECT_TRUE(s.warnings.empty());
    ASSERT_TRUE(s.deadline_days && s.prep_days);
    EXPECT_NEAR(*s.deadline_days, 50, 0.01);
    EXPECT_NEAR(*s.prep_days, 10, 0.01);

    // The verdict weighs the solution's cost, its longest term and its coverage only.
    const auto* margin = factor(s, "Маржа за бюджетом");
    ASSERT_TRUE(margin);
    EXPECT_EQ(margin->comment, "74.8% (автосмета рішення " + util::local_time_text("yyyy-MM-dd") + ")");
    const auto* delivery = factor(s, "Встигаємо з поставкою");
    ASSERT_TRUE(delivery);
    // The delivery factor takes its logistics time from the chosen quote's 30 days.
    EXPECT_NE(delivery->comment.find("логістика ~30 дн."), std::string::npos);
    const auto* cover = factor(s, "Покриття робіт");
    ASSERT_TRUE(cover);
    EXPECT_DOUBLE_EQ(*cover->score, 100);
    EXPECT_FALSE(factor(s, "Конкуренція"));
    EXPECT_TRUE(s.verdict.score);
    EXPECT_FALSE(s.verdict.verdict.empty());
    EXPECT_EQ(s.coverage.n, 1);
    // The verdict needs the coverage counts alone, so the per-work rows stay empty although n is
    // 1.
    EXPECT_TRUE(s.coverage.rows.empty());

    // Outside VAT the same quote nets 12 000 and the own execution wins.
    const auto outside = assembly::assemble(tender(), works, std::nullopt, {}, 5.0, 0.0, false);
    // Being outside VAT changes both sides: the quote costs its full 12000 and the budget counts
    // in full as 60000.
    ASSERT_TRUE(outside.rows[0].choice);
    EXPECT_EQ(outside.rows[0].choice->kind, "self");
    EXPECT_DOUBLE_EQ(outside.rows[0].options[1].net, 12000);
    EXPECT_DOUBLE_EQ(outside.revenue, 60000);
}

TEST_F(Assembly, OptionsLeaveOutOwnWorkForExecutorsRejectedAndOtherWorksQuotes)
{
    // The first work has an own cost but is meant for an executor, so that cost must not become an
    // option. The second is own work without a cost, and its 70-character name shows how warnings
    // shorten names.
    const std::vector<works::WorkItem> works = {
        work("ex", "executor", 5000),
        work("own", "self", std::nullopt, std::string(70, 'x')),
        work("none", "executor"),
        work("slow", "executor"),
    };
    // Of the three quotes for "ex", one is rejected and one has no price, which leaves quote 2.
    // Quote 3 names a work that is not in the list. Quote 5 takes 80 days where the tender gives
    // 50.
    const std::vector<partners::Quote> quotes = {
        quote(1, "ex", 9000, {}, "rejected"),
        quote(2, "ex", 8000, {}, "accepted"),
        quote(3, "other", 1000),
        quote(4, "ex", 0),
        quote(5, "slow", 4000, 80),
    };
    const auto s = assembly::assemble(tender(), works, quotes);

    const auto& ex = s.rows[0];
    ASSERT_EQ(ex.options.size(), 1u);
    EXPECT_EQ(ex.choice->quote_id, 2);
    EXPECT_TRUE(ex.choice->accepted);
    EXPECT_DOUBLE_EQ(ex.choice->rel, 50); // no partner
    EXPECT_EQ(ex.choice->name, "Партнер #");
    // price 1, reliability 0.5, no term 0.7, and the bonus: 60 + 12.5 + 10.5 + 3.
    EXPECT_DOUBLE_EQ(ex.choice->score, 86);
    EXPECT_EQ(ex.alternatives, 0);

    const auto& own = s.rows[1];
    ASSERT_TRUE(own.choice);
    // Own work without a cost is still a valid choice at 0: it raises a warning but is not a gap.
    // A work with no option at all is a gap.
    EXPECT_TRUE(own.choice->no_price);
    EXPECT_FALSE(s.rows[2].choice);
    EXPECT_EQ(s.rows[2].alternatives, 0);
    EXPECT_EQ(s.gaps, std::vector<std::string>{"Робота none"});
    // Warnings follow the order of the works, and the name is cut from 70 to 60 characters. The
    // slow quote is warned about but stays chosen, so its 4000 is in the total below.
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{"Не вказано собівартість власних робіт: " + std::string(60, 'x'),
                                        "Строк 80 дн. > строку тендера: Робота slow"}));
    EXPECT_DOUBLE_EQ(s.works_cost_net, 8000 + 0 + 4000);
    EXPECT_EQ(s.coverage.gaps, 1);
}

TEST_F(Assembly, AQuotesPartnerIsRatedOnceAndNamedEvenWhenDeleted)
{
    const auto pid = partners::upsert_partner({{"name", "ТОВ Бета"}});
    // Both quotes point to the same stored partner, but only the first carries a partner_name.
    auto q1 = quote(1, "a", 1000, {}, "received", pid);
    auto q2 = quote(2, "b", 1000, {}, "received", pid);
    q1.partner_name = "ТОВ Бета";
    const auto s = assembly::assemble(tender(), {work("a", "executor"), work("b", "executor")}, {{q1, q2}});
    EXPECT_EQ(s.rows[0].choice->name, "ТОВ Бета");
    // The name comes from the quote itself, not from the partner's record: the partner is stored
    // here and the second quote still shows just the number.
    EXPECT_EQ(s.rows[1].choice->name, "Партнер #" + std::to_string(pid));
    // The same partner gives both works the same reliability; a quote without a partner would get
    // 50.
    EXPECT_DOUBLE_EQ(s.rows[0].choice->rel, 61);
    EXPECT_DOUBLE_EQ(s.rows[1].choice->rel, 61);
}

// The forced map goes from work id to quote id, with 0 for own execution. Unforced, quote 7 wins
// the first work with 60 + 12.5 + 10.5 = 83 against 30 + 21.25 + 10.5 = 61.75 for own execution at
// 20000.
TEST_F(Assembly, ForcedChoicesTakeTheNamedOptionWhenTheWorkHasIt)
{
    const std::vector<works::WorkItem> works = {work("self", "self", 20000), work("ex", "executor")};
    const std::vector<partners::Quote> quotes = {quote(7, "self", 10000), quote(8, "ex", 10000),
                                                 quote(9, "ex", 15000)};
    struct Case
    {
        std::map<std::string, std::int64_t> forced;
        std::optional<std::int64_t> self_choice; // quote id, none for own execution
        std::int64_t ex_choice;
    };
    const std::vector<Case> cases = {
        {{}, 7, 8},
        {{{"self", 0}}, std::nullopt, 8},
        {{{"ex", 0}}, 7, 8},   // no own option: the best stays
        {{{"ex", 9}}, 7, 9},   // the dearer quote by hand
        {{{"ex", 42}}, 7, 8},  // unknown quote: the best stays
        {{{"self", 8}}, 7, 8}, // another work's quote: the best stays
    };
    for (const Case& c : cases) {
        const auto s = assembly::assemble(tender(), works, quotes, {}, 5.0, 0.0, true, c.forced);
        // Rows keep the order of the works, so the indexes are fixed. Own execution has no quote
        // id, which is why the expected value is optional.
        EXPECT_EQ(s.rows[0].choice->quote_id, c.self_choice);
        EXPECT_EQ(s.rows[1].choice->quote_id, c.ex_choice);
        // Forcing the dearer quote 9 does not remove quote 8, so one alternative remains in each
        // case.
        EXPECT_EQ(s.rows[1].alternatives, 1);
        EXPECT_FALSE(s.forced); // the works tab adds its choices before saving
    }
}

TEST_F(Assembly, WeightsOverlayTheDefaultsAndAreNormalised)
{
    const std::vector<works::WorkItem> works = {work("a", "self", 10000)};
    const std::vector<partners::Quote> quotes = {quote(1, "a", 12000, 10, "accepted")};
    // Returns the weights actually used and the scores in ranked order, so the last two values
    // follow the ranking and not a fixed option.
    const auto score_of = [&](const std::map<std::string, double>& w) {
        const auto s = assembly::assemble(tender(), works, quotes, w);
        return std::make_tuple(s.weights.price, s.weights.rel, s.weights.term, s.rows[0].options[0].score,
                               s.rows[0].options[1].score);
    };
    const auto defaults = score_of({});
    // Compared with a tolerance, since the weights are divided by their sum.
    EXPECT_NEAR(std::get<0>(defaults), 0.6, 1e-12);
    // The works tab passes percentages: the same scores.
    EXPECT_EQ(score_of({{"price", 60}, {"rel", 25}, {"term", 15}}), defaults);
    // Only the price: the cheaper own execution scores 100, the quote 10000 / 12000 and its bonus.
    const auto price = score_of({{"rel", 0}, {"term", 0}});
    // The price weight keeps its default 0.6 while the others are zeroed, and 0.6 / 0.6 gives 1.
    EXPECT_DOUBLE_EQ(std::get<0>(price), 1.0);
    EXPECT_DOUBLE_EQ(std::get<3>(price), 100);
    // 10000 / 12000 * 100 = 83.3, plus 3 points for the accepted quote.
    EXPECT_DOUBLE_EQ(std::get<4>(price), 86.3);
    // A zero sum stays zero: nothing but the accepted quote's bonus.
    EXPECT_EQ(score_of({{"price", 0}, {"rel", 0}, {"term", 0}}), std::make_tuple(0.0, 0.0, 0.0, 3.0, 0.0));
}

TEST_F(Assembly, RevenueIsNetOfVatOnlyForAVatPayerWithAVatBudget)
{
    struct Case
    {
        std::optional<double> amount;
        std::optional<bool> with_vat;
        bool payer;
        double revenue;
    };
    // 120000 / 1.2 = 100000 applies when the company pays VAT and the budget includes it; if
    // either is missing, the amount stays as it is.
    const std::vector<Case> cases = {
        {120000, std::nullopt, true, 100000}, // the flag counts as set when absent
        {120000, true, true, 100000},         {120000, false, true, 120000},
        {120000, true, false, 120000},        {std::nullopt, std::nullopt, true, 0},
    };
    for (const Case& c : cases) {
        // An explicit empty list differs from nullopt: no stored quotes are read. With both
        // surcharges at 0 the total is the own cost of 10000.
        const auto s = assembly::assemble(tender(c.amount, c.with_vat), {work("a", "self", 10000)},
                                          std::vector<partners::Quote>{}, {}, 0.0, 0.0, c.payer);
        EXPECT_DOUBLE_EQ(s.revenue, c.revenue);
        EXPECT_DOUBLE_EQ(s.margin, c.revenue - 10000);
        // A share of zero revenue cannot be computed, so the percentage is absent while the margin
        // itself is -10000.
        EXPECT_EQ(s.margin_pct.has_value(), c.revenue != 0);
        // Without a budget the verdict has no margin to weigh.
        EXPECT_EQ(factor(s, "Маржа за бюджетом") != nullptr, c.revenue != 0);
        if (c.revenue == 0) {
            ASSERT_TRUE(factor(s, "Маржа"));
            EXPECT_DOUBLE_EQ(factor(s, "Маржа")->weight, 0);
        }
    }
}

TEST_F(Assembly, TheStoredFormDropsTheOptionsAndReadsBack)
{
    // Before anything is saved, get_solution gives an empty optional and stored_solution a JSON
    // null, and an empty key is accepted without an error.
    EXPECT_FALSE(assembly::get_solution(""));
    EXPECT_FALSE(assembly::get_solution("t1"));
    EXPECT_TRUE(assembly::stored_solution("t1").is_null());

    auto s = assembly::assemble(tender(), {work("a", "self", 10000), work("b", "executor")},
                                std::vector<partners::Quote>{quote(1, "a", 9000, 20, "received", 5, true)});
    // Set after assembling, so it is stored as data and does not alter the choice: row a keeps
    // quote 1 although 0 asks for own execution.
    s.forced = std::map<std::string, std::int64_t>{{"a", 0}};
    s.extra["note"] = "kept";
    assembly::save_solution("t1", s);
    // Saving under an empty key writes nothing, which the single row below confirms.
    assembly::save_solution("", s);

    const auto rows = storage::query("SELECT data FROM solutions");
    ASSERT_EQ(rows.size(), 1u);
    const Json stored = Json::parse(util::str(rows[0]["data"]));
    EXPECT_FALSE(stored["rows"][0].contains("options"));
    // The count of alternatives is stored on its own, because it can't be derived once the options
    // are dropped.
    EXPECT_EQ(stored["rows"][0]["alternatives"], 1);
    EXPECT_TRUE(stored["rows"][1]["choice"].is_null());
    EXPECT_EQ(stored["verdict"].size(), 3u);
    EXPECT_EQ(stored["factors"][0].size(), 4u);
    EXPECT_FALSE(stored["coverage"].contains("rows"));
    // Work b has no executor and no quote, so it is counted among those with nobody.
    EXPECT_EQ(stored["coverage"]["counts"]["нікого"], 1);
    EXPECT_EQ(stored["forced"], Json({{"a", 0}}));

    const auto back = assembly::get_solution("t1");
    ASSERT_TRUE(back);
    // Reading back and writing again must give the same JSON, or a load followed by a save would
    // lose data.
    EXPECT_EQ(Json(*back), stored);
    EXPECT_EQ(assembly::stored_solution("t1"), stored);
    EXPECT_EQ(back->rows[0].choice->quote_id, 1);
    EXPECT_TRUE(back->rows[0].choice->vat);
    EXPECT_EQ(back->extra["note"], "kept");

    // Unreadable stored data counts as no solution and does not throw.
    storage::execute("INSERT INTO solutions (tender_key, data, ts) VALUES ('bad', '{not json', 0)");
    EXPECT_FALSE(assembly::get_solution("bad"));
}

TEST_F(Assembly, TheCostBasisOfAStoredSolution)
{
    // The 1000 has no effect on the result: the cost basis comes from the solution's total, not
    // from a sum over its rows.
    const auto row_with_term = [](std::optional<std::int64_t> term) {
        assembly::SolutionRow r;
        r.choice = opt("quote", 1000, term, 60);
        return r;
    };
    struct Case
    {
        double revenue, total;
        std::vector<assembly::SolutionRow> rows;
        bool basis;
        std::optional<double> delivery;
    };
    // A basis needs both revenue and total cost. The delivery time is the longest term among the
    // choices, 45 from 20 and 45; rows without a term or without a choice are passed over, and if
    // no row has a term it stays empty.
    const std::vector<Case> cases = {
        {50000, 0, {}, false, {}},
        {0, 30000, {}, false, {}},
        {50000, 30000, {row_with_term(20), row_with_term(45), row_with_term({}), {}}, true, 45},
        {50000, 30000, {row_with_term({}), {}}, true, {}},
    };
    for (const Case& c : cases) {
        assembly::Solution s;
        s.revenue = c.revenue;
        s.total_cost_net = c.total;
        s.rows = c.rows;
        s.created = "2026-12-01 10:15";
        const auto basis = assembly::solution_est(s);
        // An assertion and not an expectation, as the checks below dereference the basis.
        ASSERT_EQ(basis.has_value(), c.basis);
        if (!basis)
            continue;
        EXPECT_DOUBLE_EQ(basis->revenue_basis, c.revenue);
        EXPECT_DOUBLE_EQ(basis->cost_basis, c.total);
        EXPECT_EQ(basis->estimate_date, "рішення 2026-12-01 10:15");
        EXPECT_EQ(basis->delivery_days, c.delivery);
    }
}

} // namespace
