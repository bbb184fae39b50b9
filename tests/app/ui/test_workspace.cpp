// The tender workspace and its conveyor with a scripted documents page: the plan, the question
// before paid steps, steps taken one after another, pages not in the program yet, failed steps
// named in the end line, the tab that shows the step at work, the line kept with its tender, and
// the stop when another tender becomes current.
#include "app/ui/workspace.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include "app/ui/page_list.h"
#include "core/storage.h"
#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/step_page.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "support/fake_services.h"
#include "support/wait.h"

namespace {

// A documents page whose download and analysis are jobs of a set length, which a cancel ends
// early (`cancelled` tells it was seen) and `finish` ends at once with its result; the analysis
// fails with `fail` when it is set.
class ScriptedDocs final : public QWidget, public pages::StepPage
{
public:
    bool documents = false;
    bool analysis = false;
    int job_ms = 150;
    std::string fail;
    std::vector<std::string> started;
    QPointer<Worker> running; // the last step's job; null once it has ended and its handlers ran
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    // The job was told to wind down (start no further call), and what its page says it kept then.
    std::shared_ptr<std::atomic<bool>> wound_down = std::make_shared<std::atomic<bool>>(false);
    std::string kept_at_end;
    std::string note;
    std::shared_ptr<std::atomic<bool>> finish = std::make_shared<std::atomic<bool>>(false); // ends it now

    bool holds(const std::string& what) const override
    {
        return what == "documents" ? documents : what == "analysis" ? analysis : false;
    }
    Worker* start_step(const std::string& action, const Json&, const Json&) override
    {
        started.push_back(action);
        const int ms = job_ms;
        const std::string error = action == "analysis" ? fail : std::string();
        running = start_job(
            this, "scripted_" + action,
            [ms, error, seen = cancelled, finish = finish, wound = wound_down](const util::Job& job) {
                for (int waited = 0; waited < ms && !*finish; waited += 10) {
                    if (job.is_cancelled()) {
                        *seen = true;
                        throw util::SearchCancelled();
                    }
                    if (job.is_winding_down())
                        *wound = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (!error.empty())
                    throw util::Error(error);
                return true;
            },
            JobHandlers<bool>{.on_result = [this, action](bool) {
                if (action == "download")
                    documents = true;
                else
                    analysis = true;
                note = std::exchange(kept_at_end, std::string());
            }});
        return running;
    }
    std::string take_note() override { return std::exchange(note, std::string()); }
};

ScriptedDocs* g_docs = nullptr;

// An item-prices page that records what the conveyor hands it; its result may price nothing.
class ScriptedPrices final : public QWidget, public pages::StepPage
{
public:
    Json handed;
    std::string failure;
    bool holds(const std::string&) const override { return false; }
    Worker* start_step(const std::string&, const Json&, const Json& items) override
    {
        handed = items;
        return start_job(
            this, "scripted_prices",
            [](const util::Job&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return true;
            },
            JobHandlers<bool>{});
    }
    std::string take_failure() override { return std::exchange(failure, std::string()); }
};
ScriptedPrices* g_prices = nullptr;

// A page with the VAT-payer box of the cost step.
QWidget* vat_page()
{
    auto* w = new QWidget;
    auto* box = new QCheckBox(QStringLiteral("Платник ПДВ"), w);
    box->setObjectName(QStringLiteral("vat_chk"));
    box->setChecked(true);
    return w;
}

class Workspace : public support::FakeServicesTest
{
protected:
    std::vector<pages::Page> saved;
    std::unique_ptr<tender_context::TenderContext> ctx;
    std::unique_ptr<workspace::TenderWorkspace> ws;
    std::vector<common::Prompt> prompts;
    bool answer = true;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        page_list::register_all();
        for (const char* name : {"documents_page", "works_page", "estimate_page", "commercial_estimate_page",
                                 "feasibility_page"})
            if (const pages::Page* p = pages::find(name))
                saved.push_back(*p);
        pages::Page docs = *pages::find("documents_page");
        docs.make = [] { return g_docs = new ScriptedDocs; };
        pages::add(docs);
        // The works, item prices and feasibility steps run only where a test gives them a page;
        // elsewhere they are not built.
        for (const char* name : {"works_page", "estimate_page", "feasibility_page"}) {
            pages::Page p = *pages::find(name);
            p.make = nullptr;
            pages::add(p);
        }
        common::set_prompt_hook([this](const common::Prompt& p) {
            prompts.push_back(p);
            return QVariant(answer);
        });
        build();
    }
    // Builds the workspace over the registered pages (a test may register more first).
    void build()
    {
        ws.reset();
        ctx = std::make_unique<tender_context::TenderContext>();
        ws = std::make_unique<workspace::TenderWorkspace>(ctx.get());
    }
    static void add_page(const std::string& name, std::function<QWidget*()> make)
    {
        pages::Page p = *pages::find(name);
        p.make = std::move(make);
        pages::add(p);
    }
    void TearDown() override
    {
        ws.reset();
        ctx.reset();
        common::set_prompt_hook({});
        for (const pages::Page& p : saved)
            pages::add(p);
        FakeServicesTest::TearDown();
    }
    QString label() const { return ws->conveyor_label()->text(); }
    static Json tender(const std::string& id)
    {
        return {{"id", id}, {"tenderID", "UA-" + id}, {"title", "Т " + id}};
    }
};

TEST_F(Workspace, HostsTheStepPagesUnderTheStepBar)
{
    EXPECT_EQ(ws->tabs()->tabText(0), QStringLiteral("Документи"));
    EXPECT_EQ(ws->tabs()->tabText(1), QStringLiteral("Роботи + Виконавці"));
    EXPECT_EQ(ws->tabs()->tabText(2), QStringLiteral("Кошторис"));
    EXPECT_EQ(ws->tabs()->tabText(3), QStringLiteral("Доцільність"));
    EXPECT_EQ(ws->tabs()->tabText(4), QStringLiteral("Подання"));
    EXPECT_EQ(ws->cost_tabs()->tabText(1), QStringLiteral("Ціни позицій (AI-пошук)"));
    EXPECT_EQ(ws->works_tabs()->tabText(1), QStringLiteral("Хто виконував схоже (Prozorro)"));
    EXPECT_FALSE(ws->run_button()->isEnabled()); // no tender yet
    ws->step_button("estimate")->click();
    EXPECT_EQ(ws->tabs()->currentIndex(), 2);
    EXPECT_TRUE(ws->step_button("estimate")->isChecked());
    EXPECT_FALSE(ws->step_button("docs")->isChecked());
    ctx->set(tender("a"));
    EXPECT_TRUE(ws->run_button()->isEnabled());
}

// Another tender opens with the selector and the step bar in view, wherever the area the
// workspace sits in was scrolled to; the same tender chosen again keeps the place.
TEST_F(Workspace, AnotherTenderOpensAtTheTop)
{
    QScrollArea area;
    area.setWidgetResizable(true);
    ws->setMinimumHeight(2000);
    area.setWidget(ws.get());
    area.resize(800, 400);
    area.show();
    QScrollBar* bar = area.verticalScrollBar();
    ctx->set(tender("a"));
    bar->setValue(bar->maximum());
    ASSERT_GT(bar->value(), 0);
    ctx->set(tender("a"));
    EXPECT_EQ(bar->value(), bar->maximum());
    ctx->set(tender("b"));
    EXPECT_EQ(bar->value(), 0);
    area.takeWidget(); // the fixture still owns the workspace
}

TEST_F(Workspace, WithoutAKeyTheFreeStepsRunOneAfterAnotherAndNothingIsAsked)
{
    ctx->set(tender("a"));
    ws->run_button()->click();
    ASSERT_TRUE(support::wait_until([&] { return !ws->pipeline()->running(); }));
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(g_docs->started, std::vector<std::string>{"download"});
    EXPECT_TRUE(label().startsWith(QStringLiteral("Аналіз завершено • ")));
    EXPECT_FALSE(ws->conveyor_label()->styleSheet().contains(QStringLiteral("#dc3545")));
    EXPECT_TRUE(label().contains(QStringLiteral("без ключа xAI: AI-кроки пропущено")));
    EXPECT_TRUE(label().contains(
        QStringLiteral("Доцільність: ринок, конкуренти, вердикт: ще не входить у програму")));

    // Everything that can run has run: the second click asks nothing and runs nothing.
    ws->run_button()->click();
    EXPECT_EQ(label(), QStringLiteral("Усі кроки вже виконано — результати збережено."));
    EXPECT_EQ(g_docs->started.size(), 1u);
}

TEST_F(Workspace, PaidStepsAreAskedFirstAndADeclineRunsNothing)
{
    storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}});
    g_docs->documents = true;
    answer = false;
    ctx->set(tender("a"));
    EXPECT_FALSE(ws->pipeline()->start(ctx->current()));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Аналізувати тендер"));
    EXPECT_TRUE(prompts[0].text.startsWith(QStringLiteral("Буде виконано:\n• AI-аналіз документації\n")));
    EXPECT_TRUE(prompts[0].text.contains(QStringLiteral("Платних AI-кроків: 1. Прогноз витрат: ")));
    EXPECT_TRUE(g_docs->started.empty());

    answer = true;
    EXPECT_TRUE(ws->pipeline()->start(ctx->current()));
    EXPECT_FALSE(ws->pipeline()->start(ctx->current()));
    EXPECT_EQ(label(), QStringLiteral("Аналіз уже виконується…"));
    ASSERT_TRUE(support::wait_until([&] { return !ws->pipeline()->running(); }));
    EXPECT_EQ(g_docs->started, std::vector<std::string>{"analysis"});
    EXPECT_TRUE(label().contains(QStringLiteral("AI фактично: 0.000 $ (прогноз ≈")));
}

TEST_F(Workspace, AnotherTenderStopsTheRunAndAnOldJobTakesNoStep)
{
    g_docs->job_ms = 300;
    ctx->set(tender("a"));
    ws->run_button()->click();
    ASSERT_EQ(g_docs->started.size(), 1u);
    ctx->set(tender("b"));
    ASSERT_TRUE(support::wait_until([&] { return !ws->pipeline()->running(); }));
    EXPECT_EQ(label(), QStringLiteral("Аналіз зупинено: вибрано інший тендер"));

    // A stopped run's job ends without taking a step for a new run.
    g_docs->documents = false;
    g_docs->started.clear();
    ws->run_button()->click();
    ws->stop_button()->click();
    ASSERT_TRUE(support::wait_until([&] { return g_docs->running.isNull(); }));
    QApplication::processEvents(); // what the run does once the job has ended
    EXPECT_EQ(
        label(),
        QStringLiteral("Аналіз зупинено • крок «Завантаження документів» завершено, результат збережено"));
    EXPECT_EQ(g_docs->started.size(), 1u);
}

// "Стоп" takes no further step, but the step at work is not cancelled: its job runs on, its page
// keeps what it was paid for, the line says so until it has ended, and the step counts as done.
TEST_F(Workspace, StopLetsTheStepAtWorkFinishAndKeepsItsResult)
{
    storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}});
    g_docs->job_ms = 600000; // ends only when the test lets it
    ctx->set(tender("a"));
    ws->run_button()->click();
    ASSERT_EQ(g_docs->started, std::vector<std::string>{"download"});
    std::vector<QString> done;
    QObject::connect(ws->pipeline(), &workspace::AnalysisPipeline::step_done,
                     [&](const QString& step) { done.push_back(step); });
    ws->stop_button()->click();
    EXPECT_FALSE(ws->pipeline()->running());
    EXPECT_EQ(label(),
              QStringLiteral("Аналіз зупинено: інші кроки не запускатимуться; крок «Завантаження "
                             "документів» завершує поточний запит — його результат буде збережено…"));
    // The job is told to start no further call; what it keeps, its page says.
    ASSERT_TRUE(support::wait_until([&] { return g_docs->wound_down->load(); }));
    g_docs->kept_at_end = "збережено частково: 1 з 3";
    *g_docs->finish = true; // the call in flight returns
    ASSERT_TRUE(support::wait_until([&] { return !done.empty(); })) << label().toStdString();
    EXPECT_EQ(label(),
              QStringLiteral("Аналіз зупинено • крок «Завантаження документів»: збережено частково: 1 з 3"));
    EXPECT_FALSE(*g_docs->cancelled);
    EXPECT_TRUE(g_docs->documents);
    EXPECT_EQ(done, std::vector<QString>{QStringLiteral("docs")});
    // The paid analysis that would have come next is never started.
    QApplication::processEvents();
    EXPECT_EQ(g_docs->started, std::vector<std::string>{"download"});
}

TEST_F(Workspace, TheCommercialEstimateVatSwitchGovernsTheItemPrices)
{
    add_page("commercial_estimate_page", vat_page);
    add_page("estimate_page", vat_page);
    build();
    auto* master = ws->cost_tabs()->widget(0)->findChild<QCheckBox*>(QStringLiteral("vat_chk"));
    auto* follower = ws->cost_tabs()->widget(1)->findChild<QCheckBox*>(QStringLiteral("vat_chk"));
    ASSERT_TRUE(master && follower);
    EXPECT_TRUE(follower->isHidden());
    master->setChecked(false);
    EXPECT_FALSE(follower->isChecked());
    follower->setChecked(true); // the reverse does not happen
    EXPECT_FALSE(master->isChecked());
}

TEST_F(Workspace, TheEstimateStepGetsTheItemsOfTheDocumentationAnalysis)
{
    add_page("estimate_page", [] { return g_prices = new ScriptedPrices; });
    build();
    storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}});
    g_docs->documents = true;
    g_docs->analysis = true;
    const Json t = {
        {"id", "t-est"},
        {"tenderID", "UA-est"},
        {"title", "Камери"},
        {"items",
         {{{"description", "Камера відеоспостереження IP"}, {"quantity", 10}, {"unit", {{"name", "шт"}}}}}}};
    storage::cache_put(
        "doc_analysis", "tender_key", "t-est",
        {{"summary", "с"}, {"items", {{{"description", "Камера відеоспостереження IP"}, {"quantity", 0}}}}});
    ctx->set(t);
    ASSERT_TRUE(ws->pipeline()->start(t));
    ASSERT_TRUE(support::wait_until([&] { return !ws->pipeline()->running(); }));
    ASSERT_TRUE(g_prices->handed.is_array());
    ASSERT_EQ(g_prices->handed.size(), 1u);
    EXPECT_EQ(g_prices->handed[0]["quantity"], 10.0);
    EXPECT_EQ(g_prices->handed[0]["qty_source"], "prozorro");
}

// A failed step is named with its reason: the error of its job, or what its page says of a
// result that priced nothing.
TEST_F(Workspace, TheEndLineNamesEachFailedStepWithItsReason)
{
    add_page("estimate_page", [] { return g_prices = new ScriptedPrices; });
    build();
    storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}});
    g_docs->documents = true;
    g_docs->fail = "AI: помилка мережі: з'єднання розірвано";
    g_prices->failure = "жодна позиція не отримала ціни (Позиції 1, 2: AI: тайм-аут)";
    ctx->set(tender("a"));
    ASSERT_TRUE(ws->pipeline()->start(ctx->current()));
    ASSERT_TRUE(support::wait_until([&] { return !ws->pipeline()->running(); }));
    // The failures come first, and the line is red.
    EXPECT_TRUE(label().startsWith(QStringLiteral(
        "Аналіз завершено з помилками: AI-аналіз документації: AI: помилка мережі: з'єднання розірвано; ")))
        << label().toStdString();
    EXPECT_TRUE(ws->conveyor_label()->styleSheet().contains(QStringLiteral("#dc3545")));
    EXPECT_TRUE(label().contains(QStringLiteral(
        "Ціни позицій і собівартість (AI): жодна позиція не отримала ціни (Позиції 1, 2: AI: тайм-аут)")))
        << label().toStdString();
}

// The run never shows the empty tab of a step whose page is not built; the item prices step shows
// the sub-tab it works in.
TEST_F(Workspace, TheRunStaysOnTheLastStepThatRanInTheSubTabThatWorks)
{
    ctx->set(tender("a"));
    ws->run_button()->click(); // download, then two steps not in the program yet
    ASSERT_TRUE(support::wait_until([&] { return !ws->pipeline()->running(); }));
    EXPECT_EQ(ws->tabs()->currentIndex(), ws->step_index("docs"));
    EXPECT_TRUE(ws->step_button("docs")->isChecked());

    add_page("estimate_page", [] { return g_prices = new ScriptedPrices; });
    build();
    storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}});
    g_docs->documents = true;
    g_docs->analysis = true;
    ctx->set(tender("b"));
    ASSERT_EQ(ws->cost_tabs()->currentIndex(), 0); // the commercial estimate until then
    ASSERT_TRUE(ws->pipeline()->start(ctx->current()));
    ASSERT_TRUE(support::wait_until([&] { return !ws->pipeline()->running(); }));
    EXPECT_EQ(ws->tabs()->currentIndex(), ws->step_index("estimate"));
    EXPECT_EQ(ws->cost_tabs()->currentWidget(), g_prices);
}

// The conveyor's line belongs to the tender of its run: another tender shows none, or which
// tender a step still works for; coming back shows the run's line again.
TEST_F(Workspace, TheConveyorLineFollowsTheCurrentTender)
{
    ctx->set(tender("a"));
    ws->run_button()->click();
    ASSERT_TRUE(support::wait_until([&] { return !ws->pipeline()->running(); }));
    const QString finished = label();
    ASSERT_TRUE(finished.startsWith(QStringLiteral("Аналіз завершено")));
    ctx->set(tender("b"));
    EXPECT_EQ(label(), QString());
    ctx->set(tender("a"));
    EXPECT_EQ(label(), finished);

    g_docs->documents = false;
    g_docs->job_ms = 300;
    ws->run_button()->click();
    ctx->set(tender("b"));
    EXPECT_EQ(label(),
              QStringLiteral("Аналіз тендера UA-a ще виконує крок «Завантаження документів»; вибрано "
                             "інший тендер — після цього кроку аналіз зупиниться."));
    ASSERT_TRUE(support::wait_until([&] { return !ws->pipeline()->running(); }));
    EXPECT_EQ(label(), QStringLiteral("Аналіз зупинено: вибрано інший тендер"));
}

} // namespace
