// The partners tab, driven offscreen: the filter over 500 partners (the same rows as the store's
// filter, figures read once per change of the data), the cells of a row, the dialog (a rating of
// 0 stored as none, an emptied phone blanked, the name required), the upsert of an add, sorting,
// the export in the shown order, deletion keeping the quotes, and partner texts with markup and a
// script address shown as plain text.
#include "works/ui/partners_tab.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "core/storage.h"
#include "partners/partners.h"
#include "partners/staffing.h"
#include "support/prompts.h"
#include "support/xlsx.h"

namespace {

using partners_tab::PartnerDialog;
using partners_tab::PartnersWidget;

// Drives a PartnersWidget over a store filled through the partners and staffing calls, then
// compares its cells, its history pane and the stored records. Rows move when the table is sorted,
// so a row is looked up by its name, or by the partner id kept under Qt::UserRole in its name
// cell. A modal dialog blocks the click that opens it, so its answer is queued before that click.
// Data written past the widget needs refresh(), or has to be stored before the widget is built.
// Questions, messages and file choices go through the base fixture's prompts, answer_yes and
// path_answer.
enum Col {
    // Unnumbered entries count on from 0, so NAME is column 0 and CODE column 1. DONE, at 16, is
    // the last of the 17 columns and lands in column Q of the export.
    NAME,
    CODE,
    TYPES = 2,
    STARS = 7,
    RELIABILITY = 8,
    QUOTES = 9,
    MEAN = 10,
    STAFF = 12,
    SUB = 13,
    SPEED = 14,
    DEV = 15,
    DONE = 16
};

// The base fixture records each prompt and answers it, so a click that asks a question returns
// without a user.
class PartnersTab : public support::PromptedTest
{
protected:
    // The name overwrites any "name" in `more`. This is an upsert: a name alike to a stored one
    // completes that partner instead of adding a row.
    static std::int64_t partner(const std::string& name, const Json& more = Json::object())
    {
        Json record = more;
        record["name"] = name;
        return partners::upsert_partner(record);
    }
    static QString cell(const PartnersWidget& w, int row, int col)
    {
        // A cell without an item reads as empty text, so an isEmpty() check passes for a missing
        // item and for a blank one.
        const QTableWidgetItem* item = w.table()->item(row, col);
        return item ? item->text() : QString();
    }
    // Gives the first match, or -1 when nothing matches. The number holds only until the table is
    // sorted, filtered or refreshed.
    static int row_named(const PartnersWidget& w, const QString& name)
    {
        for (int r = 0; r < w.table()->rowCount(); ++r)
            if (cell(w, r, NAME) == name)
                return r;
        return -1;
    }
    static std::vector<std::int64_t> shown_ids(const PartnersWidget& w)
    {
        std::vector<std::int64_t> ids;
        // Needs an item in the name column of each row. The ids come in the shown order, so
        // comparing two lists compares their order too.
        for (int r = 0; r < w.table()->rowCount(); ++r)
            ids.push_back(w.table()->item(r, NAME)->data(Qt::UserRole).toLongLong());
        return ids;
    }
    static void click(PartnersWidget& w, const char* name)
    {
        // Finds the button by its object name. When the button opens a modal dialog, this returns
        // only after that dialog has closed.
        w.findChild<QPushButton*>(QString::fromLatin1(name))->click();
    }
    // Answers the next modal partner dialog with `fill`, then saves it.
    static void answer_dialog(std::function<void(QDialog*)> fill)
    {
        // The timer fires once an event loop runs, which is the dialog's own loop, so this has to
        // be called before the click. `fill` is captured by value because this function has
        // returned by then.
        QTimer::singleShot(0, [fill] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dlg);
            fill(dlg);
            // An ASSERT that fails inside `fill` leaves only `fill`; accept() still runs after it.
            dlg->accept();
        });
    }
};

TEST_F(PartnersTab, FilterOver500PartnersShowsTheStoresRowsWithoutReadingItAgain)
{
    {
        // The block ends the transaction and the merger before the widget reads the store.
        storage::Transaction tx;
        partners::PartnerMerger merger;
        // Codes run from 30000000 to 30000499. Every third partner, from 0, is in Львів, which
        // makes 167, and the 250 odd ones have монтаж.
        for (int i = 0; i < 500; ++i)
            merger.upsert({{"name", "Фірма " + std::to_string(i)},
                           {"code", std::to_string(30000000 + i)},
                           {"region", i % 3 ? "Київ" : "Львів"},
                           {"work_types", Json::array({i % 2 ? "монтаж" : "постачання кабелю"})}});
        tx.commit();
    }
    PartnersWidget w;
    ASSERT_EQ(w.table()->rowCount(), 500);
    // The store's own filter gives the expected ids, so the table has to match it in order as well
    // as in content.
    const auto ids_of = [](const std::string& text) {
        std::vector<std::int64_t> ids;
        for (const partners::Partner& p : partners::list_partners(text))
            ids.push_back(p.id);
        return ids;
    };
    // One text each for region, work type, name and code, two of them in another letter case than
    // the stored value. "Фірма 12" begins the names of 12 and 120 to 129; "3000004" begins the
    // codes 30000040 to 30000049.
    for (const std::string text : {"львів", "МОНТАЖ", "Фірма 12", "3000004"}) {
        w.filter_edit()->clear();
        // Each insert filters by a partial text first, so rows hidden or shown by an earlier step
        // must not linger in the final list.
        for (const QChar ch : util::qs(text)) // one keystroke a character
            w.filter_edit()->insert(QString(ch));
        EXPECT_EQ(shown_ids(w), ids_of(text)) << text;
    }
    // The figures are those read with the data: an offer stored since shows only after refresh().
    w.filter_edit()->setText(QStringLiteral("30000007"));
    ASSERT_EQ(w.table()->rowCount(), 1);
    const std::int64_t pid = shown_ids(w).front();
    partners::add_quote("k1", "UA-1", "w1", pid, 12500, false, 5);
    // The space and the Backspace change the text twice and leave it as it was. The filter runs
    // again, yet the count stays 0 because filtering does not read the offers.
    QTest::keyClicks(w.filter_edit(), QStringLiteral(" "));
    QTest::keyClick(w.filter_edit(), Qt::Key_Backspace);
    EXPECT_EQ(cell(w, 0, QUOTES), QStringLiteral("0"));
    w.refresh();
    EXPECT_EQ(cell(w, 0, QUOTES), QStringLiteral("1"));
    EXPECT_EQ(cell(w, 0, MEAN), QStringLiteral("12 500"));

    // A filter that matches nobody shows the empty-database text although partners exist.
    w.filter_edit()->setText(QStringLiteral("нікого такого"));
    EXPECT_EQ(w.table()->rowCount(), 0);
    EXPECT_TRUE(w.history_view()->toPlainText().startsWith(QStringLiteral("Партнерів ще немає.")));
}

TEST_F(PartnersTab, ThePaneSaysThereAreNoPartnersOnlyWhileNoneIsListed)
{
    PartnersWidget w;
    // Reads the pane anew at each call, so one check serves before and after every change below.
    const auto says_none = [&] {
        return w.history_view()->toPlainText().startsWith(QStringLiteral("Партнерів ще немає."));
    };
    EXPECT_TRUE(says_none());
    // The first partner is added elsewhere (the works tab) and the tab reads the store again.
    partner("Альфа");
    w.refresh();
    ASSERT_EQ(w.table()->rowCount(), 1);
    EXPECT_FALSE(says_none());
    // A filter that matches nobody, then cleared: the list is back and the pane follows it.
    w.filter_edit()->setText(QStringLiteral("нікого такого"));
    EXPECT_TRUE(says_none());
    w.filter_edit()->clear();
    ASSERT_EQ(w.table()->rowCount(), 1);
    EXPECT_FALSE(says_none());
    // A selected partner's history shows as before.
    w.table()->selectRow(0);
    // The pane of a selected partner opens with the partner's name.
    EXPECT_TRUE(w.history_view()->toPlainText().startsWith(QStringLiteral("Альфа")));
}

TEST_F(PartnersTab, RowCellsShowStarsScoresOffersAndStaffing)
{
    const auto a = partner("Альфа", {{"rating", 4}, {"work_types", Json::array({"монтаж", "проєкт"})}});
    const auto b = partner("Бета");
    // The median on UA-1 is 15000, so Alpha is (10000 - 15000) / 15000 = -33.3 %. Alpha's offer on
    // UA-2 has no rival and leaves that figure alone, but it counts in the mean: (10000 + 15000) /
    // 2 = 12500.
    partners::add_quote("k1", "UA-1", "w1", a, 10000, false, 5);
    partners::add_quote("k1", "UA-1", "w1", b, 20000, false, 5);
    partners::add_quote("k2", "UA-2", "w2", a, 15000, false, 5);
    staffing::set_staffing(a, 10, 2, "high");
    PartnersWidget w;
    const int ra = row_named(w, QStringLiteral("Альфа")), rb = row_named(w, QStringLiteral("Бета"));
    ASSERT_GE(ra, 0);
    EXPECT_EQ(cell(w, ra, TYPES), QStringLiteral("монтаж; проєкт"));
    EXPECT_EQ(cell(w, ra, STARS), QStringLiteral("★★★★"));
    EXPECT_EQ(cell(w, ra, QUOTES), QStringLiteral("2"));
    EXPECT_EQ(cell(w, ra, MEAN), QStringLiteral("12 500"));
    EXPECT_EQ(cell(w, ra, STAFF), QStringLiteral("ризик високий −15"));
    // A partner without staffing data gets words here, while the stars, speed and done cells below
    // stay blank.
    EXPECT_EQ(cell(w, rb, STAFF), QStringLiteral("немає даних"));
    // Two sellers of one work: Alpha is 33.3 % under the median, Beta 33.3 % over it.
    EXPECT_EQ(cell(w, ra, DEV), QStringLiteral("-33.3"));
    EXPECT_EQ(cell(w, rb, DEV), QStringLiteral("+33.3"));
    EXPECT_TRUE(cell(w, rb, STARS).isEmpty());
    EXPECT_TRUE(cell(w, rb, SPEED).isEmpty());
    EXPECT_TRUE(cell(w, rb, DONE).isEmpty());
    // The expected score is computed from the store, so a change of the formula does not break
    // this test.
    const auto rel = reliability::reliability(a);
    EXPECT_EQ(cell(w, ra, RELIABILITY), util::qs(util::fmt_fixed(rel.score, 0)));
    // The colour follows the unrounded score: 69.6 would read "70" in the cell and still take the
    // colour of the 50 to 70 band.
    EXPECT_EQ(w.table()->item(ra, RELIABILITY)->background().color(),
              QColor(QString::fromLatin1(rel.score >= 70   ? "#d1e7dd"
                                         : rel.score >= 50 ? "#fff3cd"
                                                           : "#f8d7da")));
}

TEST_F(PartnersTab, AddCompletesAPartnerNamedAlikeAndAZeroRatingIsNone)
{
    partner("ТОВ «Альфа-Буд»", {{"phone", "+380501112233"}});
    PartnersWidget w;
    answer_dialog([](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Новий партнер"));
        // The same firm written another way: the legal form stands last, and the quotes and the
        // hyphen are gone. It has to be matched to the stored partner, not added beside it.
        dlg->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Альфа Буд ТОВ"));
        dlg->findChild<QLineEdit*>(QStringLiteral("email"))->setText(QStringLiteral(" a@b.ua "));
        dlg->findChild<QSpinBox*>(QStringLiteral("rating"))->setValue(0);
    });
    click(w, "add");
    ASSERT_EQ(w.table()->rowCount(), 1);
    const auto all = partners::list_partners();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].email, "a@b.ua");
    // The dialog's phone was never filled in, and on an add that keeps the stored number. An edit,
    // tested below, blanks it.
    EXPECT_EQ(all[0].phone, "+380501112233");
    EXPECT_FALSE(all[0].rating);
    EXPECT_EQ(all[0].sources, std::vector<std::string>{"вручну"});
    EXPECT_TRUE(cell(w, 0, STARS).isEmpty());
    // Without stars the manual part counts 60 in the formula.
    EXPECT_NE(reliability::reliability(all[0].id).formula.find("ручна 60"), std::string::npos);

    // A new partner with a rating: its whole stars.
    answer_dialog([](QDialog* dlg) {
        dlg->findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("Гамма"));
        // Each line is one work type. Outer spaces are trimmed and the blank line is dropped,
        // which leaves two.
        dlg->findChild<QPlainTextEdit*>(QStringLiteral("work_types"))
            ->setPlainText(QStringLiteral(" монтаж \n\n кабель"));
        dlg->findChild<QSpinBox*>(QStringLiteral("rating"))->setValue(3);
    });
    click(w, "add");
    // The table now has two rows and the new one may be either, so it is looked up by name.
    const int r = row_named(w, QStringLiteral("Гамма"));
    ASSERT_GE(r, 0);
    EXPECT_EQ(cell(w, r, STARS), QStringLiteral("★★★"));
    EXPECT_EQ(cell(w, r, TYPES), QStringLiteral("монтаж; кабель"));
}

TEST_F(PartnersTab, EditReplacesStoredValuesAndAnEmptyNameKeepsTheDialogOpen)
{
    const auto id =
        partner("Альфа", {{"phone", "+380501112233"}, {"rating", 5}, {"sources", Json::array({"olx"})}});
    PartnersWidget w;
    // The edit button works on the selected row, so the selection comes before the click.
    w.table()->selectRow(0);
    answer_dialog([this](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Партнер"));
        EXPECT_EQ(dlg->findChild<QSpinBox*>(QStringLiteral("rating"))->value(), 5);
        auto* name = dlg->findChild<QLineEdit*>(QStringLiteral("name"));
        name->setText(QStringLiteral("  "));
        // A direct call runs accept() to its end before the next line, so the refusal and its
        // message can be checked while the dialog is still open.
        QMetaObject::invokeMethod(dlg, "accept", Qt::DirectConnection);
        EXPECT_TRUE(dlg->isVisible());
        ASSERT_FALSE(prompts.empty());
        EXPECT_EQ(prompts.back().text, QStringLiteral("Вкажіть назву"));
        name->setText(QStringLiteral("Альфа Плюс"));
        // The accept() that answer_dialog makes after this function then saves both the new name
        // and the emptied phone.
        dlg->findChild<QLineEdit*>(QStringLiteral("phone"))->clear();
    });
    click(w, "edit");
    const auto p = partners::get_partner(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Альфа Плюс");
    EXPECT_EQ(p->phone, "");
    // An edit keeps the recorded source; it does not become "вручну" as for a partner first given
    // one by the dialog.
    EXPECT_EQ(p->sources, std::vector<std::string>{"olx"});
    EXPECT_EQ(cell(w, 0, NAME), QStringLiteral("Альфа Плюс"));
}

TEST_F(PartnersTab, SortingByScoreAndExportInTheShownOrder)
{
    const auto a = partner("Альфа", {{"rating", 1}});
    partner("Бета", {{"rating", 5}});
    partner("Гамма", {{"rating", 3}});
    partners::add_quote("k1", "UA-1", "w1", a, 1234567, false, 5);
    // The finished offer is what gives Alpha a value in the sub-contractor column and "1 / 0" in
    // the last one.
    partners::set_quote_status(partners::list_quotes("", a).front().id, "done");
    PartnersWidget w;
    w.table()->sortByColumn(RELIABILITY, Qt::DescendingOrder);
    std::vector<double> scores;
    for (int r = 0; r < 3; ++r)
        scores.push_back(cell(w, r, RELIABILITY).toDouble());
    // Read from the end, a descending column must ascend. The texts are compared as numbers, since
    // as text "9" would come above "10".
    EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend()));
    // Without a rating a partner sorts lowest in the sub-contractor column.
    w.table()->sortByColumn(SUB, Qt::AscendingOrder);
    EXPECT_TRUE(cell(w, 0, SUB).isEmpty());
    EXPECT_EQ(cell(w, 2, NAME), QStringLiteral("Альфа"));

    // The answer to the file prompt has to be set before the click that asks for it.
    path_answer = util::qs(path("partnery.xlsx"));
    click(w, "export");
    const support::XlsxSheet sheet = support::read_sheet(path("partnery.xlsx"));
    ASSERT_EQ(sheet.rows.size(), 4u);
    EXPECT_EQ(sheet.rows[0].size(), 17u);
    EXPECT_EQ(sheet.cells.at("A1").value, "Назва");
    // Sheet rows count from 1 and the first is the header, so table row r is sheet row r + 2.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(sheet.cells.at("A" + std::to_string(r + 2)).value, util::ss(cell(w, r, NAME)));
    // Alpha is table row 2, so sheet row 4, and the mean price, column 10, is column K.
    EXPECT_EQ(sheet.cells.at("K4").value, "1 234 567"); // the mean price as shown
    EXPECT_EQ(sheet.cells.at("Q4").value, "1 / 0");
}

TEST_F(PartnersTab, DeleteAsksAndKeepsTheQuotesWithoutAName)
{
    const auto a = partner("Альфа");
    partners::add_quote("k1", "UA-1", "w1", a, 1000, false, 5);
    PartnersWidget w;
    click(w, "delete"); // no selection: nothing
    EXPECT_TRUE(prompts.empty());
    w.table()->selectRow(0);
    answer_yes = false;
    click(w, "delete");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Видалити «Альфа»? Історія КП залишиться без назви."));
    EXPECT_EQ(w.table()->rowCount(), 1);
    answer_yes = true;
    // The No left the row in place and still selected, so the same click asks again.
    click(w, "delete");
    EXPECT_EQ(w.table()->rowCount(), 0);
    const auto quotes = partners::list_quotes();
    ASSERT_EQ(quotes.size(), 1u);
    // The offer outlives its partner, and its optional name is then unset rather than an empty
    // text.
    EXPECT_FALSE(quotes[0].partner_name);
}

TEST_F(PartnersTab, EmptyListAndNoSelectionAnswerWithMessages)
{
    PartnersWidget w;
    click(w, "export");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Список партнерів порожній."));
    click(w, "staffing");
    // Prompts add up over the test, so the second message is at index 1.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].text, QStringLiteral("Виберіть партнера"));
}

TEST_F(PartnersTab, PartnerTextsWithMarkupAndAScriptAddressShowAsPlainText)
{
    partner("<b>Злам</b>", {{"code", "12345678"},
                            {"website", "javascript:alert(1)"},
                            {"notes", "<img src=x onerror=alert(1)> ' \" <a href='javascript:x'>клік</a>"},
                            {"licenses", Json::array({"<i>ліц</i>"})}});
    partner("Сайт", {{"website", "https://site.ua/?a=1&b='x'"}});
    PartnersWidget w;
    w.table()->selectRow(row_named(w, QStringLiteral("<b>Злам</b>")));
    const QString text = w.history_view()->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("<b>Злам</b> • надійність")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("Нотатки: <img src=x onerror=alert(1)> ' \" <a href='javascript:x'>клік</a>")));
    EXPECT_TRUE(text.contains(QStringLiteral("Ліцензії: <i>ліц</i>")));
    // Text shown literally has its "<" escaped in this HTML, so a bare "<img" here could only be a
    // real tag.
    const QString html = w.history_view()->toHtml();
    EXPECT_FALSE(html.contains(QStringLiteral("href=\"javascript")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_TRUE(html.contains(QStringLiteral("/c/12345678")));
    // With the script address no website link is made at all, not even its label, while the link
    // built from the company code stays.
    EXPECT_FALSE(text.contains(QStringLiteral("сайт")));

    w.table()->selectRow(row_named(w, QStringLiteral("Сайт")));
    // The compared part stops before the "&", which toHtml() writes as an entity.
    EXPECT_TRUE(w.history_view()->toHtml().contains(QStringLiteral("href=\"https://site.ua/?a=1")));
    EXPECT_TRUE(w.history_view()->toPlainText().contains(QStringLiteral("Історії ще немає.")));
}

} // namespace
