// The similar-work page, driven offscreen against the fake portal and the fake AI service: a
// search replaces the finder's rows and keeps the AI rows after them, an AI search replaces the
// AI rows and leaves out a code already listed, the AI button follows the key, the finder's
// error reaches the status, the counterparty check covers the first 30 coded rows in rows order,
// the detail pane and the double click follow the sorted table to the right firm, an AI answer
// with markup and a script address shows as plain text, and the export orders and fills its rows.
#include "works/ui/subcontractors_tab.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "core/prozorro.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/worker.h"
#include "feasibility/analysis.h"
#include "feasibility/counterparty.h"
#include "support/fake_ai.h"
#include "support/fake_portal.h"
#include "support/fake_services.h"
#include "support/url_catcher.h"
#include "support/wait.h"
#include "support/xlsx.h"

namespace {

using subcontractors::SubcontractorRow;
using subcontractors_tab::SubcontractorsWidget;

// Tests the similar-work page from button click to table, with the two outside services replaced
// by local fakes. Helpers build portal tenders and AI suppliers as JSON; the fixture hands them to
// the fakes, clicks a button, waits until the page's workers are gone, and the tests then read
// rows(), table cells, the status line or an exported sheet. Two orders are kept apart throughout:
// rows() is the page's own order, while the table may be sorted differently. Results of
// counterparty checks and the analysis cache are shared by the whole process, so the fixture
// clears them before and after a test.
enum Column {
    COL_SCORE,
    COL_NAME,
    // The values are set by hand from here on because the columns in between are not read by these
    // tests.
    COL_CODE = 3,
    COL_WON = 8,
    COL_CPV = 10,
    COL_TENDERS = 14,
    COL_SOURCE = 15,
    COL_CHECK = 16
};

// An organisation in the portal's JSON shape. Firms built here differ in code and name alone;
// region and contacts are the same, so those cannot tell two rows apart.
Json party(const std::string& code, const std::string& name)
{
    return {{"name", name},
            {"identifier", {{"scheme", "UA-EDR"}, {"id", code}}},
            {"address", {{"region", "Харківська область"}, {"locality", "Харків"}}},
            {"contactPoint", {{"name", "Олена"}, {"email", "o@firm.ua"}}}};
}

// A completed tender in which the first bidder wins. With an award of 90000 every bid is 91000,
// and the award goes to bidders.front(), so the list must not be empty. The CPV code is the same
// as in own_tender().
Json finished(const std::string& tid, const std::vector<std::pair<std::string, std::string>>& bidders,
              double award)
{
    Json bids = Json::array();
    for (const auto& [code, name] : bidders)
        bids.push_back(
            {{"value", {{"amount", award + 1000}}}, {"tenderers", Json::array({party(code, name)})}});
    const auto& [wcode, wname] = bidders.front();
    return {{"id", "id-" + tid},
            {"tenderID", tid},
            {"title", "Ремонт покрівлі " + tid},
            {"status", "complete"},
            {"dateModified", "2026-11-01T10:00:00+02:00"},
            {"procuringEntity",
             {{"name", "Замовник"},
              {"identifier", {{"scheme", "UA-EDR"}, {"id", "44444444"}}},
              {"address", {{"region", "Харківська область"}}}}},
            {"items", {{{"description", "Роботи"}, {"classification", {{"id", "45450000-6"}}}}}},
            {"bids", bids},
            {"awards",
             {{{"status", "active"},
               {"value", {{"amount", award}}},
               {"suppliers", Json::array({party(wcode, wname)})}}}}};
}

// The tender the page searches for. Without CPV the item has no classification at all, which
// leaves the finder with no codes to search by.
Json own_tender(bool with_cpv = true)
{
    Json items = Json::array();
    if (with_cpv)
        items.push_back({{"description", "Ремонт"}, {"classification", {{"id", "45450000-6"}}}});
    else
        items.push_back({{"description", "Ремонт"}});
    Json t = prozorro::normalize_tender({{"id", "own-id"},
                                         {"tenderID", "UA-OWN"},
                                         {"title", "Ремонт покрівлі школи"},
                                         {"procuringEntity",
                                          {{"name", "Школа"},
                                           {"identifier", {{"scheme", "UA-EDR"}, {"id", "11111111"}}},
                                           {"address", {{"region", "Харківська область"}}}}},
                                         {"items", items}});
    // Set after normalize_tender, on the normalized record that the page receives, not on the raw
    // portal JSON.
    t["_detailed"] = true;
    return t;
}

// One supplier as the AI would return it. An empty `edrpou` gives a row without a code, and an
// empty `url` a row without a source.
Json ai_supplier(const std::string& name, const std::string& edrpou, const std::string& url,
                 const std::string& what = "покрівля", const std::string& site = "https://firm.ua")
{
    return {{"name", name}, {"edrpou", edrpou},  {"city", "Харків"},     {"website", site},
            {"email", ""},  {"phone", "+38057"}, {"what_they_do", what}, {"source_url", url}};
}

class SimilarWorkPage : public support::FakeServicesTest
{
protected:
    fake_portal::FakePortal portal;
    support::FakeServer ai;
    support::AiRouter router;
    support::UrlCatcher catcher;
    std::vector<common::Prompt> prompts;
    // The path the save prompt returns; while it is empty, the prompt answers with an empty
    // QVariant, as if no file had been chosen.
    QString path_answer;
    // The hook that was set before the test, put back in TearDown.
    common::PromptHook previous;
    // Read by the route when a request arrives, not when the route is set up, so a test can change
    // it between two searches.
    Json ai_answer = Json{{"suppliers", Json::array()}};

    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(portal.server(), {"portal", "prozorro_api"});
        serve(ai, {"xai"});
        // A result left in these caches by an earlier test could be used in place of the answers
        // the fakes give in this one.
        analysis::clear_cache();
        cp_check::CP_RESULTS().clear();
        // The supplier request is recognised by the first 40 characters of its system prompt, so
        // the route follows the production text when that changes.
        router.route(subcontractors::SUPPLIER_SYSTEM.substr(0, 40),
                     [this](const Json&) { return ai_answer; });
        // The page address the fake web search knows. An AI row naming it as its source is shown
        // with "✓ джерело"; a source outside it is shown as "(не перевірено)".
        router.web({"https://firm.ua/about"}, {"покрівля"});
        router.install(ai);
        // The hook stands in for message boxes and the file dialog, which would otherwise wait for
        // a user. It captures `this`, so it must be taken out before the fixture is destroyed.
        previous = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            if (p.kind == QStringLiteral("save_path"))
                return path_answer.isEmpty() ? QVariant() : QVariant(path_answer);
            return {};
        });
        // "javascript" is caught as well, so that an attempt to open such an address would be
        // recorded in the catcher and the test could see it.
        for (const char* scheme : {"http", "https", "javascript"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    void TearDown() override
    {
        // Workers must end first: one still running could use the prompt hook, the caches or the
        // fake servers while they are being taken down.
        EXPECT_TRUE(support::wait_until([] { return Worker::live_workers().empty(); }, 15000));
        for (const char* scheme : {"http", "https", "javascript"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        common::set_prompt_hook(previous);
        cp_check::CP_RESULTS().clear();
        analysis::clear_cache();
        FakeServicesTest::TearDown();
    }

    // Stores a key, which the AI button depends on. The AI searches in these tests go through with
    // both limits at 0.
    void set_key()
    {
        storage::update_section(
            "ai", {{"XAI_API_KEY", "xai-test-key"}, {"daily_limit_usd", 0}, {"monthly_limit_usd", 0}});
    }
    // Puts the tenders on the portal and makes a search return their rows whatever the query asks,
    // so a test decides the hits, not the search terms.
    void similar(const std::vector<Json>& tenders)
    {
        std::vector<Json> rows;
        for (const Json& t : tenders) {
            portal.add_tender(t);
            rows.push_back(fake_portal::tender_row(t["tenderID"]));
        }
        // `rows` is captured by copy, because the handler is called long after this method has
        // returned.
        portal.on_search([rows](const fake_portal::Query&) { return fake_portal::Answer{rows, -1}; });
    }
    // The page runs the finder, the AI search and the counterparty check in separate workers; idle
    // means that none of the three is left.
    static bool idle(const SubcontractorsWidget& w)
    {
        return !w.worker() && !w.ai_worker() && !w.cp_worker();
    }
    // click() on a disabled button does nothing, and the page would then count as idle at once, so
    // a test has to see the effect of the click as well. The ASSERT ends this helper, not the test
    // that called it.
    static void run(SubcontractorsWidget& w, QPushButton* b)
    {
        b->click();
        ASSERT_TRUE(support::wait_until([&] { return idle(w); }, 15000));
    }
    // Codes in rows() order, with AI rows prefixed: "AI:55555555" is an AI row with a code, and a
    // bare "AI:" is one without.
    static std::vector<std::string> codes(SubcontractorsWidget& w)
    {
        std::vector<std::string> out;
        for (const SubcontractorRow& r : w.rows())
            out.push_back((subcontractors::is_ai_row(r) ? "AI:" : "") + r.code);
        return out;
    }
    // A missing item and an empty cell both give an empty string.
    static QString cell(const SubcontractorsWidget& w, int row, int col)
    {
        const QTableWidgetItem* item = w.table()->item(row, col);
        return item ? item->text() : QString();
    }
};

TEST_F(SimilarWorkPage, SearchesKeepAiRowsAndAiSearchesReplaceThem)
{
    SubcontractorsWidget w;
    EXPECT_FALSE(w.search_btn()->isEnabled());
    w.set_tender(own_tender());
    EXPECT_TRUE(w.search_btn()->isEnabled());
    EXPECT_FALSE(w.ai_btn()->isEnabled()); // no AI key
    EXPECT_EQ(w.tender_lbl()->text(), QStringLiteral("<b>UA-OWN</b> — Ремонт покрівлі школи<br>CPV: "
                                                     "45450000-6 • регіон замовника: Харківська область"));
    set_key();
    // The tender is set again after the key has been stored, so that the button state is worked
    // out with the key in place.
    w.set_tender(own_tender());
    EXPECT_TRUE(w.ai_btn()->isEnabled());

    // Both bidders are expected as rows, although only the first one won: the finder lists
    // participants, not just winners.
    similar({finished("UA-1", {{"22222222", "ТОВ «Альфа»"}, {"33333333", "ТОВ «Бета»"}}, 90000)});
    run(w, w.search_btn());
    EXPECT_EQ(codes(w), (std::vector<std::string>{"22222222", "33333333"}));
    EXPECT_TRUE(w.status()->text().startsWith(QStringLiteral("Запитів: ")));
    EXPECT_TRUE(w.status()->text().contains(QStringLiteral("учасників: 2 (компаній 2, ФОП 0)")));

    // An AI find with a listed code is left out; the others follow the finder's rows.
    ai_answer = {{"suppliers",
                  {ai_supplier("Альфа", "22222222", "https://firm.ua/about"),
                   ai_supplier("Гамма", "55555555", ""), ai_supplier("Дельта", "", "https://x.ua")}}};
    run(w, w.ai_btn());
    // Three suppliers came back and two were added: "22222222" is already listed, while the one
    // without a code has nothing to be matched by and stays.
    EXPECT_EQ(codes(w), (std::vector<std::string>{"22222222", "33333333", "AI:55555555", "AI:"}));
    EXPECT_TRUE(w.status()->text().startsWith(QStringLiteral("AI‑пошук: додано 2 компаній")));
    EXPECT_TRUE(w.ai_btn()->isEnabled());

    // A new search replaces the finder's rows and keeps the AI rows, even one whose code it finds.
    analysis::clear_cache();
    similar({finished("UA-2", {{"55555555", "ТОВ «Гамма»"}}, 40000)});
    run(w, w.search_btn());
    EXPECT_EQ(codes(w), (std::vector<std::string>{"55555555", "AI:55555555", "AI:"}));

    // A second AI search replaces the first one's AI rows.
    ai_answer = {{"suppliers", {ai_supplier("Епсилон", "66666666", "https://firm.ua/about")}}};
    run(w, w.ai_btn());
    // Both earlier AI rows are gone, and the finder's row "55555555" is untouched by the AI
    // search.
    EXPECT_EQ(codes(w), (std::vector<std::string>{"55555555", "AI:66666666"}));
    const int ai_row = 1;
    EXPECT_EQ(cell(w, ai_row, COL_SOURCE), QStringLiteral("AI (Grok) ✓ джерело"));
    // The cell is empty rather than 0, so an AI row does not look like a firm that was scored and
    // came out worst.
    EXPECT_TRUE(cell(w, ai_row, COL_SCORE).isEmpty());
    EXPECT_EQ(w.table()->item(ai_row, COL_NAME)->background().color(), QColor(QStringLiteral("#f3e8ff")));
    EXPECT_EQ(cell(w, 0, COL_TENDERS), QStringLiteral("UA-2"));
}

// In the room the tab has in a window 800 px high, the charts keep the height their bars and the
// value axis need (24 px a bar, at least 180) without the splitter being dragged: their box does
// not cut them off at the bottom, where the value axis is.
TEST_F(SimilarWorkPage, ChartsKeepTheirAxisInALowWindow)
{
    SubcontractorsWidget w;
    w.resize(1200, 700);
    w.show();
    w.set_tender(own_tender());
    std::vector<std::pair<std::string, std::string>> bidders;
    // Eight firms make the score chart need 24 × 8 + 80 = 272 px, well above the general minimum
    // of 180, so a chart kept at the minimum would fail.
    for (int i = 0; i < 8; ++i)
        bidders.emplace_back(std::to_string(22222220 + i), "ТОВ «Фірма " + std::to_string(i) + "»");
    similar({finished("UA-1", bidders, 90000)});
    run(w, w.search_btn());
    ASSERT_EQ(w.table()->rowCount(), 8);
    const auto plots = w.findChildren<common::BarPlot*>();
    ASSERT_EQ(plots.size(), 2);
    const auto readable = [&] {
        // bottom() is the last pixel row inside the widget: a chart 272 px high at y = 0 ends at
        // 271 and fits a box of 272, while a box of 271 would cut it.
        for (const common::BarPlot* plot : plots)
            if (plot->height() < 180 || plot->geometry().bottom() >= plot->parentWidget()->height())
                return false;
        return plots[0]->height() >= 24 * 8 + 80; // the firms' scores, one bar each
    };
    // Polled rather than checked once, because the layout settles only after Qt has handled its
    // events. On failure the heights are printed.
    EXPECT_TRUE(support::wait_until(readable)) << plots[0]->height() << " and " << plots[1]->height()
                                               << " in " << plots[0]->parentWidget()->height();
}

TEST_F(SimilarWorkPage, AnotherTenderStartsWithAnEmptyProgressBar)
{
    SubcontractorsWidget w;
    w.set_tender(own_tender());
    similar({finished("UA-1", {{"22222222", "ТОВ «Альфа»"}}, 90000)});
    run(w, w.search_btn());
    // The bar has to be full at this point, or the 0 expected later would prove nothing.
    ASSERT_EQ(w.progress_bar()->value(), 100);
    // The window leaves the tender: the page drops its rows and shows another tender.
    w.reset();
    Json other = own_tender();
    // Both identifiers are changed, so the page cannot take this for the tender it has just shown.
    other["id"] = "other";
    other["tenderID"] = "UA-OTHER";
    w.open_tender(other, false, nullptr);
    EXPECT_EQ(w.progress_bar()->value(), 0);
    EXPECT_TRUE(w.rows().empty());
    EXPECT_EQ(w.status()->text(), QString());
}

// The extra query is typed for one tender: the same tender shown again keeps it, another one
// starts without it.
TEST_F(SimilarWorkPage, TheExtraQueryStaysWithItsTender)
{
    SubcontractorsWidget w;
    w.open_tender(own_tender(), false, nullptr);
    w.query_edit()->setText(QStringLiteral("монтаж відеоспостереження"));
    // own_tender() builds a new object with the same ids, so the query has to survive on the
    // tender's identity, not on it being the same object.
    w.open_tender(own_tender(), false, nullptr);
    EXPECT_EQ(w.query_edit()->text(), QStringLiteral("монтаж відеоспостереження"));
    Json other = own_tender();
    other["id"] = "other";
    other["tenderID"] = "UA-OTHER";
    w.reset();
    w.open_tender(other, false, nullptr);
    EXPECT_TRUE(w.query_edit()->text().isEmpty());
}

TEST_F(SimilarWorkPage, FinderErrorReachesTheStatus)
{
    SubcontractorsWidget w;
    // No CPV codes and no typed query: the finder has nothing to search by and reports an error
    // instead of hits.
    w.set_tender(own_tender(false));
    run(w, w.search_btn());
    EXPECT_EQ(w.status()->text(),
              QStringLiteral("Помилка: У тендера немає кодів CPV — задайте текстовий запит."));
    // After a failure the buttons return to their resting state, so the user can type a query and
    // search again.
    EXPECT_TRUE(w.search_btn()->isEnabled());
    EXPECT_FALSE(w.stop_btn()->isEnabled());
    EXPECT_TRUE(w.rows().empty());
}

TEST_F(SimilarWorkPage, CheckCoversTheFirstThirtyCodedRowsInRowsOrder)
{
    SubcontractorsWidget w;
    for (int i = 0; i < 40; ++i) {
        SubcontractorRow r;
        // Rows 5 and 10 have no code and cannot be checked. The first 30 coded rows are therefore
        // indexes 0 to 31: 32 rows less those two. Cutting at 30 rows before dropping the uncoded
        // ones would give only 28.
        r.code = i == 5 || i == 10 ? "" : std::to_string(20000000 + i);
        r.name = "Фірма " + std::to_string(i);
        r.source = "Prozorro";
        r.score = 40 - i;
        // Won value rises while score falls, so sorting by it turns the table into the reverse of
        // rows().
        r.won_value = i * 1000;
        w.rows().push_back(r);
        // Rows past the first 30 coded ones are known as critical: the check must not count them.
        if (!r.code.empty())
            cp_check::CP_RESULTS()[r.code] = {{"code", r.code}, {"level", i < 32 ? "ok" : "critical"}};
    }
    w.fill();
    // Puts index 39, with 39000, on top. If the check followed the table, it would start with the
    // eight critical rows, 39 down to 32, and the status would not say 0.
    w.table()->sortByColumn(COL_WON, Qt::DescendingOrder);
    w.check_btn()->click();
    // Read straight after the click with no waiting, as a result for every coded row is already in
    // CP_RESULTS.
    EXPECT_EQ(w.status()->text(), QStringLiteral("Перевірено 30 контрагентів: критично 0, ризики 0"));
    EXPECT_FALSE(cell(w, 0, COL_CHECK).isEmpty());
}

TEST_F(SimilarWorkPage, DetailAndDoubleClickFollowTheSortedTable)
{
    SubcontractorsWidget w;
    SubcontractorRow a;
    a.code = "22222222";
    a.name = "ТОВ «Альфа»";
    a.source = "Prozorro";
    a.score = 80;
    a.won_value = 500;
    // One won tender, worth 500, which supplies both the line in the detail pane and the page
    // opened on a double click.
    a.tenders = {{"UA-9", "Ремонт", true, 500.0, "2026-11-01"}};
    SubcontractorRow b;
    b.name = "Бета";
    b.source = "AI (Grok)";
    b.source_url = "https://beta.ua/page";
    // rows() holds Альфа first, but the ascending sort below shows it second, so table row 1
    // stands for rows()[0]. Using the table row as an index into rows() would pick the wrong firm.
    w.rows() = {a, b};
    w.fill();
    w.table()->sortByColumn(COL_WON, Qt::AscendingOrder);
    EXPECT_EQ(cell(w, 0, COL_NAME), QStringLiteral("Бета")); // the AI row's empty cell sorts lowest
    w.table()->selectRow(1);
    EXPECT_TRUE(w.detail()->toPlainText().startsWith(QStringLiteral("ТОВ «Альфа»")));
    EXPECT_TRUE(w.detail()->toPlainText().contains(QStringLiteral("🏆 переміг • 500.00 грн")));
    // The signal is emitted directly, which needs no mouse position. Альфа goes first here, so its
    // address is urls[0].
    emit w.table()->cellDoubleClicked(1, 0);
    emit w.table()->cellDoubleClicked(0, 0);
    ASSERT_EQ(catcher.urls.size(), 2);
    // A firm with tenders opens its tender, and an AI row without any opens its source address.
    EXPECT_TRUE(catcher.urls[0].toString().endsWith(QStringLiteral("UA-9")));
    EXPECT_EQ(catcher.urls[1].toString(), QStringLiteral("https://beta.ua/page"));
}

TEST_F(SimilarWorkPage, AnAiAnswerWithMarkupAndAScriptAddressShowsAsPlainText)
{
    set_key();
    // Markup sits in the name and the description, and a script address in both the source and the
    // website, so each way from the answer to the pane is tried.
    ai_answer = {{"suppliers",
                  {ai_supplier("<b>Злам</b>", "12345678", "javascript:alert(1)",
                               "<img src=x onerror=alert(1)>", "javascript:alert(2)")}}};
    SubcontractorsWidget w;
    w.set_tender(own_tender());
    run(w, w.ai_btn());
    ASSERT_EQ(w.rows().size(), 1u);
    EXPECT_EQ(cell(w, 0, COL_SOURCE), QStringLiteral("AI (Grok) (не перевірено)"));
    w.table()->selectRow(0);
    const QString text = w.detail()->toPlainText();
    // The tags being readable in the plain text means they were escaped; had they been rendered,
    // toPlainText() would have dropped them.
    EXPECT_TRUE(text.startsWith(QStringLiteral("<b>Злам</b>")));
    EXPECT_TRUE(text.contains(QStringLiteral("<img src=x onerror=alert(1)>")));
    EXPECT_TRUE(text.contains(QStringLiteral("Джерело: javascript:alert(1)")));
    // In the HTML an escaped tag appears as "&lt;img", so a raw "<img" would be found only if the
    // answer had become real markup.
    const QString html = w.detail()->toHtml();
    EXPECT_FALSE(html.contains(QStringLiteral("href=\"javascript")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    emit w.table()->cellDoubleClicked(0, 0);
    // The catcher also handles the "javascript" scheme, so an empty list means that the double
    // click opened nothing.
    EXPECT_TRUE(catcher.urls.isEmpty());
}

TEST_F(SimilarWorkPage, ExportPutsAiRowsLastWithTheirChecks)
{
    SubcontractorsWidget w;
    w.on_export();
    // With no rows there is one message and no request for a path, so the export stops before the
    // file dialog.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text,
              QStringLiteral("Немає кандидатів для експорту — спочатку натисніть «Знайти»."));

    SubcontractorRow ai_row;
    ai_row.code = "55555555";
    ai_row.name = "Гамма";
    ai_row.source = "AI (Grok)";
    ai_row.what = "покрівля";
    ai_row.source_url = "https://g.ua";
    SubcontractorRow low, high;
    low.code = "22222222";
    low.name = "Альфа";
    low.source = "Prozorro";
    low.score = 40;
    low.cpvs = {"45450000-6"};
    // Copies the source and the CPV list too; the lines below change only what has to differ.
    high = low;
    high.code = "33333333";
    high.name = "Бета";
    high.score = 70;
    high.won_value = 1234.567;
    // Given in the reverse of the expected order. The sheet should have Бета (70), Альфа (40),
    // then the AI row, which has no score to be ranked by.
    w.rows() = {ai_row, low, high};
    // "22222222" is left without a result on purpose, so that the sheet also has a row with no
    // check to show.
    cp_check::CP_RESULTS()["55555555"] = {{"level", "ok"}};
    cp_check::CP_RESULTS()["33333333"] = {{"level", "critical"}};
    w.fill();
    path_answer = util::qs(path("subpidryadnyky.xlsx"));
    w.on_export();
    const support::XlsxSheet sheet = support::read_sheet(path("subpidryadnyky.xlsx"));
    // One header row and three firms, so the data starts in row 2.
    ASSERT_EQ(sheet.rows.size(), 4u);
    EXPECT_EQ(sheet.cells.at("B2").value, "Бета");
    EXPECT_EQ(sheet.cells.at("B3").value, "Альфа");
    EXPECT_EQ(sheet.cells.at("B4").value, "Гамма");
    // The score of an AI row may be missing from the sheet or be written empty; either is
    // accepted, but not a 0.
    EXPECT_FALSE(sheet.cells.count("A4") && !sheet.cells.at("A4").value.empty());
    // Amounts are rounded to two decimals: 1234.567 becomes 1234.57.
    EXPECT_EQ(sheet.cells.at("I2").value, "1234.57");
    // For an AI row the column that holds CPV codes carries the description of its work, and the
    // tenders column its source address.
    EXPECT_EQ(sheet.cells.at("K4").value, "покрівля");
    EXPECT_EQ(sheet.cells.at("O4").value, "https://g.ua");
    EXPECT_EQ(sheet.cells.at("P4").value, "AI (Grok)");
    EXPECT_EQ(sheet.cells.at("Q4").value, counterparty::short_label(cp_check::CP_RESULTS()["55555555"]));
    EXPECT_EQ(sheet.cells.at("Q2").value, counterparty::short_label(cp_check::CP_RESULTS()["33333333"]));
    // An unchecked firm has no cell at all in the check column, not a label.
    EXPECT_FALSE(sheet.cells.count("Q3"));
    EXPECT_TRUE(w.status()->text().startsWith(QStringLiteral("Збережено: ")));
}

} // namespace
