// The go/no-go verdict: each factor's presence, score, weight and comment, the typical discount
// with its correction, the tuned weights and the ladder of verdicts, shown by one table of
// situations; the estimate fields read from the tenders cache; and the tender's dates read as the
// funnel's reminders read them.
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/storage.h"
#include "feasibility/analysis.h"
#include "feasibility/winchance.h"
#include "funnel/reminders.h"
#include "support/data_dir.h"

namespace {

using analysis::Coverage;
using analysis::EstimateBasis;
using analysis::MarketStats;
using analysis::Participant;
using analysis::RiskAssessment;

// An ISO time `days` from now, written in UTC ("Z") or with a +02:00 offset.
std::string in_days(double days, bool offset = false)
{
    // Qt::ISODate writes whole seconds, so the text can name a moment up to a second early. Rows
    // that test a limit therefore go slightly past it: 10.001 days, not 10.
    const QDateTime at = QDateTime::currentDateTimeUtc().addMSecs(static_cast<qint64>(days * 86400000.0));
    // The offset of 7200 seconds changes how the time is written, not the moment it names.
    return (offset ? at.toOffsetFromUtc(7200) : at).toString(Qt::ISODate).toStdString();
}

Json with_deadline(double days)
{
    return {{"tenderPeriod", {{"endDate", in_days(days)}}}};
}

// Items with these delivery windows, in days from now.
Json with_delivery(std::initializer_list<double> windows)
{
    Json items = Json::array();
    for (double d : windows)
        items.push_back({{"deliveryDate", {{"endDate", in_days(d, true)}}}});
    return {{"items", items}};
}

// Without `delivery` the estimate has no logistics days, and the verdict then forms no delivery
// factor.
EstimateBasis estimate(double revenue, double cost, std::optional<double> delivery = std::nullopt)
{
    return {revenue, cost, "2026-01-10 09:30", delivery};
}

// Values not passed stay empty, as in a market where they could not be worked out. `n` tells
// whether similar tenders were found at all: with 0 the verdict treats the market as no data.
MarketStats market(std::optional<double> discount, std::optional<double> median_bidders = std::nullopt,
                   std::optional<double> unsuccessful = std::nullopt, int n = 20)
{
    MarketStats m;
    m.n = n;
    m.median_discount = discount;
    m.median_bidders = median_bidders;
    m.unsuccessful_share = unsuccessful;
    return m;
}

// Similar tenders found, with nothing more known of them: competition data that adds no factor.
MarketStats similar()
{
    return market(std::nullopt);
}

// The role "bid" is what makes a participant count as a bidder in the tender. These have no
// history, so none of them can become the strongest competitor.
std::vector<Participant> bidders(int n)
{
    std::vector<Participant> out(static_cast<std::size_t>(n));
    for (auto& p : out)
        p.roles = {"bid"};
    return out;
}

// A competitor with a history (no bid in the tender).
Participant rival(const std::string& name, std::optional<double> win_rate, int contracts = 0,
                  std::optional<double> discount = std::nullopt)
{
    // The role "award" keeps rivals out of the bidder count. The score comes from `win_rate`; the
    // sample of 6 wins in 10 shows up as "(6/10)" in the factor's comment, whatever rate was
    // passed.
    Participant p;
    p.name = name;
    p.roles = {"award"};
    analysis::CompetitorHistory h;
    h.win_rate = win_rate;
    h.avg_discount = discount;
    h.contracts_total = contracts;
    h.sample_wins = 6;
    h.sample_decided = 10;
    p.hist = h;
    return p;
}

RiskAssessment risks(std::optional<int> score, const std::string& summary)
{
    RiskAssessment r;
    r.risk_score = score;
    r.summary = summary;
    return r;
}

// The text in `lines` ends up in the factor's comment, as in "≈40%: рядок".
winchance::WinChance chance(double c)
{
    winchance::WinChance w;
    w.chance = c;
    w.lines = {"рядок"};
    return w;
}

// An empty member means the fact is not known, and the verdict receives it as absent. A row of the
// table names what it needs and leaves the rest at these defaults.
struct Inputs
{
    Json tender = Json::object();
    std::optional<EstimateBasis> est = {};
    std::vector<Participant> participants = {};
    std::optional<MarketStats> market = {};
    std::optional<RiskAssessment> risks = {};
    std::optional<Coverage> coverage = {};
    std::optional<winchance::WinChance> chance = {};
    Json tuning = Json::object(); // section verdict_tuning
};

// A factor expected in the verdict: its score (absent for none), weight and, when given, comment.
struct Factor
{
    std::string name;
    // Each bidder beyond the first takes 15 off 100, down to 0: 4 bidders give 55, a median of 2.5
    // gives 77.5, and 8 give 0. Coverage loses a full share for a work without a contractor and
    // half a share for one not chosen: 2 and 2 of 10 works give 100 - 20 - 10 = 70. A chance of
    // winning counts double, so 40 gives 80.
    std::optional<double> score;
    double weight;
    // Not compared when empty, for rows that are about the score or the weight and not the
    // wording.
    std::string comment;
};

struct Case
{
    const char* what;
    Inputs in;
    std::vector<Factor> factors; // each must be there as given
    // Names of factors that must not appear at all. A factor listed without a score still counts
    // as present.
    std::vector<std::string> absent = {};
    std::string verdict = {}; // checked when given, with its colour
    std::string color = {};
    // The mean of the factor scores by weight. At a 10 % discount the two margins score 66.67 with
    // weight 2 and 44.44 with weight 3: (133.33 + 133.33) / 5 = 53.33.
    std::optional<double> score = std::nullopt;
    // The discount behind the second margin, after correction and limits: 0.88 + 0.05 is cut to
    // 0.9, and -0.05 is raised to 0. Rivals with 0.08 and 0.12 have the median 0.10, which is
    // taken over the market's 0.06.
    std::optional<double> typical = std::nullopt;
};

// The tests write the tuning through storage, so they stand on the fixture for the data directory.
class Verdict : public support::DataDirTest
{
};

TEST_F(Verdict, ScoresWeighsAndRanksTheFactors)
{
    const std::string go = "ВАРТО (GO)";
    const std::string careful = "ОБЕРЕЖНО: подавати лише з перевіркою ризиків";
    const std::string no_go = "НЕ ВАРТО (NO-GO)";
    const std::string green = "#198754", orange = "#fd7e14", red = "#dc3545";
    // 180 characters in two letters: a cut at 160 keeps all of the x and ten y, so a cut at
    // another length would give a different text.
    const std::string long_summary = std::string(150, 'x') + std::string(30, 'y');
    // A score from 65 is a go, from 45 careful, below that a no-go. Works without a contractor
    // turn a go into a conditional one, and a negative margin after the discount overrides the
    // score. Without an estimate, bids, rivals' histories or similar tenders, a good score stays
    // preliminary: deadline and chance alone reach (90 + 114) / 2.5 = 81.6 and still give no go.
    // For the margins, 100000 less 10 % is 90000; a cost of 80000 leaves 10000, or 11.1 % of it.
    const std::vector<Case> cases = {
        {"nothing known", {}, {}, {"Маржа за бюджетом"}, "Недостатньо даних", "#6c757d"},
        {"no estimate: a placeholder of weight 0 that tuning leaves at 0",
         {.tuning = {{"weights", {{"Маржа", 3.0}}}}},
         {{"Маржа", std::nullopt, 0.0, "немає автосмети — запустіть «Автосмета»"}},
         {"Маржа за бюджетом", "Маржа після типової знижки"},
         "Недостатньо даних",
         "#6c757d"},
        {"margin on the budget without a typical discount",
         {.est = estimate(100000, 80000)},
         {{"Маржа за бюджетом", 200.0 / 3, 2.0, "20.0% (автосмета 2026-01-10 09:30)"}},
         {"Маржа після типової знижки", "Маржа"},
         go,
         green,
         200.0 / 3},
        {"a typical discount of 10 %",
         {.est = estimate(100000, 80000), .market = market(0.10)},
         {{"Маржа за бюджетом", 200.0 / 3, 2.0, ""},
          {"Маржа після типової знижки", (10000.0 / 90000 * 100) / 25 * 100, 3.0,
           "знижка переможців ≈ 10.0% → маржа 11.1%"}},
         {},
         "",
         "",
         (200.0 / 3 * 2 + (10000.0 / 90000 * 100) / 25 * 100 * 3) / 5,
         0.10},
        {"a negative margin after the discount beats a good score",
         {.est = estimate(100000, 80000), .market = market(0.25), .coverage = Coverage{10, 0, 0}},
         {{"Маржа після типової знижки", 0.0, 3.0, "знижка переможців ≈ 25.0% → маржа -6.7%"}},
         {},
         "НЕ ВАРТО (NO-GO): після типової знижки маржа від'ємна",
         red},
        {"a negative market discount counts as 0",
         {.est = estimate(100000, 80000), .market = market(-0.05)},
         {{"Маржа після типової знижки", 80.0, 3.0, "знижка переможців ≈ 0.0% → маржа 20.0%"}},
         {},
         "",
         "",
         std::nullopt,
         0.0},
        {"competitors' median discount wins over a smaller market one",
         {.est = estimate(100000, 80000),
          .participants = {rival("А", std::nullopt, 0, 0.08), rival("Б", std::nullopt, 0, 0.12)},
          .market = market(0.06)},
         {},
         {"Найсильніший конкурент"},
         "",
         "",
         std::nullopt,
         0.10},
        {"the correction is capped at 0.9",
         {.est = estimate(100000, 5000), .market = market(0.88), .tuning = {{"discount_bias", 0.05}}},
         {{"Маржа після типової знижки", 100.0, 3.0,
           "знижка переможців ≈ 90.0% (з поправкою +5.0% за вашими розборами) → маржа 50.0%"}},
         {},
         "",
         "",
         std::nullopt,
         0.9},
        {"without a typical discount the correction does nothing",
         {.est = estimate(100000, 80000), .tuning = {{"discount_bias", 0.05}}},
         {},
         {"Маржа після типової знижки"}},
        {"4 bidders in the tender",
         {.participants = bidders(4)},
         {{"Конкуренція", 55.0, 1.5, "4 учасників у тендері"}}},
        {"8 bidders", {.participants = bidders(8)}, {{"Конкуренція", 0.0, 1.5, "8 учасників у тендері"}}},
        {"the market's median bidders",
         {.market = market(std::nullopt, 2.5)},
         {{"Конкуренція", 77.5, 1.5, "2.5 медіана в схожих закупівлях"}}},
        {"the bids in the tender win over the market's median",
         {.participants = bidders(2), .market = market(std::nullopt, 6)},
         {{"Конкуренція", 85.0, 1.5, "2 учасників у тендері"}}},
        {"a market median of 0 gives no competition factor",
         {.market = market(std::nullopt, 0.0)},
         {},
         {"Конкуренція"}},
        {"the strongest competitor: equal rates go to more contracts",
         {.participants = {rival("Альфа", 0.3, 900), rival("Бета", 0.6, 12), rival("Гамма", 0.6, 42)}},
         {{"Найсильніший конкурент", 40.0, 1.0,
           "Гамма: win rate 60% у конкурентних процедурах (6/10), договорів 42"}}},
        {"the market of similar tenders",
         {.market = market(std::nullopt, std::nullopt, 0.2)},
         {{"Ринок (схожі закупівлі)", 70.0, 0.5, "20 закупівель, неуспішних/скасованих 20%"}}},
        {"no similar tenders: no market factor",
         {.market = market(std::nullopt, std::nullopt, 0.0, 0)},
         {},
         {"Ринок (схожі закупівлі)"}},
        {"1.5 days to the deadline",
         {.tender = with_deadline(1.5)},
         {{"Час на підготовку", 10.0, 1.0, "до кінця подання 1.5 дн."}}},
        {"4.9 days", {.tender = with_deadline(4.9)}, {{"Час на підготовку", 40.0, 1.0, ""}}},
        {"9.99 days", {.tender = with_deadline(9.99)}, {{"Час на підготовку", 70.0, 1.0, ""}}},
        {"10 days",
         {.tender = with_deadline(10.001)},
         {{"Час на підготовку", 90.0, 1.0, "до кінця подання 10.0 дн."}}},
        {"a passed deadline",
         {.tender = with_deadline(-0.5)},
         {{"Час на підготовку", 0.0, 1.0, "подання завершено"}}},
        {"an unreadable deadline",
         {.tender = {{"tenderPeriod", {{"endDate", "завтра"}}}}},
         {},
         {"Час на підготовку"}},
        {"delivery in time with room",
         {.tender = with_delivery({40, 19.51}), .est = estimate(100000, 80000, 10)},
         {{"Встигаємо з поставкою", 90.0, 1.5,
           "строк поставки ~20 дн., логістика ~10 дн. + 5 на оформлення"}}},
        {"delivery just in time",
         {.tender = with_delivery({15.01}), .est = estimate(100000, 80000, 10)},
         {{"Встигаємо з поставкою", 60.0, 1.5, ""}}},
        {"delivery too late",
         {.tender = with_delivery({14.9}), .est = estimate(100000, 80000, 10)},
         {{"Встигаємо з поставкою", 15.0, 1.5, ""}}},
        {"an estimate without logistics days",
         {.tender = with_delivery({30}), .est = estimate(100000, 80000, 0)},
         {},
         {"Встигаємо з поставкою"}},
        {"AI risks, the summary cut to 160 characters",
         {.risks = risks(30, long_summary)},
         {{"Ризики (AI)", 70.0, 1.5, long_summary.substr(0, 160)}}},
        {"AI risks without a score", {.risks = risks(std::nullopt, "нічого")}, {}, {"Ризики (AI)"}},
        {"coverage with gaps: the orange verdict of the gaps",
         {.market = similar(), .coverage = Coverage{10, 2, 2}},
         {{"Покриття робіт", 70.0, 2.0, "10 робіт: без виконавця 2, не обрано 2"}},
         {},
         "ВАРТО, ЯКЩО закрити прогалини (2 робіт без виконавця)",
         orange,
         70.0},
        {"the same score without gaps",
         {.market = similar(), .coverage = Coverage{10, 0, 6}},
         {{"Покриття робіт", 70.0, 2.0, ""}},
         {},
         go,
         green},
        {"no works: no coverage factor", {.coverage = Coverage{0, 0, 0}}, {}, {"Покриття робіт"}},
        {"a score of exactly 65 is a go",
         {.market = similar(), .coverage = Coverage{20, 0, 14}},
         {},
         {},
         go,
         green,
         65.0},
        {"a score of exactly 45 is careful",
         {.market = similar(), .coverage = Coverage{20, 11, 0}},
         {},
         {},
         careful,
         orange,
         45.0},
        {"below 45 is a no-go",
         {.market = similar(), .coverage = Coverage{100, 56, 0}},
         {},
         {},
         no_go,
         red,
         44.0},
        // Without a cost estimate and without competition data a good score is no advice.
        {"only the deadline and the default chance: preliminary",
         {.tender = with_deadline(20), .chance = chance(38)},
         {},
         {},
         analysis::PRELIMINARY_VERDICT,
         "#6c757d",
         (90.0 + 76.0 * 1.5) / 2.5},
        {"works covered but nothing priced or known of rivals: preliminary",
         {.coverage = Coverage{10, 0, 0}},
         {},
         {},
         analysis::PRELIMINARY_VERDICT,
         "#6c757d"},
        {"no similar tenders found: still preliminary",
         {.market = market(std::nullopt, std::nullopt, std::nullopt, 0), .coverage = Coverage{10, 0, 0}},
         {},
         {},
         analysis::PRELIMINARY_VERDICT,
         "#6c757d"},
        {"the bids in the tender are competition data", {.participants = bidders(1)}, {}, {}, go, green},
        {"a rival's history is competition data", {.participants = {rival("А", 0.1)}}, {}, {}, go, green},
        {"an estimate alone gives the ladder's verdict", {.est = estimate(100000, 70000)}, {}, {}, go, green},
        {"the chance of winning", {.chance = chance(40)}, {{"Шанс перемоги", 80.0, 1.5, "≈40%: рядок"}}},
        {"the tuning replaces a weight by its name",
         {.participants = bidders(4),
          .coverage = Coverage{10, 0, 0},
          .tuning = {{"weights", {{"Конкуренція", 2.5}}}}},
         {{"Конкуренція", 55.0, 2.5, ""}, {"Покриття робіт", 100.0, 2.0, ""}},
         {},
         "",
         "",
         (55.0 * 2.5 + 100.0 * 2) / 4.5},
        {"a tuned name that matches no factor changes nothing",
         {.participants = bidders(4), .tuning = {{"weights", {{"Немає такого", 9.0}}}}},
         {{"Конкуренція", 55.0, 1.5, ""}}},
        {"a tuned weight that is no number keeps the factor's own",
         {.participants = bidders(4), .tuning = {{"weights", {{"Конкуренція", "багато"}}}}},
         {{"Конкуренція", 55.0, 1.5, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tuning is stored and outlives a case, so neutral values are written first. Otherwise
        // a weight or correction from one row would carry over into the next.
        storage::update_section("verdict_tuning", {{"weights", Json::object()}, {"discount_bias", 0.0}});
        if (!c.in.tuning.empty())
            storage::update_section("verdict_tuning", c.in.tuning);
        // The chance goes in as a pointer, null when it is not known. It points into the case,
        // which lives longer than the call.
        const analysis::Verdict v =
            analysis::feasibility_verdict(c.in.tender, c.in.est, c.in.participants, c.in.market, c.in.risks,
                                          c.in.coverage, c.in.chance ? &*c.in.chance : nullptr);
        for (const Factor& want : c.factors) {
            SCOPED_TRACE(want.name);
            // Factors are looked up by name, so this table says nothing about their order; the
            // next test checks that.
            const auto it =
                std::find_if(v.factors.begin(), v.factors.end(),
                             [&](const analysis::VerdictFactor& f) { return f.name == want.name; });
            // ASSERT, because `it` is dereferenced below. It leaves the whole test, so after a
            // missing factor the remaining rows are not run.
            ASSERT_NE(it, v.factors.end());
            // No score and a score of 0 are different results, so presence is compared before the
            // value.
            ASSERT_EQ(it->score.has_value(), want.score.has_value());
            if (want.score) {
                EXPECT_NEAR(*it->score, *want.score, 1e-6);
            }
            EXPECT_DOUBLE_EQ(it->weight, want.weight);
            if (!want.comment.empty()) {
                EXPECT_EQ(it->comment, want.comment);
            }
        }
        for (const auto& name : c.absent) {
            EXPECT_TRUE(std::none_of(v.factors.begin(), v.factors.end(),
                                     [&](const analysis::VerdictFactor& f) { return f.name == name; }))
                << name;
        }
        if (!c.verdict.empty()) {
            EXPECT_EQ(v.verdict, c.verdict);
            EXPECT_EQ(v.color, c.color);
        }
        if (c.score) {
            ASSERT_TRUE(v.score);
            EXPECT_NEAR(*v.score, *c.score, 1e-6);
        }
        if (c.typical) {
            ASSERT_TRUE(v.typical_discount);
            EXPECT_NEAR(*v.typical_discount, *c.typical, 1e-9);
        }
        // The verdict passes the chance on unchanged, while the score of its factor is twice as
        // high: 40 here against 80 there.
        if (c.in.chance) {
            EXPECT_EQ(v.win_chance, c.in.chance->chance);
        }
    }
}

TEST_F(Verdict, KeepsTheFactorTableOrderAndTheMarginFields)
{
    const auto w = chance(40);
    // These inputs feed all factors but two. The bidders have no history and the estimate no
    // logistics days, so the strongest competitor and the delivery are missing from the list
    // below.
    const analysis::Verdict v = analysis::feasibility_verdict(with_deadline(3), estimate(100000, 80000),
                                                              bidders(3), market(0.10, std::nullopt, 0.1),
                                                              risks(20, "ризики"), Coverage{4, 0, 0}, &w);
    std::vector<std::string> names;
    for (const auto& f : v.factors)
        names.push_back(f.name);
    // The whole list is compared, so a factor that is added, lost or moved fails the test.
    EXPECT_EQ(names, (std::vector<std::string>{"Маржа за бюджетом", "Маржа після типової знижки",
                                               "Конкуренція", "Ринок (схожі закупівлі)", "Час на підготовку",
                                               "Ризики (AI)", "Покриття робіт", "Шанс перемоги"}));
    ASSERT_TRUE(v.margin_after_discount);
    EXPECT_NEAR(*v.margin_after_discount, 10000.0 / 90000 * 100, 1e-9);
    const Json j = analysis::to_json(v);
    EXPECT_EQ(j["factors"].size(), names.size());
    EXPECT_EQ(j["win_chance"], 40.0);

    const analysis::Verdict bare =
        analysis::feasibility_verdict(Json::object(), std::nullopt, {}, std::nullopt, std::nullopt);
    // An absent score is written as null and not as 0, so a reader can tell missing data from a
    // bad result. Even without inputs there is a first factor: the placeholder for the missing
    // estimate, which has no score.
    EXPECT_TRUE(analysis::to_json(bare)["score"].is_null());
    EXPECT_TRUE(analysis::to_json(bare)["factors"][0]["score"].is_null());
}

TEST(EstimateBasis, ReadsTheEstimateFieldsOfTheTendersCache)
{
    // The revenue is given as text and the cost as a number; both forms are read as amounts.
    const auto est = analysis::estimate_basis({{"revenue_basis", "100000.5"},
                                               {"cost_basis", 80000},
                                               {"estimate_date", "2026-01-10 09:30"},
                                               {"delivery_days", 12}});
    ASSERT_TRUE(est);
    EXPECT_DOUBLE_EQ(est->revenue_basis, 100000.5);
    EXPECT_DOUBLE_EQ(est->cost_basis, 80000);
    EXPECT_EQ(est->estimate_date, "2026-01-10 09:30");
    EXPECT_EQ(est->delivery_days, 12.0);
    // A cost of 0 or a missing revenue gives no estimate at all, so a margin is not worked out
    // from half of the data.
    EXPECT_FALSE(analysis::estimate_basis({{"revenue_basis", 100000}, {"cost_basis", 0}}));
    EXPECT_FALSE(analysis::estimate_basis({{"cost_basis", 100000}}));
    EXPECT_FALSE(analysis::estimate_basis(Json::object()));
}

// The verdict's deadline and the funnel's reminders read one moment from one text.
TEST(VerdictDates, ReadTheDeadlineAsTheRemindersDo)
{
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(3 * 86400);
    struct Case
    {
        std::string text;
        // False for a text without an offset: its moment depends on the time zone of the machine,
        // so the two readers are compared with each other but not with 3 days.
        bool exact; // names the moment 3 days from now
    };
    // The same moment is written in UTC, at +03:00 and, with milliseconds, at -05:00. Reading the
    // clock digits without their offset would miss by 3 or 5 hours.
    const std::vector<Case> cases = {
        {at.toString(Qt::ISODate).toStdString(), true},
        {at.toOffsetFromUtc(3 * 3600).toString(Qt::ISODate).toStdString(), true},
        {at.toOffsetFromUtc(-5 * 3600).toString(Qt::ISODateWithMs).toStdString(), true},
        // No offset: whichever zone it is read in, both read it in the same one.
        {at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto days = analysis::deadline_days({{"tenderPeriod", {{"endDate", c.text}}}});
        const auto hours = funnel::hours_left(c.text);
        ASSERT_TRUE(days);
        ASSERT_TRUE(hours);
        // The two functions are called one after the other, so the time left shrinks slightly in
        // between. The tolerance of 0.01 hours, or 36 seconds, leaves room for that.
        EXPECT_NEAR(*days * 24, *hours, 0.01);
        if (c.exact) {
            // 0.01 of a day is 14.4 minutes, enough for a slow run but too little to hide an
            // offset misread by an hour.
            EXPECT_NEAR(*days, 3, 0.01);
        }
    }
    // An empty text and a missing period both give no value. A 0 would instead read as a deadline
    // that is reached right now.
    EXPECT_FALSE(analysis::deadline_days({{"tenderPeriod", {{"endDate", ""}}}}));
    EXPECT_FALSE(analysis::deadline_days(Json::object()));
    // The earliest item delivery counts; an item without a readable date is skipped.
    const Json t = {{"items",
                     {{{"deliveryDate", {{"endDate", in_days(9)}}}},
                      {{"deliveryDate", {{"endDate", "-"}}}},
                      {{"deliveryDate", {{"endDate", in_days(4, true)}}}}}}};
    ASSERT_TRUE(analysis::delivery_days(t));
    // The nearest date stands last and is written with an offset, so taking the first item would
    // give 9 and not 4.
    EXPECT_NEAR(*analysis::delivery_days(t), 4, 0.01);
    // With no readable date among the items the result is empty, not 0 days.
    EXPECT_FALSE(analysis::delivery_days({{"items", {{{"deliveryDate", {{"endDate", "-"}}}}}}}));
}

} // namespace
