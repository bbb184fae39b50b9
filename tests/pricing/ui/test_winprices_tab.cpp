// The winners' prices page offscreen: stored prices compared with the estimate's current lines
// when a tender comes back, a run over the similar tenders and contracts of a fake portal, its
// failure, the row details and the page's entry in the workspace.
#include "pricing/ui/winprices_tab.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "app/ui/page_list.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/pages.h"
#include "pricing/estimate.h"
#include "pricing/ui/smeta_tab.h"
#include "feasibility/analysis.h"
#include "support/fake_portal.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/wait.h"

namespace {

using support::Reply;
using support::wait_until;
using winprices_tab::WinnerPricesWidget;

// Quantity is fixed at 1 and the unit at "шт", so a test varies only the name, price and section.
// The section decides whether the page compares the line at all: "equipment" and "works" lines get
// a row, "logistics" lines do not.
smeta::SmetaLine line(const std::string& name, double price, const std::string& section = "equipment")
{
    smeta::SmetaLine l = smeta::new_line(section, name, "шт", 1, price);
    return l;
}

// Builds one contract price as a run would have stored it. Quantity, unit, date and supplier are
// the same for every price, so only the description, which is matched against estimate lines, and
// the price affect the table.
winprices::WinnerUnitPrice price_of(const std::string& description, double price, const std::string& tid)
{
    winprices::WinnerUnitPrice p;
    p.tenderID = tid;
    p.description = description;
    p.price = price;
    p.qty = 2;
    p.unit = "шт";
    p.date = "2026-02-03";
    p.supplier = "ТОВ <Постач> & Ко";
    p.how = winprices::HOW_UNIT_PRICE;
    return p;
}

class WinPricesTab : public support::FakeServicesTest
{
protected:
    // The portal's search and tender records, the public API's contracts and the rates on one fake.
    fake_portal::FakePortal portal;
    // A reference into portal, so portal has to stay declared above it: members are initialised in
    // declaration order.
    support::FakeServer& api = portal.server();
    // What the commercial estimate tab holds.
    Json tender = Json::object();
    // Tests change tender and sm directly and then call refresh(); the page sees the new values
    // because source() reads these members on each call.
    smeta::Smeta sm;

    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the fake services surround
        // everything done here. The rates and the analysis cache live outside the fixture object,
        // so they are reset both before and after each test to keep one test's values out of the
        // next.
        FakeServicesTest::SetUp();
        serve(api, {"prozorro_api", "nbu", "portal"});
        estimate::reset_rates();
        api.on("GET", "/NBUStatService/v1/statdirectory/exchange",
               Reply::json(R"([{"cc":"USD","rate":40.0},{"cc":"EUR","rate":44.0}])"));
        analysis::clear_cache();
    }
    void TearDown() override
    {
        analysis::clear_cache();
        estimate::reset_rates();
        FakeServicesTest::TearDown();
    }
    // The lambdas capture this and return copies, so a page always gets the fixture's present
    // state but must not be used after the fixture is gone.
    winprices_tab::EstimateSource source()
    {
        return {[this] { return tender; }, [this] { return sm; }};
    }
    // A cell without an item reads as an empty string, so a comparison with QString() holds both
    // for a missing item and for a blank one.
    static QString cell(const QTableWidget* t, int r, int c)
    {
        const QTableWidgetItem* item = t->item(r, c);
        return item ? item->text() : QString();
    }
    // Unlike cell(), this needs an existing item at that position. The colour comes back as
    // lower-case "#rrggbb", the form the expectations use.
    static QString colour(const QTableWidget* t, int r, int c)
    {
        return t->item(r, c)->background().color().name();
    }
};

// The "id" value is the key under which results and estimates are stored in these tests;
// "tenderID" is the public number. The item list is empty, so by default nothing stands in for
// missing estimate lines and there are no codes to search by.
Json tender_a()
{
    return {{"id", "a-internal"},
            {"tenderID", "UA-2026-01-01-000001-a"},
            {"_detailed", true},
            {"items", Json::array()}};
}

TEST_F(WinPricesTab, ComingBackToATenderShowsItsStoredPricesWithTheCurrentLines)
{
    winprices::WinnerPricesResult stored;
    // Two prices match the pump line and give a median of 1000. The cable price matches no line:
    // it still counts in the status text (3 prices) but not in the pump row's match count (2).
    stored.prices = {price_of("Насос відцентровий", 1000, "UA-P1"),
                     price_of("Насос відцентровий", 1000, "UA-P2"), price_of("Кабель мідний", 50, "UA-P3")};
    stored.n_tenders = 7;
    stored.created = "2026-01-05 09:30";
    stored.scope = "near";
    winprices::store_result("a-internal", stored);

    WinnerPricesWidget page(source());
    auto* table = page.findChild<QTableWidget*>(QStringLiteral("win_table"));
    auto* status = page.findChild<QLabel*>(QStringLiteral("status_lbl"));
    auto* run = page.findChild<QPushButton*>(QStringLiteral("run_btn"));
    const QString prompt =
        QStringLiteral("Натисніть «Ціни переможців з Prozorro» (потрібен інтернет; AI не використовується).");

    page.refresh(); // no tender yet
    EXPECT_FALSE(run->isEnabled());
    EXPECT_EQ(status->text(), prompt);
    EXPECT_EQ(table->rowCount(), 0);

    tender = tender_a();
    // The pump at 1200 against a median of 1000 gives (1200 - 1000) / 1000 = +20.0%. The paint
    // line has no matching price, so it keeps its row with empty price cells and a "no matches"
    // verdict.
    sm.lines = {line("Насос відцентровий", 1200), line("Доставка насоса", 300, "logistics"),
                line("Фарба", 10, "works")};
    page.refresh();
    EXPECT_TRUE(run->isEnabled());
    EXPECT_EQ(status->text(),
              QStringLiteral("Схожих закупівель: 7, цін за одиницю з договорів: 3 · 2026-01-05 09:30"));
    ASSERT_EQ(table->rowCount(), 2); // logistics is not compared
    EXPECT_EQ(cell(table, 0, 0), QStringLiteral("Насос відцентровий"));
    EXPECT_EQ(cell(table, 0, 1), QStringLiteral("1 200.00"));
    EXPECT_EQ(cell(table, 0, 2), QStringLiteral("1 000.00"));
    EXPECT_EQ(cell(table, 0, 5), QStringLiteral("2"));
    EXPECT_EQ(cell(table, 0, 6), QStringLiteral("+20.0%"));
    EXPECT_EQ(cell(table, 0, 7),
              QStringLiteral("собівартість вища за медіану переможців — перевірте постачальника"));
    // The deviation and the verdict are painted alike: red here, green for a price well under the
    // median and yellow for one close to it further down.
    EXPECT_EQ(colour(table, 0, 6), QStringLiteral("#f8d7da"));
    EXPECT_EQ(colour(table, 0, 7), QStringLiteral("#f8d7da"));
    EXPECT_EQ(cell(table, 1, 2), QString());
    EXPECT_EQ(cell(table, 1, 6), QString());
    EXPECT_EQ(cell(table, 1, 7), QStringLiteral("немає збігів"));

    // Another tender: nothing stored for it.
    tender = {{"id", "b-internal"}, {"tenderID", "UA-B"}};
    sm.lines = {line("Насос відцентровий", 1200)};
    page.refresh();
    // The earlier tender's result must be dropped, not merely hidden, or its prices would be
    // compared with the new tender's lines.
    EXPECT_FALSE(page.result());
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(status->text(), prompt);

    // Back to the first one, whose estimate has changed meanwhile: the stored prices, the new lines.
    tender = tender_a();
    // Against the median of 1000, 800 gives -20.0% and 1050 gives +5.0%, which covers the two
    // verdicts not seen above. Lines with the same name are not merged; each gets its own row.
    sm.lines = {line("Насос відцентровий", 800), line("Насос відцентровий", 1050)};
    page.refresh();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(cell(table, 0, 6), QStringLiteral("-20.0%"));
    EXPECT_EQ(cell(table, 0, 7), QStringLiteral("запас до медіани переможців"));
    EXPECT_EQ(colour(table, 0, 6), QStringLiteral("#d1e7dd"));
    EXPECT_EQ(cell(table, 1, 6), QStringLiteral("+5.0%"));
    EXPECT_EQ(cell(table, 1, 7), QStringLiteral("в ринку"));
    EXPECT_EQ(colour(table, 1, 7), QStringLiteral("#fff3cd"));
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("· 2026-01-05 09:30")));

    // Without lines in the compared sections, the tender's items stand in at our price 0.
    tender["items"] = Json::array({{{"description", "Насос відцентровий"}, {"quantity", 3}}});
    // A logistics line alone counts as nothing to compare, which triggers the fallback to the
    // items. With our price at 0 the median is still shown, but the deviation and the verdict stay
    // blank.
    sm.lines = {line("Доставка", 100, "logistics")};
    page.refresh();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(table, 0, 1), QStringLiteral("0.00"));
    EXPECT_EQ(cell(table, 0, 2), QStringLiteral("1 000.00"));
    EXPECT_EQ(cell(table, 0, 6), QString());
    EXPECT_EQ(cell(table, 0, 7), QString());
}

TEST_F(WinPricesTab, BoundToTheCommercialEstimateTabItComparesThatTabsLines)
{
    // Answers every prompt raised during the test with false, so nothing waits for a user. The
    // previous hook is put back at the end because the hook outlives this test.
    const auto previous = common::set_prompt_hook([](const common::Prompt&) { return QVariant(false); });
    winprices::WinnerPricesResult stored;
    stored.prices = {price_of("Насос відцентровий", 1000, "UA-P1")};
    stored.n_tenders = 1;
    stored.created = "2026-01-05 09:30";
    winprices::store_result("a-internal", stored);
    // Saved under the tender's id so that set_tender() finds it later; 1100 against the single
    // stored price of 1000 gives the +10.0% expected below.
    smeta::Smeta a = smeta::empty_smeta(tender_a());
    a.lines = {line("Насос відцентровий", 1100)};
    smeta::save_smeta("a-internal", a);

    QWidget window;
    // The tab and the page are both children of the window, which deletes them. The binding call
    // is given the page alone, with no explicit source.
    auto* tab = new smeta_tab::SmetaWidget({}, &window);
    auto* page = new WinnerPricesWidget({}, &window);
    winprices_tab::bind_to_estimate(page);
    auto* table = page->findChild<QTableWidget*>(QStringLiteral("win_table"));
    auto* run = page->findChild<QPushButton*>(QStringLiteral("run_btn"));

    page->refresh();
    EXPECT_FALSE(run->isEnabled()); // the tab has no tender yet

    tab->set_tender(tender_a());
    page->refresh();
    EXPECT_TRUE(run->isEnabled());
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(table, 0, 6), QStringLiteral("+10.0%"));

    tab->set_tender({{"id", "b-internal"}, {"tenderID", "UA-B"}});
    page->refresh();
    EXPECT_EQ(table->rowCount(), 0);

    // Back to the first tender; its line's price edited in the tab since.
    tab->set_tender(tender_a());
    // Changed in memory only and not saved. The saved estimate still says 1100, so +20.0% can
    // appear only if the page reads the tab's live lines.
    tab->sm().lines[0].price = 1200;
    page->refresh();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(table, 0, 1), QStringLiteral("1 200.00"));
    EXPECT_EQ(cell(table, 0, 6), QStringLiteral("+20.0%"));
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("status_lbl"))
                    ->text()
                    .endsWith(QStringLiteral("2026-01-05 09:30")));
    common::set_prompt_hook(previous);
}

TEST_F(WinPricesTab, ARunReadsTheContractsOfTheSimilarTendersAndStoresItsPrices)
{
    std::vector<Json> rows;
    // Three similar tenders, each with one active contract for one pump. The portal record carries
    // only the contract's id; the price has to be read from the contract itself.
    for (int i = 0; i < 3; ++i) {
        const std::string id = "c" + std::to_string(i);
        const std::string tid = "UA-S" + std::to_string(i);
        portal.add_tender({{"id", "id-" + tid},
                           {"tenderID", tid},
                           {"items", Json::array({{{"description", "Насос"}, {"quantity", 1}}})},
                           {"contracts", Json::array({{{"id", id}, {"status", "active"}}})}});
        rows.push_back(fake_portal::tender_row(tid));
        // The amounts are 1200, 2400 and 3600 with VAT included. At 20% VAT they become 1000, 2000
        // and 3000 without it, the minimum, median and maximum the table must show.
        Json item = {
            {"description", "Насос відцентровий"},
            {"quantity", 1},
            {"unit",
             {{"name", "шт"},
              {"value",
               {{"amount", 1200 * (i + 1)}, {"currency", "UAH"}, {"valueAddedTaxIncluded", true}}}}}};
        Reply r = Reply::json(Json{{"data", {{"id", id}, {"status", "active"}, {"items", {item}}}}}.dump());
        // The delay keeps the run going long enough for the visible bar and the second click to be
        // checked while it is still working.
        r.delay_ms = 150;
        api.on("GET", "/api/2.5/contracts/" + id, r);
    }
    // The rows are captured by value, and every search gets the same three whatever it asks for;
    // what was asked is checked afterwards from the recorded searches.
    portal.on_search([rows](const fake_portal::Query&) { return fake_portal::Answer{rows}; });
    tender = tender_a();
    // The classification code is what the search goes by; a tender without one ends in the error
    // checked in the next test.
    tender["items"] = Json::array({{{"description", "Насос"}, {"classification", {{"id", "42120000-6"}}}}});
    sm.lines = {line("Насос відцентровий", 2000)};

    WinnerPricesWidget page(source());
    // Needed before the click, since the run button stays disabled until a refresh has found a
    // tender.
    page.refresh();
    auto* scope = page.findChild<QComboBox*>(QStringLiteral("scope_box"));
    auto* bar = page.findChild<QProgressBar*>(QStringLiteral("progress_bar"));
    auto* table = page.findChild<QTableWidget*>(QStringLiteral("win_table"));
    auto* status = page.findChild<QLabel*>(QStringLiteral("status_lbl"));
    auto* run = page.findChild<QPushButton*>(QStringLiteral("run_btn"));
    ASSERT_EQ(scope->count(), 3);
    EXPECT_EQ(scope->currentText(), QStringLiteral("Регіон замовника + сусідні"));
    scope->setCurrentIndex(2);
    ASSERT_EQ(scope->currentData().toString(), QStringLiteral("all"));
    // A child widget reports isVisible() as false while its window is not shown, so the progress
    // bar checks need the page on screen.
    page.show();

    QTest::mouseClick(run, Qt::LeftButton);
    // The worker is set by the time the click returns and is empty again once the run has ended,
    // which is the condition waited for below.
    EXPECT_TRUE(page.worker());
    EXPECT_TRUE(bar->isVisible());
    QTest::mouseClick(run, Qt::LeftButton); // during the run: nothing
    ASSERT_TRUE(wait_until([&] { return !page.worker(); }, 10000));
    // One search by the code, with no region in all Ukraine.
    const auto searches = portal.searches("tenders");
    // The count also proves the second click started nothing, as another run would have added its
    // own search.
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].text("region"), "");
    EXPECT_FALSE(bar->isVisible());
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(table, 0, 2), QStringLiteral("2 000.00"));
    EXPECT_EQ(cell(table, 0, 3), QStringLiteral("1 000.00"));
    EXPECT_EQ(cell(table, 0, 4), QStringLiteral("3 000.00"));
    EXPECT_EQ(cell(table, 0, 5), QStringLiteral("3"));
    // Our 2000 equals the median; a zero deviation still carries the plus sign.
    EXPECT_EQ(cell(table, 0, 6), QStringLiteral("+0.0%"));
    EXPECT_TRUE(
        status->text().startsWith(QStringLiteral("Схожих закупівель: 3, цін за одиницю з договорів: 3 · ")));
    // Read back from storage, not from the page, to show that the run saved its result under the
    // tender's id. The scope is kept as the box's data key, not as its label.
    const auto back = winprices::load_result("a-internal");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->prices.size(), 3u);
    EXPECT_EQ(back->scope, "all");
}

TEST_F(WinPricesTab, AFailedRunShowsTheErrorAndHidesTheBar)
{
    tender = tender_a(); // no codes to search by
    WinnerPricesWidget page(source());
    // Shown so that the hidden bar at the end is a real result; on an unshown page isVisible()
    // would be false in any case.
    page.show();
    page.refresh();
    QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("run_btn")), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !page.worker(); }, 10000));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("status_lbl"))->text(),
              QStringLiteral("Помилка: У тендера немає кодів CPV — задайте текстовий запит."));
    EXPECT_FALSE(page.findChild<QProgressBar*>(QStringLiteral("progress_bar"))->isVisible());
    // A failed run leaves nothing in storage, so coming back to the tender would not show an empty
    // result as if it were a finished one.
    EXPECT_FALSE(winprices::load_result("a-internal"));
}

TEST_F(WinPricesTab, DetailsListTheMatchesEscapedWithLinksToThePortal)
{
    winprices::WinnerPriceRow row;
    // The tag starts after 100 letters, beyond the 90 characters kept of a description, so it is
    // cut off entirely. Escaping is therefore tested through the supplier's quotes and angle
    // bracket.
    winprices::WinnerUnitPrice p = price_of(std::string(100, 'x') + " <b>", 1234.5, "UA-2026-01-01-000009-a");
    p.supplier = "ТОВ \"Постачальник\" <з дуже довгою назвою, що не вміщається>";
    row.matches = {{p, 0.876}};
    const std::string html = winprices_tab::details_html(row);
    EXPECT_NE(html.find("<table border='1' cellspacing='0' cellpadding='3'>"), std::string::npos);
    EXPECT_NE(html.find("<th>Тендер</th><th>Дата</th><th>Позиція</th><th>К-сть</th><th>Ціна без ПДВ</th>"
                        "<th>Постачальник</th><th>Як</th><th>Збіг</th>"),
              std::string::npos);
    // The link is built from the portal address in use, here the fake server's, and the public
    // tender number.
    EXPECT_NE(
        html.find("<a href=\"" + api.url() + "/tender/UA-2026-01-01-000009-a\">UA-2026-01-01-000009-a</a>"),
        std::string::npos);
    EXPECT_NE(html.find("<td>" + std::string(90, 'x') + "</td>"), std::string::npos); // cut before the tag
    EXPECT_NE(html.find("<td>2 шт</td><td>1 234.50</td>"), std::string::npos);
    // The supplier is cut to 40 characters before escaping: the visible text up to "назвою" is
    // exactly 40 long. Cutting afterwards would count the letters of &quot; and could split an
    // entity, and counting bytes would stop far earlier in Cyrillic text.
    EXPECT_NE(html.find("<td>ТОВ &quot;Постачальник&quot; &lt;з дуже довгою назвою</td>"), std::string::npos);
    // The match score of 0.876 is shown as a rounded whole percentage, 88%.
    EXPECT_NE(html.find("<td>ціна за од. у договорі</td><td>88%</td>"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
}

TEST_F(WinPricesTab, ThePageEntryBelongsToTheWorkspaceAndRefreshesWhenShown)
{
    // The entries have to be registered before find() can return one.
    page_list::register_all();
    const pages::Page* entry = pages::find("winprices_page");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->host, pages::Host::workspace);
    EXPECT_EQ(entry->order, 54);
    EXPECT_EQ(entry->label, "Ціни переможців");
    QWidget* w = pages::build(*entry);
    auto* page = qobject_cast<WinnerPricesWidget*>(w);
    ASSERT_TRUE(page);
    // The program's own similar-tender search offers its scopes.
    auto* scope = page->findChild<QComboBox*>(QStringLiteral("scope_box"));
    ASSERT_EQ(scope->count(), 3);
    EXPECT_EQ(scope->itemText(0), QStringLiteral("Регіон замовника + сусідні"));
    EXPECT_EQ(scope->itemText(2), QStringLiteral("Уся Україна"));
    // The page is built without the fixture's data, so the source is replaced afterwards. Setting
    // the tender alone does not update the page; the on_shown call below has to refresh it, and
    // the enabled run button is the sign that it did.
    page->set_source(source());
    tender = tender_a();
    ASSERT_TRUE(entry->on_shown);
    entry->on_shown(w);
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("run_btn"))->isEnabled());
    // The page was built without a parent, so the test has to delete it, and does so while the
    // fixture its source points to still exists.
    delete w;
}

} // namespace
