// The purchases tab, driven offscreen: the table's cells and the whole-row edits (numbers kept
// to the last digit, the VAT word, refusals that revert), deletion of the selected rows, the add
// dialog, the import, the price-list dialog, the template (read back by the import itself and by
// Python's csv module), the export read back from the workbook, and the match tester.
#include "pricing/ui/purchases_tab.h"

#include <fstream>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "core/storage.h"
#include "core/ui/common.h"
#include "pricing/purchases.h"
#include "pricing/ui/pricelist_dialog.h"
#include "support/prompts.h"
#include "support/python.h"
#include "support/wait.h"
#include "support/xlsx.h"

namespace {

using purchases_tab::PurchasesWidget;

enum Col {
    DATE,
    NAME,
    HS,
    CPV,
    SUPPLIER,
    COUNTRY,
    QTY,
    UNIT,
    PRICE,
    CURRENCY,
    VAT,
    FREIGHT,
    DUTY,
    URL,
    NOTE
};

// Fixture for the purchases widget. The base class records each message and file question in
// prompts and answers them from answer_yes and path_answer, so no test waits for a person. The
// helpers find the widget's parts by object name, so renaming a child in the widget breaks them.
class PurchasesTab : public support::PromptedTest
{
protected:
    // Stores a purchase under the source "manual". A refused record fails the test without
    // stopping it, because a function that returns a value cannot use ASSERT; the id is then 0.
    static std::int64_t add(const Json& rec)
    {
        const auto id = purchases::add_purchase(rec, "manual");
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    // Reads the purchase back from the store and not from the table, so a test can tell what was
    // saved from what is merely shown. An unknown id gives a null Json, and the comparisons that
    // follow then fail.
    static Json stored(std::int64_t id)
    {
        for (const auto& p : purchases::list_purchases())
            if (p["id"] == id)
                return p;
        return nullptr;
    }
    static QTableWidget* table(PurchasesWidget& w)
    {
        return w.findChild<QTableWidget*>(QStringLiteral("purchases_table"));
    }
    static QString status(PurchasesWidget& w)
    {
        return w.findChild<QLabel*>(QStringLiteral("status"))->text();
    }
    // Finds the row by the purchase id kept under Qt::UserRole in the first column. Look it up
    // again after each edit or deletion: the table is refilled then, and a remembered row number
    // may point at another purchase. If nothing matches, the failure is recorded and 0 is returned
    // so that the caller can go on.
    static int row_of(QTableWidget* t, std::int64_t id)
    {
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->data(Qt::UserRole).toLongLong() == id)
                return r;
        ADD_FAILURE() << "no row for " << id;
        return 0;
    }
    // Edits a cell as the user would (its editor opened, the text replaced, Enter) and lets the
    // refill after the edit run.
    static void edit_cell(QTableWidget* t, int row, int col, const QString& text)
    {
        // The previous edit's editor goes with a deferred delete: gone first, so the one found is
        // the new editor even when the run is slow.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The cell is made current before its editor opens, as it would be after a click.
        t->setCurrentCell(row, col);
        t->editItem(t->item(row, col));
        auto* editor = t->findChild<QLineEdit*>();
        // A failed ASSERT here leaves this helper only; the calling test goes on to its own
        // checks.
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        // QPointer turns null when Qt deletes the editor, so the wait below can go on asking about
        // it without touching a dead object.
        const QPointer<QLineEdit> open = editor;
        QTest::keyClick(editor, Qt::Key_Return); // commits as the editor closes
        ASSERT_TRUE(support::wait_until([&] { return open.isNull() || !open->isVisible(); }));
        QApplication::processEvents(); // the refill the edit posted
    }
    static void click(PurchasesWidget& w, const char* name)
    {
        auto* b = w.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }
    // Gives the text of the first prompt of that kind, or an empty string. A test that expects a
    // second message of the same kind must clear prompts first, or it reads the old one.
    QString prompt_text(const QString& kind) const
    {
        for (const auto& p : prompts)
            if (p.kind == kind)
                return p.text;
        return {};
    }
};

TEST_F(PurchasesTab, ShowsEveryPurchaseWithItsCellsAndSource)
{
    // Numbers and the flag come in as text on purpose: "1 234 567,89" with spaces and a decimal
    // comma must be stored as a number and shown as 1234567.89, and "так" must become the VAT
    // flag.
    add({{"date", "2026-01-15"},
         {"description", "Ноутбук Lenovo"},
         {"unit_price", 21500},
         {"quantity", "0.3"},
         {"freight_uah", "1 234 567,89"},
         {"price_includes_vat", "так"}});
    // The second purchase comes through the import, with a header row and one data row. The second
    // argument becomes its source, which the tooltip below shows, and having no VAT column it must
    // show "ні".
    const auto id = purchases::import_rows({{"Назва", "Ціна"}, {"Миша", "350"}}, "import:миші.csv");
    ASSERT_EQ(id.imported, 1);
    // The widget is created after both purchases are stored, so the table checked here is the one
    // filled by its constructor.
    PurchasesWidget w;
    QTableWidget* t = table(w);
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(status(w), QStringLiteral("Записів: 2"));
    EXPECT_EQ(t->horizontalHeaderItem(PRICE)->text(), QStringLiteral("Ціна за од."));
    EXPECT_EQ(t->horizontalHeaderItem(NOTE)->text(), QStringLiteral("Примітка"));

    // The row order is not taken for granted: the laptop is in row 0 or 1, and 1 - laptop is then
    // the mouse.
    int laptop = t->item(0, NAME)->text() == QStringLiteral("Ноутбук Lenovo") ? 0 : 1;
    EXPECT_EQ(t->item(laptop, PRICE)->text(), QStringLiteral("21500"));
    EXPECT_EQ(t->item(laptop, QTY)->text(), QStringLiteral("0.3"));
    EXPECT_EQ(t->item(laptop, FREIGHT)->text(), QStringLiteral("1234567.89"));
    EXPECT_EQ(t->item(laptop, DUTY)->text(), QString()); // null
    EXPECT_EQ(t->item(laptop, VAT)->text(), QStringLiteral("так"));
    EXPECT_EQ(t->item(laptop, 0)->toolTip(), QStringLiteral("Джерело: manual"));
    EXPECT_EQ(t->item(1 - laptop, VAT)->text(), QStringLiteral("ні"));
    EXPECT_EQ(t->item(1 - laptop, 0)->toolTip(), QStringLiteral("Джерело: import:миші.csv"));
}

TEST_F(PurchasesTab, AnEditStoresTheWholeRowAndKeepsItsNumbers)
{
    // The values are picked to reveal lost digits: written with six significant digits, 1234567.89
    // would come back as 1234570. One edit rewrites the whole record, so even untouched numbers
    // pass through their cell text and back.
    const auto id = add({{"date", "2026-02-01"},
                         {"description", "Сервер"},
                         {"unit_price", 1234567.89},
                         {"quantity", 0.3},
                         {"duty_pct", 2.5},
                         {"price_includes_vat", 1}});
    PurchasesWidget w;
    // The spy is attached after construction, so it counts signals from the edits and none from
    // the first fill.
    QSignalSpy changed(&w, &PurchasesWidget::changed);
    QTableWidget* t = table(w);

    // Editing the note is enough to save the row. The spaces around the text must be gone both in
    // the store and in the refilled cell.
    edit_cell(t, row_of(t, id), NOTE, QStringLiteral("  рахунок 15  "));
    EXPECT_EQ(status(w), QStringLiteral("Збережено"));
    EXPECT_EQ(changed.count(), 1);
    Json p = stored(id);
    EXPECT_EQ(p["note"], "рахунок 15");
    // Exact equality, not a tolerance: an edit elsewhere in the row may not move these numbers by
    // even the last digit.
    EXPECT_EQ(p["unit_price"], 1234567.89);
    EXPECT_EQ(p["quantity"], 0.3);
    EXPECT_EQ(p["duty_pct"], 2.5);
    EXPECT_EQ(p["price_includes_vat"], 1);
    EXPECT_EQ(p["source"], "manual");
    EXPECT_EQ(t->item(row_of(t, id), NOTE)->text(), QStringLiteral("рахунок 15"));

    // The VAT word: "ні" stores 0; "yes" stores 1 and shows as "так" after the refill.
    const std::pair<QString, int> words[] = {{QStringLiteral("ні"), 0}, {QStringLiteral("yes"), 1}};
    // The store is checked for the number and the cell for the word, so a flag saved correctly but
    // shown wrongly still fails.
    for (const auto& [word, flag] : words) {
        edit_cell(t, row_of(t, id), VAT, word);
        EXPECT_EQ(stored(id)["price_includes_vat"], flag) << word.toStdString();
        EXPECT_EQ(t->item(row_of(t, id), VAT)->text(), flag ? QStringLiteral("так") : QStringLiteral("ні"));
    }
    // A value the store cleans shows as stored: a country name becomes its code.
    edit_cell(t, row_of(t, id), COUNTRY, QStringLiteral("Німеччина"));
    EXPECT_EQ(t->item(row_of(t, id), COUNTRY)->text(), QStringLiteral("DE"));
    // One signal per saved edit: the note, two VAT words and the country make 4.
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(PurchasesTab, ARefusedEditRevertsAndSaysWhy)
{
    const auto id = add({{"description", "Принтер"}, {"unit_price", 8999.99}});
    PurchasesWidget w;
    QSignalSpy changed(&w, &PurchasesWidget::changed);
    QTableWidget* t = table(w);
    // Two ways to break the required pair: an empty price, and a name of three spaces, which
    // counts as empty once trimmed. Both must give the same message.
    for (const auto& [col, text] : {std::pair{PRICE, QString()}, std::pair{NAME, QStringLiteral("   ")}}) {
        edit_cell(t, row_of(t, id), col, text);
        EXPECT_EQ(status(w), QStringLiteral("Не збережено: Потрібні найменування і ціна > 0"));
        // Both cells are checked after each refusal, so the typed text must be gone and the other
        // required field must be unharmed.
        EXPECT_EQ(t->item(row_of(t, id), PRICE)->text(), QStringLiteral("8999.99"));
        EXPECT_EQ(t->item(row_of(t, id), NAME)->text(), QStringLiteral("Принтер"));
    }
    EXPECT_EQ(stored(id)["unit_price"], 8999.99);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(PurchasesTab, DeletesThePurchasesOfTheSelectedCellsAfterOneQuestion)
{
    const auto a = add({{"description", "Папір А4"}, {"unit_price", 200}});
    const auto b = add({{"description", "Ручка"}, {"unit_price", 15}});
    const auto c = add({{"description", "Степлер"}, {"unit_price", 120}});
    PurchasesWidget w;
    QSignalSpy changed(&w, &PurchasesWidget::changed);
    QTableWidget* t = table(w);
    // Selects three cells in two rows, two of them in the row of purchase a. The deletion must
    // count purchases and not cells, hence 2 in the question below. Rows are looked up on each
    // call, since a click may have refilled the table.
    const auto select = [&] {
        t->clearSelection();
        t->item(row_of(t, a), NAME)->setSelected(true);
        t->item(row_of(t, a), PRICE)->setSelected(true);
        t->item(row_of(t, b), DATE)->setSelected(true);
    };

    // First the answer is No: all three purchases must remain, and the signal count at the end
    // shows that nothing was announced either.
    answer_yes = false;
    select();
    click(w, "delete");
    EXPECT_EQ(purchases::list_purchases().size(), 3u);

    answer_yes = true;
    // The question from the declined attempt is dropped, so the size check below counts the
    // questions of the second click alone.
    prompts.clear();
    select();
    click(w, "delete");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Ціни"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Видалити 2 записів?"));
    const auto left = purchases::list_purchases();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], c);
    EXPECT_EQ(t->rowCount(), 1);
    // Two purchases went in one deletion, and it is announced once, not once per purchase.
    EXPECT_EQ(changed.count(), 1);
}

// Answers the add dialog once it shows: the fields by name, then OK.
void fill_add_dialog(const std::map<QString, QString>& values, bool vat, bool* seen)
{
    // The timer must be set before the click that opens the dialog: the click does not return
    // until the dialog is closed, and the zero timer fires in the dialog's own event loop. The
    // values are captured by copy because this function has returned by then; seen must outlive
    // the click.
    QTimer::singleShot(0, [values, vat, seen] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A failure here leaves the lambda only, with seen still false, so callers check seen
        // after the click.
        ASSERT_NE(dlg, nullptr);
        *seen = true;
        // The defaults are checked before anything is typed: unit, currency, a quantity of 1 and
        // VAT included.
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Нова фактична закупівля"));
        EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("unit"))->text(), QStringLiteral("шт"));
        EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("currency"))->text(), QStringLiteral("UAH"));
        EXPECT_EQ(dlg->findChild<QLineEdit*>(QStringLiteral("quantity"))->text(), QStringLiteral("1"));
        EXPECT_TRUE(dlg->findChild<QCheckBox*>(QStringLiteral("price_includes_vat"))->isChecked());
        for (const auto& [name, value] : values)
            dlg->findChild<QLineEdit*>(name)->setText(value);
        dlg->findChild<QCheckBox*>(QStringLiteral("price_includes_vat"))->setChecked(vat);
        dlg->accept();
    });
}

TEST_F(PurchasesTab, AddsAPurchaseFromTheDialogOrWarns)
{
    PurchasesWidget w;
    QSignalSpy changed(&w, &PurchasesWidget::changed);
    bool seen = false;
    // The price has a space and a decimal comma and must be stored as 4500.5; the country is a
    // lower-case name and must become CN. The date is left alone to show what the dialog supplies.
    fill_add_dialog({{QStringLiteral("description"), QStringLiteral("Монітор 24")},
                     {QStringLiteral("unit_price"), QStringLiteral("4 500,50")},
                     {QStringLiteral("country_code"), QStringLiteral("китай")}},
                    false, &seen);
    click(w, "add");
    ASSERT_TRUE(seen);
    auto rows = purchases::list_purchases();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["unit_price"], 4500.5);
    EXPECT_EQ(rows[0]["price_includes_vat"], 0);
    EXPECT_EQ(rows[0]["country_code"], "CN");
    // No date was typed, so the record carries the current local day.
    EXPECT_EQ(rows[0]["date"], util::local_time_text("yyyy-MM-dd"));
    EXPECT_EQ(rows[0]["source"], "manual");
    EXPECT_EQ(table(w)->rowCount(), 1);
    EXPECT_EQ(changed.count(), 1);

    seen = false;
    // A name without a price: the dialog is accepted, but the store must refuse the record.
    // Clearing seen first proves that the second dialog really opened.
    fill_add_dialog({{QStringLiteral("description"), QStringLiteral("Без ціни")}}, true, &seen);
    click(w, "add");
    ASSERT_TRUE(seen);
    EXPECT_EQ(prompt_text(QStringLiteral("warning")), QStringLiteral("Потрібні найменування і ціна > 0."));
    EXPECT_EQ(purchases::list_purchases().size(), 1u);
    // The count is still the 1 from the first purchase, so the refused one was not announced.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PurchasesTab, ImportsAFileAndSaysHowMany)
{
    PurchasesWidget w;
    QSignalSpy changed(&w, &PurchasesWidget::changed);
    path_answer = QString::fromStdString(path("закупівлі.csv"));
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before the import reads it. Of its three data rows, the one with an empty price is skipped,
    // which gives 2 imported and 1 skipped.
    std::ofstream(path("закупівлі.csv")) << "Назва;Ціна\nКабель;38,5\nБез ціни;\nМиша;350\n";
    click(w, "import");
    EXPECT_EQ(prompt_text(QStringLiteral("info")),
              QStringLiteral("Імпортовано: 2, пропущено (без назви/ціни): 1"));
    EXPECT_EQ(table(w)->rowCount(), 2);
    EXPECT_EQ(changed.count(), 1);

    prompts.clear();
    std::ofstream(path("bad.csv")) << "Колонка;Інша\n1;2\n";
    path_answer = QString::fromStdString(path("bad.csv"));
    click(w, "import");
    // Only the start of the message is compared, which leaves the rest of its wording free to
    // change.
    EXPECT_TRUE(prompt_text(QStringLiteral("warning"))
                    .startsWith(QStringLiteral("Не знайдено обов'язкових колонок")));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PurchasesTab, ImportsAPriceListThroughItsDialog)
{
    PurchasesWidget w;
    QSignalSpy changed(&w, &PurchasesWidget::changed);
    // Four kinds of rows: the supplier's name, the header, a section title without a price, and
    // one item. The search for the header must pass over the first row; the section title counts
    // as skipped and the cable as imported, hence 1 and 1 below.
    std::ofstream(path("прайс.csv"))
        << "ТОВ Кабельщик;;\nНазва товару;Од.;Ціна з ПДВ\nРозділ 1;;\nКабель;м;48\n";
    path_answer = QString::fromStdString(path("прайс.csv"));
    bool seen = false;
    // Set before the click for the same reason as in fill_add_dialog: it runs while the price-list
    // dialog is open and closes it.
    QTimer::singleShot(0, [&seen] {
        auto* dlg = qobject_cast<pricelist_dialog::PricelistDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        seen = true;
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Імпорт прайсу постачальника"));
        dlg->findChild<QLineEdit*>(QStringLiteral("supplier"))->setText(QStringLiteral("Кабельщик"));
        // The spaces around the date and the currency are deliberate. They must be trimmed, and
        // the currency put in capitals, before the values reach the note and the record.
        dlg->findChild<QLineEdit*>(QStringLiteral("valid_until"))->setText(QStringLiteral(" 2026-12-31 "));
        dlg->findChild<QLineEdit*>(QStringLiteral("currency"))->setText(QStringLiteral(" eur "));
        dlg->accept();
    });
    click(w, "pricelist");
    ASSERT_TRUE(seen);
    EXPECT_EQ(prompt_text(QStringLiteral("info")),
              QStringLiteral("Імпортовано позицій: 1, пропущено: 1 (аркушів: 1)"));
    const auto rows = purchases::list_purchases();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["supplier"], "Кабельщик");
    EXPECT_EQ(rows[0]["currency"], "EUR");
    EXPECT_EQ(rows[0]["price_includes_vat"], 1); // the box left empty: the header says so
    EXPECT_EQ(rows[0]["note"], "прайс до 2026-12-31");
    EXPECT_EQ(table(w)->rowCount(), 1);
    EXPECT_EQ(changed.count(), 1);

    // A file without a header row: a warning titled "Прайс", nothing stored, no change.
    prompts.clear();
    std::ofstream(path("порожній.csv")) << "Кабель;48\n";
    path_answer = QString::fromStdString(path("порожній.csv"));
    QTimer::singleShot(0, [] { qobject_cast<QDialog*>(QApplication::activeModalWidget())->accept(); });
    click(w, "pricelist");
    ASSERT_FALSE(prompts.empty());
    // The last prompt is the one to check, since asking for the file is recorded in prompts as
    // well.
    EXPECT_EQ(prompts.back().kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts.back().title, QStringLiteral("Прайс"));
    EXPECT_EQ(purchases::list_purchases().size(), 1u);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PurchasesTab, TheTemplateImportsWhole)
{
    PurchasesWidget w;
    path_answer = QString::fromStdString(path("шаблон")); // ".csv" is added
    click(w, "template");
    const std::string file = path("шаблон.csv");
    EXPECT_EQ(status(w), QStringLiteral("Шаблон збережено: ") + QString::fromStdString(file));
    // The first prompt is the file question, and its text is the suggested file name.
    ASSERT_EQ(prompts.front().text, QStringLiteral("purchases_template.csv"));

    // Python's own CSV reader sees the fifteen labels and the example.
    const auto read = support::run_python("import csv, json, sys\n"
                                          "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                          "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
                                          {file});
    // When no Python output is available this check is passed over, and the import below still
    // tests the file.
    if (read) {
        const Json rows = Json::parse(*read);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][0], "Дата");
        EXPECT_EQ(rows[0][14], "Примітка");
        // The inch mark is a quote character inside a CSV field. An independent reader must get it
        // back as a single quote, which fails if the writer does not escape it.
        EXPECT_EQ(rows[1][1], "Ноутбук Lenovo IdeaPad 15.6\" 16GB/512GB");
        EXPECT_EQ(rows[1][13], "");
    }

    // The file goes straight to the import function, without the widget, so the counts can be
    // compared as numbers.
    const auto counts = purchases::import_file(file);
    EXPECT_EQ(counts.imported, 1);
    EXPECT_EQ(counts.skipped, 0);
    const Json p = purchases::list_purchases().at(0);
    // A duty of 0 must come back as the number 0.0 and not as null, and an empty link as an empty
    // string.
    const Json expected = {
        {"date", "2026-01-15"},      {"description", "Ноутбук Lenovo IdeaPad 15.6\" 16GB/512GB"},
        {"hs_code", "847130"},       {"cpv", "30210000-4"},
        {"supplier", "ТОВ Приклад"}, {"country_code", "CN"},
        {"quantity", 10.0},          {"unit", "шт"},
        {"unit_price", 21500.0},     {"currency", "UAH"},
        {"price_includes_vat", 1},   {"freight_uah", 1200.0},
        {"duty_pct", 0.0},           {"url", ""},
        {"note", "приклад"}};
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(p[key], value) << key;
}

TEST_F(PurchasesTab, ExportsTheStoredValues)
{
    PurchasesWidget w;
    // With nothing stored the export ends in a message.
    click(w, "export");
    EXPECT_EQ(prompt_text(QStringLiteral("info")), QStringLiteral("Немає даних для експорту."));

    // The purchase is stored after the widget was built and no refill is asked for, so finding it
    // in the workbook shows that the export reads the store and not the cells filled earlier.
    add({{"date", "2026-03-01"},
         {"description", "Сканер"},
         {"unit_price", 1234567.89},
         {"price_includes_vat", "так"}});
    prompts.clear();
    path_answer = QString::fromStdString(path("ціни.xlsx"));
    click(w, "export");
    EXPECT_EQ(prompts.front().text, QStringLiteral("purchases.xlsx"));
    EXPECT_EQ(status(w), QStringLiteral("Збережено: ") + path_answer);
    const auto sheet = support::read_sheet(path("ціни.xlsx"));
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_EQ(sheet.rows[0].front(), "Дата");
    EXPECT_EQ(sheet.cells.at("B2").value, "Сканер");
    // The price must be a numeric cell, not text that looks like a number, or spreadsheet formulas
    // could not add it up.
    EXPECT_TRUE(sheet.cells.at("I2").number);
    EXPECT_EQ(util::parse_number(sheet.cells.at("I2").value), 1234567.89); // as written, under every locale
    EXPECT_EQ(sheet.cells.at("K2").value, "1");                            // the VAT flag as 1 or 0
}

TEST_F(PurchasesTab, TheTesterGivesAVerdictPerMatch)
{
    // The four chairs share the first word and differ in the rest, so one query gives a falling
    // series of scores.
    for (const auto& [name, price] :
         {std::pair{"Крісло офісне чорне", 3200.5}, std::pair{"Крісло офісне сіре", 2900.0},
          std::pair{"Крісло для відвідувачів", 1500.0}, std::pair{"Крісло для керівника шкіряне", 9000.0}})
        add({{"date", "2026-04-01"}, {"description", name}, {"unit_price", price}, {"supplier", "Меблі"}});
    PurchasesWidget w;
    auto* edit = w.findChild<QLineEdit*>(QStringLiteral("test_edit"));
    auto* result = w.findChild<QLabel*>(QStringLiteral("test_result"));
    edit->setText(QStringLiteral("Крісло офісне чорне"));
    // Return in the field runs the match test; the second query below uses the button, so both
    // ways in are covered.
    QTest::keyClick(edit, Qt::Key_Return);
    // 1.0, 0.6 and 0.4; the executive chair scores under 0.3 and is not listed.
    EXPECT_EQ(result->text(),
              QStringLiteral("✓ надійний 100% — Крісло офісне чорне • 3200.5 UAH • 2026-04-01 • Меблі\n"
                             "≈ використається 60% — Крісло офісне сіре • 2900 UAH • 2026-04-01 • Меблі\n"
                             "✗ слабкий 40% — Крісло для відвідувачів • 1500 UAH • 2026-04-01 • Меблі"));

    edit->setText(QStringLiteral("Генератор дизельний"));
    // The answer replaces the earlier list completely, so no old match stays beside the "no
    // matches" text.
    click(w, "test");
    EXPECT_EQ(result->text(), QStringLiteral("Збігів немає — автосмета шукатиме ціну через AI."));
}

} // namespace
