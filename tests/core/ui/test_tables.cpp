// Remembered table settings: automatic widths, widths set by hand kept across runs, wrapped titles.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/tables.h"
#include "support/wait.h"
#include "support/data_dir.h"

namespace {

using support::wait_until;

// A page holding one table with the given titles, shown on the offscreen screen.
struct Page
{
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    QTableWidget* table = nullptr;

    explicit Page(const QStringList& titles)
    {
        auto* layout = new QVBoxLayout(root.get());
        table = new QTableWidget(0, static_cast<int>(titles.size()));
        table->setHorizontalHeaderLabels(titles);
        layout->addWidget(table);
        root->resize(1400, 700);
        root->show();
    }

    void fill(int rows, const QString& long_text)
    {
        for (int r = 0; r < rows; ++r) {
            const int at = table->rowCount();
            table->insertRow(at);
            table->setItem(at, 0, new QTableWidgetItem(QStringLiteral("рядок %1").arg(r)));
            table->setItem(at, 1, new QTableWidgetItem(r == 0 ? long_text : QStringLiteral("коротко")));
        }
    }

    tables::WrapHeader* header() const { return tables::settings_of(table)->header(); }
    int width(int c) const { return table->horizontalHeader()->sectionSize(c); }

    // Drags the right edge of column c by dx pixels, as a user would.
    void drag(int c, int dx) const
    {
        QWidget* vp = header()->viewport();
        const int x = header()->sectionViewportPosition(c) + header()->sectionSize(c) - 1;
        const int y = header()->height() / 2;
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(x, y));
        QTest::mouseMove(vp, QPoint(x + dx / 2, y));
        QTest::mouseMove(vp, QPoint(x + dx, y));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(x + dx, y));
    }
};

const QStringList TITLES = {QStringLiteral("Назва"), QStringLiteral("Опис"), QStringLiteral("Сума")};
const QString LONG_TEXT = QString(400, QLatin1Char('w'));

class Tables : public support::DataDirTest
{
protected:
    Json stored() const { return storage::get_setting(tables::KV_KEY); }
};

TEST_F(Tables, AutomaticWidthsUntilTheUserResizesThenRememberedAcrossRuns)
{
    std::string key;
    {
        Page page(TITLES);
        EXPECT_EQ(tables::install_tables(page.root.get()), 1);
        EXPECT_EQ(tables::install_tables(page.root.get()), 0); // already managed
        page.fill(200, LONG_TEXT);
        ASSERT_TRUE(wait_until([&] { return page.width(1) == tables::MAX_AUTO_WIDTH; })) << page.width(1);
        EXPECT_TRUE(stored().is_null()); // automatic widths are never stored

        page.drag(1, 180);
        ASSERT_EQ(page.width(1), 500);
        key = tables::settings_of(page.table)->key();
        ASSERT_EQ(key.size(), 16u);
        EXPECT_EQ(stored()[key][1], 500);
    }
    Page again(TITLES);
    tables::install_tables(again.root.get());
    EXPECT_EQ(tables::settings_of(again.table)->key(), key);
    EXPECT_EQ(again.width(1), 500);
    again.fill(200, LONG_TEXT);
    ASSERT_TRUE(wait_until([&] { return tables::settings_of(again.table)->settled(); }));
    EXPECT_EQ(again.width(1), 500);
}

TEST_F(Tables, WidthsOfAnotherColumnSetAreNotApplied)
{
    Page three(TITLES);
    Page two({TITLES[0], TITLES[1]});
    EXPECT_NE(tables::table_key(three.table), tables::table_key(two.table));

    // Widths stored under this table's key but for another number of columns are ignored.
    storage::set_setting(tables::KV_KEY, {{tables::table_key(three.table), {100, 200}}});
    tables::install_tables(three.root.get());
    EXPECT_FALSE(tables::settings_of(three.table)->user_widths());
    three.fill(5, LONG_TEXT);
    EXPECT_TRUE(wait_until([&] { return three.width(1) == tables::MAX_AUTO_WIDTH; }));

    // A stored value that is not a map counts as empty and is replaced by the next save.
    storage::set_setting(tables::KV_KEY, "broken");
    tables::install_tables(two.root.get());
    two.fill(3, QStringLiteral("x"));
    ASSERT_TRUE(wait_until([&] { return tables::settings_of(two.table)->settled(); }));
    two.drag(0, 40);
    EXPECT_TRUE(stored().is_object());
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(Tables, ResetForgetsStoredWidthsAndFitsAgain)
{
    Page page(TITLES);
    tables::install_tables(page.root.get());
    page.fill(10, LONG_TEXT);
    ASSERT_TRUE(wait_until([&] { return page.width(1) == tables::MAX_AUTO_WIDTH; }));
    page.drag(1, -200);
    ASSERT_EQ(page.width(1), 120);
    page.fill(1, QStringLiteral("x"));
    ASSERT_TRUE(wait_until([&] { return tables::settings_of(page.table)->settled(); }));
    EXPECT_EQ(page.width(1), 120); // the user's width holds while rows change

    tables::reset_tables(page.root.get());
    EXPECT_EQ(stored(), Json::object());
    EXPECT_EQ(page.width(1), tables::MAX_AUTO_WIDTH);
    EXPECT_FALSE(tables::settings_of(page.table)->user_widths());
}

TEST_F(Tables, ClickingATitleWithoutMovingADividerStoresNothing)
{
    Page page(TITLES);
    tables::install_tables(page.root.get());
    page.fill(3, QStringLiteral("x"));
    ASSERT_TRUE(wait_until([&] { return tables::settings_of(page.table)->settled(); }));
    tables::WrapHeader* h = page.header();
    const QPoint middle(h->sectionViewportPosition(0) + h->sectionSize(0) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, middle);
    EXPECT_TRUE(stored().is_null());
}

TEST_F(Tables, TitlesWrapWithoutCuttingAWordAndTakeAtMostThreeLines)
{
    const QString word = QStringLiteral("Найдовшесловоузаголовкутаблиці");
    const QString wordy =
        QStringLiteral("дуже довга назва колонки що займає п'ять рядків у заголовку таблиці");
    Page page({word, wordy, QStringLiteral("С")});
    page.table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    page.table->horizontalHeader()->resizeSection(1, 70);
    tables::install_tables(page.root.get());
    page.fill(2, QStringLiteral("x"));

    tables::WrapHeader* h = page.header();
    QFont bold = h->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // The fit runs after a short pause once rows arrive; wait for it rather than for a fixed time.
    EXPECT_TRUE(wait_until([&] { return page.width(0) >= fm.horizontalAdvance(word) + 18; }))
        << page.width(0);
    EXPECT_EQ(page.width(1), 70); // fixed columns keep their own width
    const int three_lines = fm.height() + 2 * fm.lineSpacing();
    EXPECT_EQ(h->needed_height(), three_lines + 14);
    EXPECT_TRUE(wait_until([&] { return h->height() == three_lines + 14; })) << h->height();
}

// Titles that wrap onto more lines once the rows are fitted move the rows down with them: no row
// lies under the taller header until the table is resized.
TEST_F(Tables, RowsStartBelowTitlesThatGrew)
{
    const QString wordy =
        QStringLiteral("дуже довга назва колонки що займає п'ять рядків у заголовку таблиці");
    Page page({QStringLiteral("Назва"), QStringLiteral("Опис"), QStringLiteral("С")});
    page.table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    page.table->horizontalHeader()->resizeSection(1, 70);
    tables::install_tables(page.root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.root.get()));
    tables::WrapHeader* h = page.header();
    ASSERT_TRUE(wait_until([&] { return tables::settings_of(page.table)->settled(); }));
    const int one_line = h->height();
    page.table->setHorizontalHeaderItem(1, new QTableWidgetItem(wordy));
    page.fill(2, QStringLiteral("x"));
    ASSERT_TRUE(wait_until([&] { return h->height() > one_line; })) << h->height();
    EXPECT_TRUE(wait_until([&] {
        return page.table->viewport()->geometry().top() >= h->geometry().bottom();
    })) << "rows from "
        << page.table->viewport()->geometry().top() << ", titles to " << h->geometry().bottom();
}

// Every column can be brought fully into view: at the right end of the sideways scroll, the
// last column ends inside the table; the first at the left end.
// Every column can be brought into view: the table scrolls when its columns are wider than it,
// the last column ends inside the viewport at the right end and the first starts inside it at the
// left end.
bool all_reachable(QTableWidget* table)
{
    QHeaderView* h = table->horizontalHeader();
    QScrollBar* bar = table->horizontalScrollBar();
    const int view = table->viewport()->width();
    if (h->length() > view && !bar->isVisible())
        return false;
    bar->setValue(bar->maximum());
    const int last = table->columnCount() - 1;
    const bool right_end = h->sectionViewportPosition(last) + h->sectionSize(last) <= view;
    bar->setValue(0);
    return right_end && h->sectionViewportPosition(0) >= 0;
}

// The same with the failing part named, once the table has laid out its columns (it does at the
// next turns of the event loop).
void expect_all_reachable(QTableWidget* table, const char* what)
{
    wait_until([table] { return all_reachable(table); });
    QHeaderView* h = table->horizontalHeader();
    QScrollBar* bar = table->horizontalScrollBar();
    const int view = table->viewport()->width();
    if (h->length() > view) {
        EXPECT_TRUE(bar->isVisible()) << what;
    }
    bar->setValue(bar->maximum());
    const int last = table->columnCount() - 1;
    EXPECT_LE(h->sectionViewportPosition(last) + h->sectionSize(last), view) << what;
    bar->setValue(0);
    EXPECT_GE(h->sectionViewportPosition(0), 0) << what;
}

// The names that stretch take the room the fitted columns leave them: the table scrolls only when
// even the titles do not fit.
TEST_F(Tables, StretchingColumnTakesTheRestAndEveryColumnStaysReachable)
{
    // A results table: a title column that stretches among fitted columns with long contents.
    const QStringList titles = {QStringLiteral(""),
                                QStringLiteral("Тендер / замовник"),
                                QStringLiteral("Напрям · збіг"),
                                QStringLiteral("Сума, грн"),
                                QStringLiteral("Залишилось"),
                                QStringLiteral("Населений пункт"),
                                QStringLiteral("Етап"),
                                QStringLiteral("Вердикт")};
    const QString title = QStringLiteral("Поточний ремонт покрівлі будівлі загальноосвітньої школи №5");
    for (const int width : {700, 1000, 1600}) {
        Page page(titles);
        page.table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        page.root->resize(width, 600);
        tables::install_tables(page.root.get());
        for (int r = 0; r < 30; ++r) {
            page.table->insertRow(r);
            page.table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("●")));
            page.table->setItem(r, 1, new QTableWidgetItem(title));
            page.table->setItem(r, 2, new QTableWidgetItem(QString(60, QLatin1Char('n'))));
            for (int c = 3; c < 8; ++c)
                page.table->setItem(r, c, new QTableWidgetItem(QStringLiteral("значення %1").arg(c)));
        }
        const std::string what = "width " + std::to_string(width);
        const int need = std::min(static_cast<QAbstractItemView*>(page.table)->sizeHintForColumn(1),
                                  tables::MAX_AUTO_WIDTH);
        QHeaderView* h = page.table->horizontalHeader();
        // The names' third of the width (or their whole need), or, when the other titles leave
        // less, all they leave: every other column at its title's widest word.
        const auto names_share = [&] {
            bool others_at_titles = true;
            for (int c = 2; c < 8; ++c)
                others_at_titles = others_at_titles && page.width(c) == page.header()->word_width(c);
            return others_at_titles ? page.width(1)
                                    : std::min(need, page.table->viewport()->width() * 30 / 100);
        };
        // The fit and the share of the width are both done: the names get their third first, and
        // the long texts beside them what the other titles leave.
        const auto shared = [&] {
            for (int c = 2; c < 8; ++c)
                if (page.width(c) < page.header()->word_width(c))
                    return false;
            return page.width(1) >= names_share() && h->length() <= page.table->viewport()->width() &&
                   (width == 700 || page.width(2) > page.header()->word_width(2));
        };
        EXPECT_TRUE(wait_until(shared)) << what;
        // No fitted column is narrower than its title's widest word (a longer title wraps), and
        // the names keep their third, never less than their title.
        for (int c = 2; c < 8; ++c)
            EXPECT_GE(page.width(c), page.header()->word_width(c)) << what << " column " << c;
        EXPECT_GE(page.width(1), page.header()->word_width(1)) << what;
        EXPECT_GE(page.width(1), names_share()) << what;
        EXPECT_EQ(page.table->horizontalScrollBar()->maximum(), 0) << what; // nothing to scroll
        if (width == 1600) { // room for everything: the names whole
            EXPECT_GE(page.width(1), need) << what;
        }

        // Narrower than the titles: every column stays reachable by scrolling.
        page.root->resize(400, 600);
        wait_until([&] { return all_reachable(page.table); });
        EXPECT_GT(h->length(), page.table->viewport()->width()) << what << " then 400";
        expect_all_reachable(page.table, (what + " then 400").c_str());
    }
}

// The toolkit's own header, whose one-line size of a title is what the style needs to draw it.
class ToolkitHeader final : public QHeaderView
{
public:
    ToolkitHeader() : QHeaderView(Qt::Horizontal) {}
    using QHeaderView::sectionSizeFromContents;
};

// Under the program's table style (bold titles with padding around them), no title word is cut:
// each section is at least as wide as the style needs to draw the title's widest word.
TEST_F(Tables, TitlesFitTheStyleTheyAreDrawnWith)
{
    const QStringList titles = {QStringLiteral("Постачальник"), QStringLiteral("Відповідність ТЗ"),
                                QStringLiteral("Од."), QStringLiteral("Перевірено")};
    const QStringList widest = {QStringLiteral("Постачальник"), QStringLiteral("Відповідність"),
                                QStringLiteral("Од."), QStringLiteral("Перевірено")};
    for (const bool sortable : {false, true}) {
        Page page(titles);
        common::style_table(page.table);
        page.table->setSortingEnabled(sortable);
        tables::install_tables(page.root.get());
        page.fill(3, QStringLiteral("x"));

        // The toolkit measures every title of a sortable header with the sort mark's room; the
        // mark is drawn on the sorted column alone, the others are measured as unsortable.
        const auto reference_header = [&](QTableWidget& reference, bool with_mark) {
            common::style_table(&reference);
            auto* toolkit = new ToolkitHeader;
            reference.setHorizontalHeader(toolkit);
            reference.setHorizontalHeaderLabels(widest);
            reference.setSortingEnabled(with_mark);
            reference.show(); // polished with its style sheet, as the page's table is
            return toolkit;
        };
        QTableWidget plain(0, static_cast<int>(widest.size()));
        QTableWidget marked(0, static_cast<int>(widest.size()));
        ToolkitHeader* without_mark = reference_header(plain, false);
        ToolkitHeader* with_mark = reference_header(marked, sortable);
        int sorted = sortable ? page.header()->sortIndicatorSection() : -1;
        const auto needed = [&](int c) {
            return (c == sorted ? with_mark : without_mark)->sectionSizeFromContents(c).width();
        };
        // The fit follows the page's layout, which a busy machine may deliver late.
        const auto fitted = [&] {
            for (int c = 0; c < static_cast<int>(titles.size()); ++c)
                if (page.width(c) < needed(c))
                    return false;
            return true;
        };
        wait_until(fitted, 3000);
        for (int c = 0; c < static_cast<int>(titles.size()); ++c)
            EXPECT_GE(page.width(c), needed(c)) << titles[c].toStdString() << (sortable ? " sortable" : "");
        if (sortable) { // the sorted column has its mark's room, and the mark's room follows it
            ASSERT_GE(sorted, 0);
            EXPECT_GT(needed(sorted), without_mark->sectionSizeFromContents(sorted).width());
            sorted = 3;
            ASSERT_NE(page.header()->sortIndicatorSection(), sorted);
            page.table->sortByColumn(sorted, Qt::AscendingOrder);
            wait_until(fitted, 3000);
            for (int c = 0; c < static_cast<int>(titles.size()); ++c)
                EXPECT_GE(page.width(c), needed(c)) << titles[c].toStdString() << " sorted by the last";
        }
    }
}

// The header keeps each title's measures while nothing they depend on changes: after a new title,
// style, font or sort mark it measures as a header made afresh with the same settings.
TEST_F(Tables, KeptTitleMeasuresFollowEveryChange)
{
    struct Case
    {
        const char* what;
        std::function<void(QTableWidget&)> change;
    };
    const std::vector<Case> cases = {
        {"as made", [](QTableWidget&) {}},
        {"a new title",
         [](QTableWidget& t) {
             t.setHorizontalHeaderLabels({QStringLiteral("Відповідність ТЗ замовника"), QStringLiteral("Од."),
                                          QStringLiteral("Сума")});
         }},
        {"the table's style", [](QTableWidget& t) { common::style_table(&t); }},
        {"wider padding",
         [](QTableWidget& t) {
             t.setStyleSheet(common::table_style_sheet() +
                             QStringLiteral(" QHeaderView::section { padding: 12px; }"));
         }},
        {"a larger font",
         [](QTableWidget& t) {
             QFont f = t.font();
             f.setPixelSize(18);
             t.setFont(f);
         }},
        {"sorting", [](QTableWidget& t) { t.setSortingEnabled(true); }},
    };
    Page page(TITLES);
    tables::install_tables(page.root.get());
    std::vector<std::function<void(QTableWidget&)>> done;
    for (const auto& c : cases) {
        c.change(*page.table);
        done.push_back(c.change);
        Page fresh(TITLES);
        for (const auto& change : done)
            change(*fresh.table);
        tables::install_tables(fresh.root.get());
        for (int col = 0; col < page.table->columnCount(); ++col)
            EXPECT_EQ(page.header()->word_width(col), fresh.header()->word_width(col))
                << c.what << " " << col;
        EXPECT_EQ(page.header()->needed_height(), fresh.header()->needed_height()) << c.what;
    }
}

// A managed table measures each look of a cell once and keeps it: every cell measures as the
// toolkit's delegate measures it, after any change of the font, the style or the cells.
TEST_F(Tables, KeptCellMeasuresFollowEveryChange)
{
    const auto fill = [](QTableWidget& t) {
        t.setRowCount(6);
        t.setItem(0, 0, new QTableWidgetItem(QStringLiteral("Постачання паперу")));
        t.setItem(1, 0, new QTableWidgetItem(QStringLiteral("Постачання паперу"))); // the same look again
        auto* bold = new QTableWidgetItem(QStringLiteral("Постачання паперу"));
        QFont f = bold->font();
        f.setBold(true);
        bold->setFont(f);
        t.setItem(2, 0, bold);
        t.setItem(3, 0, new common::NumItem(1234567.5));
        auto* checked = new QTableWidgetItem(QStringLiteral("так"));
        checked->setCheckState(Qt::Checked);
        t.setItem(4, 0, checked);
        t.setItem(5, 0, new QTableWidgetItem(QStringLiteral("два\nрядки")));
    };
    struct Case
    {
        const char* what;
        std::function<void(QTableWidget&)> change;
    };
    const std::vector<Case> cases = {
        {"as made", [](QTableWidget&) {}},
        {"the table's style", [](QTableWidget& t) { common::style_table(&t); }},
        {"wider padding",
         [](QTableWidget& t) {
             t.setStyleSheet(common::table_style_sheet() +
                             QStringLiteral(" QTableView::item { padding: 9px; }"));
         }},
        {"a larger font",
         [](QTableWidget& t) {
             QFont f = t.font();
             f.setPixelSize(19);
             t.setFont(f);
         }},
        {"new texts",
         [](QTableWidget& t) { t.item(0, 0)->setText(QStringLiteral("Постачання паперу офісного")); }},
        {"no word wrap", [](QTableWidget& t) { t.setWordWrap(false); }},
    };
    Page page(TITLES);
    fill(*page.table);
    tables::install_tables(page.root.get());
    std::vector<std::function<void(QTableWidget&)>> done;
    for (const auto& c : cases) {
        c.change(*page.table);
        done.push_back(c.change);
        Page fresh(TITLES); // not managed: the toolkit's own delegate
        fill(*fresh.table);
        for (const auto& change : done)
            change(*fresh.table);
        for (int r = 0; r < page.table->rowCount(); ++r)
            EXPECT_EQ(page.table->sizeHintForIndex(page.table->model()->index(r, 0)),
                      fresh.table->sizeHintForIndex(fresh.table->model()->index(r, 0)))
                << c.what << " " << r;
        EXPECT_EQ(static_cast<const QAbstractItemView*>(page.table)->sizeHintForColumn(0),
                  static_cast<const QAbstractItemView*>(fresh.table)->sizeHintForColumn(0))
            << c.what;
    }
    EXPECT_NE(dynamic_cast<tables::MeasuredDelegate*>(page.table->itemDelegate()), nullptr);
}

// When a table is too narrow for its fitted columns, the long free texts give way first: a key
// column and a column of amounts keep the width of their contents, and no amount is cut.
TEST_F(Tables, LongFreeTextGivesWayBeforeKeysAndAmounts)
{
    Page page({QStringLiteral("Напрям"), QStringLiteral("Найменування"), QStringLiteral("Коментар"),
               QStringLiteral("Сума, грн")});
    common::style_table(page.table);
    page.table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    page.root->resize(640, 500);
    tables::install_tables(page.root.get());
    for (int r = 0; r < 6; ++r) {
        page.table->insertRow(r);
        page.table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("ASIA — Інші країни Азії")));
        page.table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("Комутатор керований")));
        page.table->setItem(r, 2, new QTableWidgetItem(QString(80, QLatin1Char('m'))));
        auto* sum = new QTableWidgetItem(QStringLiteral("399 999.50"));
        sum->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        page.table->setItem(r, 3, sum);
    }
    const auto contents = [&](int c) {
        return static_cast<QAbstractItemView*>(page.table)->sizeHintForColumn(c);
    };
    ASSERT_TRUE(wait_until([&] { return page.width(2) < tables::MAX_AUTO_WIDTH; })) << page.width(2);
    wait_until([&] {
        return page.width(0) >= contents(0) && page.width(3) >= contents(3) &&
               page.width(2) >= page.header()->word_width(2);
    });
    EXPECT_GE(page.width(0), contents(0));
    EXPECT_GE(page.width(3), contents(3));
    EXPECT_GE(page.width(2), page.header()->word_width(2)); // cut, but never below its title

    // Even where nothing fits, the amounts stay whole and the table scrolls.
    page.root->resize(380, 500);
    wait_until([&] { return all_reachable(page.table) && page.width(3) >= contents(3); });
    EXPECT_GE(page.width(3), contents(3));
    expect_all_reachable(page.table, "380");
}

// A column of short amounts under a title of several words ("Ціна за од., грн" over "0.00") keeps
// room for its title in three lines: at its widest word alone the title would wrap onto four and
// lose "грн".
TEST_F(Tables, AShortAmountKeepsItsTitleWithinThreeLines)
{
    const QString price = QStringLiteral("Ціна за од., грн");
    Page page({QStringLiteral("Найменування"), price, QStringLiteral("Коментар")});
    common::style_table(page.table);
    page.table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    page.root->resize(560, 500);
    tables::install_tables(page.root.get());
    for (int r = 0; r < 6; ++r) {
        page.table->insertRow(r);
        page.table->setItem(r, 0, new QTableWidgetItem(QString(60, QLatin1Char('n'))));
        auto* amount = new QTableWidgetItem(QStringLiteral("0.00"));
        amount->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        page.table->setItem(r, 1, amount);
        page.table->setItem(r, 2, new QTableWidgetItem(QString(80, QLatin1Char('m'))));
    }
    QFont bold = page.header()->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int three_lines = fm.height() + 2 * fm.lineSpacing();
    const auto title_height = [&] {
        return fm
            .boundingRect(QRect(0, 0, page.width(1) - 18, 100000), Qt::AlignHCenter | Qt::TextWordWrap, price)
            .height();
    };
    ASSERT_TRUE(wait_until([&] {
        return tables::settings_of(page.table)->settled() && page.width(2) < tables::MAX_AUTO_WIDTH;
    }));
    EXPECT_LE(title_height(), three_lines) << page.width(1);
}

// The room a narrow table has goes where it shows the most cells whole: a column of names, filled
// in every row, before a long text that only a few rows have; what no cell needs is never given.
TEST(ShareRoom, GivesTheRoomToTheColumnsWhoseTextsNeedIt)
{
    const std::vector<int> names(20, 240);
    std::vector<int> reasons(3, 290);
    struct Case
    {
        const char* what;
        std::vector<tables::ColumnNeed> columns;
        int room;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"everything fits", {{60, 240, names}, {50, 290, reasons}}, 600, {240, 290}},
        {"names first, the mostly empty column keeps its title",
         {{60, 240, names}, {50, 290, reasons}},
         60 + 50 + 200,
         {240, 70}},
        {"a short column filled in every row before a long one in a few",
         {{40, 90, std::vector<int>(20, 90)}, {50, 290, reasons}, {60, 240, names}},
         40 + 50 + 60 + 50,
         {90, 50, 60 + 0}},
        {"not even the titles fit: the table scrolls and every column shows its contents",
         {{60, 240, names}, {50, 290, reasons}},
         80,
         {240, 290}},
        {"room beyond every whole cell widens the most cut column",
         {{60, 240, names}, {50, 320, std::vector<int>(5, 900)}},
         240 + 50 + 100,
         {240, 150}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tables::share_room(c.columns, c.room), c.expected) << c.what;
}

// At the width of a 1,280 px window, a table of companies (many columns, most of them short or
// mostly empty) shows its names whole, and so does a tree of works.
TEST_F(Tables, NamesAreReadWholeInAWideTableAtTheUsualWindowWidth)
{
    QStringList titles = {QStringLiteral("Бал"), QStringLiteral("Назва")};
    for (const char* t : {"ЄДРПОУ", "Регіон", "Тендерів", "Сума договорів", "Останній", "Контакти", "Ризики",
                          "Причина", "Джерело", "Примітка", "Телефон", "Сайт", "Статус"})
        titles << QString::fromUtf8(t);
    const QString company = QStringLiteral("ТОВ «Південьмонтажбуд-Сервіс»");
    Page page(titles);
    common::style_table(page.table);
    page.table->horizontalHeader()->setStretchLastSection(true);
    page.root->resize(1240, 600);
    tables::install_tables(page.root.get());
    for (int r = 0; r < 25; ++r) {
        page.table->insertRow(r);
        page.table->setItem(r, 0, new QTableWidgetItem(QString::number(90 - r)));
        page.table->setItem(r, 1, new QTableWidgetItem(company));
        page.table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("12345678")));
        page.table->setItem(r, 3, new QTableWidgetItem(QStringLiteral("Одеська")));
        if (r == 0) // a long note in one row only
            page.table->setItem(r, 12, new QTableWidgetItem(QString(70, QLatin1Char('n'))));
        page.table->setItem(r, 13, new QTableWidgetItem(QStringLiteral("+380441110000")));
    }
    const auto contents = [&](int c) {
        return static_cast<QAbstractItemView*>(page.table)->sizeHintForColumn(c);
    };
    EXPECT_TRUE(wait_until([&] { return page.width(1) >= contents(1); }))
        << page.width(1) << " < " << contents(1);
    EXPECT_GE(page.width(13), contents(13)); // the phone number too
    EXPECT_LT(page.width(12), contents(12)); // the one long note gives way

    // A tree of works: the names get their room, the short columns their titles.
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({QStringLiteral("Робота"), QStringLiteral("Тип"), QStringLiteral("Обсяг"),
                           QStringLiteral("Од."), QStringLiteral("Строк"), QStringLiteral("Ліцензії"),
                           QStringLiteral("Хто"), QStringLiteral("Статус"), QStringLiteral("Собівартість"),
                           QStringLiteral("Чому")});
    layout->addWidget(tree);
    root.resize(1240, 600);
    root.show();
    tables::fit_tree(tree);
    auto* section = new QTreeWidgetItem(tree, {QStringLiteral("Роботи")});
    for (const char* name : {"Постачання обладнання вузла обліку", "Доставка та розвантаження матеріалів",
                             "Пусконалагоджувальні роботи"}) {
        auto* item = new QTreeWidgetItem(section, {QString::fromUtf8(name), QStringLiteral("роботи"),
                                                   QStringLiteral("1"), QStringLiteral("шт")});
        item->setText(9, QString(40, QLatin1Char('w')));
    }
    tree->expandAll();
    const auto tree_need = [&] {
        int need = 0;
        for (int i = 0; i < section->childCount(); ++i)
            need = std::max(need, tree->visualRect(tree->indexFromItem(section->child(i))).left() +
                                      tree->fontMetrics().horizontalAdvance(section->child(i)->text(0)));
        return need;
    };
    EXPECT_TRUE(wait_until([&] { return tree->columnWidth(0) >= tree_need(); }))
        << tree->columnWidth(0) << " < " << tree_need();
    EXPECT_LT(tree->columnWidth(1), 150);
}

// Rows filled anew with longer texts (verdicts that came since) are fitted again, even when their
// number stays the same.
TEST_F(Tables, ARefillWithTheSameNumberOfRowsIsFittedAgain)
{
    Page page({QStringLiteral("Назва"), QStringLiteral("Вердикт")});
    tables::install_tables(page.root.get());
    const auto fill = [&](const QString& verdict) {
        page.table->setRowCount(0);
        for (int r = 0; r < 3; ++r) {
            page.table->insertRow(r);
            page.table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("рядок")));
            page.table->setItem(r, 1, new QTableWidgetItem(verdict));
        }
    };
    fill(QStringLiteral("—"));
    ASSERT_TRUE(wait_until([&] { return tables::settings_of(page.table)->settled(); }));
    fill(QStringLiteral("НЕ ВАРТО (NO-GO) 35"));
    const int need = static_cast<QAbstractItemView*>(page.table)->sizeHintForColumn(1);
    EXPECT_TRUE(wait_until([&] { return page.width(1) >= need; })) << page.width(1) << " < " << need;
}

// A table filled before it became managed (a settings page filled as it is built) fits its
// columns like one filled later, instead of keeping the toolkit's default widths.
TEST_F(Tables, RowsPresentWhenManagedAreFitted)
{
    Page page({QStringLiteral("Напрям"), QStringLiteral("Спосіб"), QStringLiteral("Днів")});
    page.table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    for (int r = 0; r < 3; ++r) {
        page.table->insertRow(r);
        page.table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("ASIA — Інші країни Азії, Океанія")));
        page.table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("Море")));
        page.table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("45")));
    }
    QApplication::processEvents();
    const int need = static_cast<QAbstractItemView*>(page.table)->sizeHintForColumn(0);
    ASSERT_GT(need, page.width(0)); // the default width cuts it
    tables::install_tables(page.root.get());
    EXPECT_TRUE(wait_until([&] { return page.width(0) >= need; })) << page.width(0) << " < " << need;
}

// A shown table that goes away (a page rebuilt or closed) takes its settings with it, and the
// viewport's last events during the teardown never reach the half-destroyed table.
TEST_F(Tables, ShownTableGoesAwayWithItsSettings)
{
    Page page(TITLES);
    tables::install_tables(page.root.get());
    page.fill(5, LONG_TEXT);
    ASSERT_TRUE(wait_until([&] { return page.width(1) == tables::MAX_AUTO_WIDTH; }));
    const QPointer<tables::TableSettings> settings = tables::settings_of(page.table);
    ASSERT_FALSE(settings.isNull());
    delete page.table;
    EXPECT_TRUE(settings.isNull());
    page.root->resize(900, 500);
    QApplication::processEvents();
}

} // namespace
