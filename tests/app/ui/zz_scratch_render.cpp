// SCRATCH: renders pages to PNG for a visual check; not to be committed.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QSplitter>
#include <cstdio>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "app/ui/main_window.h"
#include "app/ui/workspace.h"
#include "core/storage.h"
#include "pricing/auto_estimate.h"
#include "pricing/smeta.h"
#include "pricing/purchases.h"
#include "pricing/ui/smeta_tab.h"
#include <QLabel>
#include "search/directions.h"
#include "search/fake_portal.h"
#include "search/ui/search.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/wait.h"

namespace {

using main_window::MainWindow;

// Draws the main window at several sizes, filled with long sample texts and large sums, saves a
// PNG for each page it visits and prints layout measurements to stderr. The sample estimate,
// purchases and search results are stored before a window is built, and the id "abc123" ties the
// saved records to the tender selected later. To picture a page, the test climbs from it through
// its parents, switches each tab widget on the way, then grabs the whole window. The pictures are
// for the eye: the test asserts nothing about how they look.
void make_current(QWidget* page)
{
    // A QTabWidget keeps its pages in an inner QStackedWidget, so `a` is the tab to show when its
    // parent is a stack and its grandparent a tab widget. The climb goes on after a match, which
    // is what brings forward a page that sits in a sub-tab of another tab. A null page ends the
    // loop at once and switches nothing.
    for (QWidget* a = page; a && a->parentWidget(); a = a->parentWidget()) {
        auto* stack = qobject_cast<QStackedWidget*>(a->parentWidget());
        if (!stack)
            continue;
        // A stack that does not belong to a tab widget is left on the page it shows.
        if (auto* tw = qobject_cast<QTabWidget*>(stack->parentWidget()))
            tw->setCurrentWidget(a);
    }
}

// Grabs whatever the window shows, so the wanted page must be brought forward first. The name
// carries the window's actual size, which keeps the passes apart: "smeta" at 1280 by 760 goes to
// smeta_1280x760.png.
void snap(QWidget& w, const std::string& name)
{
    // qWait runs the event loop, so layout and paint events queued by a tab switch are handled
    // before the grab; a plain sleep would leave them waiting.
    QTest::qWait(400);
    // QPixmap::save does not create directories and its result is not checked, so without this the
    // pictures would be absent and the test would still pass.
    QDir().mkpath(QStringLiteral("/tmp/render"));
    const QString file = QStringLiteral("/tmp/render/%1_%2x%3.png")
                             .arg(QString::fromStdString(name))
                             .arg(w.width())
                             .arg(w.height());
    w.grab().save(file);
}

// The id must stay equal to the key given to save_estimate and save_smeta in the test, or the
// selected tender would not match its saved records.
Json tender()
{
    return {{"id", "abc123"},
            {"tenderID", "UA-2026-03-01-000123-a"},
            {"title", "Постачання мережевого обладнання та монтаж структурованої кабельної системи"},
            {"procuringEntity", {{"name", "Ліцей №5"}}},
            {"value", {{"amount", 1250000}, {"valueAddedTaxIncluded", true}}},
            {"_detailed", true}};
}

// The costs are written by hand, not computed, so a change to a row's cost needs the same change
// in its "landed" sum and in the totals below.
Json estimate()
{
    Json rows = Json::array();
    const char* names[] = {"Комутатор керований 48 портів PoE+ з модулями SFP+", "Кабель UTP cat.6 305 м",
                           "Шафа телекомунікаційна 42U 800x1000", "Монтаж і пусконаладка"};
    for (int i = 0; i < 4; ++i) {
        // Row 1 is Ukrainian and priced in UAH, the rest are Chinese and priced in USD, so both
        // currencies appear in one table. The unit price grows with the index: 4567.25, 9134.50,
        // 13701.75, 18269.00. The costs are the same in each row: 399999.5 + 12345.67 + 23456.78 +
        // 104567.89 + 3456.7 gives the landed 543826.54.
        Json r = {{"item", {{"description", names[i]}, {"unit", "шт"}, {"quantity", 2 + i}}},
                  {"best",
                   {{"country_code", i == 1 ? "UA" : "CN"},
                    {"currency", i == 1 ? "UAH" : "USD"},
                    {"unit_price", 4567.25 * (i + 1)},
                    {"source", "web"},
                    {"verified", true},
                    {"compliance", "ok"},
                    {"supplier", "ТОВ Постачальник мережевого обладнання"},
                    {"url", "https://shop.example/item/12345"}}},
                  {"costs",
                   {{"unit_uah", 189999.5},
                    {"goods", 399999.5},
                    {"logistics", 12345.67},
                    {"duty", 23456.78},
                    {"vat", 104567.89},
                    {"fees", 3456.7},
                    {"landed", 543826.54},
                    {"mode", "Море"},
                    {"days", 35}}}};
        rows.push_back(r);
    }
    // Each total is four times the row's figure, for example landed 4 × 543826.54 = 2175306.16.
    // The net one is landed without VAT: 2175306.16 − 418271.56 = 1757034.60.
    return {{"tender", tender()},
            {"rows", rows},
            {"totals",
             {{"goods", 1599998},
              {"logistics", 49382.68},
              {"duty", 93827.12},
              {"vat", 418271.56},
              {"fees", 13826.8},
              {"landed", 2175306.16},
              {"landed_net", 1757034.6}}},
            {"shipments", Json::array()},
            {"settings", {{"vat_payer", true}}},
            {"missing", 0},
            {"warnings", Json::array({"Кількість не знайдено для 1 поз. — прийнято 1, перевірте у таблиці"})},
            {"ai_cost_usd", 0.43},
            {"rates", {{"USD", 41.5}, {"EUR", 44.82}}},
            {"rates_builtin", true},
            {"created", "2026-03-01 10:00"},
            {"margin", {{"margin_uah", 12345}, {"margin_percent", 12.3}, {"rating", 6.5}}}};
}

class Render : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        // Management calls go to the local fake server, which has no replies set up by this
        // fixture.
        serve(fake, {"xai_mgmt"});
        storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}});
    }
    support::FakeServer fake;
};

// Data first, windows second: the direction, the portal's rows, the estimate, the purchases and
// the smeta are all in place before the loop, and each window size reads the same set.
TEST_F(Render, Pages)
{
    portal_fake::FakePortal portal;
    directions::Direction d;
    d.name = "Мережі";
    // The phrase must be the same text that the rows are added to the portal under, since that is
    // what links the search to them.
    d.phrases = {"комутатор"};
    directions::save({d});
    std::vector<Json> found;
    for (int i = 0; i < 12; ++i) {
        // The index makes each number and title distinct; amounts run from 1250000 to 1261000.
        Json r = portal_fake::row("UA-2026-03-0" + std::to_string(i) + "-000123-a",
                                  "Постачання мережевого обладнання для закладу освіти №" + std::to_string(i),
                                  1250000.0 + i * 1000);
        r["tenderPeriod"] = {{"endDate", "2030-03-10T10:00:00+02:00"}};
        r["procuringEntity"] = {{"name", "Відділ освіти Київської міської ради"},
                                {"address", {{"locality", "Київ"}}}};
        found.push_back(r);
    }
    portal.add("комутатор", found);

    // Saved before the smeta is made and before a window opens, so the pages find it when the
    // tender is selected.
    estimate::save_estimate("abc123", estimate());
    for (int i = 0; i < 6; ++i)
        purchases::add_purchase({{"date", "2026-02-1" + std::to_string(i)},
                                 {"description", "Комутатор керований 48 портів PoE+ з модулями SFP+ " + std::to_string(i)},
                                 {"hs_code", "8517620000"},
                                 {"cpv", "32420000-3"},
                                 {"supplier", "ТОВ «Мережеві технології та рішення»"},
                                 {"country_code", "CN"},
                                 {"quantity", 12},
                                 {"unit", "шт"},
                                 {"unit_price", 399999.5},
                                 {"currency", "UAH"},
                                 {"price_includes_vat", true},
                                 {"freight_uah", 12345.67},
                                 {"duty_pct", 5},
                                 {"note", "з накладної №123 від постачальника, доставка за рахунок постачальника"}});
    // Built from the same tender and estimate as the item prices, then given one works line by
    // hand, so the page shows goods and works together.
    smeta::Smeta sm = smeta::build_from_sources(tender(), estimate());
    smeta::add_line(sm, smeta::new_line("works", "Монтаж", "компл.", 1, 399999.5));
    smeta::save_smeta("abc123", sm);

    const char* sizes_env = std::getenv("RENDER_SIZES");
    std::vector<std::pair<int, int>> sizes = {{1280, 760}, {1300, 800}, {1550, 920}};
    (void)sizes_env;
    // A new window is made for each size and destroyed at the end of the pass, so tab choices and
    // selections do not carry over to the next one.
    for (const auto& [wd, ht] : sizes) {
        MainWindow w;
        w.resize(wd, ht);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QTest::qWait(300);
        auto* search = qobject_cast<search::TenderSearchWidget*>(w.page("search_page"));
        ASSERT_TRUE(search);
        make_current(search);
        QTest::mouseClick(search->search_btn(), Qt::LeftButton);
        // The search runs in a worker, and the pointer turns null once it has ended; selecting a
        // row earlier could meet an empty table.
        ASSERT_TRUE(support::wait_until([&] { return search->worker() == nullptr; }));
        search->table()->selectRow(0);
        snap(w, "tenders");

        w.select_tender(tender());
        QTest::qWait(300);
        {
            auto* ws = reinterpret_cast<QWidget*>(w.workspace());
            const int width = ws->width();
            // heightForWidth gives -1 for a widget whose height does not depend on its width;
            // otherwise it is the height needed at the present width. Comparing it with the hint
            // and the minimum shows what makes the workspace tall.
            fprintf(stderr, "SIZE %dx%d workspace %dx%d hfw=%d hint=%d min=%d\n", wd, ht, ws->width(), ws->height(),
                    ws->heightForWidth(width), ws->sizeHint().height(), ws->minimumSizeHint().height());
            for (const char* name : {"documents_page", "works_page", "similar_work_page", "estimate_page",
                                     "commercial_estimate_page", "catalog_page", "winprices_page",
                                     "feasibility_page", "submission_page"}) {
                QWidget* p = w.page(name);
                // A page that does not exist is reported and passed over, so the listing goes on
                // with the next name.
                if (!p) { fprintf(stderr, "  %s: none\n", name); continue; }
                // Pages are measured at the workspace's width, not their own, because a page in a
                // tab not yet shown may not have been laid out.
                fprintf(stderr, "  %s: hfw?%d hfw=%d hint=%d min=%d\n", name, p->hasHeightForWidth(),
                        p->heightForWidth(width), p->sizeHint().height(), p->minimumSizeHint().height());
            }
            QWidget* sp = w.page("search_page");
            fprintf(stderr, "  search: minw=%d hintw=%d\n", sp->minimumSizeHint().width(), sp->sizeHint().width());
            // findChildren searches the whole subtree, so splitters nested in other splitters are
            // listed too. A pane whose width is close to its minimum is one that keeps the window
            // from getting narrower.
            for (QObject* o : sp->findChildren<QSplitter*>())
                for (int i = 0; i < qobject_cast<QSplitter*>(o)->count(); ++i) {
                    QWidget* c = qobject_cast<QSplitter*>(o)->widget(i);
                    fprintf(stderr, "    pane %d minw=%d w=%d\n", i, c->minimumSizeHint().width(), c->width());
                }
        }
        QWidget* smeta_page = w.page("commercial_estimate_page");
        make_current(smeta_page);
        // Puts a long path in the status line to show how it fits; no file is written there.
        qobject_cast<smeta_tab::SmetaWidget*>(smeta_page)->status_lbl()->setText(
            QStringLiteral("Збережено: /home/user/Documents/koshtorys_UA-2026-03-01-000123-a.xlsx"));
        snap(w, "smeta");
        QWidget* est = w.page("estimate_page");
        make_current(est);
        snap(w, "estimate");
        // Pages in the settings and purchases are reached the same way as the workspace's, as the
        // climb does not depend on how deep the tabs are nested.
        make_current(w.page("catalog_page"));
        snap(w, "catalog");
        make_current(w.page("settings_logistics"));
        snap(w, "logistics");
        make_current(w.page("settings_customs"));
        snap(w, "customs");
        make_current(w.page("purchases_page"));
        snap(w, "purchases");
    }
}

} // namespace
