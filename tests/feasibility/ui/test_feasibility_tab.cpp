// The feasibility page over a tender analysed against fakes of the portal, the AI service and the
// registry: the preliminary verdict from the stored estimate or the stored solution's cost, the
// job's participants, charts, verdict and cache summary, "Оновити вердикт" asking nothing and
// writing nothing, likely rivals, outside texts shown escaped, the counterparty check asked once
// per code, the export read back, the page kept as a snapshot, and the conveyor's feasibility step.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "app/ui/page_list.h"
#include "app/ui/workspace.h"
#include "core/prozorro.h"
#include "core/storage.h"
#include "core/tender_steps.h"
#include "core/ui/common.h"
#include "core/ui/pages.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "feasibility/analysis.h"
#include "feasibility/cp_check.h"
#include "feasibility/ui/feasibility_tab.h"
#include "support/fake_ai.h"
#include "support/fake_portal.h"
#include "support/fake_services.h"
#include "support/outside_text.h"
#include "support/python.h"
#include "support/wait.h"
#include "support/xlsx.h"
#include "works/assembly.h"
#include "works/works.h"

namespace {

using fake_portal::Built;
using feasibility_tab::FeasibilityWidget;

// These objects are initialised in the order they are defined, so TID has to stay above KEY, which
// is built from it. KEY is also the id that stub() gives the tender and the key under which the
// tests read its entry in the tenders cache.
const std::string TID = "UA-2026-12-01-000100-a";
const std::string KEY = "id-" + TID;
// Party codes in this document have eight digits where a history is expected, since a party
// without an 8- or 10-digit code gets none.
const std::string WINNER = "12345678";
const std::string RIVAL = "87654321";
const std::string MARKET_WINNER = "55555555";

// The end date lies far ahead, so the deadline counts as open on whatever day the tests run. It
// replaces the whole tenderPeriod of a built tender.
Json future_period()
{
    return {{"endDate", "2099-01-10T10:00:00+02:00"}};
}

// Each test gets a page wired to three local servers. SetUp scripts the servers, caches and prompt
// hook first and builds the page last; a test may then rescript the portal, the router or
// risk_answer before it starts the job. The page's worker() being null is the sign used throughout
// that the job has ended, and cp_worker() does the same for the counterparty check.
class FeasibilityTab : public support::FakeServicesTest
{
protected:
    fake_portal::FakePortal portal;
    support::FakeServer ai;
    support::FakeServer registry;
    support::AiRouter router;
    // The hook appends every prompt the page raises here, so a test can check both that a message
    // came and what it said.
    std::vector<common::Prompt> prompts;
    // The reply to a "save_path" prompt. While it is unset the prompt gets an invalid QVariant, as
    // do prompts of other kinds.
    QVariant save_path;
    std::unique_ptr<FeasibilityWidget> page;
    bool with_bids = true;
    // The texts carry tags, an ampersand and a comma on purpose: a page that put them into rich
    // text unescaped would lose or restyle them, and the risk panel test would see the difference.
    Json risk_answer = {
        {"risk_score", 40},
        {"summary", "Стислі строки <script>alert(1)</script>"},
        {"risks", {{{"title", "<b>Штраф</b>"}, {"severity", "high"}, {"detail", "0,5 % & більше"}}}},
        {"requirements", {"Досвід <i>аналогічного</i> договору"}}};

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(portal.server(), {"portal", "prozorro_api"});
        serve(ai, {"xai"});
        serve(registry, {"opendatabot", "youscore"});
        // Both caches outlive a single page, so answers left by an earlier test would stand in for
        // requests this test expects to see or count. TearDown empties them again for the tests
        // that follow.
        analysis::clear_cache();
        cp_check::CP_RESULTS().clear();
        // A stored key is what lets the page call the AI at all: the conveyor test blanks it and
        // then sees no AI request.
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
        // The route is keyed by the first 60 characters of the risk prompt. The lambda captures
        // the fixture and reads risk_answer when a request arrives, so a test can change the
        // answer between runs without routing again.
        router.route(analysis::RISK_SYSTEM.substr(0, 60), [this](const Json&) { return risk_answer; });
        router.install(ai);
        common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            return p.kind == QStringLiteral("save_path") ? save_path : QVariant();
        });
        script_portal();
        page = std::make_unique<FeasibilityWidget>();
    }
    // A test may end with a job still running, either on purpose or after a failed ASSERT. The job
    // is cancelled and both workers are waited for before the page is destroyed. The hook goes
    // next because it captures this fixture, and the base class is torn down last.
    void TearDown() override
    {
        if (page && page->worker())
            page->worker()->cancel();
        support::wait_until([&] { return !page || (!page->worker() && !page->cp_worker()); });
        page.reset();
        common::set_prompt_hook({});
        cp_check::CP_RESULTS().clear();
        analysis::clear_cache();
        FakeServicesTest::TearDown();
    }

    // The tender, two finished tenders like it (both won by MARKET_WINNER) and the parties' records.
    void script_portal()
    {
        // The tender has a winner and an award of 90,000 although its status is still tendering.
        // That gives one tender with both an open deadline and known participants, which the job
        // test needs.
        Built t{.tid = TID};
        if (with_bids) {
            t.bidders = {{WINNER, 90000}, {RIVAL, 95000}};
            t.winner = 0;
            t.award = 90000;
        }
        t.status = "active.tendering";
        Json raw = fake_portal::build(t);
        // Set after build(), so that it overrides whatever period the builder produced.
        raw["tenderPeriod"] = future_period();
        portal.add_tender(raw);
        // Both tenders have the same winner at 80,000 and the same two losing bidders. Hence
        // similar_n is 2, while the likely rivals come down to a single party with two wins.
        for (const char* m : {"UA-M-1", "UA-M-2"}) {
            Built b{.tid = m};
            b.bidders = {{MARKET_WINNER, 80000}, {"66666666", 85000}, {"77777777", 86000}};
            b.winner = 0;
            b.award = 80000;
            portal.add_tender(fake_portal::build(b));
        }
        // The answer depends on the kind of query alone. Contract searches get one contract of
        // 50,000, which the winner's row shows as "50 000"; every other search gets the two
        // finished tenders, whether it looks for the market or for one party's history.
        portal.on_search([](const fake_portal::Query& q) {
            fake_portal::Answer a;
            if (q.kind == "contracts") {
                a.rows = {{{"contractID", "UA-2025-01-01-000001-a-a1"},
                           {"status", "active"},
                           {"value", {{"amount", 50000.0}}},
                           {"buyer", {{"name", "Замовник <b>А</b>"}}}}};
            } else {
                a.rows = {fake_portal::tender_row("UA-M-1"), fake_portal::tender_row("UA-M-2")};
            }
            return a;
        });
    }
    // SetUp has already added a tender with this id, and the one added here takes its place, so
    // the call must come before the job starts. The searches scripted in SetUp stay as they are.
    void rescript_without_bids()
    {
        with_bids = false;
        Built t{.tid = TID, .status = "active.tendering"};
        Json raw = fake_portal::build(t);
        raw["tenderPeriod"] = future_period();
        portal.add_tender(raw);
    }

    // What is known of a tender before it is analysed: no bids, no deadline and no value. Whatever
    // else the page shows must come from the caches or from a job.
    static Json stub() { return {{"id", KEY}, {"tenderID", TID}, {"title", "Закупівля " + TID}}; }
    // Starts the job through set_tender's second argument and waits up to 20 seconds for the
    // worker to go. If there is no result, the failure message carries the page's status line,
    // where the job's error text is shown. The ASSERT macros need a function that returns void.
    void run_to_end()
    {
        page->set_tender(stub(), true);
        ASSERT_NE(page->worker(), nullptr);
        ASSERT_TRUE(support::wait_until([&] { return page->worker() == nullptr; }, 20000));
        ASSERT_TRUE(page->result().has_value()) << page->status_lbl()->text().toStdString();
    }
    // Counts the portal and the AI but not the registry, so a test about counterparty checks has
    // to ask the registry server for its own count.
    int requests() { return static_cast<int>(portal.requests().size() + ai.requests().size()); }
    // A missing item and an empty one both read as an empty string, so row counts are asserted
    // separately before cells are read.
    QString cell(int row, int col) const
    {
        const QTableWidgetItem* i = page->part_table()->item(row, col);
        return i ? i->text() : QString();
    }
    // The factor table's row of that factor, or -1.
    int factor_row(const QString& name) const
    {
        // Factors come and go with the data: the margin row needs a cost and the coverage row
        // needs works. Tests therefore look a row up by name each time the verdict is redrawn, and
        // do not keep an old index.
        for (int r = 0; r < page->factor_table()->rowCount(); ++r)
            if (page->factor_table()->item(r, 0)->text() == name)
                return r;
        return -1;
    }
    // Sets three fields and leaves the rest of the entry, such as an earlier verdict, as it was.
    // The margin is a share of revenue: 100000 and 70000 give (100000 - 70000) / 100000 * 100 =
    // 30, so revenue must not be zero. The page is not told of the change; a test has to call
    // set_tender or show_verdict to see it.
    static void store_estimate(double revenue, double cost)
    {
        storage::cache_tenders().update(
            KEY,
            [&](Json& e) {
                e["margin_pct"] = (revenue - cost) / revenue * 100;
                e["revenue_basis"] = revenue;
                e["cost_basis"] = cost;
            },
            Json{{"id", KEY}, {"tenderID", TID}});
    }
};

// Passing false to set_tender opens the tender without starting the job. The verdict is then
// worked out from the cache entry alone, is marked as preliminary, and does not count as a result
// the page holds.
TEST_F(FeasibilityTab, APreliminaryVerdictComesFromTheStoredEstimateWithoutARequest)
{
    EXPECT_FALSE(page->run_btn()->isEnabled());
    EXPECT_EQ(page->tender_lbl()->text(), QStringLiteral("Тендер не вибрано"));
    store_estimate(100000, 70000);
    page->set_tender(stub(), false);

    EXPECT_TRUE(page->run_btn()->isEnabled());
    EXPECT_TRUE(page->verdict_lbl()->text().contains(QStringLiteral("попередньо")));
    EXPECT_NE(factor_row(QStringLiteral("Маржа за бюджетом")), -1);
    EXPECT_TRUE(page->risk_view()->toPlainText().isEmpty());
    EXPECT_EQ(requests(), 0);
    EXPECT_FALSE(page->holds("result"));
}

// The coverage factor is missing while no works are stored, which differs from a coverage of zero:
// with two works and nobody for either, the row appears and its score is "0".
TEST_F(FeasibilityTab, TheStoredWorksGiveTheVerdictItsCoverage)
{
    store_estimate(100000, 70000);
    page->set_tender(stub(), false);
    EXPECT_EQ(factor_row(QStringLiteral("Покриття робіт")), -1); // no works yet

    // Two works, nobody for either: the coverage factor stands at 0 with its counts.
    works::WorksRecord r;
    r.works = works::finalize(Json::array(
        {{{"id", "w1"}, {"name", "Монтаж димовидалення"}}, {{"id", "w2"}, {"name", "Проєктування"}}}));
    works::save_works(KEY, r);
    // Saving the works does not redraw the page. show_verdict reads the stores again, still
    // without a request.
    page->show_verdict();
    const int row = factor_row(QStringLiteral("Покриття робіт"));
    ASSERT_NE(row, -1);
    EXPECT_EQ(page->factor_table()->item(row, 1)->text(), QStringLiteral("0"));
    EXPECT_EQ(requests(), 0);
}

// The estimate gives a margin of 30 %; the solution gives (100000 - 80000) / 100000 = 20 %. Both
// are in store at the end, so the 20.0% shows that the solution wins. The text in column 3 also
// names its source, with the solution's creation time.
TEST_F(FeasibilityTab, AStoredSolutionsCostReplacesTheEstimateInTheVerdict)
{
    store_estimate(100000, 70000);
    page->set_tender(stub(), false);
    int row = factor_row(QStringLiteral("Маржа за бюджетом"));
    ASSERT_NE(row, -1);
    EXPECT_EQ(page->factor_table()->item(row, 3)->text(), QStringLiteral("30.0% (автосмета )"));

    assembly::Solution s;
    s.revenue = 100000;
    s.total_cost_net = 80000;
    s.created = "2026-12-01 10:15";
    assembly::save_solution(KEY, s);
    page->show_verdict();
    row = factor_row(QStringLiteral("Маржа за бюджетом"));
    ASSERT_NE(row, -1);
    EXPECT_EQ(page->factor_table()->item(row, 1)->text(), QStringLiteral("67"));
    EXPECT_EQ(page->factor_table()->item(row, 3)->text(),
              QStringLiteral("20.0% (автосмета рішення 2026-12-01 10:15)"));
    EXPECT_EQ(requests(), 0);
}

// Follows one full job through everything it leaves behind: the result object, the participants
// table, the chart, the two text lines, the entry in the tenders cache and the signal.
TEST_F(FeasibilityTab, TheJobFillsThePageAndWritesTheVerdictIntoTheTendersCache)
{
    // The spy has to exist before the job starts. The count of 1 at the end means one signal per
    // run, not one per redraw of the verdict.
    QSignalSpy stored(page.get(), &FeasibilityWidget::verdict_stored);
    run_to_end();
    const auto& res = *page->result();
    ASSERT_EQ(res.participants.size(), 2u);
    EXPECT_FALSE(res.likely);
    EXPECT_EQ(res.similar_n, 2);

    EXPECT_EQ(page->part_lbl()->text(), QStringLiteral("Учасники тендера: 2"));
    ASSERT_EQ(page->part_table()->rowCount(), 2);
    EXPECT_EQ(page->part_table()->columnCount(), feasibility_tab::PART_HEADERS.size());
    // The winner first, with its role words and its award; histories shown in their columns.
    EXPECT_EQ(cell(0, 2), util::qs(WINNER));
    EXPECT_EQ(cell(0, 3), QStringLiteral("🏆 переможець, кваліфікація, учасник"));
    EXPECT_EQ(cell(0, 4), QStringLiteral("90 000"));
    EXPECT_EQ(cell(0, 6), QStringLiteral("1"));
    EXPECT_EQ(cell(0, 7), QStringLiteral("50 000"));
    EXPECT_TRUE(page->cp_btn()->isEnabled());
    EXPECT_FALSE(page->rate_plot()->texts().isEmpty());

    EXPECT_FALSE(page->verdict_lbl()->text().contains(QStringLiteral("запустіть «Аналізувати»")));
    EXPECT_TRUE(page->verdict_lbl()->text().contains(QStringLiteral("шанс перемоги ≈")));
    EXPECT_TRUE(page->status_lbl()->text().startsWith(QStringLiteral("Схожих закупівель проаналізовано: 2")));
    EXPECT_TRUE(page->holds("result"));

    const Json entry = storage::cache_tenders().get(KEY).value_or(Json());
    ASSERT_TRUE(res.verdict.has_value());
    EXPECT_EQ(entry.value("feasibility_verdict", ""), res.verdict->verdict);
    EXPECT_EQ(entry.value("tenderID", ""), TID);
    // The cache holds the score rounded to one decimal, so a score of 61.27 is stored as
    // round(612.7) / 10 = 61.3. A verdict without a score is stored as 0, and the -1.0 default
    // below tells a field that was never written from such a 0.
    const double expected_score = res.verdict->score ? std::round(*res.verdict->score * 10) / 10 : 0.0;
    EXPECT_DOUBLE_EQ(entry.value("feasibility_score", -1.0), expected_score);
    ASSERT_TRUE(res.chance.has_value());
    EXPECT_DOUBLE_EQ(entry.value("win_chance", -1.0), res.chance->chance);
    EXPECT_EQ(stored.count(), 1);
}

// Three copies of the cache entry are compared: before the new estimate, after it, and after the
// click. The last two being equal shows that the button wrote nothing, and the verdict fields
// matching the first copy show that the one cached is still the job's.
TEST_F(FeasibilityTab, RecomputingTheVerdictAsksNothingAndLeavesTheCacheAlone)
{
    run_to_end();
    const Json before = storage::cache_tenders().get(KEY).value_or(Json());
    const int asked = requests();
    // The job ran with neither an estimate nor a solution in store, so there was no cost to work
    // out a margin from.
    EXPECT_EQ(factor_row(QStringLiteral("Маржа за бюджетом")), -1);

    // A new estimate lands in the cache: the factors take it, the cached verdict stays.
    store_estimate(100000, 60000);
    const Json with_estimate = storage::cache_tenders().get(KEY).value_or(Json());
    QTest::mouseClick(page->verdict_btn(), Qt::LeftButton);

    EXPECT_EQ(requests(), asked);
    EXPECT_NE(factor_row(QStringLiteral("Маржа за бюджетом")), -1);
    const Json after = storage::cache_tenders().get(KEY).value_or(Json());
    EXPECT_EQ(after, with_estimate);
    EXPECT_EQ(after["feasibility_verdict"], before["feasibility_verdict"]);
    EXPECT_EQ(after["feasibility_score"], before["feasibility_score"]);
}

// With no bids the page falls back on the winners of the similar tenders. Both were won by
// MARKET_WINNER, so there is one row with two wins; the losing bidders of those tenders are not
// listed.
TEST_F(FeasibilityTab, WithoutBidsTheWinnersOfSimilarTendersAreLikelyRivals)
{
    rescript_without_bids();
    run_to_end();
    EXPECT_TRUE(page->result()->likely);
    EXPECT_EQ(page->part_lbl()->text(), QStringLiteral("Ймовірні конкуренти"));
    ASSERT_EQ(page->part_table()->rowCount(), 1);
    EXPECT_EQ(cell(0, 2), util::qs(MARKET_WINNER));
    EXPECT_EQ(cell(0, 3), QStringLiteral("ймовірний конкурент"));
    EXPECT_EQ(page->result()->participants[0].wins_similar, 2);
    EXPECT_TRUE(cell(0, 4).isEmpty()); // no bid of its own
}

// Histories go to the first n parties with an 8- or 10-digit code, in their order; a party known
// by its name only gets neither a history nor a counterparty check.
TEST_F(FeasibilityTab, HistoriesGoToTheFirstPartiesWithACode)
{
    Built t{.tid = TID, .status = "active.tendering"};
    t.bidders = {{WINNER, 90000}, {RIVAL, 95000}};
    t.winner = 0;
    t.award = 90000;
    Json raw = fake_portal::build(t);
    raw["tenderPeriod"] = future_period();
    // The party without a code goes between the two that have one. With n = 2 a count over all
    // parties would stop at it and ask for WINNER alone; the expected pair shows that it is passed
    // over and does not use up a place.
    raw["bids"].insert(raw["bids"].begin() + 1, Json{{"id", "bid-x"},
                                                     {"value", {{"amount", 93000.0}, {"currency", "UAH"}}},
                                                     {"tenderers", {{{"name", "ФОП Без Коду"}}}}});
    portal.add_tender(raw);

    const struct
    {
        int n;
        // The codes expected in history searches. The case of 20 asks for more histories than
        // there are parties with a code, and must still yield just the two.
        std::vector<std::string> asked;
    } cases[] = {{1, {WINNER}}, {2, {WINNER, RIVAL}}, {20, {WINNER, RIVAL}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        // Histories are cached per party, so without emptying both caches the second and third
        // case would be answered from the first one's and would ask nothing.
        analysis::clear_cache();
        for (const auto& [code, entry] : storage::participants_cache().items())
            storage::participants_cache().remove(code);
        portal.clear_queries();
        page->count_spin()->setValue(c.n);
        run_to_end();
        std::vector<std::string> asked;
        // A history search names its party in the "tenderer" filter. The market search has no such
        // filter and so adds nothing to the list.
        for (const auto& q : portal.searches("tenders"))
            for (const std::string& code : q.list("tenderer"))
                asked.push_back(code);
        // Both lists are sorted because the order in which the histories are requested does not
        // matter here. A party asked twice would still fail the comparison, as duplicates are
        // kept.
        std::sort(asked.begin(), asked.end());
        std::vector<std::string> expected = c.asked;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(asked, expected);
        const auto& parts = page->result()->participants;
        ASSERT_EQ(parts.size(), 3u);
        int with_history = 0;
        for (const auto& p : parts) {
            with_history += p.hist.has_value();
            if (p.party.code.empty()) {
                EXPECT_FALSE(p.hist.has_value());
            }
        }
        EXPECT_EQ(with_history, static_cast<int>(c.asked.size()));
    }
}

// Likely rivals: one entry per winner with its wins, most first; ties keep the order first met.
TEST(LikelyRivals, CountWinsPerPartyMostFirst)
{
    // Builds a finished tender won by the given code and passes it through normalize_tender, the
    // form likely_rivals takes. The same runner-up bids in all four tenders and must not turn up
    // among the rivals.
    const auto won = [](const std::string& tid, const std::string& code) {
        Built b{.tid = tid};
        b.bidders = {{code, 1000}, {"90000000", 1100}};
        b.winner = 0;
        b.award = 1000;
        return prozorro::normalize_tender(fake_portal::build(b));
    };
    const auto rivals = feasibility_tab::likely_rivals(
        {won("A", "11111111"), won("B", "22222222"), won("C", "22222222"), won("D", "33333333")});
    // The wins are A: 11111111, B and C: 22222222, D: 33333333. The party with two comes first,
    // and the two with one win each keep the order of A before D.
    ASSERT_EQ(rivals.size(), 3u);
    EXPECT_EQ(rivals[0].party.code, "22222222");
    EXPECT_EQ(rivals[0].wins_similar, 2);
    EXPECT_EQ(rivals[1].party.code, "11111111");
    EXPECT_EQ(rivals[2].party.code, "33333333");
    for (const auto& r : rivals) {
        EXPECT_EQ(r.roles, std::vector<std::string>{"likely"});
        EXPECT_FALSE(r.winner);
        // These parties come from other tenders, so they must not carry a bid, an award or a
        // winner's mark into this one.
        EXPECT_FALSE(r.bid || r.award);
    }
}

// The registry must be scripted before the check button is clicked, as that click is what sends
// the requests. The risk texts come earlier, with the job itself.
TEST_F(FeasibilityTab, AiRisksAndRegistryTextsAreShownEscaped)
{
    registry.on("GET", "/api/v3/public/company/" + WINNER,
                support::Reply::json(R"({"data":{"name":"ТОВ <img src=x>Роги","active":true}})"));
    registry.on("GET", "/api/v3/public/company/" + RIVAL,
                support::Reply::json(R"({"data":{"name":"ТОВ Копита","active":true}})"));
    run_to_end();

    // toPlainText drops the markup of rich text. Tags that can still be read in it were therefore
    // inserted as text; had they been taken as HTML, "<b>Штраф</b>" would read as "Штраф".
    const QString risks = page->risk_view()->toPlainText();
    EXPECT_TRUE(risks.contains(QStringLiteral("<script>alert(1)</script>")));
    EXPECT_TRUE(risks.contains(QStringLiteral("<b>Штраф</b> — 0,5 % & більше")));
    EXPECT_TRUE(risks.contains(QStringLiteral("Досвід <i>аналогічного</i> договору")));
    EXPECT_TRUE(risks.startsWith(QStringLiteral("AI‑ризики: 40/100")));

    QTest::mouseClick(page->cp_btn(), Qt::LeftButton);
    ASSERT_TRUE(support::wait_until([&] { return page->cp_worker() == nullptr; }, 10000));
    const QTableWidgetItem* check = page->part_table()->item(0, feasibility_tab::PC_CHECK);
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->text().isEmpty());
    // The cell carries "cp:" and the party's code as hidden data, which ties it to one party
    // whatever text it shows.
    EXPECT_EQ(check->data(feasibility_tab::HIDDEN_ROLE).toString(), util::qs("cp:" + WINNER));
    EXPECT_TRUE(support::shown_tip(check->toolTip()).contains(QStringLiteral("ТОВ <img src=x>Роги")));
    EXPECT_TRUE(page->status_lbl()->text().startsWith(QStringLiteral("Перевірено 2 контрагентів")));

    // A second check in the same run asks the registry nothing more.
    const int asked = registry.count("GET", "/api/v3/public/company/" + WINNER);
    // One request for the first check; the count must not move after the second click, since the
    // answer is kept per code.
    EXPECT_EQ(asked, 1);
    QTest::mouseClick(page->cp_btn(), Qt::LeftButton);
    ASSERT_TRUE(support::wait_until([&] { return page->cp_worker() == nullptr; }, 10000));
    EXPECT_EQ(registry.count("GET", "/api/v3/public/company/" + WINNER), asked);
}

// Names from Prozorro, the AI's summary and the registry's texts reach tooltips and charts as
// written: each of the four texts in turn as the winner's name (its tooltip lists its contracts, its
// bars are on both charts), the rival's name (without a history, its tooltip is the name), the AI
// summary behind the "Ризики (AI)" factor and the name the registry gives the winner.
TEST_F(FeasibilityTab, OutsideTextsReadAsWrittenInTooltipsAndCharts)
{
    support::MemoryCap cap;
    const std::vector<std::string>& texts = support::HOSTILE_TEXTS;
    // The index wraps, so the offsets k to k + 3 put every text in every place over the loop. With
    // four texts and k = 3, the winner is text 3, the rival text 0, the summary text 1 and the
    // registry's name text 2.
    const auto text = [&](std::size_t i) { return texts[i % texts.size()]; };
    // The page is shown at a fixed size because the end of each round reads the texts drawn on it.
    page->resize(1400, 1000);
    page->show();
    page->count_spin()->setValue(1); // the winner alone gets a history
    for (std::size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE(k);
        // A tender and a winner of its own each time: the registry's answers are kept per code.
        const std::string tid = "UA-2026-12-01-00020" + std::to_string(k) + "-a";
        // One digit is appended to seven, which gives the eight a code needs to get a history.
        // This holds for up to ten texts; an eleventh would make a nine-digit code.
        const std::string winner = "3000000" + std::to_string(k);
        Built t{.tid = tid, .status = "active.tendering"};
        t.bidders = {{winner, 90000}, {RIVAL, 95000}};
        t.winner = 0;
        t.award = 90000;
        Json raw = fake_portal::build(t);
        raw["tenderPeriod"] = future_period();
        raw["bids"][0]["tenderers"][0]["name"] = text(k);
        raw["bids"][1]["tenderers"][0]["name"] = text(k + 1);
        portal.add_tender(raw);
        // Takes effect in this round because the AI route reads risk_answer when it is asked.
        risk_answer["summary"] = text(k + 2);
        registry.on("GET", "/api/v3/public/company/" + winner,
                    support::Reply::json(Json{{"data", {{"name", text(k + 3)}, {"active", true}}}}.dump()));
        analysis::clear_cache();
        cp_check::CP_RESULTS().clear();
        for (const auto& [code, entry] : storage::participants_cache().items())
            storage::participants_cache().remove(code);
        // stub() is bound to TID, so each round's own tender is described here with an id made in
        // the same way.
        page->set_tender({{"id", "id-" + tid}, {"tenderID", tid}, {"title", "Закупівля " + tid}}, true);
        ASSERT_TRUE(support::wait_until([&] { return page->worker() == nullptr; }, 20000));
        ASSERT_TRUE(page->result().has_value()) << page->status_lbl()->text().toStdString();
        QTest::mouseClick(page->cp_btn(), Qt::LeftButton);
        ASSERT_TRUE(support::wait_until([&] { return page->cp_worker() == nullptr; }, 10000));

        const QTableWidget* table = page->part_table();
        ASSERT_EQ(table->rowCount(), 2);
        for (int r = 0; r < 2; ++r) {
            const std::string name = table->item(r, 0)->text().toStdString();
            const std::string tip = support::shown_tip(table->item(r, 0)->toolTip()).toStdString();
            // The rows are told apart by name, not by position. If the winner's name came out
            // altered, its row would fall to the other branch and fail the comparison with the
            // rival's name there.
            if (name == text(k)) {
                EXPECT_NE(tip.find("Замовник <b>А</b>"), std::string::npos) << tip;
                const std::string check =
                    support::shown_tip(table->item(r, feasibility_tab::PC_CHECK)->toolTip()).toStdString();
                EXPECT_NE(check.find(text(k + 3)), std::string::npos) << check;
            } else {
                EXPECT_EQ(name, text(k + 1));
                EXPECT_EQ(tip, text(k + 1));
            }
        }
        const int risks = factor_row(QStringLiteral("Ризики (AI)"));
        ASSERT_GE(risks, 0);
        EXPECT_EQ(support::shown_tip(page->factor_table()->item(risks, 3)->toolTip()).toStdString(),
                  text(k + 2));
        // The winner's bars on both charts carry its name as the category.
        const QStringList drawn = support::drawn_texts(page.get());
        // The charts are expected to show the first 34 characters of a name. count() looks for
        // entries equal to that whole string, so 2 stands for one label on each chart.
        EXPECT_EQ(drawn.count(util::qs(text(k)).left(34)), 2) << drawn.join(u'|').toStdString();
    }
}

// The AI box has to be cleared before the run. The server's own request count shows that no call
// was made, and the panel must still say why it has no risks.
TEST_F(FeasibilityTab, WithoutTheAiBoxNoAiCallAndTheRiskPanelSaysWhy)
{
    page->ai_chk()->setChecked(false);
    run_to_end();
    EXPECT_EQ(ai.requests().size(), 0u);
    EXPECT_FALSE(page->result()->risks.has_value());
    EXPECT_TRUE(page->risk_view()->toPlainText().startsWith(QStringLiteral("AI‑ризики не сформовано")));
}

// This reply takes over from the router that SetUp installed on the server. The job itself must
// still succeed, and the panel must give the HTTP status and not one of the other two reasons, a
// missing key or a network error.
TEST_F(FeasibilityTab, AFailedAiRiskRequestIsNamedInTheRiskPanel)
{
    ai.on("POST", "/v1/chat/completions", support::Reply::json(R"({"error":"збій"})", 500));
    run_to_end();
    EXPECT_FALSE(page->result()->risks.has_value());
    const QString risks = page->risk_view()->toPlainText();
    EXPECT_TRUE(risks.startsWith(QStringLiteral("AI‑ризики не сформовано: AI"))) << risks.toStdString();
    EXPECT_TRUE(risks.contains(QStringLiteral("HTTP 500"))) << risks.toStdString();
    EXPECT_FALSE(risks.contains(QStringLiteral("немає ключа"))) << risks.toStdString();
    EXPECT_FALSE(risks.contains(QStringLiteral("помилка мережі"))) << risks.toStdString();
}

// The verdict weighs the margin only with a cost: without an estimate or a solution it says it is
// preliminary, with a result too.
TEST_F(FeasibilityTab, AVerdictWithoutACostSaysItIsPreliminary)
{
    run_to_end();
    const QString no_cost = QStringLiteral("попередньо: без собівартості");
    EXPECT_TRUE(page->verdict_lbl()->text().contains(no_cost)) << page->verdict_lbl()->text().toStdString();
    store_estimate(100000, 70000);
    page->show_verdict();
    EXPECT_FALSE(page->verdict_lbl()->text().contains(no_cost));
    EXPECT_FALSE(page->verdict_lbl()->text().contains(QStringLiteral("попередньо")));
}

// With no cost estimate and nothing known of the competition (no bids, no similar tenders) the
// verdict rests on the deadline and the default chance: it says it is preliminary and what it
// lacks, in grey, on the page, in the tenders cache the Tenders table reads and in the step note.
TEST_F(FeasibilityTab, AVerdictWithoutACostAndWithoutCompetitionIsPreliminaryEverywhere)
{
    rescript_without_bids();
    // Replaces the searches scripted in SetUp with empty answers, contracts included, so no
    // similar tenders and no likely rivals can be found.
    portal.on_search([](const fake_portal::Query&) { return fake_portal::Answer{}; });
    run_to_end();
    const QString text = page->verdict_lbl()->text();
    EXPECT_TRUE(text.contains(util::qs(analysis::PRELIMINARY_VERDICT))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("color:#6c757d"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("ВАРТО"))) << text.toStdString();
    const Json entry = storage::cache_tenders().get(KEY).value_or(Json());
    EXPECT_EQ(entry.value("feasibility_verdict", ""), analysis::PRELIMINARY_VERDICT);
    // The step note is built from the tender's stub, so the verdict can reach it through the cache
    // alone.
    EXPECT_EQ(tender_steps::steps_text(tender_steps::tender_steps(stub())).find("ВАРТО"), std::string::npos);

    // A stored estimate gives the ladder's verdict again.
    store_estimate(100000, 70000);
    page->show_verdict();
    EXPECT_FALSE(page->verdict_lbl()->text().contains(util::qs(analysis::PRELIMINARY_VERDICT)));
}

// Another tender shows none of the last one's result: neither its statistics line, nor its bar,
// nor its competitors' charts, also while the new tender's own analysis runs.
TEST_F(FeasibilityTab, AnotherTenderShowsNothingOfTheLastOnesResult)
{
    run_to_end();
    // These three checks make sure there is something to lose. Without them the empty page
    // expected below could also come from a job that had filled in nothing.
    ASSERT_TRUE(page->status_lbl()->text().startsWith(QStringLiteral("Схожих закупівель")));
    ASSERT_FALSE(page->rate_plot()->categories().isEmpty());
    ASSERT_EQ(page->progress_bar()->value(), 100);
    const Json other = {
        {"id", "id-other"}, {"tenderID", "UA-2026-12-01-000200-a"}, {"title", "Інша закупівля"}};
    // A tender can be changed directly, or by a reset followed by open_tender. The second round
    // runs the job again first, because the first round has already left the page on the other
    // tender.
    for (const bool through_reset : {false, true}) {
        SCOPED_TRACE(through_reset ? "reset, then open" : "set_tender");
        if (through_reset) {
            run_to_end();
            page->reset();
            page->open_tender(other, false, nullptr);
        } else {
            page->set_tender(other, false);
        }
        EXPECT_EQ(page->status_lbl()->text(), QString());
        EXPECT_EQ(page->progress_bar()->value(), 0);
        EXPECT_TRUE(page->rate_plot()->categories().isEmpty());
        EXPECT_TRUE(page->won_plot()->categories().isEmpty());
        EXPECT_TRUE(page->verdict_lbl()->text().contains(QStringLiteral("попередньо")));
    }
    // The new tender's analysis starts from a clean page.
    portal.set_delay_ms(300);
    page->set_tender(stub(), true);
    ASSERT_NE(page->worker(), nullptr);
    EXPECT_FALSE(page->status_lbl()->text().startsWith(QStringLiteral("Схожих закупівель")));
    EXPECT_TRUE(page->rate_plot()->categories().isEmpty());
}

// An export without participants raises a message and writes nothing. After a run the chosen name
// decides the format: .xlsx gives a workbook, and a name without an extension gets .csv added,
// which the status line must show as well.
TEST_F(FeasibilityTab, ExportWritesTheParticipantsAsShown)
{
    page->on_export();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text,
              QStringLiteral("Немає учасників для експорту — спочатку запустіть аналіз доцільності."));
    run_to_end();

    const struct
    {
        const char* name;
        const char* written;
    } cases[] = {{"uchasnyky.xlsx", "uchasnyky.xlsx"}, {"uchasnyky", "uchasnyky.csv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (std::filesystem::path(data_dir()) / c.name).string();
        const std::string written = (std::filesystem::path(data_dir()) / c.written).string();
        save_path = util::qs(path);
        page->on_export();
        ASSERT_TRUE(std::filesystem::exists(written));
        EXPECT_EQ(page->status_lbl()->text(), util::qs("Збережено: " + written));
        std::vector<std::vector<std::string>> rows;
        if (std::string(c.written).ends_with(".xlsx")) {
            rows = support::read_sheet(written).rows;
            // openpyxl, where it is installed, must open the workbook too.
            if (const auto out = support::run_python("import openpyxl, sys\n"
                                                     "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                                     "print(ws.max_row)\n",
                                                     {written})) {
                EXPECT_EQ(util::trim(*out), "3");
            }
        } else {
            // Opened in binary so that the three bytes of the mark and the line ends are read as
            // they were written.
            std::ifstream in(written, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u); // the byte-order mark
            for (const std::string& line : util::split(text.substr(3), '\n'))
                rows.push_back(util::split(util::trim(line), ';', false));
        }
        // The header and one row for each of the two participants. The winner comes first, as in
        // the table, and the last of the 15 columns, at index 14, holds the counterparty check.
        ASSERT_EQ(rows.size(), 3u);
        ASSERT_EQ(rows[0].size(), 15u);
        EXPECT_EQ(rows[0][14], "Перевірка контрагента");
        EXPECT_EQ(rows[1][2], WINNER);
        EXPECT_EQ(rows[1][4], "90 000"); // the text the cell shows
        EXPECT_EQ(rows[2][2], RIVAL);
    }
}

// The snapshot is taken before the reset and restored after the tender is opened again. The table
// is checked to be empty in between, so the two rows at the end can only come from the snapshot,
// and the request count shows that nothing was fetched for them.
TEST_F(FeasibilityTab, ASnapshotShowsTheResultAgainWithoutARequest)
{
    run_to_end();
    const std::any snap = page->snapshot();
    ASSERT_TRUE(snap.has_value());
    page->reset();
    EXPECT_EQ(page->part_table()->rowCount(), 0);
    const int asked = requests();
    page->open_tender(stub(), false, nullptr);
    page->restore(snap);
    EXPECT_EQ(page->part_table()->rowCount(), 2);
    EXPECT_FALSE(page->verdict_lbl()->text().contains(QStringLiteral("запустіть «Аналізувати»")));
    EXPECT_EQ(requests(), asked);
}

// A cancelled job ends like a failed one: an error line, no result and the buttons back in their
// idle state. It must also leave the tenders cache without an entry, so that no half-made verdict
// is stored.
TEST_F(FeasibilityTab, AStopEndsTheJobWithTheCancellationLine)
{
    // Without the delay the job could finish before the click, and there would be nothing left to
    // stop.
    portal.set_delay_ms(300);
    page->set_tender(stub(), true);
    ASSERT_TRUE(page->stop_btn()->isEnabled());
    QTest::mouseClick(page->stop_btn(), Qt::LeftButton);
    ASSERT_TRUE(support::wait_until([&] { return page->worker() == nullptr; }, 20000));
    EXPECT_FALSE(page->result().has_value());
    EXPECT_EQ(page->status_lbl()->text(), QStringLiteral("Помилка: Скасовано"));
    EXPECT_TRUE(page->run_btn()->isEnabled());
    EXPECT_FALSE(page->stop_btn()->isEnabled());
    EXPECT_FALSE(storage::cache_tenders().get(KEY).has_value());
}

// The AI risks and the histories of the tender's own bidders need nothing of the market: both are
// asked while the similar tenders' search is still open (it waits for them, and says whether they
// came), and the page still shows every part.
TEST_F(FeasibilityTab, HistoriesAndAiRisksAreAskedWhileTheMarketLoads)
{
    // The handlers below use these locals by reference from the servers' threads, hence the lock.
    // The job must be over before the test returns, which run_to_end waits for.
    std::mutex m;
    std::condition_variable seen;
    bool history_asked = false, ai_asked = false, overlapped = false;
    router.route(analysis::RISK_SYSTEM.substr(0, 60), [&](const Json&) {
        std::lock_guard lock(m);
        ai_asked = true;
        seen.notify_all();
        return risk_answer;
    });
    portal.on_search([&](const fake_portal::Query& q) {
        fake_portal::Answer a;
        if (q.kind == "contracts")
            return a;
        if (!q.list("tenderer").empty()) {
            std::lock_guard lock(m);
            history_asked = true;
            seen.notify_all();
        } else {
            // The market search is held open until both other requests have arrived. Waiting
            // releases the lock, so the other handlers can set their flags, and a flag set earlier
            // is noticed too. If the page asked for the market first and the rest afterwards, the
            // wait would end after 5 seconds with false: the test fails but does not hang, and 5
            // seconds fit within run_to_end's 20.
            std::unique_lock lock(m);
            overlapped =
                seen.wait_for(lock, std::chrono::seconds(5), [&] { return history_asked && ai_asked; });
        }
        a.rows = {fake_portal::tender_row("UA-M-1"), fake_portal::tender_row("UA-M-2")};
        return a;
    });
    run_to_end();
    EXPECT_TRUE(overlapped);
    EXPECT_TRUE(page->result()->risks.has_value());
    EXPECT_EQ(page->result()->similar_n, 2);
    EXPECT_EQ(page->part_table()->rowCount(), 2);
    EXPECT_TRUE(page->result()->warnings.empty());
}

// A stop while the AI risks are still being written ends the job at once: the AI request in flight
// is dropped, not waited for.
TEST_F(FeasibilityTab, AStopDuringASlowAiAnswerEndsTheJobAtOnce)
{
    // The AI answer takes 15 seconds while the job is given 5 to end after the stop, so a job that
    // waited for the answer would fail the test.
    router.delay(15000);
    page->set_tender(stub(), true);
    // The click must come after the request has reached the AI server; an earlier stop would test
    // a job that had not asked yet.
    ASSERT_TRUE(support::wait_until([&] { return !ai.requests().empty(); }, 10000));
    QTest::mouseClick(page->stop_btn(), Qt::LeftButton);
    ASSERT_TRUE(support::wait_until([&] { return page->worker() == nullptr; }, 5000));
    EXPECT_FALSE(page->result().has_value());
    EXPECT_EQ(page->status_lbl()->text(), QStringLiteral("Помилка: Скасовано"));
}

// The analyse-tender conveyor with the real feasibility page: its step runs the page's job, and
// the step is then done with the cached verdict.
class FeasibilityConveyor : public FeasibilityTab
{
protected:
    // Copies of the registrations that SetUp switches off. The page list is shared by the whole
    // process, so TearDown puts them back for later tests.
    std::vector<pages::Page> saved;
    void SetUp() override
    {
        FeasibilityTab::SetUp();
        page_list::register_all();
        for (const char* name : {"documents_page", "estimate_page", "commercial_estimate_page"})
            if (const pages::Page* p = pages::find(name)) {
                saved.push_back(*p);
                pages::Page off = *p;
                // A page without a make function cannot be built, so its step drops out and the
                // run comes down to the feasibility step. Adding a page under a name already
                // registered replaces the earlier one.
                off.make = nullptr; // these steps are not the point here
                pages::add(off);
            }
    }
    void TearDown() override
    {
        for (const pages::Page& p : saved)
            pages::add(p);
        FeasibilityTab::TearDown();
    }
};

// The workspace builds a feasibility page of its own, which findChild fetches at the end; the
// fixture's page takes no part. The verdict in the cache shows that the step ran the real job, and
// the two rows show that the page displays its result.
TEST_F(FeasibilityConveyor, RunsTheFeasibilityStepThroughThePage)
{
    storage::update_section("ai", {{"XAI_API_KEY", ""}});
    // The context is declared before the workspace that holds a pointer to it, so it is destroyed
    // after it.
    tender_context::TenderContext ctx;
    workspace::TenderWorkspace ws(&ctx);
    ctx.set(stub());
    ws.run_button()->click();
    // running() covers the whole conveyor and not one page's worker, so the limit is longer than
    // the 20 seconds given to a single job.
    ASSERT_TRUE(support::wait_until([&] { return !ws.pipeline()->running(); }, 30000));
    const Json entry = storage::cache_tenders().get(KEY).value_or(Json());
    EXPECT_FALSE(entry.value("feasibility_verdict", "").empty()) << ws.conveyor_label()->text().toStdString();
    EXPECT_EQ(ai.requests().size(), 0u); // without a key, no AI call
    auto* tab = ws.findChild<FeasibilityWidget*>();
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->holds("result"));
    EXPECT_EQ(tab->part_table()->rowCount(), 2);
}

} // namespace
