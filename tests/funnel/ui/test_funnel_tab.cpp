// The funnel tab, driven offscreen: numbers typed into cells (blanks, non-breaking spaces and a
// decimal comma), edits written back and nothing written while the table fills, the " ⏎ " line
// round trip, the list order kept until a header is clicked, a refresh that waits for an open
// cell editor, the filters, statistics over all rows whatever the filter, the bars of both charts,
// time left with its colours, the read-only table of a role without the edit right, links from
// a colleague's snapshot, the export read back by openpyxl, the team sync's job and the review
// dialog asked for through the page registry.
#include "funnel/ui/funnel_tab.h"

#include <map>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "core/config.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "core/worker.h"
#include "funnel/funnel.h"
#include "funnel/team.h"
#include "support/clock.h"
#include "support/outside_text.h"
#include "support/prompts.h"
#include "support/python.h"
#include "support/url_catcher.h"
#include "support/wait.h"

namespace {

using funnel_tab::FunnelWidget;
using namespace funnel_tab;

const double NOW = 1780000000; // a fixed instant; deadlines are set relative to it

// Gives the instant `hours` away from NOW as ISO text in UTC, so the seeded value is the same in
// whatever time zone the test runs. The cast keeps whole seconds, which is fine enough for the
// shortest step used: 10 - 1/3600 hours is NOW plus 35999 s.
std::string iso_in(double hours)
{
    return util::ss(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(NOW + hours * 3600), Qt::UTC)
                        .toString(Qt::ISODate));
}

// One row to seed. The tests name only the fields they care about, and designated initialisers
// must follow the declaration order here, so moving a field breaks the calls that name it.
struct Seed
{
    std::string tid{};
    std::string direction{};
    std::string status = "новий";
    double amount = 100000;
    std::string notes{};
    // Not an argument of pipeline_add: seed() writes it afterwards through pipeline_update, and
    // only when it is not empty.
    std::string owner{};
    Json extra = Json::object(); // further fields written through pipeline_update
};

// Fixture for the tests that need a tab and a store. The base class supplies `prompts`,
// `path_answer` and `path()`. The helpers find child widgets by object name, so renaming one in
// the tab gives a null pointer here, not a compile error.
class FunnelTab : public support::PromptedTest
{
protected:
    // Adds rows in order; the key of each is "key-" plus its tender id.
    static void seed(const std::vector<Seed>& rows)
    {
        for (const Seed& s : rows) {
            const Json t{{"id", "key-" + s.tid},
                         {"tenderID", s.tid},
                         {"title", "Закупівля " + s.tid},
                         {"value", {{"amount", s.amount}}}};
            // A failed ASSERT leaves only this helper, not the calling test, which then goes on
            // with fewer rows than it asked for.
            ASSERT_TRUE(funnel::pipeline_add(t, s.direction, s.status, s.notes));
            Json fields = s.extra;
            // An owner given in the seed replaces an "owner" key in `extra`, since it is written
            // into the copy last.
            if (!s.owner.empty())
                fields["owner"] = s.owner;
            if (!fields.empty())
                funnel::pipeline_update("key-" + s.tid, fields);
        }
    }
    // Writes the team settings to storage and does not touch a tab that is already open. Callers
    // either set the role before building the tab or call refresh() afterwards.
    static void team_role(const std::string& role, const std::string& user = "Олена")
    {
        storage::update_section("team", Json{{"enabled", true}, {"user", user}, {"role", role}});
    }

    static QTableWidget* table(FunnelWidget& w)
    {
        return w.findChild<QTableWidget*>(QStringLiteral("funnel_table"));
    }
    static QTableWidget* stats(FunnelWidget& w)
    {
        return w.findChild<QTableWidget*>(QStringLiteral("stats_table"));
    }
    static QString status_line(FunnelWidget& w)
    {
        return w.findChild<QLabel*>(QStringLiteral("status"))->text();
    }
    static QPushButton* button(FunnelWidget& w, const char* name)
    {
        return w.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Finds the row by the text of its id cell and returns -1 when the filter hides it. Row
    // numbers move with sorting and refilling, so look the row up again after either instead of
    // keeping the number. Each row must already have its id item, or this dereferences null.
    static int row_of(FunnelWidget& w, const std::string& tid)
    {
        QTableWidget* t = table(w);
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, C_ID)->text() == util::qs(tid))
                return r;
        return -1;
    }
    static void select(FunnelWidget& w, const std::string& tid)
    {
        const int r = row_of(w, tid);
        ASSERT_GE(r, 0) << tid;
        table(w)->selectRow(r);
    }
    // Reads the tab's row list, not the table's cells, and sorts the ids so that filter tests do
    // not depend on the list order. Those tests compare the table's row count separately.
    static std::vector<std::string> shown_ids(FunnelWidget& w)
    {
        std::vector<std::string> out;
        for (const funnel::FunnelRow& r : w.rows())
            out.push_back(r.tender_id);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Takes the text of the whole statistics table, totals row included, so two moments can be
    // compared with one EXPECT_EQ.
    static std::vector<std::vector<QString>> stats_cells(FunnelWidget& w)
    {
        std::vector<std::vector<QString>> out;
        QTableWidget* s = stats(w);
        for (int r = 0; r < s->rowCount(); ++r) {
            std::vector<QString> row;
            for (int c = 0; c < s->columnCount(); ++c)
                row.push_back(s->item(r, c)->text());
            out.push_back(row);
        }
        return out;
    }
    // Each bar's value by its category label.
    static std::map<QString, double> bars(FunnelWidget& w, const char* chart)
    {
        auto* plot = w.findChild<common::BarPlot*>(QString::fromLatin1(chart));
        std::map<QString, double> out;
        const std::vector<chart_module::BarSet> sets = plot->bar_sets();
        const QStringList cats = plot->categories();
        // A chart with more or fewer than one set, or with values and labels that do not pair up,
        // gives an empty map. A lookup with [] then yields 0 and the caller's comparison with a
        // real count fails.
        if (sets.size() != 1 || sets[0].values.size() != static_cast<std::size_t>(cats.size()))
            return out;
        for (qsizetype i = 0; i < cats.size(); ++i)
            out[cats[i]] = sets[0].values[static_cast<std::size_t>(i)];
        return out;
    }
    // Types `text` into a cell as a user does: the edit key opens the editor, Enter commits.
    static void type_into(FunnelWidget& w, int row, int column, const QString& text)
    {
        QTableWidget* t = table(w);
        // The previous edit's editor goes with a deferred delete: gone first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // F2 edits the current cell of the focused table, so both are set first. The tab must have
        // been shown by the caller.
        t->setCurrentCell(row, column);
        t->setFocus();
        QTest::keyClick(t, Qt::Key_F2);
        auto* editor = t->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        // The editor opens with the cell's present text; selecting it makes the new text replace
        // it instead of joining it.
        editor->selectAll();
        // QTest types ASCII keys only; other letters go in as an input method would put them.
        bool ascii = true;
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            QTest::keyClicks(editor, text);
        else
            editor->insert(text);
        // The editor may be deleted while events run in the wait. QPointer turns null then, so the
        // condition can test for deletion or hiding without touching a dead object.
        const QPointer<QLineEdit> open = editor;
        QTest::keyClick(editor, Qt::Key_Return); // commits as the editor closes
        ASSERT_TRUE(support::wait_until([&] { return open.isNull() || !open->isVisible(); }));
    }
};

// parse_cell_number answers in two layers: the outer optional says whether the text is acceptable,
// the inner one holds the value. Blank text is acceptable with no value, which clears the field,
// while "1e5" is refused although it is a number to most parsers.
TEST(FunnelCells, TypedNumbersReadTheSameUnderEveryLocale)
{
    const QString nbsp(QChar(0x00A0));
    const struct
    {
        QString text;
        bool number;
        // The inner value. It is empty both for blank text and for refused text, and `number`
        // tells the two apart.
        std::optional<double> value;
    } cases[] = {
        {QStringLiteral("12 500,5"), true, 12500.5},
        {QStringLiteral("1 234,5"), true, 1234.5},
        {QStringLiteral("12") + nbsp + QStringLiteral("500"), true, 12500},
        {QStringLiteral("1") + QChar(0x202F) + QStringLiteral("000"), true, 1000},
        {QStringLiteral("12500.25"), true, 12500.25},
        {QStringLiteral(" -3,5 "), true, -3.5},
        {QStringLiteral(""), true, std::nullopt},
        {QStringLiteral("   "), true, std::nullopt},
        {QStringLiteral("дванадцять"), false, std::nullopt},
        {QStringLiteral("1,2,3"), false, std::nullopt},
        {QStringLiteral("1e5"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_cell_number(c.text);
        // Must be an ASSERT: the next check dereferences `parsed`, which is empty for refused
        // text.
        ASSERT_EQ(parsed.has_value(), c.number) << c.text.toStdString();
        if (c.number) {
            EXPECT_EQ(*parsed, c.value) << c.text.toStdString();
        }
    }
}

// The cases pin the edges: 24 hours is still red, 72 is still orange, and 80 has no colour. Text
// is in hours at 30 and in days with one decimal at 72, so 100 hours reads 100 / 24 = 4.2 days.
TEST(FunnelCells, TimeLeftTakesTheNearestDeadlineAndColoursTheLastDays)
{
    const support::FixedClock clock(NOW);
    const QColor red(QStringLiteral("#dc3545")), orange(QStringLiteral("#fd7e14"));
    const struct
    {
        std::string status;
        // Hours from NOW to each end, negative for one that has passed; nullopt leaves the row's
        // field empty. With -5 and 80 the passed end is ignored and 80 / 24 gives 3.3 days, while
        // -50 and -2 leave no end ahead and read as passed. A won tender shows nothing even with
        // 30 hours to go.
        std::optional<double> enquiry_h, tender_h;
        QString text;
        std::optional<QColor> color;
    } cases[] = {
        {"подаємось", std::nullopt, 30, QStringLiteral("30 год"), orange},
        {"новий", std::nullopt, 10, QStringLiteral("10 год"), red},
        // Hours are rounded as the days are: a moment after a whole hour reads that hour.
        {"новий", std::nullopt, 30 - 1.0 / 60, QStringLiteral("30 год"), orange},
        {"новий", std::nullopt, 10 - 1.0 / 3600, QStringLiteral("10 год"), red},
        {"новий", std::nullopt, 29.4, QStringLiteral("29 год"), orange},
        {"новий", std::nullopt, 24, QStringLiteral("24 год"), red},
        {"рахуємо", std::nullopt, 72, QStringLiteral("3.0 дн"), orange},
        {"новий", std::nullopt, 100, QStringLiteral("4.2 дн"), std::nullopt},
        {"новий", 5, 80, QStringLiteral("5 год"), red},            // the nearer end counts
        {"новий", -5, 80, QStringLiteral("3.3 дн"), std::nullopt}, // a past end does not
        {"подали", -50, -2, QStringLiteral("минуло"), std::nullopt},
        {"виграли", std::nullopt, 30, QString(), std::nullopt},
        {"новий", std::nullopt, std::nullopt, QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        // time_left needs no store or widget: it works from the row's status, its two ends and the
        // clock fixed above.
        funnel::FunnelRow row;
        row.status = c.status;
        if (c.enquiry_h)
            row.enquiry_end = iso_in(*c.enquiry_h);
        if (c.tender_h)
            row.tender_end = iso_in(*c.tender_h);
        const TimeLeft left = time_left(row);
        EXPECT_EQ(left.text, c.text) << c.status << " " << row.tender_end;
        EXPECT_EQ(left.color, c.color) << c.text.toStdString();
    }
}

// A long list is filled over several turns of the event loop: it ends whole and in list order, a
// search typed before the first fill ended replaces it, and a list sorted by the user is filled
// at once.
TEST_F(FunnelTab, ALongListFillsWholeAndALaterFillReplacesAnEarlierOne)
{
    // Every fourth of the 400 rows has the searched note, so the filter must leave exactly 100.
    // The amounts rise with the id, which makes the last id the first one when sorted by amount
    // downwards.
    std::vector<Seed> rows;
    for (int i = 0; i < 400; ++i)
        rows.push_back({.tid = "UA-2026-01-01-" + std::to_string(100000 + i) + "-a",
                        .amount = 1000.0 + i,
                        .notes = i % 4 == 0 ? "дзвонити" : ""});
    {
        // One transaction holds all the writes, and it is committed and gone before the tab is
        // built and reads the rows.
        storage::Transaction batch;
        seed(rows);
        batch.commit();
    }
    FunnelWidget w;
    QTableWidget* t = table(w);
    auto* search = w.findChild<QLineEdit*>(QStringLiteral("search"));
    // Set before the event loop has run since the constructor, so the first fill of 400 rows has
    // had no turn in which to finish.
    search->setText(QStringLiteral("дзвонити"));
    // The table may have its row count before its items, so the wait is for an item in the last
    // row, not for the count alone.
    ASSERT_TRUE(support::wait_until([&] { return t->rowCount() > 0 && t->item(t->rowCount() - 1, C_ID); }));
    ASSERT_EQ(t->rowCount(), 100);
    for (int r = 0; r < t->rowCount(); ++r) {
        // Each cell is held against the row list at the same index. A late step of the replaced
        // fill would show up as a foreign id or a missing note.
        EXPECT_EQ(t->item(r, C_ID)->text(), util::qs(w.rows()[static_cast<std::size_t>(r)].tender_id)) << r;
        EXPECT_EQ(t->item(r, C_NOTES)->text(), QStringLiteral("дзвонити")) << r;
    }
    // With sorting on, Qt can move a row as soon as an item is set in it, which would scatter a
    // fill in progress. The finished fill must leave sorting on, or header clicks would do
    // nothing.
    EXPECT_TRUE(t->isSortingEnabled());

    // From here there is no wait: with a sort column chosen, clearing the search has to give all
    // 400 rows, the last one with its item, before setText returns control to the test. The
    // highest amount, 1000 + 399, belongs to the id ending in 100399.
    t->sortByColumn(C_AMOUNT, Qt::DescendingOrder);
    search->clear();
    ASSERT_EQ(t->rowCount(), 400);
    ASSERT_NE(t->item(399, C_ID), nullptr);
    EXPECT_EQ(t->item(0, C_ID)->text(), QStringLiteral("UA-2026-01-01-100399-a"));
}

// Follows an edit in both directions: from the cell's text to the stored field, and from the
// stored field back to what the cell shows. Stored values keep their full precision and real line
// breaks, whereas the cell shows a shortened or single-line form.
TEST_F(FunnelTab, EditsAreWrittenBackAndLettersRestoreTheCell)
{
    seed({{.tid = "UA-1", .direction = "Папір", .notes = "перший рядок\nдругий"}});
    FunnelWidget w;
    w.resize(1300, 800);
    w.show();
    ASSERT_EQ(table(w)->rowCount(), 1);
    EXPECT_EQ(table(w)->item(0, C_NOTES)->text(), QStringLiteral("перший рядок ⏎ другий"));
    EXPECT_EQ(table(w)->item(0, C_NOTES)->toolTip(), QStringLiteral("перший рядок\nдругий"));

    type_into(w, 0, C_OUR_PRICE, QStringLiteral("12 500,5"));
    EXPECT_EQ(funnel::pipeline_get("key-UA-1")->our_price, 12500.5);
    // Lets queued work of the tab run before the cell is read again; the stored value above is
    // checked without this turn.
    QApplication::processEvents();
    EXPECT_EQ(table(w)->item(0, C_OUR_PRICE)->text(), QStringLiteral("12 500")); // shown as a whole number

    // Each edit carries its own check on the row read back from the store. The empty text for the
    // price comes after 12500.5 was stored, so it proves that clearing a cell removes the value
    // and does not store zero.
    const struct
    {
        int column;
        QString text;
        std::function<void(const funnel::FunnelRow&)> check;
    } edits[] = {
        {C_COST, QStringLiteral("9") + QChar(0x00A0) + QStringLiteral("800"),
         [](const funnel::FunnelRow& r) { EXPECT_EQ(r.cost, 9800); }},
        {C_MARGIN, QStringLiteral("12,75"),
         [](const funnel::FunnelRow& r) { EXPECT_EQ(r.margin_pct, 12.75); }},
        {C_RESULT, QStringLiteral("1 234,5"),
         [](const funnel::FunnelRow& r) { EXPECT_EQ(r.result_amount, 1234.5); }},
        {C_OUR_PRICE, QString(), [](const funnel::FunnelRow& r) { EXPECT_FALSE(r.our_price); }},
        {C_NOTES, QStringLiteral("перший рядок ⏎ другий ⏎ третій"),
         [](const funnel::FunnelRow& r) { EXPECT_EQ(r.notes, "перший рядок\nдругий\nтретій"); }},
        {C_DIRECTION, QStringLiteral("Канцтовари"),
         [](const funnel::FunnelRow& r) { EXPECT_EQ(r.direction, "Канцтовари"); }},
    };
    for (const auto& e : edits) {
        // setText on the item raises the same change signal as an edit, without opening an editor.
        // The item is fetched anew each time because the turn of the event loop after an edit may
        // refill the table.
        table(w)->item(0, e.column)->setText(e.text);
        QApplication::processEvents();
        e.check(*funnel::pipeline_get("key-UA-1"));
    }
    // The statistics follow an edit: the direction renamed above is the only one now.
    EXPECT_EQ(stats(w)->item(0, 0)->text(), QStringLiteral("Канцтовари"));

    // The cost was stored as 9800 by the list above. Text that is not a number must leave that
    // value alone, name the text in the status line and put the old number back into the cell.
    type_into(w, 0, C_COST, QStringLiteral("дорого"));
    EXPECT_EQ(status_line(w), QStringLiteral("«дорого» — не число"));
    QApplication::processEvents();
    EXPECT_EQ(funnel::pipeline_get("key-UA-1")->cost, 9800);
    EXPECT_EQ(table(w)->item(0, C_COST)->text(), QStringLiteral("9 800"));
}

// The tab's columns are the funnel's fields that have a header, in the fields' order, each showing
// the stored value; those marked for typing are editable and a value typed there is stored in that
// field, so a field added to the funnel's table is shown and edited without more.
TEST_F(FunnelTab, ColumnsAreTheFunnelFieldsWithAHeader)
{
    seed({{.tid = "UA-1"}});
    Json values = Json::object();
    int n = 0;
    // The counter gives each field a value of its own, such as 1003 or "поле 4", so a column that
    // showed a neighbouring field would fail. It counts the skipped status too.
    for (const funnel::Field& f : funnel::FIELDS) {
        ++n;
        if (f.name == "status")
            continue; // one of the seven, through its own list
        values[std::string(f.name)] =
            f.number ? Json(1000 + n) : Json(f.date ? iso_in(100 + n) : "поле " + std::to_string(n));
    }
    funnel::pipeline_update("key-UA-1", values);
    FunnelWidget w;
    QTableWidget* t = table(w);
    ASSERT_EQ(t->rowCount(), 1);
    // Starts at -1 so that one strict comparison proves two things for a field with a header: it
    // has a column at all, and the columns follow the order of the fields.
    int previous = -1;
    int headed = 0;
    for (const funnel::Field& f : funnel::FIELDS) {
        const std::string name(f.name);
        const int c = column_of(f.name);
        if (f.header.empty()) {
            EXPECT_EQ(c, -1) << name;
            continue;
        }
        ++headed;
        ASSERT_GT(c, previous) << name;
        previous = c;
        EXPECT_EQ(t->horizontalHeaderItem(c)->text(), util::qs(std::string(f.header)));
        if (f.name == "status")
            continue;
        // The expected text is built from the value written above, by kind: numbers with the
        // field's own decimals, dates turned from UTC into local time, other text as it is.
        const Json& stored = values[name];
        QString shown = util::qs(util::text_or_number(stored));
        if (f.number)
            shown = common::num_text(stored.get<double>(), f.decimals);
        else if (f.date)
            shown = QDateTime::fromString(shown, Qt::ISODate)
                        .toLocalTime()
                        .toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        EXPECT_EQ(t->item(0, c)->text(), shown) << name;
        EXPECT_EQ(bool(t->item(0, c)->flags() & Qt::ItemIsEditable), f.by_hand) << name;
        // A column is compared with the seeded value first and edited only after that, so an edit
        // cannot spoil its own expectation.
        if (!f.by_hand)
            continue;
        t->item(0, c)->setText(f.number ? QStringLiteral("2 500") : QStringLiteral("нове значення"));
        QApplication::processEvents();
        // The whole row is turned into JSON so that the stored field can be looked up by name,
        // which keeps this loop free of a list of members.
        EXPECT_EQ(Json(*funnel::pipeline_get("key-UA-1"))[name],
                  f.number ? Json(2500) : Json("нове значення"))
            << name;
    }
    // `headed` includes the status column, which is counted before the loop skips it. The one
    // extra column has no field behind it, as time left is computed.
    EXPECT_EQ(t->columnCount(), headed + 1); // and the time left
    EXPECT_EQ(t->horizontalHeaderItem(C_LEFT)->text(), QStringLiteral("Залишилось"));
}

// Notes and the last editor's name arrive from colleagues' snapshots: the tooltips of the notes and
// owner cells read as written, and so does a note typed into the cell, and no image is loaded.
TEST_F(FunnelTab, NotesAndEditorsTooltipsReadAsWritten)
{
    support::MemoryCap cap;
    const std::vector<std::string>& texts = support::HOSTILE_TEXTS;
    // Each row takes its note from one text and its editor's name from the next, wrapping to the
    // first at the end. The two tooltips of a row therefore differ, and a mix-up between them
    // would be noticed.
    std::vector<Seed> rows;
    for (std::size_t i = 0; i < texts.size(); ++i)
        rows.push_back({.tid = "UA-" + std::to_string(i),
                        .notes = texts[i],
                        .extra = {{"updated_by", texts[(i + 1) % texts.size()]}}});
    seed(rows);
    FunnelWidget w;
    w.resize(1300, 800);
    w.show();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const int r = row_of(w, "UA-" + std::to_string(i));
        ASSERT_GE(r, 0);
        EXPECT_EQ(support::shown_tip(table(w)->item(r, C_NOTES)->toolTip()).toStdString(), texts[i]);
        EXPECT_EQ(support::shown_tip(table(w)->item(r, C_OWNER)->toolTip()).toStdString(),
                  "Остання зміна: " + texts[(i + 1) % texts.size()]);
    }
    // The second half edits instead of seeding: UA-0 held texts[0] and now gets texts[1], so both
    // the stored note and the tooltip have to change. The row is looked up again after events have
    // run.
    const int r = row_of(w, "UA-0");
    table(w)->item(r, C_NOTES)->setText(util::qs(texts[1]));
    QApplication::processEvents();
    EXPECT_EQ(funnel::pipeline_get("key-UA-0")->notes, texts[1]);
    EXPECT_EQ(support::shown_tip(table(w)->item(row_of(w, "UA-0"), C_NOTES)->toolTip()).toStdString(),
              texts[1]);
}

TEST_F(FunnelTab, RowsKeepTheListOrderUntilTheUserSortsByAHeader)
{
    support::FixedClock clock(NOW);
    // The list puts the nearest submission end first, which is not the order of the ids.
    seed({{.tid = "UA-1", .extra = {{"tender_end", iso_in(100)}}},
          {.tid = "UA-3", .extra = {{"tender_end", iso_in(50)}}},
          {.tid = "UA-2", .extra = {{"tender_end", iso_in(10)}}}});
    FunnelWidget w;
    w.resize(1300, 800);
    w.show();
    // Unlike shown_ids, this reads the table's cells from top to bottom and does not sort them,
    // since the order is what is under test.
    const auto shown = [&] {
        std::vector<QString> ids;
        for (int r = 0; r < table(w)->rowCount(); ++r)
            ids.push_back(table(w)->item(r, C_ID)->text());
        return ids;
    };
    const std::vector<QString> listed = {QStringLiteral("UA-2"), QStringLiteral("UA-3"),
                                         QStringLiteral("UA-1")};
    EXPECT_EQ(shown(), listed);
    // Section -1 means that no column is chosen. Qt sorts by the indicator's section when sorting
    // is switched on, so a real section here would reorder the list on the next fill.
    EXPECT_EQ(table(w)->horizontalHeader()->sortIndicatorSection(), -1);
    w.refresh();
    EXPECT_EQ(shown(), listed);

    // A click on a header sorts by it, and a refresh keeps the user's sort.
    QHeaderView* header = table(w)->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(C_ID) + 5, header->height() / 2));
    // Which direction the first click gives is left to Qt; the expected order is taken from the
    // indicator, so either one passes as long as the rows agree with it.
    const std::vector<QString> by_id =
        header->sortIndicatorOrder() == Qt::AscendingOrder
            ? std::vector<QString>{QStringLiteral("UA-1"), QStringLiteral("UA-2"), QStringLiteral("UA-3")}
            : std::vector<QString>{QStringLiteral("UA-3"), QStringLiteral("UA-2"), QStringLiteral("UA-1")};
    EXPECT_EQ(header->sortIndicatorSection(), C_ID);
    EXPECT_EQ(shown(), by_id);
    w.refresh();
    EXPECT_EQ(shown(), by_id);
}

// A refresh that reads the rows as the table shows them writes only the time left again: the
// table is then what a fresh tab shows at that moment, sorted as the user sorted it. A cell typed
// into and not stored is put right by the refresh even then.
TEST_F(FunnelTab, ARefreshOfUnchangedRowsShowsWhatAFreshTabShows)
{
    support::FixedClock clock(NOW);
    seed({{.tid = "UA-1", .status = "подали", .extra = {{"tender_end", iso_in(100)}}},
          {.tid = "UA-2", .extra = {{"tender_end", iso_in(60)}}},
          {.tid = "UA-3", .extra = {{"tender_end", iso_in(30)}}}});
    // Takes each cell's text together with its text colour. A cell without a colour of its own
    // gives an invalid QColor, which differs from a real black.
    const auto cells = [](FunnelWidget& tab) {
        std::vector<std::vector<std::pair<QString, QColor>>> out;
        QTableWidget* t = table(tab);
        for (int r = 0; r < t->rowCount(); ++r) {
            std::vector<std::pair<QString, QColor>> row;
            for (int c = 0; c < t->columnCount(); ++c) {
                const QTableWidgetItem* item = t->item(r, c);
                const QVariant color = item->data(Qt::ForegroundRole);
                row.emplace_back(item->text(), color.isValid() ? color.value<QBrush>().color() : QColor());
            }
            out.push_back(row);
        }
        return out;
    };
    FunnelWidget w;
    w.resize(1300, 800);
    w.show();
    // Builds a second tab at the time of the call, so it reads the clock and the store as they are
    // then. It has to be sorted by the same column, or the two tables would differ in row order
    // alone.
    const auto fresh = [&] {
        FunnelWidget other;
        table(other)->sortByColumn(C_LEFT, Qt::AscendingOrder);
        return cells(other);
    };
    table(w)->sortByColumn(C_LEFT, Qt::AscendingOrder);
    select(w, "UA-2");
    // A day and a half later: "4.2 дн" is "2.7 дн", "60 год" is "24 год" and red, "30 год" has passed.
    clock.set(NOW + 36 * 3600);
    w.refresh();
    EXPECT_EQ(table(w)->item(row_of(w, "UA-2"), C_LEFT)->text(), QStringLiteral("24 год"));
    EXPECT_EQ(table(w)->item(row_of(w, "UA-3"), C_LEFT)->text(), QStringLiteral("минуло"));
    EXPECT_EQ(cells(w), fresh());
    // The selection has to stay with the tender, not with the row number, as new times left can
    // move rows under the chosen sort.
    ASSERT_FALSE(table(w)->selectedItems().isEmpty());
    EXPECT_EQ(table(w)->item(table(w)->selectedItems().first()->row(), C_ID)->text(), QStringLiteral("UA-2"));

    // UA-1 has no stored cost, so the cell must end up empty. The rows in the store have not
    // changed, which means comparing them alone would not reveal the leftover word.
    type_into(w, row_of(w, "UA-1"), C_COST, QStringLiteral("дорого"));
    QApplication::processEvents();
    EXPECT_EQ(table(w)->item(row_of(w, "UA-1"), C_COST)->text(), QString());
}

TEST_F(FunnelTab, ARefreshDuringAnEditKeepsWhatIsTypedAndFollowsTheEdit)
{
    seed({{.tid = "UA-1"}});
    FunnelWidget w;
    w.resize(1300, 800);
    w.show();
    QTableWidget* t = table(w);
    t->setCurrentCell(0, C_OUR_PRICE);
    t->setFocus();
    QTest::keyClick(t, Qt::Key_F2);
    QPointer<QLineEdit> editor = t->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // Typed but not committed: at this point the 777 exists only in the open editor.
    QTest::keyClicks(editor, QStringLiteral("777"));

    // The periodic job or a monitor pass adds a row and refreshes the tab meanwhile.
    seed({{.tid = "UA-2"}});
    w.refresh();
    QApplication::processEvents();
    // Refilling the table would take the editor away with its cell. The editor, its text and the
    // single row together show that the refresh was put off, not carried out.
    ASSERT_FALSE(editor.isNull());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->text(), QStringLiteral("777"));
    EXPECT_EQ(t->rowCount(), 1);

    // Once the edit is committed it is stored, and the refresh asked for meanwhile follows.
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(support::wait_until([&] { return editor.isNull() || !editor->isVisible(); }));
    // Runs the postponed refresh. The price has to be stored before it, or the refill would show
    // the old empty value instead of 777.
    QApplication::processEvents();
    EXPECT_EQ(funnel::pipeline_get("key-UA-1")->our_price, 777);
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->item(row_of(w, "UA-1"), C_OUR_PRICE)->text(), QStringLiteral("777"));
}

// Any stray write betrays itself in three ways: it would stamp a later time, stamp the user's
// name, or store the shortened text of a cell in place of the exact value.
TEST_F(FunnelTab, FillingTheTableWritesNothingBack)
{
    support::FixedClock clock(NOW);
    seed({{.tid = "UA-1",
           .direction = "Папір",
           .status = "подаємось",
           .notes = "a\nb",
           .extra = {{"our_price", 1234.567}, {"margin_pct", 12.345}}},
          {.tid = "UA-2", .status = "подали"}});
    FunnelWidget w;
    team_role("менеджер", "Олена"); // a write would now stamp this name
    // Seeding stamped the rows with NOW. Moving the clock by an hour makes a write during the
    // refreshes visible in `updated`.
    clock.set(NOW + 3600);
    w.refresh();
    // The second refresh meets rows that the table already shows, so a refill and a repeat without
    // changes are both covered.
    w.refresh();
    for (const std::string key : {"key-UA-1", "key-UA-2"}) {
        const auto row = funnel::pipeline_get(key);
        EXPECT_EQ(row->updated, NOW) << key;
        EXPECT_EQ(row->updated_by, "") << key;
    }
    const auto first = funnel::pipeline_get("key-UA-1");
    EXPECT_EQ(first->our_price, 1234.567); // not cut to the shown whole number
    EXPECT_EQ(first->margin_pct, 12.345);
    EXPECT_EQ(first->notes, "a\nb");
    EXPECT_EQ(first->status, "подаємось");
}

TEST_F(FunnelTab, ChoosingAStatusWritesItAtOnce)
{
    seed({{.tid = "UA-1", .status = "новий"}});
    FunnelWidget w;
    QTableWidgetItem* cell = table(w)->item(0, C_STATUS);
    EXPECT_TRUE(cell->font().bold());
    EXPECT_EQ(cell->foreground().color(), QColor(QStringLiteral("#0d6efd")));
    // A click on the cell opens the drop-down; a choice there is written at once.
    w.show();
    // The click is aimed by the cell's rectangle in the viewport, which has its final layout only
    // once the tab has been shown.
    QTest::mouseClick(table(w)->viewport(), Qt::LeftButton, {}, table(w)->visualItemRect(cell).center());
    auto* box = table(w)->viewport()->findChild<QComboBox*>(QStringLiteral("status_editor"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), QStringLiteral("новий"));
    box->setCurrentText(QStringLiteral("подали"));
    // Qt emits `activated` only for a user's choice, not for setCurrentText, so the test raises it
    // by hand. The store is then read with no turn of the event loop between, which is what "at
    // once" means.
    emit box->activated(box->currentIndex());
    EXPECT_EQ(funnel::pipeline_get("key-UA-1")->status, "подали");
    QApplication::processEvents();
    EXPECT_EQ(status_line(w), QStringLiteral("Статус key-UA-1… → «подали»"));
    EXPECT_EQ(bars(w, "status_chart")[QStringLiteral("подали")], 1);
}

// UA-4 has neither direction nor owner, and UA-2 and UA-4 have closed statuses, so each filter has
// at least one row to keep and one to drop.
TEST_F(FunnelTab, FiltersNarrowTheRowsButNeverTheStatistics)
{
    seed({{.tid = "UA-1", .direction = "Папір", .status = "новий", .notes = "дзвонити Петру"},
          {.tid = "UA-2", .direction = "Папір", .status = "виграли", .owner = "Олена"},
          {.tid = "UA-3", .direction = "Меблі", .status = "подали", .owner = "Іван"},
          {.tid = "UA-4", .direction = "", .status = "відмова"},
          {.tid = "UA-5", .direction = "Меблі", .status = "рахуємо", .owner = "Олена"}});
    FunnelWidget w;
    auto* status = w.findChild<QComboBox*>(QStringLiteral("status_filter"));
    auto* direction = w.findChild<QComboBox*>(QStringLiteral("direction_filter"));
    auto* owner = w.findChild<QComboBox*>(QStringLiteral("owner_filter"));
    auto* search = w.findChild<QLineEdit*>(QStringLiteral("search"));
    // The list starts with the entry for all directions and then goes in sorted order, though
    // Папір was seeded first. The empty direction of UA-4 adds no entry.
    QStringList directions;
    for (int i = 0; i < direction->count(); ++i)
        directions << direction->itemText(i);
    EXPECT_EQ(directions,
              (QStringList{QStringLiteral("усі"), QStringLiteral("Меблі"), QStringLiteral("Папір")}));
    // Taken before any filter is set and compared after each case, so a filter that leaked into
    // the statistics would show.
    const auto all_stats = stats_cells(w);

    // Each case sets the team, all three lists and the search, so nothing carries over from the
    // one before. For Олена, "мої" gives UA-2 and UA-5; adding "активні" drops the won UA-2 and
    // leaves UA-5.
    const struct
    {
        const char* status;
        const char* direction;
        const char* owner;
        const char* search;
        bool team;
        std::vector<std::string> ids;
    } cases[] = {
        {"усі", "усі", "усі", "", false, {"UA-1", "UA-2", "UA-3", "UA-4", "UA-5"}},
        {"активні", "усі", "усі", "", false, {"UA-1", "UA-3", "UA-5"}},
        {"активні", "усі", "мої", "", false, {}}, // no team user: nobody's rows are mine
        {"активні", "усі", "мої", "", true, {"UA-5"}},
        {"усі", "усі", "мої", "", true, {"UA-2", "UA-5"}},
        {"виграли", "усі", "усі", "", false, {"UA-2"}},
        {"усі", "Меблі", "усі", "", false, {"UA-3", "UA-5"}},
        {"усі", "Меблі", "без відповідального", "", false, {}},
        {"усі", "усі", "без відповідального", "", false, {"UA-1", "UA-4"}},
        {"усі", "усі", "усі", "  ПЕТРУ ", false, {"UA-1"}}, // notes, any case, trimmed
        {"усі", "усі", "усі", "ua-3", false, {"UA-3"}},
        {"усі", "Папір", "усі", "закупівля", false, {"UA-1", "UA-2"}},
    };
    for (const auto& c : cases) {
        if (c.team)
            team_role("менеджер", "Олена");
        else
            storage::update_section("team", Json{{"enabled", false}});
        status->setCurrentText(QString::fromUtf8(c.status));
        direction->setCurrentText(QString::fromUtf8(c.direction));
        owner->setCurrentText(QString::fromUtf8(c.owner));
        search->setText(QString::fromUtf8(c.search));
        // The team settings are changed in storage, beside the tab, and the refresh makes it read
        // them.
        w.refresh();
        EXPECT_EQ(shown_ids(w), c.ids)
            << c.status << " / " << c.direction << " / " << c.owner << " / " << c.search;
        EXPECT_EQ(table(w)->rowCount(), static_cast<int>(c.ids.size()));
        EXPECT_EQ(status_line(w), QStringLiteral("У воронці (за фільтром): %1").arg(c.ids.size()));
        EXPECT_EQ(stats_cells(w), all_stats) << c.status << " / " << c.direction;
    }

    // A direction that disappears falls back to "усі"; one still there stays chosen.
    direction->setCurrentText(QStringLiteral("Меблі"));
    funnel::pipeline_update("key-UA-1", {{"direction", "Меблі"}});
    w.refresh();
    EXPECT_EQ(direction->currentText(), QStringLiteral("Меблі"));
    // UA-1, UA-3 and UA-5 were the rows with the chosen direction; once all of them have moved,
    // that entry leaves the list and the choice has nothing to stand on.
    funnel::pipeline_update("key-UA-1", {{"direction", "Інше"}});
    funnel::pipeline_update("key-UA-3", {{"direction", "Інше"}});
    funnel::pipeline_update("key-UA-5", {{"direction", "Інше"}});
    w.refresh();
    EXPECT_EQ(direction->currentText(), QStringLiteral("усі"));
}

// Typing into the search field filters the rows the last refresh read, keeping what was edited in
// the table since: a row changed in the store behind the tab's back shows as it was until the
// refresh, and so does a row added there.
TEST_F(FunnelTab, TypingASearchFiltersTheRowsOfTheLastRefresh)
{
    // UB-3 is the row that "ua" must not match, and "old note" is replaced through the table
    // below, so a later search can tell an edited copy of the rows from a stale one.
    seed({{.tid = "UA-1", .notes = "old note"}, {.tid = "UA-2"}, {.tid = "UB-3"}});
    FunnelWidget w;
    w.resize(1300, 800);
    w.show();
    type_into(w, row_of(w, "UA-1"), C_NOTES, QStringLiteral("edited here"));
    ASSERT_EQ(funnel::pipeline_get("key-UA-1")->notes, "edited here");
    funnel::pipeline_update("key-UA-2", {{"title", "Changed behind"}});
    seed({{.tid = "UA-4"}});
    auto* search = w.findChild<QLineEdit*>(QStringLiteral("search"));
    // Gives an empty string for a row that is not shown, so a missing row fails the comparison
    // instead of reading a null item.
    const auto title_of = [&](const std::string& tid) {
        const int r = row_of(w, tid);
        return r < 0 ? QString() : table(w)->item(r, C_TITLE)->text();
    };

    // The keys add up in the field: "ua", then "ua-", then "ua-2". UA-4 is in the store by now and
    // must not appear, because typing filters the rows already read.
    const struct
    {
        const char* typed; // after the text before it
        std::vector<std::string> ids;
    } steps[] = {
        {"ua", {"UA-1", "UA-2"}},
        {"-", {"UA-1", "UA-2"}},
        {"2", {"UA-2"}},
    };
    for (const auto& s : steps) {
        search->setFocus();
        QTest::keyClicks(search, QString::fromLatin1(s.typed));
        EXPECT_EQ(shown_ids(w), s.ids) << search->text().toStdString();
        EXPECT_EQ(table(w)->rowCount(), static_cast<int>(s.ids.size()));
        EXPECT_EQ(status_line(w), QStringLiteral("У воронці (за фільтром): %1").arg(s.ids.size()));
    }
    EXPECT_EQ(title_of("UA-2"), QStringLiteral("Закупівля UA-2"));
    // The search ignores case and finds "edited here", the note typed into the table, so the tab's
    // own rows took the edit without a refresh. With " x" added, the whole phrase has to match and
    // nothing does.
    search->clear();
    QTest::keyClicks(search, QStringLiteral("EDITED"));
    EXPECT_EQ(shown_ids(w), std::vector<std::string>{"UA-1"});
    QTest::keyClicks(search, QStringLiteral(" x"));
    EXPECT_TRUE(shown_ids(w).empty());

    search->clear();
    QTest::keyClicks(search, QStringLiteral("ua"));
    // Only this reads the store again: UA-4 appears and UA-2 gets its new title, while the typed
    // search stays in force and still leaves out UB-3.
    w.refresh();
    EXPECT_EQ(shown_ids(w), (std::vector<std::string>{"UA-1", "UA-2", "UA-4"}));
    EXPECT_EQ(title_of("UA-2"), QStringLiteral("Changed behind"));
}

TEST_F(FunnelTab, StatisticsAndChartsCountEveryRow)
{
    const std::string long_direction(40, 'x');
    // The Папір rows work out by hand: one won and two lost give 1 / 3 = 33.3 percent, the 900
    // result at a margin of 10 percent gives 90, and the one open tender adds its 5000.
    seed({{.tid = "UA-1",
           .direction = "Папір",
           .status = "виграли",
           .amount = 1000,
           .extra = {{"result_amount", 900}, {"margin_pct", 10}}},
          {.tid = "UA-2", .direction = "Папір", .status = "програли"},
          {.tid = "UA-3", .direction = "Папір", .status = "програли"},
          {.tid = "UA-4", .direction = "Папір", .status = "новий", .amount = 5000},
          {.tid = "UA-5", .direction = "Меблі", .status = "рахуємо", .amount = 2000},
          {.tid = "UA-6", .direction = long_direction, .status = "виграли"},
          {.tid = "UA-7", .direction = "", .status = "відмова"}});
    FunnelWidget w;
    // Leaves one row in the table, so the totals of seven below can come only from the unfiltered
    // rows.
    w.findChild<QComboBox*>(QStringLiteral("status_filter"))->setCurrentText(QStringLiteral("відмова"));

    const auto cells = stats_cells(w);
    ASSERT_EQ(cells.size(), 5u); // in code-point order: (без напряму), the long one, Меблі, Папір; Усього
    const auto& paper = cells[3];
    EXPECT_EQ(paper[0], QStringLiteral("Папір"));
    // Compares the figures after the name in one go: 4 rows, 1 open, 3 won or lost, 1 won, 2 lost,
    // 0 refused, then the rate and the sums.
    EXPECT_EQ((std::vector<QString>(paper.begin() + 1, paper.end())),
              (std::vector<QString>{QStringLiteral("4"), QStringLiteral("1"), QStringLiteral("3"),
                                    QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("0"),
                                    QStringLiteral("33.3"), QStringLiteral("900"), QStringLiteral("90"),
                                    QStringLiteral("10.0"), QStringLiteral("5 000")}));
    const auto& total = cells.back();
    EXPECT_EQ(total[0], QStringLiteral("Усього"));
    EXPECT_EQ(total[1], QStringLiteral("7"));
    EXPECT_EQ(total[2], QStringLiteral("2"));
    EXPECT_EQ(total[6], QStringLiteral("1"));
    // The totals row is bold and a direction's row is not; index 4 is the last of the five rows.
    EXPECT_TRUE(stats(w)->item(4, 0)->font().bold());
    EXPECT_FALSE(stats(w)->item(2, 0)->font().bold());

    const std::map<QString, double> by_status = bars(w, "status_chart");
    // All seven statuses have a bar, those without tenders at zero, so the chart keeps its shape
    // when a status is empty.
    const std::map<QString, double> expected_status = {
        {QStringLiteral("новий"), 1},  {QStringLiteral("рахуємо"), 1}, {QStringLiteral("подаємось"), 0},
        {QStringLiteral("подали"), 0}, {QStringLiteral("виграли"), 2}, {QStringLiteral("програли"), 2},
        {QStringLiteral("відмова"), 1}};
    EXPECT_EQ(by_status, expected_status);

    // Only directions with a win rate; the long name cut to 30 characters.
    const std::map<QString, double> rates = bars(w, "winrate_chart");
    // The cut name is 29 letters and the ellipsis, 30 characters in all, so the mark counts
    // towards the limit.
    const QString cut = QString(29, QLatin1Char('x')) + QStringLiteral("…");
    // Меблі has only an open tender and the row without a direction only a refusal. Neither has a
    // win or a loss to divide by, so they get no bar instead of a zero.
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_NEAR(rates.at(QStringLiteral("Папір")), 100.0 / 3, 1e-9);
    EXPECT_EQ(rates.at(cut), 100);
    EXPECT_TRUE(w.findChild<common::BarPlot*>(QStringLiteral("winrate_chart"))
                    ->texts()
                    .contains(QStringLiteral("33%")));
}

TEST_F(FunnelTab, DeadlinesShowInLocalTimeWithTimeLeftColoured)
{
    support::FixedClock clock(NOW);
    // An end that cannot be read as a date leaves its own cell empty and does not disturb the time
    // left, which is counted from the other end.
    seed({{.tid = "UA-1", .extra = {{"tender_end", iso_in(30)}, {"enquiry_end", "не дата"}}}});
    FunnelWidget w;
    // The expected text goes through the same conversion to local time, so the test holds in any
    // time zone.
    const QDateTime end = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(NOW + 30 * 3600)).toLocalTime();
    EXPECT_EQ(table(w)->item(0, C_TENDER_END)->text(), end.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    EXPECT_EQ(table(w)->item(0, C_ENQUIRY_END)->text(), QString());
    EXPECT_EQ(table(w)->item(0, C_LEFT)->text(), QStringLiteral("30 год"));
    EXPECT_EQ(table(w)->item(0, C_LEFT)->foreground().color(), QColor(QStringLiteral("#fd7e14")));
}

TEST_F(FunnelTab, RolesWithoutTheEditRightSeeAReadOnlyTable)
{
    seed({{.tid = "UA-1", .direction = "Папір", .status = "новий", .extra = {{"our_price", 500}}}});
    // керівник has to stay last: that role deletes the only row, and the loop does not seed it
    // again.
    const struct
    {
        const char* role;
        bool edit;
        bool remove;
    } cases[] = {
        {"спостерігач", false, false},
        {"менеджер", true, false},
        {"кошторисник", true, false},
        {"керівник", true, true},
    };
    for (const auto& c : cases) {
        team_role(c.role);
        prompts.clear();
        // A new tab for each role, built after the role is stored, so its flags and buttons come
        // from that role alone.
        FunnelWidget w;
        for (int col : EDIT_COLS)
            EXPECT_EQ(bool(table(w)->item(0, col)->flags() & Qt::ItemIsEditable), c.edit)
                << c.role << " " << col;
        EXPECT_FALSE(table(w)->item(0, C_TITLE)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(bool(table(w)->item(0, C_STATUS)->flags() & Qt::ItemIsEditable), c.edit) << c.role;
        EXPECT_EQ(button(w, "save_notes")->isEnabled(), c.edit) << c.role;
        EXPECT_TRUE(button(w, "export")->isEnabled());

        // Even a cell changed by other means writes nothing for a role that may not edit.
        table(w)->item(0, C_OUR_PRICE)->setText(QStringLiteral("777"));
        QApplication::processEvents();
        EXPECT_EQ(funnel::pipeline_get("key-UA-1")->our_price, c.edit ? 777 : 500) << c.role;
        // Puts back the price that an editing role has just changed, so the next role starts from
        // 500 and its expected value is meaningful.
        funnel::pipeline_update("key-UA-1", {{"our_price", 500}});

        select(w, "UA-1");
        // The button can be pressed in each role. Without the right to delete, an explanation
        // comes up and the row stays; with it, a question naming the tender comes first and the
        // row then leaves both store and table.
        button(w, "delete")->click();
        EXPECT_EQ(funnel::pipeline_get("key-UA-1").has_value(), !c.remove) << c.role;
        if (!c.remove) {
            ASSERT_EQ(prompts.size(), 1u);
            EXPECT_EQ(prompts[0].kind, QStringLiteral("info"));
            EXPECT_EQ(prompts[0].text, QStringLiteral("Видаляти тендери з воронки може лише керівник."));
        } else {
            ASSERT_EQ(prompts.size(), 1u);
            EXPECT_EQ(prompts[0].text, QStringLiteral("Видалити UA-1 з воронки?"));
            EXPECT_EQ(table(w)->rowCount(), 0);
        }
    }
}

TEST_F(FunnelTab, OnlyWebAddressesAreOpenedWithTheDesktop)
{
    support::UrlCatcher catcher;
    const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                 QStringLiteral("javascript"), QStringLiteral("smb")};
    // Handlers are set for the refused schemes as well. An attempt to open one is then recorded by
    // the catcher and fails the test, and it does not reach the desktop.
    for (const QString& s : schemes)
        QDesktopServices::setUrlHandler(s, &catcher, "open");
    // Both web schemes open unchanged. The last address has the right scheme but no host, so
    // checking the scheme alone would not be enough to refuse it.
    const struct
    {
        std::string url;
        QString opened; // empty: nothing opened, the address shown as text
    } cases[] = {
        {"https://example.org/tender/UA-1", QStringLiteral("https://example.org/tender/UA-1")},
        {"http://example.org/t", QStringLiteral("http://example.org/t")},
        {"file:///etc/passwd", {}},
        {"javascript:alert(1)", {}},
        {"smb://server/share/<b>x</b>", {}},
        {"https://", {}},
    };
    seed({{.tid = "UA-1"}});
    FunnelWidget w;
    for (const auto& c : cases) {
        funnel::pipeline_update("key-UA-1", {{"url", c.url}});
        w.refresh();
        select(w, "UA-1");
        // Emptied just before the click, so that what the catcher holds afterwards comes from this
        // press only.
        catcher.urls.clear();
        button(w, "open_prozorro")->click();
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(catcher.urls.isEmpty()) << c.url;
            EXPECT_TRUE(status_line(w).endsWith(util::qs(c.url))) << c.url;
            // The address comes from the row and can hold markup, as the `<b>` in one case does.
            // Plain text format makes the label show the characters as written.
            EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("status"))->textFormat(), Qt::PlainText);
        } else {
            ASSERT_EQ(catcher.urls.size(), 1) << c.url;
            EXPECT_EQ(catcher.urls[0].toString(), c.opened);
        }
    }
    // Without a link the portal's page of the tender id opens.
    funnel::pipeline_update("key-UA-1", {{"url", ""}});
    w.refresh();
    select(w, "UA-1");
    catcher.urls.clear();
    button(w, "open_prozorro")->click();
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toString(), util::qs(config::tender_page("UA-1")));
    // URL handlers belong to the whole process, so they are removed before the local catcher goes
    // out of scope and later tests start without them.
    for (const QString& s : schemes)
        QDesktopServices::unsetUrlHandler(s);
}

// The file follows the filter but holds the stored values, not the cells' text: the full amount,
// the date as stored with its offset, and a real line break in the notes.
TEST_F(FunnelTab, ExportReadsBackWithStoredValues)
{
    seed({{.tid = "UA-1",
           .direction = "Папір",
           .status = "подали",
           .amount = 125000.5,
           .notes = "рядок 1\nрядок 2",
           .extra = {{"our_price", 120000},
                     {"margin_pct", 12.5},
                     {"tender_end", "2026-12-28T10:00:00+02:00"},
                     {"url", "https://example.org/UA-1"}}},
          {.tid = "UA-2", .direction = "Меблі", .status = "новий"}});
    FunnelWidget w;
    w.findChild<QComboBox*>(QStringLiteral("status_filter"))->setCurrentText(QStringLiteral("подали"));
    // The answer the fixture gives to the save dialog. The name is not ASCII, which also tests the
    // path on its way to the writer and the status line.
    path_answer = util::qs(path("воронка.xlsx"));
    button(w, "export")->click();
    EXPECT_EQ(status_line(w), QStringLiteral("Збережено: ") + path_answer);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Експорт воронки"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("funnel.xlsx"));
    EXPECT_EQ(prompts[0].filters, QStringLiteral("Excel (*.xlsx);;CSV (*.csv)"));

    // A separate library reads the file, so the check does not rest on the program's own idea of
    // the format. It prints the cells as JSON, with empty ones as null.
    const auto out =
        support::run_python("import sys, json, openpyxl\n"
                            "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                            "print(json.dumps([[c.value for c in r] for r in ws.iter_rows()]))\n",
                            {path("воронка.xlsx")});
    // Leaves the test at this point, so what follows runs only where the library is installed; the
    // checks on the dialog and the status line have been made by then.
    if (!out)
        GTEST_SKIP() << "python3 with openpyxl is not available";
    const Json rows = Json::parse(*out);
    ASSERT_EQ(rows.size(), 2u); // the header and the one row shown
    for (std::size_t c = 0; c < EXPORT_HEADERS.size(); ++c)
        EXPECT_EQ(rows[0][c], EXPORT_HEADERS[c]);
    // One value per export column, in order. The nulls are fields that the seed left unset: they
    // must be empty cells, not zeros or empty text.
    const Json expected =
        Json::array({"UA-1", "Закупівля UA-1", "Папір", "подали", 125000.5, 120000, nullptr, 12.5, nullptr,
                     nullptr, "2026-12-28T10:00:00+02:00", "рядок 1\nрядок 2", "https://example.org/UA-1"});
    EXPECT_EQ(rows[1], expected);

    // Nothing shown: nothing to export.
    prompts.clear();
    // The search is added to the status filter that is still set and matches nothing. The one
    // prompt is the notice, so no file name is asked for.
    w.findChild<QLineEdit*>(QStringLiteral("search"))->setText(QStringLiteral("немає такого"));
    button(w, "export")->click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Немає даних для експорту."));
}

// Covers the job from the press to its end. The settings name no shared folder, so it has to
// finish with an error, and that error must reach the status line.
TEST_F(FunnelTab, TeamSyncRunsAsAJobAndReportsItsError)
{
    seed({{.tid = "UA-1"}});
    FunnelWidget w;
    button(w, "team_sync")->click();
    ASSERT_NE(w.running_job(), nullptr);
    EXPECT_EQ(status_line(w), QStringLiteral("Синхронізація зі спільною папкою…"));
    Worker* first = w.running_job();
    button(w, "team_sync")->click(); // a second press while it runs starts nothing
    // The job may end before the second press is handled, so no job is also accepted; a different
    // worker is not.
    EXPECT_TRUE(w.running_job() == first || w.running_job() == nullptr);
    // Waits for both signs of the end: no running job, and a status line that no longer shows the
    // progress text with its ellipsis.
    ASSERT_TRUE(support::wait_until(
        [&] { return w.running_job() == nullptr && !status_line(w).endsWith(QStringLiteral("…")); }));
    EXPECT_EQ(status_line(w),
              QStringLiteral("Команда: Вкажіть спільну папку і своє ім'я («Налаштування → Команда»)."));
}

TEST_F(FunnelTab, TheReviewOpensThroughTheRegistryAndTheTabRefreshesAfter)
{
    seed({{.tid = "UA-1", .status = "подали"}});
    FunnelWidget w;
    bool was_modal = false;
    pages::add_dialog(dialogs::REVIEW, [&](QWidget* parent) {
        auto* d = new QDialog(parent);
        // The review changes a row while it is open; the tab shows it once the dialog closes.
        QTimer::singleShot(0, d, [d, &was_modal] {
            was_modal = d->isModal() && d->isVisible();
            funnel::pipeline_update("key-UA-1", {{"status", "виграли"}});
            d->accept();
        });
        return d;
    });
    // click() returns only after the dialog has closed, because it runs modally; the timer above
    // fires inside its event loop. That is why the results can be checked straight away.
    button(w, "review")->click();
    EXPECT_TRUE(was_modal);
    EXPECT_EQ(w.rows().at(0).status, "виграли");
    EXPECT_EQ(bars(w, "status_chart")[QStringLiteral("виграли")], 1);
    // The tab is the dialog's parent, so an undeleted dialog would live on as its child and pile
    // up with each press.
    EXPECT_TRUE(w.findChildren<QDialog*>().isEmpty());

    // No area offers the dialog: the button shows nothing.
    pages::add_dialog(dialogs::REVIEW, [](QWidget*) { return static_cast<QDialog*>(nullptr); });
    prompts.clear();
    button(w, "review")->click();
    EXPECT_TRUE(prompts.empty());
}

TEST_F(FunnelTab, OpenButtonsAskForARowAndHandTheStoredRow)
{
    seed({{.tid = "UA-1", .direction = "Папір"}});
    FunnelWidget w;
    // Collects what the signal carries: the row as JSON and the name of the page that should open
    // it.
    std::vector<std::pair<Json, QString>> opened;
    QObject::connect(&w, &FunnelWidget::open_tender, &w,
                     [&](const Json& row, const QString& target) { opened.emplace_back(row, target); });
    // With no row selected the button must ask for one and emit nothing.
    button(w, "open_estimate")->click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Виберіть тендер у таблиці."));
    EXPECT_TRUE(opened.empty());

    select(w, "UA-1");
    funnel::pipeline_update("key-UA-1", {{"direction", "Меблі"}}); // changed since the table filled
    // The three buttons share one path and differ in the target name. The row they hand over is
    // read from the store at the press, so its direction is Меблі although the table was filled
    // with Папір.
    for (const char* name : {"open_estimate", "open_docs", "open_feasibility"})
        button(w, name)->click();
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0].second, QStringLiteral("estimate"));
    EXPECT_EQ(opened[1].second, QStringLiteral("docs"));
    EXPECT_EQ(opened[2].second, QStringLiteral("feasibility"));
    EXPECT_EQ(opened[0].first["key"], "key-UA-1");
    EXPECT_EQ(opened[0].first["direction"], "Меблі");
}

// A tender found by several searches carries all their directions, and they are stored as one text
// joined with a comma and a space.
TEST_F(FunnelTab, AddingATenderTakesItsSearchDirections)
{
    FunnelWidget w;
    const Json t{
        {"id", "key-UA-9"}, {"tenderID", "UA-9"}, {"title", "Папір"}, {"_directions", {"Папір", "Офіс"}}};
    EXPECT_TRUE(w.add_tender(t));
    // The key is already in the funnel, so this returns false and changes nothing: the direction
    // passed here is not stored, and the row keeps its first one.
    EXPECT_FALSE(w.add_tender(t, "Інше"));
    EXPECT_EQ(funnel::pipeline_get("key-UA-9")->direction, "Папір, Офіс");
    EXPECT_EQ(funnel::pipeline_get("key-UA-9")->status, "новий");
    // No refresh is called by the test, so the add itself has to bring the row into the table, and
    // the refused second add must not double it.
    EXPECT_EQ(table(w)->rowCount(), 1);
}

} // namespace
