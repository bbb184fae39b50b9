// The commercial estimate tab driven offscreen: showing a tender's estimate, building it from the
// sources, editing cells, percentages and the VAT switch, the summary and the grid colours,
// saving, the workbook and PDF exports, and unsaved edits across tender changes.
#include "pricing/ui/smeta_tab.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>

#include "app/ui/page_list.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/pages.h"
#include "core/ui/tender_page.h"
#include "pricing/auto_estimate.h"
#include "pricing/estimate.h"
#include "pricing/smeta_export.h"
#include "support/prompts.h"
#include "support/xlsx.h"

namespace {

using smeta_tab::SmetaWidget;

// Builds the fields of a tender record that these tests rely on. The id is also part of the public
// number, so "1" gives UA-2026-03-01-00001-a. The budget is marked as including VAT, which is why
// a VAT payer's margin is worked out from 125000 when the budget is 150000.
Json tender(const std::string& id, double budget = 120000,
            const std::string& title = "Мережа, монтаж, кабель")
{
    return {{"id", id},
            {"tenderID", "UA-2026-03-01-0000" + id + "-a"},
            {"title", title},
            {"procuringEntity", {{"name", "Ліцей №5"}}},
            {"value", {{"amount", budget}, {"valueAddedTaxIncluded", true}}}};
}

// An estimate result for the tender with one Ukrainian item and one imported item.
Json estimate_for(const std::string& id, bool vat_payer = true)
{
    // The tender id inside the result ties it to one tender; the widget must ignore a result that
    // carries another id. In both rows the VAT is 20 % of goods plus logistics: 2000 of 10000 and
    // 500 of 2500.
    return {{"tender", {{"id", id}}},
            {"rows",
             {{{"item", {{"description", "Комутатор"}, {"unit", "шт"}, {"quantity", 2}}},
               {"best",
                {{"country_code", "PL"},
                 {"currency", "EUR"},
                 {"unit_price", 100},
                 {"source", "web"},
                 {"verified", true},
                 {"url", "https://shop.example/1"}}},
               {"costs", {{"goods", 9000}, {"logistics", 1000}, {"duty", 0}, {"vat", 2000}, {"fees", 100}}}},
              {{"item", {{"description", "Кабель"}, {"unit", "м"}, {"quantity", 100}}},
               {"best", {{"country_code", "UA"}, {"currency", "UAH"}, {"unit_price", 30}, {"fact", true}}},
               {"costs", {{"goods", 2500}, {"logistics", 0}, {"duty", 0}, {"vat", 500}, {"fees", 0}}}}}},
            {"shipments", Json::array()},
            {"settings", {{"vat_payer", vat_payer}}}};
}

// Fixture for the estimate widget. The tests call its slots and accessors directly, and the base
// class answers and records the questions.
class SmetaTab : public support::PromptedTest
{
protected:
    QString cell(const SmetaWidget& w, int row, int col) const { return w.table()->item(row, col)->text(); }
    // Returns the kinds of the recorded prompts in order, so comparing with a one-element list
    // proves both what was asked and that nothing else was.
    QStringList kinds() const
    {
        QStringList out;
        for (const auto& p : prompts)
            out << p.kind;
        return out;
    }
};

TEST_F(SmetaTab, TenderWithoutStoredEstimate)
{
    SmetaWidget w;
    EXPECT_EQ(w.tender_lbl()->text(), QStringLiteral("Тендер не вибрано"));
    EXPECT_FALSE(w.build_btn()->isEnabled());
    EXPECT_FALSE(w.vat_chk()->isChecked());
    EXPECT_EQ(w.vat_chk()->objectName(), QStringLiteral("vat_chk"));
    EXPECT_EQ(w.worker(), nullptr);

    w.set_tender(tender("1"));
    // The amount is grouped with a no-break space (U+00A0). A plain space in the expected text
    // would look the same and fail.
    EXPECT_EQ(
        w.tender_lbl()->text(),
        QStringLiteral("<b>UA-2026-03-01-00001-a</b> — Мережа, монтаж, кабель • бюджет 120\u00a0000.00 грн"
                       " • кошторис ще не складено — «Зібрати з джерел»"));
    // Choosing a tender is enough to enable the buttons, even while the estimate has no lines.
    for (QPushButton* b :
         {w.build_btn(), w.add_btn(), w.remove_btn(), w.save_btn(), w.excel_btn(), w.pdf_btn()})
        EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    EXPECT_EQ(w.table()->rowCount(), 0);
    // An estimate that was never stored starts as a VAT payer's with 5 % overhead, whereas the
    // switch was off while no tender was chosen.
    EXPECT_TRUE(w.vat_chk()->isChecked());
    EXPECT_EQ(w.overhead_box()->value(), 5);
    EXPECT_EQ(w.table()->columnCount(), 10);
    EXPECT_EQ(w.table()->horizontalHeaderItem(4)->text(), QStringLiteral("Ціна за од., грн"));
    EXPECT_EQ(w.section_box()->count(), 6);
}

// An estimate without a direct cost is no bid: the summary says it is not made yet (also where
// the workspace hides the tender label) and tells neither a fit with the budget nor a margin.
TEST_F(SmetaTab, EstimateWithoutDirectCostGivesNoVerdict)
{
    SmetaWidget w;
    w.set_tender(tender("1", 120000));
    w.strip_chrome();
    // Checks the summary and all nine cells of the grid. It is shared by the two cases that must
    // look alike, an estimate with no lines and one whose line has no price; the argument names
    // the case in a failure.
    const auto expect_no_verdict = [&](const char* what) {
        const QString summary = w.summary_lbl()->text();
        EXPECT_TRUE(summary.startsWith(QStringLiteral("<b>Кошторис ще не складено</b>"))) << what;
        EXPECT_TRUE(summary.contains(QStringLiteral("Бюджет 120\u00a0000.00 грн"))) << what;
        for (const char* verdict : {"вкладаємось", "ПЕРЕВИЩЕННЯ", "маржа", "ціна з ПДВ"})
            EXPECT_FALSE(summary.contains(QString::fromUtf8(verdict))) << what << ": " << verdict;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // A dash without a background: a colour would already be a verdict on an estimate
                // that has no cost.
                const QTableWidgetItem* cell = w.grid()->item(r, c);
                EXPECT_EQ(cell->text(), QStringLiteral("—")) << what;
                EXPECT_EQ(cell->background().style(), Qt::NoBrush) << what;
            }
    };
    expect_no_verdict("no lines");
    w.on_add(); // a line without a price is still no cost
    expect_no_verdict("a line without a price");
    EXPECT_TRUE(w.summary_lbl()->text().contains(QStringLiteral("⚠ Рядків без ціни: 1")));

    // Column 4 is the unit price. Setting the item's text raises the table's change signal just as
    // a finished edit does, so the summary and the grid are up to date on the next line.
    w.table()->item(0, 4)->setText(QStringLiteral("1000"));
    const QString priced = w.summary_lbl()->text();
    EXPECT_FALSE(priced.contains(QStringLiteral("ще не складено")));
    EXPECT_TRUE(priced.contains(QStringLiteral("вкладаємось, запас ")));
    EXPECT_TRUE(w.grid()->item(1, 1)->text().contains(QStringLiteral("маржа")));
}

TEST_F(SmetaTab, StoredEstimateShownWithTheTendersCurrentBudget)
{
    // Stored with a budget of 100000 and opened with 150000, to show which of the two the page
    // uses.
    smeta::Smeta stored = smeta::empty_smeta(tender("1", 100000));
    // The work is added before the equipment, so the order shown below can come only from sorting
    // by section and not from the order of insertion.
    smeta::add_line(stored, smeta::new_line("works", "Монтаж", "компл.", 1, 5000));
    smeta::add_line(stored, smeta::new_line("equipment", "Шафа", "шт", 2, 0, "web"));
    // The opposite of the default, so the cleared switch below proves that the value was loaded.
    stored.vat_payer = false;
    smeta::save_smeta("1", stored);

    SmetaWidget w;
    w.set_tender(tender("1", 150000));
    EXPECT_EQ(w.sm().budget, 150000);
    EXPECT_EQ(smeta::load_smeta("1")->budget, 100000); // until the next save
    EXPECT_FALSE(w.tender_lbl()->text().contains(QStringLiteral("ще не складено")));
    EXPECT_FALSE(w.vat_chk()->isChecked());
    // Lines in section order; the line without price is highlighted, the source coloured.
    ASSERT_EQ(w.table()->rowCount(), 2);
    EXPECT_EQ(cell(w, 0, 0), QStringLiteral("Обладнання та матеріали"));
    // The estimate's own lines are in the same order as the table's rows, which lets the tests use
    // one index for both.
    EXPECT_EQ(w.sm().lines[0].name, "Шафа");
    EXPECT_EQ(w.table()->item(0, 4)->background().color(), QColor(QStringLiteral("#fff3cd")));
    EXPECT_EQ(cell(w, 0, 6), QStringLiteral("✓ веб"));
    EXPECT_EQ(w.table()->item(0, 6)->foreground().color(), QColor(QStringLiteral("#198754")));
    EXPECT_EQ(cell(w, 1, 5), QStringLiteral("5 000.00"));
    EXPECT_EQ(w.table()->item(1, 6)->foreground().color(), QColor(QStringLiteral("#495057")));
    EXPECT_TRUE(w.summary_lbl()->text().contains(QStringLiteral("⚠ Рядків без ціни: 1 (підсвічено)")));
    EXPECT_TRUE(w.summary_lbl()->text().contains(QStringLiteral("вкладаємось, запас ")));
}

TEST_F(SmetaTab, BuildFromSources)
{
    // The provider returns tender 1's estimate whatever tender is on the page, so the first build
    // must refuse it by comparing ids.
    SmetaWidget w([] { return std::optional<Json>(estimate_for("1", false)); });
    w.set_tender(tender("2"));
    // The provider's estimate belongs to another tender; nothing stored either.
    w.on_build();
    EXPECT_EQ(kinds(), QStringList{QStringLiteral("info")});
    EXPECT_EQ(prompts[0].text,
              QStringLiteral("Немає даних: спершу порахуйте «Ціни позицій». Рядки можна додати й "
                             "вручну."));
    EXPECT_EQ(w.table()->rowCount(), 0);

    // The percentages are typed before the build, since building replaces the lines and must not
    // put the default percentages back.
    w.set_tender(tender("1"));
    w.overhead_box()->setValue(7);
    w.risk_box()->setValue(2);
    w.profit_box()->setValue(12);
    // The work is put into the cache under the tender's id, where the build finds it as its second
    // source beside the item prices.
    storage::cache_put(
        "works", "tender_key", "1",
        {{"works", {{{"id", "w1"}, {"name", "Монтаж"}, {"who", "self"}, {"self_cost", 8000}}}}});
    prompts.clear();
    w.on_build();
    EXPECT_TRUE(prompts.empty()); // nothing to replace yet
    EXPECT_EQ(w.status_lbl()->text(), QStringLiteral("Зібрано рядків: 6 (автосмета: так, робіт: 1)"));
    EXPECT_EQ(w.sm().pct, (std::map<std::string, double>{{"overhead", 7}, {"risk", 2}, {"profit", 12}}));
    EXPECT_FALSE(w.vat_chk()->isChecked()); // from the estimate
    EXPECT_FALSE(w.tender_lbl()->text().contains(QStringLiteral("ще не складено")));
    // The build also saves: the estimate can be loaded without on_save having been called.
    const auto stored = smeta::load_smeta("1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->lines.size(), 6u);
    EXPECT_EQ(w.overhead_box()->value(), 7);

    // A rebuild asks first; No leaves everything as it was.
    w.sm().lines.pop_back();
    // Changing the estimate through sm() does not redraw anything, so the table is refilled by
    // hand.
    w._fill();
    answer_yes = false;
    w.on_build();
    EXPECT_EQ(kinds(), QStringList{QStringLiteral("question")});
    EXPECT_EQ(prompts[0].text,
              QStringLiteral("Замінити поточні рядки зібраними з джерел? Ручні правки буде втрачено."));
    EXPECT_EQ(w.sm().lines.size(), 5u);
}

// New item prices become the commercial estimate where the tender has none yet; over lines of its
// own the page only says which button takes them over. The hint beside the buttons says what to
// press, since the workspace hides the tender label and its note.
TEST_F(SmetaTab, NewItemPricesBuildTheEstimateOnlyWhereNoneIsStored)
{
    const QString press = QStringLiteral("Кошторис ще не складено — натисніть «Зібрати з джерел».");
    Json current = estimate_for("1");
    // The provider captures current by reference, so assigning to it later changes what the widget
    // receives.
    SmetaWidget w([&current] { return std::optional<Json>(current); });
    w.set_tender(tender("1"));
    EXPECT_FALSE(w.hint_lbl()->isHidden());
    EXPECT_EQ(w.hint_lbl()->text(), press);
    w.take_item_prices("2"); // another tender's prices change nothing here
    EXPECT_EQ(w.table()->rowCount(), 0);
    EXPECT_FALSE(smeta::load_smeta("1"));

    w.take_item_prices("1");
    EXPECT_TRUE(prompts.empty());
    // Nothing was stored for this tender, so the prices are built into an estimate and saved
    // without a question.
    ASSERT_TRUE(smeta::load_smeta("1"));
    EXPECT_GT(w.table()->rowCount(), 0);
    EXPECT_TRUE(w.status_lbl()->text().startsWith(QStringLiteral("Зібрано рядків: ")));
    EXPECT_TRUE(w.hint_lbl()->isHidden());
    // The size of a full build is kept for the comparison below.
    const auto built = smeta::load_smeta("1")->lines.size();

    // A stored estimate is never replaced without the user.
    w.sm().lines.pop_back();
    // The shortened estimate is saved with one line fewer than a build gives. Were it replaced by
    // the new prices, the stored count would return to the full number.
    w.on_save();
    w.take_item_prices("1");
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(smeta::load_smeta("1")->lines.size(), built - 1);
    EXPECT_FALSE(w.hint_lbl()->isHidden());
    EXPECT_EQ(w.hint_lbl()->text(), QStringLiteral("Ціни позицій оновлено — «Зібрати з джерел» перенесе їх у "
                                                   "кошторис (рядки буде замінено)."));

    // Another tender shows its own state, without the previous one's status line.
    w.set_tender(tender("3"));
    EXPECT_EQ(w.hint_lbl()->text(), press);
    EXPECT_EQ(w.status_lbl()->text(), QString());
    // Coming back to tender 1, the hint about updated prices is gone: it belonged to that moment
    // and is not restored with the estimate.
    w.set_tender(tender("1"));
    EXPECT_TRUE(w.hint_lbl()->isHidden());

    // One stored without lines is no estimate yet: the hint stays and new prices build it; a
    // line added by hand takes the hint away.
    smeta::Smeta empty = smeta::empty_smeta(tender("4"));
    smeta::save_smeta("4", empty);
    // The provider must now answer for tender 4, or the widget would take the result for another
    // tender's and build nothing.
    current = estimate_for("4");
    w.set_tender(tender("4"));
    EXPECT_FALSE(w.hint_lbl()->isHidden());
    w.take_item_prices("4");
    EXPECT_TRUE(prompts.empty());
    EXPECT_GT(smeta::load_smeta("4")->lines.size(), 0u);
    EXPECT_TRUE(w.hint_lbl()->isHidden());
    w.set_tender(tender("5"));
    ASSERT_FALSE(w.hint_lbl()->isHidden());
    // The added line is not saved, yet the hint goes: it follows the lines on the page, not the
    // stored estimate.
    w.on_add();
    EXPECT_TRUE(w.hint_lbl()->isHidden());
}

TEST_F(SmetaTab, EditingCells)
{
    smeta::Smeta stored = smeta::empty_smeta(tender("1"));
    smeta::add_line(stored, smeta::new_line("equipment", "Шафа", "шт", 2, 100, "web", {}, {}, "зі сторінки"));
    smeta::save_smeta("1", stored);
    SmetaWidget w;
    w.set_tender(tender("1"));
    // Attached after the tender is shown, so that loading is not counted among the edits.
    QSignalSpy changed(&w, &SmetaWidget::changed);

    // Column 3 is the quantity. The sum follows within the same call: 3 × 100 gives 300.00.
    w.table()->item(0, 3)->setText(QStringLiteral("3"));
    EXPECT_EQ(w.sm().lines[0].qty, 3);
    EXPECT_EQ(w.sm().lines[0].source, "web"); // a quantity edit leaves the source
    EXPECT_EQ(cell(w, 0, 5), QStringLiteral("300.00"));

    // A no-break space between the thousands and a decimal comma, as in text copied from a
    // document. It reads as 1234.5, and with a quantity of 3 the sum is 3703.50. A changed price
    // makes the line manual, whatever its source was.
    w.table()->item(0, 4)->setText(QString::fromUtf8("1\u00a0234,5"));
    EXPECT_DOUBLE_EQ(w.sm().lines[0].price, 1234.5);
    EXPECT_EQ(cell(w, 0, 4), QStringLiteral("1 234.50")); // the number as read, as the sums are written
    EXPECT_EQ(w.sm().lines[0].source, "manual");
    EXPECT_EQ(w.sm().lines[0].comment, "змінено вручну; зі сторінки");
    EXPECT_EQ(cell(w, 0, 6), QStringLiteral("вручну"));
    EXPECT_EQ(cell(w, 0, 9), QStringLiteral("змінено вручну; зі сторінки"));
    EXPECT_EQ(cell(w, 0, 5), QStringLiteral("3 703.50"));
    // The line already carries the "changed by hand" prefix, and a second price edit must not put
    // another in front of it.
    w.table()->item(0, 4)->setText(QStringLiteral("2 000"));
    EXPECT_EQ(w.sm().lines[0].comment, "змінено вручну; зі сторінки"); // prefixed once

    w.table()->item(0, 1)->setText(QStringLiteral("  Шафа 42U  "));
    EXPECT_EQ(w.sm().lines[0].name, "Шафа 42U");

    // Text that is no number is refused: the line and its cells stay as they were.
    const int edits = changed.count();
    w.table()->item(0, 4)->setText(QStringLiteral("abc"));
    EXPECT_EQ(w.sm().lines[0].price, 2000);
    // The typed text is replaced by the last accepted price, 2000, and 3 × 2000 keeps the sum at
    // 6000.00.
    EXPECT_EQ(cell(w, 0, 4), QStringLiteral("2 000.00"));
    EXPECT_EQ(w.status_lbl()->text(), QStringLiteral("«abc» — не число; ціну не змінено"));
    w.table()->item(0, 3)->setText(QStringLiteral("три"));
    EXPECT_EQ(w.sm().lines[0].qty, 3);
    EXPECT_EQ(cell(w, 0, 3), QStringLiteral("3"));
    EXPECT_EQ(w.status_lbl()->text(), QStringLiteral("«три» — не число; кількість не змінено"));
    EXPECT_EQ(changed.count(), edits);
    EXPECT_EQ(cell(w, 0, 5), QStringLiteral("6 000.00"));

    // A price of 0 is marked; a price typed into it takes the mark away at once.
    w.table()->item(0, 4)->setText(QString());
    EXPECT_EQ(w.sm().lines[0].price, 0);
    EXPECT_EQ(w.table()->item(0, 4)->background().color(), QColor(QStringLiteral("#fff3cd")));
    EXPECT_EQ(cell(w, 0, 4), QStringLiteral("0.00"));
    w.table()->item(0, 4)->setText(QStringLiteral("12345,6"));
    EXPECT_EQ(cell(w, 0, 4), QStringLiteral("12 345.60"));
    // The brush is back to none, not merely another colour, so the cell looks like any other
    // priced cell.
    EXPECT_EQ(w.table()->item(0, 4)->background().style(), Qt::NoBrush);
    w._fill(); // and the next fill writes the same
    EXPECT_EQ(cell(w, 0, 4), QStringLiteral("12 345.60"));
    // 3 × 12345.6, the same sum after a full refill as after the edit.
    EXPECT_EQ(cell(w, 0, 5), QStringLiteral("37 036.80"));
    EXPECT_EQ(w.table()->item(0, 4)->background().style(), Qt::NoBrush);
    // A lower bound, so the test does not fix how many signals one edit may send.
    EXPECT_GE(changed.count(), 5);
    EXPECT_TRUE(w.dirty());
    EXPECT_EQ(smeta::load_smeta("1")->lines[0].price, 100); // nothing saved

    // The section and the sum cannot be typed into; the sum is derived from quantity and price.
    EXPECT_FALSE(w.table()->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(w.table()->item(0, 5)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(w.table()->item(0, 8)->flags() & Qt::ItemIsEditable);

    w.on_save();
    EXPECT_EQ(w.status_lbl()->text(), QStringLiteral("Збережено"));
    EXPECT_FALSE(w.dirty());
    EXPECT_EQ(smeta::load_smeta("1")->lines[0].name, "Шафа 42U");

    // The reader tells nothing from nonsense: empty text is 0, while two commas or letters give no
    // value, and that is what lets the table refuse the edit.
    const std::map<QString, std::optional<double>> typed = {{QStringLiteral("1 234,5"), 1234.5},
                                                            {QStringLiteral(""), 0},
                                                            {QStringLiteral("12.25"), 12.25},
                                                            {QStringLiteral("1,2,3"), std::nullopt},
                                                            {QStringLiteral("abc"), std::nullopt}};
    for (const auto& [text, value] : typed)
        EXPECT_EQ(smeta_tab::read_number(text), value) << text.toStdString();
}

// A line built from an estimate row without an offer, or from a work without an own cost, asks for
// a price in its comment; once a price is typed the request goes, from the table and the exports.
TEST_F(SmetaTab, TypedPriceAnswersTheLinesRequestForAPrice)
{
    Json est = estimate_for("1");
    // The added row has neither an offer nor costs, so the build has no price to put in its line.
    est["rows"].push_back({{"item", {{"description", "Патч-панель"}, {"unit", "шт"}, {"quantity", 4}}}});
    // The work names a volume but no own cost, so its comment will hold two parts: the request for
    // a cost and the volume.
    const Json work = {{"id", "w1"}, {"name", "Монтаж"}, {"who", "self"}, {"volume", 5}, {"unit", "м2"}};
    storage::cache_put("works", "tender_key", "1", {{"works", Json::array({work})}});
    SmetaWidget w([est] { return std::optional<Json>(est); });
    w.set_tender(tender("1"));
    w.on_build();
    // Finds a row by the name in column 1, since the build decides the order of lines; -1 means
    // that there is none.
    const auto row_named = [&](const QString& name) {
        for (int r = 0; r < w.table()->rowCount(); ++r)
            if (cell(w, r, 1) == name)
                return r;
        return -1;
    };
    const int panel = row_named(QStringLiteral("Патч-панель"));
    const int works = row_named(QStringLiteral("Монтаж"));
    ASSERT_GE(panel, 0);
    ASSERT_GE(works, 0);
    EXPECT_EQ(cell(w, panel, 9), QStringLiteral("немає пропозиції — введіть ціну"));
    // The two parts are joined by "; ". Once a price is typed, the request must go together with
    // its separator, leaving just the volume.
    EXPECT_EQ(cell(w, works, 9), QStringLiteral("введіть собівартість; обсяг 5 м2"));

    w.table()->item(panel, 4)->setText(QStringLiteral("0")); // no price yet: the request stays
    EXPECT_EQ(cell(w, panel, 9), QStringLiteral("немає пропозиції — введіть ціну"));
    w.table()->item(panel, 4)->setText(QStringLiteral("850"));
    w.table()->item(works, 4)->setText(QStringLiteral("12 000"));
    EXPECT_EQ(cell(w, panel, 9), QString());
    EXPECT_EQ(cell(w, works, 9), QStringLiteral("обсяг 5 м2"));
    // The name cell keeps its line's id under Qt::UserRole + 1. Looking the line up by that id
    // checks that the comment was cleared in the estimate too, not only in the cell.
    EXPECT_EQ(
        w.sm().find(w.table()->item(panel, 1)->data(Qt::UserRole + 1).toString().toStdString())->comment, "");

    path_answer = QString::fromStdString(path("k.xlsx"));
    w.on_excel();
    const auto sheet = support::read_sheet(path("k.xlsx"));
    // All the cells are searched and not just the comment column, so a request repeated elsewhere
    // in the sheet would be found. The HTML form of the estimate is searched the same way.
    for (const auto& [ref, c] : sheet.cells)
        EXPECT_EQ(c.value.find("введіть"), std::string::npos) << ref << ": " << c.value;
    EXPECT_EQ(smeta::smeta_html(w.sm()).find("введіть"), std::string::npos);
}

TEST_F(SmetaTab, AddAndRemoveLines)
{
    SmetaWidget w;
    w.set_tender(tender("1"));
    // The section box decides where on_add puts the new line.
    w.section_box()->setCurrentIndex(3); // logistics
    w.on_add();
    ASSERT_EQ(w.table()->rowCount(), 1);
    EXPECT_EQ(cell(w, 0, 0), QStringLiteral("Логістика"));
    EXPECT_EQ(w.table()->currentRow(), 0);
    EXPECT_EQ(w.table()->currentColumn(), 1);
    // Section 0 comes before logistics, so this second line is placed above the first one although
    // it was added later.
    w.section_box()->setCurrentIndex(0);
    w.on_add();
    EXPECT_EQ(w.table()->currentRow(), 1); // the last row named "Новий рядок"
    EXPECT_EQ(cell(w, 1, 1), QStringLiteral("Новий рядок"));
    EXPECT_EQ(cell(w, 0, 0), QStringLiteral("Обладнання та матеріали"));
    // Adding lines changes the page only; nothing is stored before a save.
    EXPECT_FALSE(smeta::load_smeta("1"));

    // Clearing the selection leaves the current cell in place, so this also shows that on_remove
    // goes by the selected rows and not by the cursor.
    w.table()->clearSelection();
    w.on_remove();
    EXPECT_EQ(w.sm().lines.size(), 2u);
    w.table()->selectRow(0);
    w.on_remove();
    ASSERT_EQ(w.sm().lines.size(), 1u);
    // The equipment line in row 0 is gone, and the earlier logistics line is the one that stays.
    EXPECT_EQ(w.sm().lines[0].section, "logistics");
}

TEST_F(SmetaTab, VatSwitchPercentagesAndGridColours)
{
    // A round direct cost of 100000, so the figures below can be followed by hand: overhead and
    // risk add 8000, and 10 % profit on 108000 gives 118800.
    smeta::Smeta stored = smeta::empty_smeta(tender("1", 150000));
    smeta::add_line(stored, smeta::new_line("equipment", "Товар", "шт", 1, 100000));
    stored.vat_payer = false;
    smeta::save_smeta("1", stored);

    SmetaWidget w;
    QCheckBox follower; // the estimate tab's own box, linked one way as the cost tab links it
    follower.setChecked(w.vat_chk()->isChecked());
    QObject::connect(w.vat_chk(), &QCheckBox::toggled, &follower, &QCheckBox::setChecked);
    // A tender without a stored estimate turns the switch on first, so that loading the next one
    // really has to turn it off and send the signal that the follower waits for.
    w.set_tender(tender("0"));
    EXPECT_TRUE(follower.isChecked()); // a new estimate: a VAT payer
    w.set_tender(tender("1", 150000));
    EXPECT_FALSE(follower.isChecked()); // the loaded estimate set the switch
    // Setting the switch and the boxes from a loaded estimate must not count as an edit, or each
    // opened tender would ask to be saved.
    EXPECT_FALSE(w.dirty());

    // Not a payer: no VAT, the budget compared unchanged: 118800 against 150000.
    EXPECT_TRUE(w.summary_lbl()->text().contains(QStringLiteral(" • ПДВ 0.00 • ")));
    // 150000 − 118800 = 31200.
    EXPECT_TRUE(w.summary_lbl()->text().contains(QStringLiteral("вкладаємось, запас 31\u00a0200.00 грн")));
    // click() toggles the box as a user would. With 20 % VAT the price becomes 118800 × 1.2 =
    // 142560, which leaves 7440 of the budget.
    w.vat_chk()->click();
    EXPECT_TRUE(w.sm().vat_payer);
    EXPECT_TRUE(follower.isChecked());
    EXPECT_TRUE(w.summary_lbl()->text().contains(QStringLiteral("<b>ціна з ПДВ 142\u00a0560.00 грн</b>")));
    EXPECT_TRUE(w.summary_lbl()->text().contains(QStringLiteral("вкладаємось, запас 7\u00a0440.00 грн")));
    EXPECT_TRUE(
        w.summary_lbl()->text().contains(QStringLiteral("Джерела цін (частка прямих витрат): вручну 100 %")));

    // Budget without VAT 125000, full cost 108000: margin 13.6 % at the centre.
    const QTableWidgetItem* centre = w.grid()->item(1, 1);
    // The margin compares the budget without VAT with the full cost, not with the price: (125000 −
    // 108000) / 125000 = 13.6 %. This is why changing the profit below does not move it.
    EXPECT_EQ(centre->text(), QStringLiteral("142 560.00\nмаржа 13.6 %"));
    EXPECT_EQ(centre->background().color(), QColor(QStringLiteral("#d1e7dd")));
    // Prices +10 %, rate 0: 156816 over the budget.
    EXPECT_EQ(w.grid()->item(2, 1)->background().color(), QColor(QStringLiteral("#f8d7da")));
    w.profit_box()->setValue(5);
    EXPECT_EQ(w.sm().pct["profit"], 5);
    // Full cost 108000 with profit 5 %: 136080 fits, margin 13.6 % still; raise overhead instead.
    w.overhead_box()->setValue(12);
    // At 12 % overhead the full cost is 115000, so the margin falls to (125000 − 115000) / 125000
    // = 8 %. The price with VAT, 144900, still fits the budget, so the cell shows the middle
    // colour and not the one for an excess.
    EXPECT_EQ(w.grid()->item(1, 1)->background().color(), QColor(QStringLiteral("#fff3cd")));
    EXPECT_TRUE(w.summary_lbl()->text().contains(QStringLiteral("накладні 12 %: 12\u00a0000.00")));
    EXPECT_TRUE(w.dirty());

    // Without a budget: no budget line and no colours.
    w.sm().budget = 0;
    w._fill();
    EXPECT_FALSE(w.summary_lbl()->text().contains(QStringLiteral("Бюджет ")));
    EXPECT_EQ(w.grid()->item(0, 0)->background().style(), Qt::NoBrush);
    EXPECT_FALSE(w.grid()->item(0, 0)->text().contains(QStringLiteral("маржа")));
    // Columns change the exchange rate and rows change the prices, so item(2, 1) above meant
    // prices up 10 % at an unchanged rate.
    EXPECT_EQ(w.grid()->horizontalHeaderItem(0)->text(), QStringLiteral("Курс −10 %"));
    EXPECT_EQ(w.grid()->verticalHeaderItem(2)->text(), QStringLiteral("Ціни +10 %"));
}

// Unsaved edits survive the sync that brings the same tender's whole record, and are offered for
// saving before another tender is shown.
TEST_F(SmetaTab, UnsavedEditsAcrossTenderChanges)
{
    SmetaWidget w;
    w.set_tender(tender("1"));
    w.on_add();
    // The same id with one more field, as when a fuller record of the open tender arrives. It must
    // be taken as the same tender, without reloading the estimate over the added line.
    Json full = tender("1");
    full["_detailed"] = true;
    w.set_tender(full);
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(w.sm().lines.size(), 1u);
    EXPECT_TRUE(w.dirty());

    // No means that the edits are dropped: tender 1 stays without a stored estimate, and the page
    // goes on to a clean, empty tender 2.
    answer_yes = false;
    w.set_tender(tender("2"));
    ASSERT_EQ(kinds(), QStringList{QStringLiteral("question")});
    EXPECT_EQ(prompts[0].text,
              QStringLiteral("Кошторис тендера UA-2026-03-01-00001-a має незбережені зміни. Зберегти їх?"));
    EXPECT_FALSE(smeta::load_smeta("1"));
    EXPECT_TRUE(w.sm().lines.empty());
    EXPECT_FALSE(w.dirty());

    w.on_add();
    // Yes must save under the tender being left, 2, and not under the one about to be shown.
    answer_yes = true;
    w.set_tender(tender("1"));
    ASSERT_TRUE(smeta::load_smeta("2"));
    EXPECT_EQ(smeta::load_smeta("2")->lines.size(), 1u);

    // Nothing edited: no question.
    prompts.clear();
    w.set_tender(tender("2"));
    // An empty record stands for no tender: the page goes back to its first state, with saving
    // disabled.
    w.set_tender(Json::object());
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(w.tender_lbl()->text(), QStringLiteral("Тендер не вибрано"));
    EXPECT_FALSE(w.save_btn()->isEnabled());
}

TEST_F(SmetaTab, ExportsWorkbookAndPdf)
{
    // The title has commas, which must reach the PDF unchanged.
    smeta::Smeta stored = smeta::empty_smeta(tender("1", 120000, "Ремонт, фарбування, 2 поверхи"));
    smeta::add_line(stored, smeta::new_line("equipment", "Фарба біла", "л", 40, 250.5, "fact"));
    smeta::save_smeta("1", stored);
    SmetaWidget w;
    w.set_tender(tender("1", 120000, "Ремонт, фарбування, 2 поверхи"));

    // No path has been set yet, so the file question counts as cancelled: the suggested name is
    // still recorded, and the status line stays empty because nothing was written.
    w.on_excel(); // cancelled
    EXPECT_EQ(prompts.back().title, QStringLiteral("Кошторис у Excel"));
    EXPECT_EQ(prompts.back().text, QStringLiteral("koshtorys_UA-2026-03-01-00001-a.xlsx"));
    EXPECT_EQ(prompts.back().filters, QStringLiteral("Excel (*.xlsx)"));
    EXPECT_TRUE(w.status_lbl()->text().isEmpty());

    path_answer = QString::fromStdString(path("k.xlsx"));
    w.on_excel();
    EXPECT_TRUE(std::filesystem::exists(path("k.xlsx")));
    EXPECT_EQ(w.status_lbl()->text(), QStringLiteral("Збережено: ") + path_answer);

    // The folder does not exist, so writing must fail, and the failure must end in a warning
    // instead of an exception leaving the slot.
    path_answer = QString::fromStdString(path("missing/k.xlsx"));
    w.on_excel();
    EXPECT_EQ(prompts.back().kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts.back().title, QStringLiteral("Excel"));
    EXPECT_TRUE(prompts.back().text.startsWith(QStringLiteral("Помилка: ")));

    path_answer = QString::fromStdString(path("k.pdf"));
    w.on_pdf();
    EXPECT_EQ(prompts.back().title, QStringLiteral("Кошторис у PDF"));
    EXPECT_EQ(prompts.back().filters, QStringLiteral("PDF (*.pdf)"));
    ASSERT_TRUE(std::filesystem::exists(path("k.pdf")));
    // No partly written file may be left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(path("k.pdf.part")));

    const QString pdftotext =
        QStandardPaths::findExecutable(QStringLiteral("pdftotext"), {QStringLiteral("/usr/bin")});
    const QString pdfinfo =
        QStandardPaths::findExecutable(QStringLiteral("pdfinfo"), {QStringLiteral("/usr/bin")});
    // The checks above have already run at this point; without the two tools, only the reading of
    // the PDF's contents is skipped.
    if (pdftotext.isEmpty() || pdfinfo.isEmpty())
        GTEST_SKIP() << "poppler-utils are not available";
    QProcess text;
    // The final "-" sends the text to standard output, and -layout keeps each table row together
    // on one line.
    text.start(pdftotext, {QStringLiteral("-layout"), path_answer, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString out = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("Кошторис")));
    EXPECT_TRUE(out.contains(QStringLiteral("Ремонт, фарбування, 2 поверхи"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Фарба біла")));
    // 40 × 250.5 = 10020.
    EXPECT_TRUE(out.contains(QStringLiteral("10 020.00")));
    EXPECT_TRUE(out.contains(QStringLiteral("Чутливість (ціни × курс)")));
    QProcess info;
    info.start(pdfinfo, {path_answer});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString meta = QString::fromUtf8(info.readAllStandardOutput());
    // A4 landscape, in points.
    const auto m = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+)")).match(meta);
    ASSERT_TRUE(m.hasMatch()) << meta.toStdString();
    // A4 is 297 × 210 mm, and at 72 points to the inch that is 841.9 × 595.3. The width comes
    // first because the page is landscape, and the tolerance allows for rounding to whole points.
    EXPECT_NEAR(m.captured(1).toDouble(), 841.9, 1.5);
    EXPECT_NEAR(m.captured(2).toDouble(), 595.3, 1.5);
}

// A duty line whose rate was guessed shows it beside its source, with the warning as the tip,
// until the user types its price.
TEST_F(SmetaTab, AGuessedDutyIsMarkedBesideItsSource)
{
    Json est = estimate_for("1");
    // The country is changed because the duty line is named after it, and the duty is raised from
    // 0 so that there is a cost to show.
    est["rows"][0]["best"]["country_code"] = "CN";
    est["rows"][0]["costs"]["duty"] = 934.25;
    est["rows"][0]["costs"]["duty_source"] = "оцінка AI (код невідомий не знайдено в таблиці)";
    est["rows"][0]["costs"]["duty_warning"] =
        estimate::DUTY_WARNING_HEAD + "оцінка AI (код невідомий не знайдено в таблиці)";
    // The estimate is built by the function itself and stored, so the mark must also survive
    // saving and loading before the page shows it.
    smeta::Smeta stored = smeta::build_from_sources(tender("1"), est);
    smeta::save_smeta("1", stored);
    SmetaWidget w;
    w.set_tender(tender("1"));
    int row = -1;
    // The line is found by its name, as its place among the others depends on the build.
    for (int r = 0; r < w.table()->rowCount(); ++r)
        if (cell(w, r, 1) == QStringLiteral("Ввізне мито: Китай"))
            row = r;
    ASSERT_GE(row, 0);
    EXPECT_EQ(cell(w, row, 6), QStringLiteral("≈ тариф ⚠ оцінка"));
    EXPECT_EQ(w.table()->item(row, 6)->toolTip().toStdString(),
              estimate::DUTY_WARNING_HEAD + "оцінка AI (код невідомий не знайдено в таблиці)");
    EXPECT_EQ(w.table()->item(row, 6)->foreground().color(), QColor(QStringLiteral("#fd7e14")));
    EXPECT_TRUE(cell(w, row, 9).startsWith(QStringLiteral("⚠ ставка мита орієнтовна")));
    // A price typed by the user replaces the guess, so the mark and its tooltip must go together
    // with the old source.
    w.table()->item(row, 4)->setText(QStringLiteral("500"));
    EXPECT_EQ(cell(w, row, 6), QStringLiteral("вручну"));
    EXPECT_TRUE(w.table()->item(row, 6)->toolTip().isEmpty());
}

TEST_F(SmetaTab, RegisteredInTheWorkspace)
{
    // The registry has to be filled before find() can return the page.
    page_list::register_all();
    const pages::Page* page = pages::find("commercial_estimate_page");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->host, pages::Host::workspace);
    EXPECT_EQ(page->order, 50);
    // The page is built through the registry, as a plain QWidget without a parent, so the test
    // deletes it at the end.
    QWidget* w = pages::build(*page);
    ASSERT_TRUE(qobject_cast<SmetaWidget*>(w));
    EXPECT_TRUE(w->findChild<QCheckBox*>(QStringLiteral("vat_chk")));
    // The workspace talks to a page through the TenderPage interface. The cast goes across from
    // QWidget to that second base, which dynamic_cast can do at run time.
    auto* shows = dynamic_cast<pages::TenderPage*>(w);
    ASSERT_TRUE(shows);
    shows->open_tender(tender("1"), false, nullptr);
    // The tender passed through the interface must have reached the widget itself.
    EXPECT_TRUE(qobject_cast<SmetaWidget*>(w)->tender().has_value());
    delete w;
}

} // namespace
