// The Tenders page against a fake portal (search and tender summary) and a fake public API:
// search from ticked directions, filters on the rows in hand, new marks across runs, hiding,
// selection into the window's current tender, the safe fallback when a tender has no internal
// id, and the export read back through libzip and pugixml.
#include <chrono>
#include <filesystem>
#include <set>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "core/config.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "app/ui/main_window.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "search/cpv.h"
#include "search/directions.h"
#include "support/fake_portal.h"
#include "search/mini_cpv.h"
#include "search/ui/search.h"
#include "support/wait.h"
#include "support/data_dir.h"
#include "support/fake_server.h"
#include "support/paths.h"
#include "support/xlsx.h"

using fake_portal::FakePortal;
using search::TenderSearchWidget;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using support::wait_until;

const std::string ID_A = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

std::string iso_in_days(double days)
{
    return QDateTime::currentDateTimeUtc()
        .addSecs(static_cast<qint64>(days * 86400))
        .toString(Qt::ISODate)
        .toStdString();
}

Json row(const std::string& tid, const std::string& title, double amount, double days_left = 10)
{
    Json r = fake_portal::row(tid, title, amount);
    r["tenderPeriod"] = {{"endDate", iso_in_days(days_left)}};
    r["procuringEntity"] = {{"name", "Замовник " + tid}, {"address", {{"locality", "Київ"}}}};
    return r;
}

directions::Direction direction(const std::string& name, const std::string& phrase)
{
    directions::Direction d;
    d.name = name;
    d.phrases = {phrase};
    return d;
}

std::vector<std::string> table_ids(QTableWidget* table)
{
    std::vector<std::string> out;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QString text = table->item(r, 1)->text();
        out.push_back(text.section(QStringLiteral(" • "), -1).toStdString());
    }
    return out;
}

int row_of(QTableWidget* table, const std::string& tid)
{
    const auto ids = table_ids(table);
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == tid)
            return static_cast<int>(i);
    return -1;
}

class TendersPage : public search_fixture::MiniCpvTest
{
protected:
    void SetUp() override
    {
        search_fixture::MiniCpvTest::SetUp();
        config::set_base_url("prozorro_api", api.url());
        previous_hook = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            if (p.kind == QStringLiteral("save_path"))
                return export_path.empty() ? QVariant() : QVariant(QString::fromStdString(export_path));
            return QVariant(true);
        });
        directions::save({direction("Дахи", "ремонт даху"), direction("Вікна", "вікна")});
        portal.add("ремонт даху",
                   {row("UA-A", "Ремонт даху школи", 900000), row("UA-B", "Покрівельні роботи", 800000)});
        portal.add("вікна", {row("UA-B", "Покрівельні роботи", 800000), row("UA-C", "Заміна вікна", 700000),
                             row("UA-D", "Вікна пластикові", 60000)});
    }
    void TearDown() override
    {
        // Full-data loads still running end before their servers and data folder go away.
        EXPECT_TRUE(wait_until([] { return Worker::live_workers().empty(); }));
        common::set_prompt_hook(previous_hook);
        search_fixture::MiniCpvTest::TearDown();
    }

    int search_requests() const { return static_cast<int>(portal.requests().size()); }

    // Runs a search from the page and waits for it to end.
    void run_search(TenderSearchWidget& page)
    {
        QTest::mouseClick(page.search_btn(), Qt::LeftButton);
        ASSERT_TRUE(page.worker() != nullptr);
        ASSERT_TRUE(wait_until([&] { return page.worker() == nullptr; }));
    }

    // The full tender the public API gives for UA-A, after `delay_ms`.
    void serve_full_a(int delay_ms = 0)
    {
        portal.server().on("GET", "/api/tenders/UA-A/summary",
                           support::Reply::json(Json{{"id", ID_A}}.dump()));
        const Json full = {
            {"data",
             {{"id", ID_A},
              {"tenderID", "UA-A"},
              {"title", "Ремонт даху школи"},
              {"status", "active.tendering"},
              {"value", {{"amount", 900000}, {"currency", "UAH"}}},
              {"tenderPeriod", {{"endDate", iso_in_days(10)}}},
              {"items",
               {{{"description", "Покрівельна мембрана"}, {"quantity", 120}, {"unit", {{"name", "м2"}}}}}}}}};
        support::Reply reply = support::Reply::json(full.dump());
        reply.delay_ms = delay_ms;
        api.on("GET", "/api/2.5/tenders/" + ID_A, reply);
    }

    void card_after_row_leaves(const std::function<void(TenderSearchWidget&)>& remove_row, bool fails);

    FakePortal portal;
    support::FakeServer api;
    std::vector<common::Prompt> prompts;
    std::string export_path;
    common::PromptHook previous_hook;
};

} // namespace

TEST_F(TendersPage, SearchFromTickedDirectionsFillsTheTableInOrder)
{
    TenderSearchWidget page;
    ASSERT_TRUE(page.direction_box("Дахи") && page.direction_box("Вікна"));
    EXPECT_TRUE(page.card()->analyze_btn()->isEnabled() == false);
    run_search(page);

    EXPECT_THAT(portal.pages("ремонт даху"), ElementsAre(1));
    EXPECT_THAT(portal.pages("вікна"), ElementsAre(1));
    // Two directions and two hits first, then the title matches by amount.
    EXPECT_THAT(table_ids(page.table()), ElementsAre("UA-B", "UA-A", "UA-C", "UA-D"));
    EXPECT_EQ(page.table()->item(0, 2)->text().toStdString(), "Дахи, Вікна\n«ремонт даху», «вікна»");
    EXPECT_EQ(page.table()->item(1, 3)->text().toStdString(), "900 000");
    EXPECT_EQ(page.table()->item(1, 6)->text().toStdString(), "Подання");
    EXPECT_EQ(page.table()->item(1, 7)->text().toStdString(), "—");
    EXPECT_EQ(page.count_label("Дахи")->text(), QStringLiteral("2"));
    EXPECT_EQ(page.count_label("Вікна")->text(), QStringLiteral("3"));
    EXPECT_EQ(page.view_button("all")->text(), QStringLiteral("Усі  (4)"));
    const std::string info = page.info()->text().toStdString();
    EXPECT_THAT(info, HasSubstr("Знайдено <b>4</b> унікальних тендерів за 2 запитами • показано <b>4</b>"));
    EXPECT_THAT(page.info()->toolTip().toStdString(), HasSubstr("ремонт даху: 2"));
    EXPECT_TRUE(page.search_btn()->isEnabled());
    EXPECT_FALSE(page.stop_btn()->isEnabled());

    // The state is stored whole when the search starts.
    const Json state = storage::get_setting(search::UI_STATE_KEY);
    EXPECT_EQ(state.value("amount_from", ""), "50 000");
    EXPECT_EQ(state.value("limit", 0), 300);
    EXPECT_EQ(state["unchecked_dirs"], Json::array());
}

TEST_F(TendersPage, FiltersAndTicksNarrowTheRowsWithoutARequest)
{
    TenderSearchWidget page;
    run_search(page);
    const int before = search_requests();

    page.amount_from()->setCurrentText(QStringLiteral("100 000"));
    ASSERT_TRUE(wait_until([&] { return page.shown().size() == 3; }));
    EXPECT_THAT(table_ids(page.table()), ElementsAre("UA-B", "UA-A", "UA-C"));
    EXPECT_THAT(page.info()->text().toStdString(), HasSubstr("відсіяно: сума 1"));

    // "Сума до" drops the tender above it (UA-A, 900 000), counted under the amount too.
    const QString no_limit = page.amount_to()->currentText();
    page.amount_to()->setCurrentText(QStringLiteral("850 000"));
    ASSERT_TRUE(wait_until([&] { return page.shown().size() == 2; }));
    EXPECT_THAT(table_ids(page.table()), ElementsAre("UA-B", "UA-C"));
    EXPECT_THAT(page.info()->text().toStdString(), HasSubstr("відсіяно: сума 2"));
    page.amount_to()->setCurrentText(no_limit);
    ASSERT_TRUE(wait_until([&] { return page.shown().size() == 3; }));

    // Unticking "Вікна" keeps UA-B, found by both directions.
    page.direction_box("Вікна")->setChecked(false);
    EXPECT_THAT(table_ids(page.table()), ElementsAre("UA-B", "UA-A"));
    EXPECT_EQ(page.count_label("Вікна")->text(), QStringLiteral("2")); // counts ignore the ticks
    EXPECT_EQ(search_requests(), before);
    EXPECT_EQ(storage::get_setting(search::UI_STATE_KEY)["unchecked_dirs"], Json::array({"Вікна"}));
    EXPECT_EQ(storage::get_setting(search::UI_STATE_KEY).value("amount_from", ""), "100 000");

    // Lowering the minimum below that of the last search asks the portal again.
    page.amount_from()->setCurrentText(QStringLiteral("0"));
    ASSERT_TRUE(wait_until([&] { return search_requests() > before; }));
    ASSERT_TRUE(wait_until([&] { return page.worker() == nullptr; }));
}

TEST_F(TendersPage, DecimalAmountTextsShowAndFilterUnderTheUsersLocale)
{
    // The window takes its number conventions from the environment (a Ukrainian one writes a
    // decimal comma); an amount given as a decimal text still reads, shows and filters.
    Json decimal = row("UA-E", "Вікна металопластикові", 0);
    decimal["tender_value"]["amount"] = "750000.4";
    portal.add("вікна",
               {row("UA-B", "Покрівельні роботи", 800000), decimal, row("UA-C", "Заміна вікна", 700000)});
    TenderSearchWidget page;
    run_search(page);
    const int r = row_of(page.table(), "UA-E");
    ASSERT_GE(r, 0);
    EXPECT_EQ(page.table()->item(r, 3)->text(), QStringLiteral("750 000"));

    page.amount_from()->setCurrentText(QStringLiteral("750 000.3"));
    ASSERT_TRUE(wait_until([&] { return row_of(page.table(), "UA-C") < 0; }));
    EXPECT_GE(row_of(page.table(), "UA-E"), 0);
    page.amount_from()->setCurrentText(QStringLiteral("750000,5"));
    ASSERT_TRUE(wait_until([&] { return row_of(page.table(), "UA-E") < 0; }));
    EXPECT_GE(row_of(page.table(), "UA-B"), 0);
}

TEST_F(TendersPage, NewMarksOnlyInALaterRunForTendersNotSeenBefore)
{
    {
        TenderSearchWidget first_run;
        EXPECT_FALSE(first_run.history());
        run_search(first_run);
        run_search(first_run);
        EXPECT_TRUE(first_run.new_ids().empty());
        EXPECT_EQ(first_run.view_button("new")->text(), QStringLiteral("Нові з останнього входу  (0)"));
    }
    // The earlier run lies well in the past.
    storage::execute("UPDATE tender_marks SET first_seen = first_seen - 100");
    portal.add("вікна", {row("UA-B", "Покрівельні роботи", 800000), row("UA-C", "Заміна вікна", 700000),
                         row("UA-E", "Вікна металеві", 650000), row("UA-D", "Вікна пластикові", 60000)});

    TenderSearchWidget page;
    EXPECT_TRUE(page.history());
    run_search(page);
    EXPECT_EQ(page.new_ids(), std::set<std::string>{"UA-E"});
    // The new tender stands first; the others keep their order.
    EXPECT_THAT(table_ids(page.table()), ElementsAre("UA-E", "UA-B", "UA-A", "UA-C", "UA-D"));
    EXPECT_EQ(page.table()->item(0, 0)->text(), QStringLiteral("●"));
    EXPECT_EQ(page.table()->item(1, 0)->text(), QString());
    EXPECT_THAT(page.info()->text().toStdString(), HasSubstr("нових: <b>1</b>"));

    run_search(page); // still new later in the same run
    EXPECT_EQ(page.new_ids(), std::set<std::string>{"UA-E"});
    page.set_view("new");
    EXPECT_THAT(table_ids(page.table()), ElementsAre("UA-E"));
}

TEST_F(TendersPage, HidingATenderMovesItToTheHiddenView)
{
    TenderSearchWidget page;
    run_search(page);
    page.table()->selectRow(row_of(page.table(), "UA-C"));
    ASSERT_EQ(page.card()->tender().value("tenderID", ""), "UA-C");

    QTest::mouseClick(page.card()->hide_btn(), Qt::LeftButton);
    EXPECT_EQ(row_of(page.table(), "UA-C"), -1);
    EXPECT_EQ(storage::hidden_ids(), std::set<std::string>{"UA-C"});
    EXPECT_EQ(page.card()->hide_btn()->text(), QStringLiteral("Повернути"));
    EXPECT_EQ(page.card()->tender().value("tenderID", ""), "UA-C"); // the card keeps it
    EXPECT_EQ(page.view_button("hidden")->text(), QStringLiteral("Сховані  (1)"));
    EXPECT_THAT(page.info()->text().toStdString(), HasSubstr("сховані 1"));

    QTest::mouseClick(page.view_button("hidden"), Qt::LeftButton);
    EXPECT_THAT(table_ids(page.table()), ElementsAre("UA-C"));
    EXPECT_TRUE(page.view_button("hidden")->isChecked());
    EXPECT_FALSE(page.view_button("all")->isChecked());

    QTest::mouseClick(page.card()->hide_btn(), Qt::LeftButton);
    EXPECT_TRUE(storage::hidden_ids().empty());
    EXPECT_TRUE(page.shown().empty());
    page.set_view("all");
    EXPECT_NE(row_of(page.table(), "UA-C"), -1);

    // A later run reads the hidden marks from the store.
    QTest::mouseClick(page.card()->hide_btn(), Qt::LeftButton);
    TenderSearchWidget later;
    EXPECT_EQ(later.hidden(), std::set<std::string>{"UA-C"});
}

TEST_F(TendersPage, SelectingARowMakesItTheCurrentTenderWithFullData)
{
    serve_full_a();
    main_window::MainWindow window;
    auto* page = qobject_cast<TenderSearchWidget*>(window.page("search_page"));
    ASSERT_NE(page, nullptr);
    QSignalSpy selected(page, &TenderSearchWidget::tender_selected);
    run_search(*page);

    page->table()->selectRow(row_of(page->table(), "UA-A"));
    EXPECT_THAT(page->card()->details()->text().toStdString(), HasSubstr("Завантажую деталі…"));
    EXPECT_EQ(selected.count(), 0); // a search record is never sent
    ASSERT_TRUE(wait_until([&] { return window.ctx()->has_current(); }));
    const Json& current = window.ctx()->current();
    EXPECT_EQ(current.value("id", ""), ID_A);
    EXPECT_EQ(current.value("_detailed", false), true);
    EXPECT_EQ(current["items"].size(), 1u);
    EXPECT_EQ(current["_directions"], Json::array({"Дахи"})); // kept from the search record
    EXPECT_EQ(selected.count(), 1);
    EXPECT_THAT(page->card()->details()->text().toStdString(), HasSubstr("Покрівельна мембрана — 120 м2"));
    EXPECT_EQ(page->current_tenders()[static_cast<std::size_t>(1)].value("_detailed", false), true);

    // Selecting it again sends the full record at once, from memory.
    page->table()->selectRow(row_of(page->table(), "UA-B"));
    page->table()->selectRow(row_of(page->table(), "UA-A"));
    EXPECT_EQ(selected.count(), 2);
    EXPECT_EQ(api.count("GET", "/api/2.5/tenders/" + ID_A), 1);

    // The current list of the window's selector takes the page's rows.
    EXPECT_EQ(window.ctx()->candidates()->size(), 4u);
}

// The card reads the funnel from the store: a row added in an earlier run of the program shows.
TEST_F(TendersPage, TheCardTellsATenderAlreadyInTheFunnel)
{
    storage::execute("INSERT INTO pipeline (key, tender_id, title, status, created, updated) "
                     "VALUES (?, ?, ?, ?, 1, 1)",
                     {"c0000000000000000000000000000001", "UA-C", "Заміна вікна", "новий"});
    TenderSearchWidget page;
    run_search(page);
    page.table()->selectRow(row_of(page.table(), "UA-C"));
    EXPECT_EQ(page.card()->funnel_btn()->text(), QStringLiteral("✓ У воронці"));
    EXPECT_FALSE(page.card()->funnel_btn()->toolTip().isEmpty());
    page.table()->selectRow(row_of(page.table(), "UA-D"));
    EXPECT_EQ(page.card()->funnel_btn()->text(), QStringLiteral("У воронку"));
    EXPECT_TRUE(page.card()->funnel_btn()->toolTip().isEmpty());
}

TEST_F(TendersPage, TenderWithoutInternalIdDoesNotWaitForever)
{
    // No summary route: the portal answers 404, so no internal id is found for UA-C.
    TenderSearchWidget page;
    QSignalSpy selected(&page, &TenderSearchWidget::tender_selected);
    QSignalSpy analyze(&page, &TenderSearchWidget::analyze_requested);
    run_search(page);
    page.table()->selectRow(row_of(page.table(), "UA-C"));
    ASSERT_TRUE(wait_until([&] { return !page.detail_loading("UA-C"); }));
    const std::string details = page.card()->details()->text().toStdString();
    EXPECT_THAT(details, HasSubstr("Деталі не завантажено"));
    EXPECT_THAT(details, ::testing::Not(HasSubstr("Завантажую")));
    EXPECT_EQ(selected.count(), 0);
    EXPECT_EQ(page.card()->tender().value("tenderID", ""), "UA-C");

    // The card's actions go ahead with the search record.
    QTest::mouseClick(page.card()->analyze_btn(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return analyze.count() == 1; }));
    const Json sent = analyze.at(0).at(0).value<Json>();
    EXPECT_EQ(sent.value("tenderID", ""), "UA-C");
    EXPECT_EQ(sent.value("_lite", false), true);
    EXPECT_EQ(selected.count(), 0);
}

TEST_F(TendersPage, DoubleClickOpensTheWorkspaceAtOnceWithTheSearchRecord)
{
    serve_full_a();
    api.on("GET", "/api/2.5/tenders/" + ID_A, [](const support::Recorded&) {
        support::Reply r = support::Reply::json(R"({"data": {}})");
        r.delay_ms = 300;
        return r;
    });
    TenderSearchWidget page;
    QSignalSpy open(&page, &TenderSearchWidget::open_work_requested);
    run_search(page);
    const int r = row_of(page.table(), "UA-A");
    page.table()->selectRow(r);
    emit page.table()->cellDoubleClicked(r, 1);
    ASSERT_EQ(open.count(), 1);
    EXPECT_EQ(open.at(0).at(0).value<Json>().value("_lite", false), true);
    EXPECT_TRUE(page.detail_loading("UA-A"));
    ASSERT_TRUE(wait_until([&] { return !page.detail_loading("UA-A"); }));
}

// Selects UA-A while its full data loads slowly, takes its row out of the table during the load,
// and checks where the card ends.
void TendersPage::card_after_row_leaves(const std::function<void(TenderSearchWidget&)>& remove_row,
                                        bool fails)
{
    serve_full_a(1500);
    if (fails) {
        support::Reply broken = support::Reply::json(R"({"errors": []})", 404);
        broken.delay_ms = 1500;
        api.on("GET", "/api/2.5/tenders/" + ID_A, broken);
    }
    TenderSearchWidget page;
    QSignalSpy selected(&page, &TenderSearchWidget::tender_selected);
    run_search(page);
    page.table()->selectRow(row_of(page.table(), "UA-A"));
    ASSERT_TRUE(page.detail_loading("UA-A"));
    remove_row(page);
    ASSERT_TRUE(wait_until([&] { return row_of(page.table(), "UA-A") == -1; }));
    ASSERT_TRUE(page.detail_loading("UA-A"));
    EXPECT_THAT(page.card()->details()->text().toStdString(), HasSubstr("Завантажую деталі…"));

    ASSERT_TRUE(wait_until([&] { return !page.detail_loading("UA-A"); }));
    const std::string details = page.card()->details()->text().toStdString();
    EXPECT_THAT(details, HasSubstr(fails ? "Деталі не завантажено" : "Покрівельна мембрана — 120 м2"));
    EXPECT_THAT(details, ::testing::Not(HasSubstr("Завантажую")));
    EXPECT_EQ(page.card()->tender().value("tenderID", ""), "UA-A");
    EXPECT_EQ(selected.count(), fails ? 0 : 1);
}

TEST_F(TendersPage, CardEndsInTheLoadedRecordWhenItsRowIsHiddenDuringTheLoad)
{
    card_after_row_leaves(
        [](TenderSearchWidget& page) { QTest::mouseClick(page.card()->hide_btn(), Qt::LeftButton); }, false);
}

TEST_F(TendersPage, CardEndsInTheLoadedRecordWhenItsRowIsFilteredOutDuringTheLoad)
{
    card_after_row_leaves(
        [](TenderSearchWidget& page) { page.amount_from()->setCurrentText(QStringLiteral("1 000 000")); },
        false);
}

TEST_F(TendersPage, CardEndsInTheFailureNoteWhenItsRowIsHiddenAndTheLoadFails)
{
    card_after_row_leaves(
        [](TenderSearchWidget& page) { QTest::mouseClick(page.card()->hide_btn(), Qt::LeftButton); }, true);
}

TEST_F(TendersPage, ResultColumnsLeaveTheTitleItsRoomAndAllStayReachable)
{
    serve_full_a();
    for (const int width : {1300, 1600}) {
        main_window::MainWindow window;
        window.resize(width, 900);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* page = qobject_cast<TenderSearchWidget*>(window.page("search_page"));
        ASSERT_NE(page, nullptr);
        run_search(*page);
        QTableWidget* table = page->table();
        QHeaderView* header = table->horizontalHeader();
        const std::string what = "window " + std::to_string(width);
        // The titles and buyers shown whole, up to the widest a fitted column becomes.
        const int need = std::min(static_cast<QAbstractItemView*>(table)->sizeHintForColumn(1), 320);
        ASSERT_GT(need, 150) << what;
        ASSERT_TRUE(wait_until([&] { return header->sectionSize(1) >= need; }))
            << what << ": title column " << header->sectionSize(1);

        // Scrolled to the right end, "Етап" and "Вердикт" are fully in view (once the table has
        // shared its width and shown its scroll bar, at the next turns of the event loop).
        QScrollBar* bar = table->horizontalScrollBar();
        const auto at_right_end_in_view = [&] {
            if (header->length() > table->viewport()->width() && !bar->isVisible())
                return false;
            bar->setValue(bar->maximum());
            for (int c : {6, 7})
                if (header->sectionViewportPosition(c) < 0 ||
                    header->sectionViewportPosition(c) + header->sectionSize(c) >
                        table->viewport()->width() ||
                    header->sectionSize(c) < header->sectionSizeHint(c))
                    return false;
            return header->sectionSize(1) >= need;
        };
        wait_until(at_right_end_in_view);
        EXPECT_GE(header->sectionSize(1), need) << what; // sharing the width took none of the title's
        const int view = table->viewport()->width();
        if (header->length() > view) {
            EXPECT_TRUE(bar->isVisible()) << what;
        }
        bar->setValue(bar->maximum());
        for (int c : {6, 7}) {
            EXPECT_GE(header->sectionViewportPosition(c), 0) << what << " column " << c;
            EXPECT_LE(header->sectionViewportPosition(c) + header->sectionSize(c), view)
                << what << " column " << c;
            EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << what << " column " << c;
        }
        window.close();
    }
}

TEST_F(TendersPage, ExportWritesTheShownRowsInTheirOrder)
{
    TenderSearchWidget page;
    page.on_export_excel();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Немає даних для експорту."));

    run_search(page);
    page.table()->sortItems(3, Qt::AscendingOrder); // the table's order does not count
    export_path = path("out/tenders.xlsx");
    std::filesystem::create_directories(path("out"));
    prompts.clear();
    page.on_export_excel();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].kind, QStringLiteral("save_path"));
    EXPECT_EQ(prompts[1].text.toStdString(), "Збережено: " + export_path);

    const auto sheet = support::read_sheet(export_path).rows;
    ASSERT_EQ(sheet.size(), 5u);
    EXPECT_EQ(sheet[0].front(), "Номер");
    EXPECT_EQ(sheet[0].back(), "Посилання");
    std::vector<std::string> ids;
    for (std::size_t i = 1; i < sheet.size(); ++i)
        ids.push_back(sheet[i][0]);
    EXPECT_THAT(ids, ElementsAre("UA-B", "UA-A", "UA-C", "UA-D"));
    EXPECT_EQ(sheet[2][1], "Ремонт даху школи");
    EXPECT_EQ(sheet[2][3], "Дахи");
    EXPECT_EQ(sheet[2][5], "900000");
    EXPECT_EQ(sheet[2][9], "Подання пропозицій");
    EXPECT_EQ(sheet[2][10], portal.server().url() + "/tender/UA-A");
}

TEST_F(TendersPage, StoppedOrFailedSearchKeepsThePreviousRows)
{
    TenderSearchWidget page;
    run_search(page);
    portal.set_delay_ms(300);
    QTest::mouseClick(page.search_btn(), Qt::LeftButton);
    EXPECT_FALSE(page.search_btn()->isEnabled());
    EXPECT_TRUE(page.stop_btn()->isEnabled());
    QTest::mouseClick(page.stop_btn(), Qt::LeftButton);
    EXPECT_EQ(page.info()->text(), QStringLiteral("Зупиняю…"));
    ASSERT_TRUE(wait_until([&] { return page.worker() == nullptr; }));
    EXPECT_THAT(page.info()->text().toStdString(), HasSubstr("Помилка пошуку: Скасовано"));
    EXPECT_EQ(page.table()->rowCount(), 4);
    EXPECT_TRUE(page.search_btn()->isEnabled());

    portal.set_delay_ms(0);
    portal.fail([](const std::string&, int) { return true; });
    run_search(page);
    EXPECT_THAT(page.info()->text().toStdString(), HasSubstr("Помилка пошуку: Пошук 127.0.0.1"));
    EXPECT_EQ(page.progress()->value(), 0);
    EXPECT_EQ(page.table()->rowCount(), 4);

    // Nothing ticked and no query: a hint and no request.
    const int before = search_requests();
    page.direction_box("Дахи")->setChecked(false);
    page.direction_box("Вікна")->setChecked(false);
    QTest::mouseClick(page.search_btn(), Qt::LeftButton);
    EXPECT_EQ(page.info()->text(), QStringLiteral("Виберіть хоча б один напрям зліва або введіть запит."));
    EXPECT_EQ(page.worker(), nullptr);
    EXPECT_EQ(search_requests(), before);
}

TEST_F(TendersPage, VerdictColumnFollowsTheTendersCache)
{
    TenderSearchWidget page;
    run_search(page);
    const int a = row_of(page.table(), "UA-A");
    EXPECT_EQ(page.table()->item(a, 7)->toolTip(), QStringLiteral("Ще не аналізувався"));

    storage::cache_tenders().set(
        "k-a", Json{{"tenderID", "UA-A"}, {"feasibility_verdict", "GO"}, {"feasibility_score", 71.6}});
    storage::cache_tenders().set("k-c", Json{{"tenderID", "UA-C"}, {"margin_pct", 12.4}});
    storage::cache_tenders().save(); // as the estimate page does before it reports
    page.on_external_estimate(QStringLiteral("k-a"), 1000.0, QVariant());
    EXPECT_EQ(page.table()->item(row_of(page.table(), "UA-A"), 7)->text(), QStringLiteral("GO 72"));
    EXPECT_EQ(page.table()->item(row_of(page.table(), "UA-C"), 7)->text(), QStringLiteral("маржа 12%"));
    // The whole verdict under the column's explanation: a narrow column shows its head alone.
    EXPECT_EQ(page.table()->item(row_of(page.table(), "UA-A"), 7)->toolTip(),
              QStringLiteral("Результат аналізу (доцільність / маржа з кошторису)\nGO 72"));
}

TEST_F(TendersPage, ChoiceListsAreTwelveCharactersWideWithoutMakingTheirDropDowns)
{
    TenderSearchWidget page;
    page.resize(1300, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    int choices = 0;
    for (QComboBox* box : page.findChildren<QComboBox*>()) {
        if (box->isEditable())
            continue;
        ++choices;
        // The size the combo box itself gives a box of twelve characters with an icon's room, for
        // the same items, font and style.
        QComboBox reference(box->parentWidget());
        reference.setMinimumContentsLength(12);
        reference.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        for (int i = 0; i < box->count(); ++i)
            reference.addItem(box->itemText(i));
        EXPECT_EQ(box->sizeHint(), reference.sizeHint()) << box->currentText().toStdString();
        EXPECT_EQ(box->minimumSizeHint(), reference.minimumSizeHint()) << box->currentText().toStdString();
        // Shown, yet its drop-down is not made: the list view appears once it first opens.
        EXPECT_EQ(box->findChild<QAbstractItemView*>(), nullptr) << box->currentText().toStdString();
    }
    EXPECT_EQ(choices, 3);
}

// The amount lists are editable boxes as the combo box makes them, and like the choice lists they
// make their drop-down when it first opens, with the item delegate of an editable box.
TEST_F(TendersPage, AmountListsAreEditableAndMakeTheirDropDownsWhenOpened)
{
    TenderSearchWidget page;
    page.resize(1300, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    std::vector<QComboBox*> amounts;
    for (QComboBox* box : page.findChildren<QComboBox*>())
        if (box->isEditable())
            amounts.push_back(box);
    ASSERT_EQ(amounts.size(), 2u);
    QComboBox reference(amounts[0]->parentWidget());
    reference.setEditable(true);
    for (int i = 0; i < amounts[0]->count(); ++i)
        reference.addItem(amounts[0]->itemText(i));
    reference.show(); // sized to its items when first shown, as the page's box
    for (QComboBox* box : amounts) {
        EXPECT_EQ(box->findChild<QAbstractItemView*>(), nullptr);
        ASSERT_NE(box->lineEdit(), nullptr);
        ASSERT_NE(box->lineEdit()->completer(), nullptr); // completes typed amounts from the list
        EXPECT_EQ(box->lineEdit()->completer()->completionMode(), QCompleter::InlineCompletion);
        box->showPopup();
        EXPECT_TRUE(box->view()->isVisible());
        EXPECT_STREQ(box->itemDelegate()->metaObject()->className(),
                     reference.itemDelegate()->metaObject()->className());
        box->hidePopup();
    }
    EXPECT_EQ(amounts[0]->sizeHint(), reference.sizeHint());
    // Typing into a box still sets its amount. The first key (or focus) gives the box the
    // completer an editable box makes: over its items, inline, whatever the case, and a
    // completion chosen is the box's choice.
    amounts[1]->lineEdit()->selectAll();
    QTest::keyClicks(amounts[1]->lineEdit(), QStringLiteral("250000"));
    EXPECT_EQ(amounts[1]->currentText(), QStringLiteral("250000"));
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(amounts[0]->lineEdit(), &focus);
    const QCompleter* made = reference.completer();
    for (QComboBox* box : amounts) {
        QCompleter* completer = box->lineEdit()->completer();
        EXPECT_EQ(completer->model(), box->model());
        EXPECT_EQ(completer->caseSensitivity(), made->caseSensitivity());
        EXPECT_EQ(completer->completionMode(), made->completionMode());
        EXPECT_EQ(completer->completionColumn(), made->completionColumn());
    }
    QCompleter* completer = amounts[1]->completer();
    completer->setCompletionPrefix(QStringLiteral("20"));
    emit completer->activated(completer->currentIndex());
    EXPECT_EQ(amounts[1]->currentText(), QStringLiteral("20 000 000"));
}

// A direction's name longer than the panel is wide wraps and stays whole; a click on it ticks the
// box as a click on a box's own text would.
TEST_F(TendersPage, LongDirectionNamesWrapInThePanelAndTickTheirBox)
{
    const std::string name = "Будівельно-монтажні роботи та капітальний ремонт будівель";
    directions::save({direction(name, "ремонт даху"), direction("Вікна", "вікна")});
    main_window::MainWindow window;
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* page = qobject_cast<TenderSearchWidget*>(window.page("search_page"));
    ASSERT_NE(page, nullptr);
    QLabel* label = page->direction_name(name);
    QCheckBox* box = page->direction_box(name);
    ASSERT_TRUE(label && box);
    EXPECT_EQ(label->text().toStdString(), name);
    ASSERT_TRUE(wait_until([&] { return label->isVisible() && label->width() > 0; }));
    const QFontMetrics metrics(label->font());
    EXPECT_LT(label->width(), metrics.horizontalAdvance(label->text()))
        << "the panel is narrower than the name";
    EXPECT_TRUE(wait_until([&] { return label->height() >= label->heightForWidth(label->width()); }))
        << "height " << label->height() << " for " << label->heightForWidth(label->width());
    // The whole label lies inside the panel's row, beside its count.
    QWidget* row = label->parentWidget();
    EXPECT_LE(label->geometry().right(), row->rect().right());

    ASSERT_TRUE(box->isChecked());
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(storage::get_setting(search::UI_STATE_KEY)["unchecked_dirs"], Json::array({name}));
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());
}
