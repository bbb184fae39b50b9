// The pages a new user meets first, in the real window at the usual laptop window sizes: the
// Tenders page's three panes fit the width, and on the cost pages the status lines, the summaries
// and the result tables stay in view, with no amount cut short.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <QDateTime>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QStatusBar>
#include <QTest>

#include "ai/usage.h"
#include "app/ui/main_window.h"
#include "app/ui/update_notice.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/tables.h"
#include "funnel/funnel.h"
#include "pricing/auto_estimate.h"
#include "pricing/smeta.h"
#include "pricing/ui/estimate_tab.h"
#include "pricing/ui/smeta_tab.h"
#include "search/directions.h"
#include "service/updater.h"
#include "funnel/ui/funnel_tab.h"
#include "support/fake_portal.h"
#include "search/rows.h"
#include "search/ui/search.h"
#include "support/fake_server.h"
#include "support/fake_services.h"
#include "support/wait.h"

namespace {

using main_window::MainWindow;

// Makes `page` the current tab of every tab widget it sits in.
void show_page(QWidget* page)
{
    for (QWidget* w = page; w && w->parentWidget(); w = w->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget()))
            if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()))
                tabs->setCurrentWidget(w);
    support::wait_until([page] { return page->isVisible(); });
}

// Shows `w` at a size and runs a search on its Tenders page: the page once the search has ended,
// else null.
search::TenderSearchWidget* searched_at(MainWindow& w, int width, int height)
{
    w.resize(width, height);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return nullptr;
    auto* search = qobject_cast<search::TenderSearchWidget*>(w.page("search_page"));
    if (!search)
        return nullptr;
    show_page(search);
    QTest::mouseClick(search->search_btn(), Qt::LeftButton);
    return support::wait_until([&] { return search->worker() == nullptr; }) ? search : nullptr;
}

// The Funnel page in a window of `width` × `height`, shown and refreshed; null when the window or
// the page is not there.
funnel_tab::FunnelWidget* funnel_at(MainWindow& w, int width, int height)
{
    w.resize(width, height);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return nullptr;
    auto* page = qobject_cast<funnel_tab::FunnelWidget*>(w.page("funnel_page"));
    if (!page)
        return nullptr;
    show_page(page);
    page->refresh();
    return page;
}

// Wholly on the screen: shown, and not clipped by the window or by a scrolling area around it.
bool in_view(const QWidget* w)
{
    if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
        return false;
    const QWidget* window = w->window();
    const QRect rect(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget())
        if (!QRect(a->mapTo(window, QPoint(0, 0)), a->size()).contains(rect))
            return false;
    return true;
}

// Whole on the screen once the window's layout has settled (it lays out at the next turns of the
// event loop).
bool comes_into_view(const QWidget* w)
{
    return support::wait_until([w] { return in_view(w); });
}

Json tender()
{
    return {{"id", "t1"},
            {"tenderID", "UA-2026-03-01-000123-a"},
            {"title", "Постачання мережевого обладнання та монтаж структурованої кабельної системи"},
            {"procuringEntity", {{"name", "Ліцей №5"}}},
            {"value", {{"amount", 1250000}, {"valueAddedTaxIncluded", true}}},
            {"_detailed", true}};
}

// A stored estimate of four dear lines and the commercial estimate built from it.
void store_estimates()
{
    Json rows = Json::array();
    for (int i = 0; i < 4; ++i)
        rows.push_back({{"item",
                         {{"description", "Комутатор керований 48 портів PoE+ " + std::to_string(i)},
                          {"unit", "шт"},
                          {"quantity", 2}}},
                        {"costs",
                         {{"unit_uah", 199999.75},
                          {"goods", 399999.5},
                          {"logistics", 12345.67},
                          {"duty", 23456.78},
                          {"vat", 104567.89},
                          {"fees", 3456.7},
                          {"landed", 543826.54}}}});
    const Json est = {{"tender", tender()},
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
                      {"warnings", Json::array({"Кількість не знайдено для 1 поз. — прийнято 1"})},
                      {"rates", {{"USD", 41.5}}},
                      {"created", "2026-03-01 10:00"},
                      {"margin", {{"margin_percent", 12.3}, {"rating", 6.5}}}};
    estimate::save_estimate("t1", est);
    smeta::Smeta sm = smeta::build_from_sources(tender(), est);
    smeta::save_smeta("t1", sm);
}

// A number column shows its widest cell whole (once the table has fitted its columns).
void expect_whole(QTableWidget* table, int column, const std::string& what)
{
    const auto needs = [table, column] {
        return static_cast<const QAbstractItemView*>(table)->sizeHintForColumn(column);
    };
    support::wait_until([&] { return table->horizontalHeader()->sectionSize(column) >= needs(); });
    const int needed = static_cast<const QAbstractItemView*>(table)->sizeHintForColumn(column);
    EXPECT_GE(table->horizontalHeader()->sectionSize(column), needed) << what << " column " << column;
}

class WindowLayout : public support::FakeServicesTest
{
protected:
    void SetUp() override
    {
        FakeServicesTest::SetUp();
        serve(fake, {"xai_mgmt"});
        storage::update_section("ai", {{"XAI_API_KEY", "xai-test"}});
    }
    support::FakeServer fake;
};

TEST_F(WindowLayout, PagesFitTheUsualWindowSizes)
{
    fake_portal::FakePortal portal;
    directions::Direction d;
    d.name = "Мережі";
    d.phrases = {"комутатор"};
    directions::save({d});
    portal.add("комутатор", fake_portal::rows("UA-2026-03-01", 12, 1261000));
    store_estimates();

    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{1280, 760}, {1300, 800}, {1550, 920}}) {
        const std::string what = std::to_string(width) + "×" + std::to_string(height);
        MainWindow w;

        // The Tenders page: directions, results and the tender card side by side, none cut.
        auto* search = searched_at(w, width, height);
        ASSERT_TRUE(search) << what;
        search->table()->selectRow(0);
        auto* panes = search->findChild<QSplitter*>();
        ASSERT_TRUE(panes);
        for (int i = 0; i < panes->count(); ++i)
            EXPECT_TRUE(comes_into_view(panes->widget(i))) << what << " pane " << i;
        EXPECT_TRUE(comes_into_view(search->card()->analyze_btn())) << what;
        expect_whole(search->table(), 3, what + " tenders"); // the amounts

        // The commercial estimate: its status line below the table and the summary.
        w.select_tender(tender());
        auto* sm = qobject_cast<smeta_tab::SmetaWidget*>(w.page("commercial_estimate_page"));
        ASSERT_TRUE(sm);
        show_page(sm);
        ASSERT_GT(sm->table()->rowCount(), 0) << what;
        sm->status_lbl()->setText(QStringLiteral("Збережено: /home/user/Documents/koshtorys.xlsx"));
        EXPECT_TRUE(comes_into_view(sm->status_lbl())) << what;
        EXPECT_TRUE(comes_into_view(sm->table())) << what;
        for (int c : {4, 5})
            expect_whole(sm->table(), c, what + " commercial estimate");

        // The item prices: the summary and the result table with its totals.
        auto* est = qobject_cast<estimate_tab::AutoEstimateWidget*>(w.page("estimate_page"));
        ASSERT_TRUE(est);
        show_page(est);
        ASSERT_TRUE(est->result()) << what;
        EXPECT_TRUE(comes_into_view(est->status_lbl())) << what;
        EXPECT_TRUE(comes_into_view(est->summary()->parentWidget()->parentWidget()))
            << what; // its scrolling part
        EXPECT_TRUE(comes_into_view(est->table())) << what;
        support::wait_until([&] { return est->table()->viewport()->height() > est->table()->rowHeight(0); });
        EXPECT_GT(est->table()->viewport()->height(), est->table()->rowHeight(0)) << what; // a row shows
        for (int c = 9; c <= 15; ++c)
            expect_whole(est->table(), c, what + " item prices");
    }
}

// No sideways scroll: the columns take no more than the table's width (once it has shared it,
// at the next turns of the event loop), and its scroll bar stays hidden.
bool fits_sideways(QTableWidget* table)
{
    support::wait_until([table] {
        return table->horizontalHeader()->length() <= table->viewport()->width() &&
               !table->horizontalScrollBar()->isVisible();
    });
    return table->horizontalHeader()->length() <= table->viewport()->width() &&
           !table->horizontalScrollBar()->isVisible();
}

std::string widths_of(QTableWidget* table)
{
    std::string out = "viewport " + std::to_string(table->viewport()->width()) + ", columns";
    for (int c = 0; c < table->columnCount(); ++c)
        out += " " + std::to_string(table->horizontalHeader()->sectionSize(c));
    return out;
}

// The texts a chart draws (its axes' labels among them), as drawn: a label the axis has no room
// for is cut and ends in "...".
QStringList drawn_texts(QWidget* plot)
{
    QStringList out;
    auto* view = plot->findChild<QGraphicsView*>();
    if (!view || !view->scene())
        return out;
    for (QGraphicsItem* item : view->scene()->items())
        if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item); text && text->isVisible())
            out << text->toPlainText();
    return out;
}

TEST_F(WindowLayout, TenderResultsShowEveryColumnAndTheVerdictsWhole)
{
    fake_portal::FakePortal portal;
    directions::Direction d;
    d.name = "Покрівлі та фасади";
    d.phrases = {"ремонт покрівлі"};
    directions::save({d});
    std::vector<Json> found;
    for (int i = 0; i < 12; ++i) {
        const std::string tid =
            "UA-2026-03-0" + std::to_string(1 + i % 9) + "-00012" + std::to_string(i) + "-a";
        Json r = fake_portal::row(tid,
                                  "Капітальний ремонт покрівлі та утеплення фасаду будівлі загальноосвітньої "
                                  "школи І-ІІІ ступенів № " +
                                      std::to_string(10 + i),
                                  1261000.0 + 1000 * i);
        r["tenderPeriod"] = {
            {"endDate", QDateTime::currentDateTimeUtc().addDays(10 + i).toString(Qt::ISODate).toStdString()}};
        r["procuringEntity"] = {
            {"name", "Управління освіти і науки Броварської міської ради Київської області"},
            {"address", {{"locality", "Бровари"}}}};
        found.push_back(r);
        storage::cache_tenders().set("k" + std::to_string(i),
                                     Json{{"tenderID", tid},
                                          {"feasibility_verdict", i % 3 ? "НЕ ВАРТО (NO-GO)" : "ВАРТО (GO)"},
                                          {"feasibility_score", 38.4 + i}});
    }
    storage::cache_tenders().save();
    portal.add("ремонт покрівлі", found);

    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{1280, 760}, {1300, 800}, {1600, 900}}) {
        const std::string what = std::to_string(width) + "×" + std::to_string(height);
        MainWindow w;
        auto* search = searched_at(w, width, height);
        ASSERT_TRUE(search) << what;
        QTableWidget* table = search->table();
        ASSERT_EQ(table->rowCount(), 12) << what;
        ASSERT_THAT(table->item(1, 7)->text().toStdString(), ::testing::StartsWith("НЕ ВАРТО (NO-GO) "))
            << what;

        // Every verdict's head and its column's title read whole, the column wholly in view (once
        // the table has fitted its columns to the rows); a verdict that does not fit on one line
        // shows its head on the first and the rest, with the score, on the second.
        QHeaderView* header = table->horizontalHeader();
        const QFontMetrics fm(table->font());
        int verdicts = 0;
        for (int r = 0; r < table->rowCount(); ++r)
            verdicts = std::max(verdicts, fm.horizontalAdvance(QString::fromStdString(
                                              rows::verdict_head(table->item(r, 7)->text().toStdString()))) +
                                              8);
        support::wait_until([&] { return header->sectionSize(7) >= verdicts; });
        EXPECT_TRUE(fits_sideways(table)) << what << ": " << widths_of(table);
        EXPECT_GE(header->sectionSize(7), verdicts) << what << ": " << widths_of(table);
        EXPECT_GE(header->sectionSize(7), header->sectionSizeHint(7)) << what;
        EXPECT_LE(header->sectionViewportPosition(7) + header->sectionSize(7), table->viewport()->width())
            << what;
        // The titles take the rest, at least their column's title whole and, what the user reads
        // the table for, a third of the table where the window has room for one beside the other
        // titles, and what those leave at a 1,280 px window (about 18 characters).
        auto* titles = qobject_cast<tables::WrapHeader*>(header);
        ASSERT_TRUE(titles);
        EXPECT_GE(header->sectionSize(1), titles->word_width(1)) << what << ": " << widths_of(table);
        EXPECT_GE(header->sectionSize(1), table->viewport()->width() * (width < 1500 ? 18 : 30) / 100)
            << what << ": " << widths_of(table);
        for (int c = 2; c < table->columnCount(); ++c)
            EXPECT_GE(header->sectionSize(c), titles->word_width(c))
                << what << " column " << c << ": " << widths_of(table);
        // The directions pane's link to the settings reads whole, its arrow too.
        EXPECT_GE(search->edit_dirs_btn()->width(), search->edit_dirs_btn()->sizeHint().width()) << what;
    }

    // Verdicts too long to keep whole beside the other columns at a 1,280 px window, as a window
    // that also shows the side panes at their start: the titles keep close to a third of the
    // table, every verdict's head («ОБЕРЕЖНО:», «ПОПЕРЕДНЬО:», «НЕ ВАРТО») and every stage read whole,
    // each direction's first word too, the whole verdict is in the cell's tool-tip, and the table
    // needs no sideways scroll.
    const std::vector<std::string> long_verdicts = {"ОБЕРЕЖНО: подавати лише з перевіркою ризиків",
                                                    "ПОПЕРЕДНЬО: немає кошторису і даних про конкуренцію",
                                                    "НЕ ВАРТО (NO-GO): після типової знижки маржа від'ємна"};
    for (std::size_t i = 0; i < found.size(); ++i)
        storage::cache_tenders().set("k" + std::to_string(i),
                                     Json{{"tenderID", found[i]["tenderID"]},
                                          {"feasibility_verdict", long_verdicts[i % long_verdicts.size()]},
                                          {"feasibility_score", 55.4}});
    storage::cache_tenders().save();
    for (const int height : {800, 720}) {
        const std::string what = "1280×" + std::to_string(height);
        MainWindow w;
        auto* search = searched_at(w, 1280, height);
        ASSERT_TRUE(search) << what;
        QTableWidget* table = search->table();
        ASSERT_EQ(table->rowCount(), 12) << what;
        auto* titles = qobject_cast<tables::WrapHeader*>(table->horizontalHeader());
        ASSERT_TRUE(titles);
        const QFontMetrics fm(table->font());
        // The widest text of a column each cell must show whole, with the room a cell draws around it.
        const auto widest = [&](int column, const std::function<QString(const QString&)>& part) {
            int out = 0;
            for (int r = 0; r < table->rowCount(); ++r)
                out = std::max(out, fm.horizontalAdvance(part(table->item(r, column)->text())) + 8);
            return out;
        };
        const int heads = widest(7, [](const QString& text) {
            return QString::fromStdString(rows::verdict_head(text.toStdString()));
        });
        const int stages = widest(6, [](const QString& text) { return text; });
        const int first_words =
            widest(2, [](const QString& text) { return text.section(QLatin1Char(' '), 0, 0); });
        const auto readable = [&] {
            return fits_sideways(table) && titles->sectionSize(1) >= table->viewport()->width() * 27 / 100 &&
                   titles->sectionSize(7) >= heads && titles->sectionSize(6) >= stages &&
                   titles->sectionSize(2) >= first_words;
        };
        EXPECT_TRUE(support::wait_until(readable))
            << what << ": " << widths_of(table) << " in " << table->viewport()->width() << "; heads " << heads
            << ", stages " << stages << ", first words " << first_words;
        for (int c = 1; c < table->columnCount(); ++c)
            EXPECT_GE(titles->sectionSize(c), titles->word_width(c)) << what << " column " << c;
        for (int r = 0; r < table->rowCount(); ++r)
            EXPECT_TRUE(table->item(r, 7)->toolTip().contains(table->item(r, 7)->text()))
                << table->item(r, 7)->toolTip().toStdString();
    }
}

TEST_F(WindowLayout, FunnelStatisticsFitAndChartLabelsKeepThirtyCharacters)
{
    // Directions named with 30 characters, each with a won and a lost tender (a win rate).
    const std::vector<std::string> names = {
        "Ремонт покрівель, фасадів шкіл", "Постачання ноутбуків, МФП, ДБЖ", "Послуги з прибирання приміщень"};
    int n = 0;
    for (const std::string& name : names) {
        ASSERT_EQ(QString::fromStdString(name).size(), 30);
        for (const char* status : {"виграли", "програли", "подали", "новий"}) {
            const std::string tid = "UA-2026-02-1" + std::to_string(n) + "-00045" + std::to_string(n) + "-b";
            ++n;
            const Json t{{"id", "key-" + tid},
                         {"tenderID", tid},
                         {"title", "Закупівля за напрямом " + name},
                         {"value", {{"amount", 12345678.0 * n}}}};
            ASSERT_TRUE(funnel::pipeline_add(t, name, status, ""));
            funnel::pipeline_update("key-" + tid, {{"result_amount", 11234567.0 * n}, {"margin_pct", 12.5}});
        }
    }

    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1280, 760}, {1300, 800}}) {
        const std::string what = std::to_string(width) + "×" + std::to_string(height);
        MainWindow w;
        funnel_tab::FunnelWidget* page = funnel_at(w, width, height);
        ASSERT_TRUE(page) << what;
        auto* stats = page->findChild<QTableWidget*>(QStringLiteral("stats_table"));
        ASSERT_TRUE(stats) << what;
        ASSERT_EQ(stats->rowCount(), 4) << what;
        EXPECT_TRUE(comes_into_view(stats)) << what;
        // The numbers whole (once the table has fitted its columns to the rows), every column in view.
        const auto numbers_whole = [stats] {
            for (int c = 1; c < stats->columnCount(); ++c)
                if (stats->horizontalHeader()->sectionSize(c) <
                    static_cast<const QAbstractItemView*>(stats)->sizeHintForColumn(c))
                    return false;
            return true;
        };
        support::wait_until(numbers_whole);
        EXPECT_TRUE(numbers_whole()) << what << ": " << widths_of(stats);
        EXPECT_TRUE(fits_sideways(stats)) << what << ": " << widths_of(stats);
        // Its rows all in view under the wrapped titles, none behind a scroll of its own.
        const int last = stats->rowCount() - 1;
        EXPECT_TRUE(support::wait_until([&] {
            return stats->rowViewportPosition(last) + stats->rowHeight(last) <= stats->viewport()->height();
        })) << what
            << ": rows end at " << stats->rowViewportPosition(last) + stats->rowHeight(last) << " in "
            << stats->viewport()->height();

        auto* rates = page->findChild<common::BarPlot*>(QStringLiteral("winrate_chart"));
        ASSERT_TRUE(rates);
        const auto labels_whole = [&] {
            const QStringList drawn = drawn_texts(rates);
            for (const std::string& name : names)
                if (!drawn.contains(QString::fromStdString(name)))
                    return false;
            return true;
        };
        support::wait_until(labels_whole);
        EXPECT_TRUE(labels_whole()) << what << ": "
                                    << drawn_texts(rates).join(QStringLiteral(" | ")).toStdString()
                                    << "; chart " << rates->width();
    }
}

// While the news of a new version shows in the status bar of a 1,280 px window, the day's spend and
// count read whole and the news gives way, cut with "…" inside the bar.
TEST_F(WindowLayout, StatusBarKeepsTheDaysCountWholeBesideUpdateNews)
{
    for (int i = 0; i < 16; ++i)
        usage::record_usage("test", "grok-4", "", {{"prompt_tokens", 1000}, {"completion_tokens", 100}},
                            false);
    for (const int width : {1280, 1550}) {
        MainWindow w;
        w.resize(width, 800);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        updater::UpdateInfo info;
        info.status = "new";
        info.message = "Доступна нова версія 6.2.0 (у вас 6.1.2).";
        updater::hold_update(info);
        w.on_update(info.status, info.message);
        update_notice::UpdateNotice* notice = w.update_notice();
        ASSERT_TRUE(support::wait_until([&] { return notice->isVisible(); }));
        QLabel* ai = w.ai_label();
        ASSERT_TRUE(ai->text().contains(QStringLiteral("16"))) << ai->text().toStdString();
        const auto laid_out = [&] {
            const QRect bar = w.statusBar()->rect();
            const QRect news(notice->mapTo(w.statusBar(), QPoint(0, 0)), notice->size());
            return ai->width() >= ai->sizeHint().width() && bar.contains(news) &&
                   notice->label()->width() > 0 &&
                   !news.intersects(QRect(ai->mapTo(w.statusBar(), QPoint(0, 0)), ai->size()));
        };
        EXPECT_TRUE(support::wait_until(laid_out))
            << width << ": spend " << ai->width() << " of " << ai->sizeHint().width() << ", news at "
            << notice->mapTo(w.statusBar(), QPoint(0, 0)).x() << " + " << notice->width() << " in "
            << w.statusBar()->width();
        updater::hold_update({});
    }
}

// The Funnel at 1,280×800 and 1,280×720 with two direction groups, one named by a colleague with
// 300 characters: the statistics show both groups and the total from their first row, the
// win-rate chart tells the two directions apart, the page never scrolls sideways (the direction
// filter does not take the long name's width) and «Зберегти нотатки» is in view.
TEST_F(WindowLayout, FunnelWithTwoGroupsAndALongDirectionFitsTheWindow)
{
    QString long_name = QStringLiteral("Капітальний ремонт покрівель ");
    while (long_name.size() < 300)
        long_name += QStringLiteral("та фасадів закладів освіти ");
    const std::vector<std::string> names = {long_name.left(300).toStdString(),
                                            "Капітальний ремонт покрівель та фасадів лікарень"};
    int n = 0;
    for (const std::string& name : names)
        for (const char* status : {"виграли", "програли", "новий"}) {
            const std::string tid = "UA-2026-02-1" + std::to_string(n) + "-00045" + std::to_string(n) + "-b";
            ++n;
            ASSERT_TRUE(funnel::pipeline_add({{"id", "key-" + tid},
                                              {"tenderID", tid},
                                              {"title", "Закупівля за напрямом " + name.substr(0, 40)},
                                              {"value", {{"amount", 1234567.0 * n}}}},
                                             name, status, ""));
        }
    for (const int height : {800, 720}) {
        const std::string what = "1280×" + std::to_string(height);
        MainWindow w;
        funnel_tab::FunnelWidget* page = funnel_at(w, 1280, height);
        ASSERT_TRUE(page) << what;
        auto* stats = page->findChild<QTableWidget*>(QStringLiteral("stats_table"));
        ASSERT_TRUE(stats) << what;
        ASSERT_EQ(stats->rowCount(), 3) << what;
        const int last = stats->rowCount() - 1;
        // The rows lie below the titles however many lines these wrap onto.
        const auto rows_in_view = [&] {
            return in_view(stats) && stats->rowViewportPosition(0) == 0 &&
                   stats->viewport()->geometry().top() >= stats->horizontalHeader()->geometry().bottom() &&
                   stats->rowViewportPosition(last) + stats->rowHeight(last) <= stats->viewport()->height();
        };
        EXPECT_TRUE(support::wait_until(rows_in_view))
            << what << ": first row at " << stats->rowViewportPosition(0) << ", rows end at "
            << stats->rowViewportPosition(last) + stats->rowHeight(last) << " in "
            << stats->viewport()->height() << ", rows from " << stats->viewport()->geometry().top()
            << ", titles to " << stats->horizontalHeader()->geometry().bottom();
        // The two directions, alike in their first 40 characters, read apart in their column (a
        // cell whose text wraps shows its first words and "…").
        const int room = stats->columnWidth(0) - 8;
        const Qt::TextElideMode mode = stats->wordWrap() ? Qt::ElideRight : stats->textElideMode();
        const QString first = stats->fontMetrics().elidedText(stats->item(0, 0)->text(), mode, room);
        const QString second = stats->fontMetrics().elidedText(stats->item(1, 0)->text(), mode, room);
        EXPECT_NE(first, second) << what << ": " << first.toStdString();

        auto* scroll =
            qobject_cast<QScrollArea*>(page->parentWidget() ? page->parentWidget()->parentWidget() : nullptr);
        ASSERT_TRUE(scroll) << what;
        EXPECT_TRUE(support::wait_until([&] { return scroll->horizontalScrollBar()->maximum() == 0; }))
            << what << ": the page is " << page->width() << " wide in " << scroll->viewport()->width();
        EXPECT_TRUE(comes_into_view(page->findChild<QPushButton*>(QStringLiteral("save_notes")))) << what;

        auto* rates = page->findChild<common::BarPlot*>(QStringLiteral("winrate_chart"));
        ASSERT_TRUE(rates);
        const QStringList categories = rates->categories();
        ASSERT_EQ(categories.size(), 2) << what;
        const auto apart = [&] {
            const QStringList drawn = drawn_texts(rates);
            int found = 0;
            for (const QString& label : categories)
                found += drawn.contains(label) ? 1 : 0;
            return found == 2 && categories[0] != categories[1];
        };
        EXPECT_TRUE(support::wait_until(apart))
            << what << ": " << categories.join(QStringLiteral(" | ")).toStdString() << " drawn "
            << drawn_texts(rates).join(QStringLiteral(" | ")).toStdString();
    }
}

// Right after «Зібрати з джерел» of a tender whose estimate was never built, the prices and sums
// read whole in their columns, as when the tender is opened anew.
TEST_F(WindowLayout, CommercialEstimateBuiltFromSourcesShowsItsAmountsWhole)
{
    store_estimates();
    smeta::Smeta none; // not built yet
    smeta::save_smeta("t1", none);
    // Any question is answered yes; a message is recorded.
    std::vector<std::string> asked;
    const common::PromptHook before = common::set_prompt_hook([&](const common::Prompt& p) -> QVariant {
        asked.push_back((p.kind + QLatin1Char(':') + p.text).toStdString());
        return p.kind == QStringLiteral("question") ? QVariant(true) : QVariant();
    });
    for (const int height : {800, 720}) {
        MainWindow w;
        w.resize(1280, height);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.select_tender(tender());
        auto* sm = qobject_cast<smeta_tab::SmetaWidget*>(w.page("commercial_estimate_page"));
        ASSERT_TRUE(sm);
        show_page(sm);
        sm->build_btn()->click();
        ASSERT_GT(sm->table()->rowCount(), 0);
        for (int c : {4, 5})
            expect_whole(sm->table(), c, "1280×" + std::to_string(height) + " commercial estimate");
        auto* titles = qobject_cast<tables::WrapHeader*>(sm->table()->horizontalHeader());
        ASSERT_TRUE(titles);
        EXPECT_LE(titles->height(), titles->needed_height());
    }
    common::set_prompt_hook(before);
    for (const std::string& a : asked)
        EXPECT_EQ(a.rfind("question:", 0), 0u) << a;
}

} // namespace
