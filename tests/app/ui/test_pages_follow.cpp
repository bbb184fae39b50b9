// The window's per-tender pages follow the current tender, shown or not: the documents page shows
// each tender's own status and progress (also after a restart) and names the tender a running
// download still works for, the step bar ticks a download made by hand, and the winners' prices
// list only the current tender's lines.
#include <string>

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include "ai/ui/docs_tab.h"
#include "app/ui/main_window.h"
#include "app/ui/workspace.h"
#include "core/ui/tender_context.h"
#include "core/util.h"
#include "core/worker.h"
#include "pricing/winprices.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/wait.h"

namespace {

using main_window::MainWindow;
using support::Reply;
using support::wait_until;

const std::string TZ_TEXT = "Технічна специфікація: папір офісний А4, 500 пачок.";

class PagesFollow : public support::FakeServicesTest
{
protected:
    support::FakeServer files;

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(files, {"prozorro_api"});
        files.on("GET", "/f/tz.txt", Reply::text(TZ_TEXT));
    }
    void TearDown() override
    {
        EXPECT_TRUE(wait_until([] { return Worker::live_workers().empty(); }, 15000));
        FakeServicesTest::TearDown();
    }

    // A whole tender record; `with_doc` gives it one text document.
    Json tender(const std::string& n, bool with_doc) const
    {
        Json documents = Json::array();
        if (with_doc)
            documents.push_back({{"id", "d" + n},
                                 {"title", "Специфікація.txt"},
                                 {"format", "text/plain"},
                                 {"url", files.url() + "/f/tz.txt"},
                                 {"documentOf", "tender"},
                                 {"dateModified", "2026-01-01T10:00:00"}});
        return {{"id", std::string(31, '0') + n},
                {"tenderID", "UA-2026-02-02-00000" + n + "-a"},
                {"title", "Папір " + n},
                {"items", {{{"description", "Папір офісний А4"}, {"quantity", 500}}}},
                {"documents", documents},
                {"_detailed", true}};
    }
    static docs_tab::DocsWidget* docs_page(MainWindow& w)
    {
        return qobject_cast<docs_tab::DocsWidget*>(w.page("documents_page"));
    }
};

TEST_F(PagesFollow, TheDocumentsPageShowsEachTendersOwnLineAndTheStepBarTicksADownload)
{
    const Json a = tender("1", true);
    const Json b = tender("2", false);
    const QString summary =
        QStringLiteral("Документів: 1, з текстом: 1, символів: %1").arg(util::char_len(TZ_TEXT));
    {
        MainWindow w;
        docs_tab::DocsWidget* docs = docs_page(w);
        ASSERT_NE(docs, nullptr);
        QPushButton* step = w.workspace()->step_button("docs");
        w.ctx()->set(a);
        EXPECT_EQ(step->text(), QStringLiteral("1. Документи"));
        QTest::mouseClick(docs->download_btn(), Qt::LeftButton);
        ASSERT_TRUE(wait_until([&] { return docs->worker() == nullptr; }, 15000));
        EXPECT_EQ(docs->status_lbl()->text(), summary);
        EXPECT_EQ(step->text(), QStringLiteral("✓ 1. Документи")); // a download by hand ticks the step
        EXPECT_EQ(docs->report()->toPlainText(), QStringLiteral("AI-аналізу ще немає. Документи завантажено "
                                                                "— натисніть «🤖 "
                                                                "AI-аналіз»."));

        // Another tender: none of the first one's line or progress above its empty table.
        w.ctx()->set(b);
        EXPECT_EQ(docs->docs_table()->rowCount(), 0);
        EXPECT_EQ(docs->status_lbl()->text(), QString());
        EXPECT_EQ(docs->progress_bar()->value(), 0);
        EXPECT_EQ(step->text(), QStringLiteral("1. Документи"));
        w.ctx()->set(a);
        EXPECT_EQ(docs->status_lbl()->text(), summary);
        EXPECT_EQ(docs->progress_bar()->value(), 100);
    }
    // After a restart the stored documents read as downloaded.
    MainWindow again;
    again.ctx()->set(a);
    EXPECT_EQ(docs_page(again)->progress_bar()->value(), 100);
    EXPECT_EQ(docs_page(again)->status_lbl()->text(), summary);
}

TEST_F(PagesFollow, ADownloadStillRunningForThePreviousTenderSaysWhich)
{
    files.on("GET", "/f/tz.txt", [](const support::Recorded&) {
        Reply r = Reply::text(TZ_TEXT);
        r.delay_ms = 700;
        return r;
    });
    const Json a = tender("1", true);
    const Json b = tender("2", false);
    MainWindow w;
    docs_tab::DocsWidget* docs = docs_page(w);
    w.ctx()->set(a);
    QTest::mouseClick(docs->download_btn(), Qt::LeftButton);
    ASSERT_NE(docs->worker(), nullptr);
    EXPECT_TRUE(docs->busy_lbl()->isHidden());

    w.ctx()->set(b);
    EXPECT_FALSE(docs->busy_lbl()->isHidden());
    const QString note = docs->busy_lbl()->text();
    EXPECT_TRUE(
        note.contains(QStringLiteral("завантаження документів тендера <b>UA-2026-02-02-000001-a</b>")))
        << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("<b>UA-2026-02-02-000002-a</b> з'явиться тут")))
        << note.toStdString();
    w.ctx()->set(a); // back to the tender at work: nothing to explain
    EXPECT_TRUE(docs->busy_lbl()->isHidden());
    w.ctx()->set(b);
    EXPECT_FALSE(docs->busy_lbl()->isHidden());

    // When the job ends the page catches up with the current tender and the note goes.
    const std::string b_id = b["id"];
    ASSERT_TRUE(wait_until([&] { return docs->tender() && docs->tender()->value("id", "") == b_id; }, 15000));
    EXPECT_TRUE(docs->busy_lbl()->isHidden());
    EXPECT_EQ(docs->docs_table()->rowCount(), 0);
    EXPECT_EQ(docs->status_lbl()->text(), QString());
}

// Shown or not, "Ціни переможців" lists the current tender's comparison only.
TEST_F(PagesFollow, TheWinnersPricesFollowTheCurrentTender)
{
    const Json a = tender("1", false);
    const Json b = tender("2", false);
    winprices::WinnerPricesResult stored;
    winprices::WinnerUnitPrice p;
    p.tenderID = "UA-P1";
    p.description = "Папір офісний А4";
    p.price = 150;
    p.qty = 10;
    p.unit = "пачка";
    stored.prices = {p};
    stored.n_tenders = 3;
    stored.created = "2026-02-01 10:00";
    stored.scope = "near";
    winprices::store_result(a["id"].get<std::string>(), stored);

    MainWindow w;
    QWidget* prices = w.page("winprices_page");
    ASSERT_NE(prices, nullptr);
    auto* table = prices->findChild<QTableWidget*>(QStringLiteral("win_table"));
    auto* status = prices->findChild<QLabel*>(QStringLiteral("status_lbl"));
    w.ctx()->set(a);
    w.workspace()->show_step("estimate");
    w.workspace()->cost_tabs()->setCurrentWidget(prices);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Папір офісний А4"));

    w.ctx()->set(b); // the sub-tab stays shown
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(status->text(),
              QStringLiteral(
                  "Натисніть «Ціни переможців з Prozorro» (потрібен інтернет; AI не використовується)."));

    // Not shown: it follows all the same.
    w.workspace()->cost_tabs()->setCurrentIndex(0);
    w.ctx()->set(a);
    EXPECT_EQ(table->rowCount(), 1);
}

} // namespace
