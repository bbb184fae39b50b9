// The window's per-tender sync and routes: a busy page catches up to the tender current when its
// job ends, results held for a tender come back when it is chosen again, a detailed record of the
// shown tender merges into a page with a result, and the Tenders page's buttons open the right
// step with the right tender.
#include "app/ui/router.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include "ai/ui/docs_tab.h"
#include "app/ui/main_window.h"
#include "app/ui/page_list.h"
#include "app/ui/workspace.h"
#include "core/maintenance.h"
#include "core/prozorro.h"
#include "core/ui/tender_context.h"
#include "funnel/funnel.h"
#include "funnel/ui/funnel_tab.h"
#include <QStatusBar>
#include "core/ui/routes.h"
#include "core/ui/tender_page.h"
#include "core/worker.h"
#include "search/ui/search.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/paths.h"
#include "support/wait.h"

namespace {

Json tender(const std::string& id)
{
    return {{"id", id}, {"tenderID", "UA-" + id}, {"title", "Т " + id}};
}

std::string id_of(const Json& t)
{
    return t.is_object() ? t.value("id", std::string()) : std::string();
}

// A per-tender page whose job takes a set time and leaves a result for the tender it ran for.
class ScriptedPage final : public QWidget, public pages::TenderPage
{
public:
    Json tender = Json::object();
    Json result; // null: none held
    QPointer<Worker> job;
    std::vector<std::pair<std::string, bool>> opened; // (id, autostart)
    std::vector<std::string> restored, stored_shown, busy_for_ids;
    int merged = 0;
    bool restore_fails = false;

    // A job for the page's tender that returns once `done` is set (or it is cancelled).
    void run(std::shared_ptr<std::atomic<bool>> done)
    {
        const std::string id = id_of(tender);
        job = start_job(
            this, "scripted",
            [done, id](const util::Job& j) {
                while (!*done && !j.is_cancelled())
                    std::this_thread::yield();
                return Json("R-" + id);
            },
            JobHandlers<Json>{.on_result = [this](Json r) { result = r; }});
    }

    Json page_tender() const override { return tender; }
    Worker* running_job() const override { return job; }
    void open_tender(const Json& t, bool autostart, const Json&) override
    {
        tender = t;
        opened.emplace_back(id_of(t), autostart);
    }
    std::any snapshot() const override { return result.is_null() ? std::any() : std::any(result); }
    void restore(const std::any& s) override
    {
        if (restore_fails)
            throw util::Error("пошкоджено");
        result = std::any_cast<Json>(s);
        restored.push_back(id_of(tender));
    }
    void show_stored() override { stored_shown.push_back(id_of(tender)); }
    void reset() override { result = nullptr; }
    void merge_tender(const Json& t) override
    {
        ++merged;
        for (const auto& [k, v] : t.items())
            tender[k] = v;
    }
    void busy_for(const Json& current) override { busy_for_ids.push_back(id_of(current)); }
};

class Router : public support::FakeServicesTest
{
protected:
    tender_context::TenderContext ctx;
    ScriptedPage page;
    ScriptedPage docs; // an idle page beside the busy one
    std::vector<QString> statuses;
    std::unique_ptr<router::Router> r;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        page_list::register_all(); // the pages that follow the current tender, in their order
        router::Host host;
        host.ctx = &ctx;
        host.page = [this](const std::string& name) -> QWidget* {
            return name == "estimate_page" ? &page : name == "documents_page" ? &docs : nullptr;
        };
        host.status = [this](const QString& text, int) { statuses.push_back(text); };
        r = std::make_unique<router::Router>(std::move(host));
        QObject::connect(&ctx, &tender_context::TenderContext::changed, r.get(),
                         [this](const Json& t) { r->sync(t); });
    }
};

TEST_F(Router, ABusyPageCatchesUpOnceToTheTenderCurrentWhenItsJobEnds)
{
    ctx.set(tender("a"));
    auto done = std::make_shared<std::atomic<bool>>(false);
    page.run(done);
    ctx.set(tender("b"));
    ctx.set(tender("c"));
    EXPECT_TRUE(r->pending(&page));
    EXPECT_EQ(id_of(page.tender), "a"); // left alone while its job runs
    // and told of every tender chosen meanwhile, so it can say what it is still busy with
    EXPECT_EQ(page.busy_for_ids, (std::vector<std::string>{"b", "c"}));
    EXPECT_TRUE(docs.busy_for_ids.empty());
    EXPECT_EQ(id_of(docs.tender), "c"); // an idle page follows at once
    *done = true;
    ASSERT_TRUE(support::wait_until([&] { return id_of(page.tender) == "c"; }));
    EXPECT_FALSE(r->pending(&page));
    EXPECT_EQ(id_of(docs.tender), "c"); // every page ends on the last tender
    // One sync after the job, straight to the tender current then; the result the job delivered
    // for A is kept under A.
    ASSERT_EQ(page.opened.size(), 2u);
    EXPECT_EQ(page.opened.back(), std::make_pair(std::string("c"), false));
    EXPECT_TRUE(r->has_snapshot(&page, "UA-a"));
    EXPECT_TRUE(page.result.is_null());

    ctx.set(tender("a"));
    EXPECT_EQ(page.result, Json("R-a"));
    EXPECT_EQ(page.restored, std::vector<std::string>{"a"});
}

TEST_F(Router, ResultsHeldForATenderComeBackAndOthersShowWhatIsStored)
{
    ctx.set(tender("a"));
    page.result = "R-a";
    ctx.set(tender("b"));
    EXPECT_TRUE(page.result.is_null());
    EXPECT_EQ(page.stored_shown, (std::vector<std::string>{"a", "b"}));
    page.result = "R-b";
    ctx.set(tender("a"));
    EXPECT_EQ(page.result, Json("R-a"));
    ctx.set(tender("b"));
    EXPECT_EQ(page.result, Json("R-b"));
    EXPECT_EQ(page.restored, (std::vector<std::string>{"a", "b"}));
    for (const auto& [id, autostart] : page.opened)
        EXPECT_FALSE(autostart) << id; // a sync never starts a job
}

TEST_F(Router, AFailingRestoreLeavesThePageResetWithAStatusMessage)
{
    ctx.set(tender("a"));
    page.result = "R-a";
    ctx.set(tender("b"));
    page.restore_fails = true;
    ctx.set(tender("a"));
    EXPECT_TRUE(page.result.is_null());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), QStringLiteral("Не вдалося відновити результати: пошкоджено"));
}

TEST_F(Router, ADetailedRecordOfTheShownTenderMergesIntoAHeldResultOrReopensThePage)
{
    ctx.set(tender("a"));
    Json full = tender("a");
    full["_detailed"] = true;
    full["items"] = Json::array({{{"description", "Папір"}}});
    ctx.set(full); // no result held: the page shows the detailed record
    EXPECT_EQ(page.opened.size(), 2u);
    EXPECT_EQ(page.merged, 0);

    ctx.set(tender("b"));
    page.result = "R-b";
    Json full_b = tender("b");
    full_b["_detailed"] = true;
    full_b["title"] = "Нова назва";
    const size_t before = page.opened.size();
    ctx.set(full_b);
    EXPECT_EQ(page.opened.size(), before);
    EXPECT_EQ(page.merged, 1);
    EXPECT_EQ(page.result, Json("R-b"));
    EXPECT_EQ(page.tender.value("title", ""), "Нова назва");
}

class WindowRoutes : public support::FakeServicesTest
{
};

TEST_F(WindowRoutes, TheTendersCardOpensTheWorkspaceStepWithItsTender)
{
    main_window::MainWindow w;
    auto* search = qobject_cast<search::TenderSearchWidget*>(w.page("search_page"));
    ASSERT_NE(search, nullptr);
    const Json t = tender("0123456789abcdef0123456789abcdef");
    emit search->open_work_requested(t);
    EXPECT_EQ(w.tabs()->currentWidget(), w.work_widget());
    EXPECT_EQ(w.workspace()->tabs()->currentIndex(), 0);
    EXPECT_EQ(id_of(w.ctx()->current()), id_of(t));
    auto* docs = qobject_cast<docs_tab::DocsWidget*>(w.page("documents_page"));
    ASSERT_NE(docs, nullptr);

    // The documentation's items go to the item prices sub-tab of the cost step.
    emit docs->go_estimate(QVariant::fromValue(t), QVariant::fromValue(Json::array({{{"name", "Папір"}}})));
    EXPECT_EQ(w.workspace()->tabs()->currentIndex(), w.workspace()->step_index("estimate"));
    QWidget* prices = w.page("estimate_page");
    QWidget* current = w.workspace()->cost_tabs()->currentWidget();
    EXPECT_TRUE(current == prices || current->isAncestorOf(prices));
}

TEST_F(WindowRoutes, AddingToTheFunnelTellsANewRowFromOneAlreadyThere)
{
    main_window::MainWindow w;
    auto* search = qobject_cast<search::TenderSearchWidget*>(w.page("search_page"));
    ASSERT_NE(search, nullptr);
    const Json t = tender("0123456789abcdef0123456789abcdef");
    search->card()->set_tender(t);
    EXPECT_EQ(search->card()->funnel_btn()->text(), QStringLiteral("У воронку"));
    emit search->funnel_requested(t);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Додано у воронку: UA-0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(search->card()->funnel_btn()->text(), QStringLiteral("✓ У воронці")); // at once
    ASSERT_TRUE(funnel::pipeline_get(prozorro::tender_key(t)).has_value());
    emit search->funnel_requested(t);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Вже у воронці (оновлено дедлайни): UA-0123456789abcdef0123456789abcdef"));
}

// A tender added from the search goes in under the directions that found it, and the funnel tab,
// already built, shows it at once.
TEST_F(WindowRoutes, ATenderFromTheSearchGoesInUnderItsDirectionsAndTheFunnelTabShowsIt)
{
    main_window::MainWindow w;
    auto* search = qobject_cast<search::TenderSearchWidget*>(w.page("search_page"));
    auto* funnel_page = qobject_cast<funnel_tab::FunnelWidget*>(w.page("funnel_page"));
    ASSERT_NE(search, nullptr);
    ASSERT_NE(funnel_page, nullptr);
    EXPECT_TRUE(funnel_page->rows().empty());
    Json t = tender("0123456789abcdef0123456789abcdef");
    t["_directions"] = {"Папір", "Офіс"};
    emit search->funnel_requested(t);
    const auto row = funnel::pipeline_get(prozorro::tender_key(t));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->direction, "Папір, Офіс");
    ASSERT_EQ(funnel_page->rows().size(), 1u);
    EXPECT_EQ(funnel_page->rows()[0].key, row->key);
}

// A funnel row whose key is no internal id opens with its public id; when the portal does not
// know it, the target opens with the stub built from the row.
TEST_F(WindowRoutes, AFunnelRowThePortalCannotResolveOpensWithItsStub)
{
    support::FakeServer portal;
    const std::string tid = "UA-2026-12-01-000009-a";
    portal.on("GET", "/api/tenders/" + tid + "/summary", support::Reply::json(R"({"error":"no"})", 404));
    serve(portal, {"portal"});
    main_window::MainWindow w;
    const Json row = {
        {"key", "UA-2026-12-01-000009-a"}, {"tender_id", tid}, {"title", "Ремонт даху"}, {"amount", 90000}};
    w.route("open_from_funnel", row, "works");
    ASSERT_TRUE(support::wait_until([&] { return w.ctx()->has_current(); }));
    EXPECT_EQ(w.statusBar()->currentMessage().isEmpty(), false);
    const Json& t = w.ctx()->current();
    EXPECT_EQ(t.value("id", "?"), "");
    EXPECT_EQ(t.value("tenderID", ""), tid);
    EXPECT_EQ(t.value("title", ""), "Ремонт даху");
    EXPECT_EQ(t["value"]["amount"], 90000);
    EXPECT_EQ(w.tabs()->currentWidget(), w.work_widget());
    EXPECT_EQ(w.workspace()->tabs()->currentIndex(), w.workspace()->step_index("works"));
    EXPECT_EQ(portal.count("GET", "/api/tenders/" + tid + "/summary"), 1);
}

} // namespace

namespace {

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Every route the program's code asks for, by a constant or by a plain name, is one the window
// answers: a misspelt or forgotten name fails here rather than doing nothing in use.
TEST(RouteNames, EveryRouteTheCodeAsksForIsAnswered)
{
    const std::filesystem::path src = std::filesystem::path(support::test_data()) / ".." / ".." / "src";
    ASSERT_TRUE(std::filesystem::is_directory(src));
    const std::regex defined(R"re(const char\* const ([A-Z_]+) = "([^"]+)";)re");
    const std::regex by_constant(R"re(\broutes::([A-Z_]+)\b)re");
    const std::regex by_name(R"re(\broute\(\s*"([^"]*)")re");

    std::map<std::string, std::string> values; // constant → route name
    {
        const std::string text = read_text(src / "core" / "ui" / "routes.cpp");
        const std::string routes_part = text.substr(0, text.find("namespace events"));
        for (std::sregex_iterator it(routes_part.begin(), routes_part.end(), defined), end; it != end; ++it)
            values[(*it)[1]] = (*it)[2];
    }
    ASSERT_FALSE(values.empty());
    for (const auto& [constant, name] : values) {
        EXPECT_TRUE(router::Router::handles(name)) << constant << " = " << name;
        EXPECT_NE(std::find(routes::all().begin(), routes::all().end(), name), routes::all().end()) << name;
    }
    for (const std::string& name : routes::all())
        EXPECT_TRUE(router::Router::handles(name)) << name;

    std::set<std::string> asked;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        const std::string text = read_text(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), by_constant), end; it != end; ++it) {
            asked.insert((*it)[1]);
            EXPECT_TRUE(values.count((*it)[1]) || (*it)[1] == "ALL")
                << entry.path().filename() << ": routes::" << (*it)[1];
        }
        for (std::sregex_iterator it(text.begin(), text.end(), by_name), end; it != end; ++it)
            EXPECT_TRUE(router::Router::handles((*it)[1])) << entry.path().filename() << ": " << (*it)[1];
    }
    EXPECT_FALSE(asked.empty()); // the pages ask for their routes by constant
}

// A route the window does not have changes nothing and leaves a line naming it in the journal.
TEST_F(WindowRoutes, AnUnknownRouteChangesNothingAndIsJournalled)
{
    main_window::MainWindow w;
    QWidget* shown = w.tabs()->currentWidget();
    w.route("open_wrks", tender("0123456789abcdef0123456789abcdef"), nullptr);
    EXPECT_EQ(w.tabs()->currentWidget(), shown);
    EXPECT_FALSE(w.ctx()->has_current());
    EXPECT_NE(maintenance::read_error_log().find("open_wrks"), std::string::npos);
}
