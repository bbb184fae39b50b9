// Temporary: screenshots of the changed pages (not committed).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "ai/ui/docs_tab.h"
#include "app/ui/main_window.h"
#include "app/ui/workspace.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "search/ui/search.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/wait.h"

namespace {

using support::Reply;
using support::wait_until;

// Walks one main window through a fixed story and saves a numbered picture after each stage: a
// download interrupted by a change of tender, a finished conveyor run, placeholder pages, a tender
// in the funnel, and a run whose AI calls cannot connect. The stages build on each other through
// the window's current tender and the stored data, so their order matters. Fake servers answer for
// the outside services, and waits on workers and on the pipeline separate the stages.
class Shots : public support::FakeServicesTest
{
protected:
    support::FakeServer files;
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(files, {"prozorro_api"});
    }
    // `n` is expected to be one character, which makes the id 32 long: 31 zeros and then "1" for
    // the first tender. Both documents point at the same URL, so a single handler serves them,
    // while their ids stay distinct ("d10" and "d11"). Without documents the array is empty rather
    // than absent.
    Json tender(const std::string& n, bool with_doc) const
    {
        Json documents = Json::array();
        if (with_doc)
            for (int i = 0; i < 2; ++i)
                documents.push_back({{"id", "d" + n + std::to_string(i)},
                                     {"title", "Специфікація " + std::to_string(i) + ".txt"},
                                     {"format", "text/plain"},
                                     {"url", files.url() + "/f/spec.txt"},
                                     {"documentOf", "tender"},
                                     {"dateModified", "2026-01-01T10:00:00"}});
        return {{"id", std::string(31, '0') + n},
                {"tenderID", "UA-2026-02-02-00000" + n + "-a"},
                {"title", "Папір офісний для установи " + n},
                {"value", {{"amount", 125000}, {"currency", "UAH"}}},
                {"items", {{{"description", "Папір офісний А4"}, {"quantity", 500}}}},
                {"documents", documents},
                {"_detailed", true}};
    }
    // The target directory has to exist beforehand: save does not create it, and its result is not
    // checked.
    static void shot(QWidget* w, const std::string& name)
    {
        QApplication::processEvents();
        w->grab().save(QString::fromStdString("/tmp/hf_shots/" + name + ".png"));
    }
};

TEST_F(Shots, Take)
{
    // Skipped unless the variable is set, so an ordinary test run takes no pictures.
    if (!std::getenv("HF_SHOTS"))
        GTEST_SKIP();
    files.on("GET", "/f/spec.txt", [](const support::Recorded&) {
        Reply r = Reply::text("Технічна специфікація: папір офісний А4, 500 пачок, 80 г/м2.");
        // Holds the reply long enough for the tender to be switched while the download is still at
        // work: the switch comes about 200 ms after the click, and the first picture 100 ms later.
        r.delay_ms = 900;
        return r;
    });
    main_window::MainWindow w;
    w.resize(1300, 800);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const Json a = tender("1", true);
    const Json b = tender("2", false);
    auto* docs = qobject_cast<docs_tab::DocsWidget*>(w.page("documents_page"));
    w.route("open_work", a, nullptr);
    QTest::mouseClick(docs->download_btn(), Qt::LeftButton);
    QTest::qWait(200);
    w.ctx()->set(b);
    QTest::qWait(100);
    shot(&w, "1_busy_note");
    // Waits for all live workers, not just the download, so work started by the change of tender
    // has ended as well.
    ASSERT_TRUE(wait_until([&] { return Worker::live_workers().empty(); }, 15000));
    QTest::qWait(100);
    shot(&w, "2_after_catch_up_b");
    w.ctx()->set(a);
    shot(&w, "3_back_to_a");
    // No key is stored yet, so this run skips the AI steps and asks nothing.
    w.workspace()->run_button()->click();
    ASSERT_TRUE(wait_until([&] { return !w.workspace()->pipeline()->running(); }, 15000));
    shot(&w, "4_conveyor_end");
    // The conveyor's line belongs to the tender of its run, so the picture shows the workspace
    // without it.
    w.ctx()->set(b);
    shot(&w, "5_conveyor_line_other_tender");
    w.workspace()->show_step("estimate");
    w.workspace()->cost_tabs()->setCurrentIndex(0);
    shot(&w, "6_smeta_status");
    w.workspace()->cost_tabs()->setCurrentIndex(3);
    shot(&w, "7_winprices");
    w.workspace()->show_step("feasibility");
    shot(&w, "8_feasibility_placeholder");
    w.open_page("funnel_page");
    shot(&w, "9_funnel_placeholder");
    // The row goes in before the card is given the tender, so the card can find it in the funnel.
    // The key column takes the tender's id, and tender_id takes its public number.
    storage::execute("INSERT INTO pipeline (key, tender_id, title, status, created, updated) VALUES (?, ?, ?, ?, 1, 1)",
                     {a["id"], a["tenderID"], a["title"], "новий"});
    w.open_page("search_page");
    auto* search = qobject_cast<search::TenderSearchWidget*>(w.page("search_page"));
    search->card()->set_tender(a);
    shot(&w, "10_card_in_funnel");

    // A run with a key whose AI steps all fail.
    support::FakeServer dead;
    // The address is read while the server is up and used after it has stopped, so connections to
    // it are refused. The service is pointed there before the key is stored, so no AI step can run
    // against another address.
    const std::string dead_url = dead.url();
    dead.stop();
    serve(dead_url, {"xai"});
    storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}});
    // With a key the run asks before its paid steps; the hook answers yes in place of a dialog.
    // The earlier hook is kept and put back at the end.
    auto prev = common::set_prompt_hook([](const common::Prompt&) { return QVariant(true); });
    w.route("open_work", a, nullptr);
    w.workspace()->pipeline()->start(w.ctx()->current(), &w);
    ASSERT_TRUE(wait_until([&] { return !w.workspace()->pipeline()->running(); }, 60000));
    shot(&w, "11_failed_ai_steps");
    w.workspace()->cost_tabs()->setCurrentIndex(0);
    shot(&w, "12_smeta_after_failed");
    w.workspace()->show_step("docs");
    shot(&w, "13_docs_after_failed");
    common::set_prompt_hook(prev);
}

} // namespace
