// The catalog tab beside a real commercial estimate page, driven offscreen: the rows with their
// matches, ages and colours, filling empty prices (stored, the page's editor refilled, the signal
// sent), remembering prices, and the empty estimate.
#include "pricing/ui/catalog_tab.h"

#include <QDate>

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include "core/prozorro.h"
#include "core/ui/common.h"
#include "pricing/purchases.h"
#include "pricing/smeta.h"
#include "pricing/ui/smeta_tab.h"
#include "support/data_dir.h"

namespace {

using catalog_tab::CatalogWidget;

// Dates are counted back from today, so the ages shown in the table stay the same whenever the
// tests are run.
std::string days_ago(int n)
{
    return QDate::currentDate().addDays(-n).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

// The page stores its estimate under the key made from this record, and the test loads it with the
// same key.
const Json TENDER = {
    {"id", "abc123"}, {"tenderID", "UA-2026-03-01-000123-a"}, {"title", "Комп'ютерна техніка"}};

// Fixture with two known purchases, one recent and one old, and a hook in place of message boxes.
// Each prompt is kept so that a test can read its text.
class CatalogTab : public support::DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        // A real message box would wait for a user who is not there. A question is answered with
        // no, and any other prompt gets an empty answer.
        m_previous = common::set_prompt_hook([this](const common::Prompt& p) -> QVariant {
            prompts.push_back(p);
            return p.kind == QStringLiteral("question") ? QVariant(false) : QVariant();
        });
        // Prices are entered with VAT while the catalog shows them without: 24000 / 1.2 = 20000.
        // The ages of 12 and 200 days fall on either side of the limit after which a price counts
        // as stale.
        for (const auto& [name, price, age] :
             {std::tuple{"Ноутбук Lenovo IdeaPad 15.6\" 16GB/512GB", 24000.0, 12},
              std::tuple{"Монітор Dell P2422H 24", 7000.0, 200}})
            ASSERT_TRUE(purchases::add_purchase({{"date", days_ago(age)},
                                                 {"description", name},
                                                 {"unit_price", price},
                                                 {"price_includes_vat", 1},
                                                 {"supplier", "Техносвіт"}}));
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it must be taken out before the fixture is destroyed.
        common::set_prompt_hook(m_previous);
        DataDirTest::TearDown();
    }
    static QString cell(QTableWidget* t, int r, int c)
    {
        // A cell without an item reads as empty text, so a wrong table fails a comparison instead
        // of crashing the test.
        return t->item(r, c) ? t->item(r, c)->text() : QString();
    }

    std::vector<common::Prompt> prompts;

private:
    common::PromptHook m_previous;
};

TEST_F(CatalogTab, ShowsMatchesFillsEmptyPricesAndRemembers)
{
    smeta_tab::SmetaWidget page;
    page.set_tender(TENDER);
    // The lines are put straight into the page's estimate, so _fill has to be called afterwards to
    // bring the editor's table in line with them.
    page.sm().lines = {smeta::new_line("equipment", "Ноутбук 15.6 16GB", "шт", 3),
                       smeta::new_line("equipment", "Монітор Dell P2422H 24", "шт", 3),
                       smeta::new_line("works", "Налаштування мережі", "компл.", 1, 12000, "manual"),
                       smeta::new_line("logistics", "Доставка: Китай", "рейс", 1, 5000, "tariff")};
    page._fill();
    // Declared after the page it points to, and therefore destroyed before it.
    CatalogWidget w(&page);
    QSignalSpy changed(&w, &CatalogWidget::smeta_changed);
    // Widgets are found by object name, so renaming one in the tab makes this pointer null.
    auto* t = w.findChild<QTableWidget*>(QStringLiteral("catalog_table"));
    auto* status = w.findChild<QLabel*>(QStringLiteral("status"));
    w.refresh();

    ASSERT_EQ(t->rowCount(), 3); // the freight line is not the catalog's
    EXPECT_EQ(status->text(), QStringLiteral("Рядків кошторису: 3, знайдено в каталозі: 2"));
    EXPECT_EQ(t->horizontalHeaderItem(3)->text(), QStringLiteral("Ціна каталогу, грн без ПДВ"));
    EXPECT_EQ(cell(t, 0, 0), QStringLiteral("Ноутбук 15.6 16GB"));
    EXPECT_EQ(cell(t, 0, 1), QStringLiteral("0.00"));
    EXPECT_EQ(cell(t, 0, 2), QStringLiteral("Ноутбук Lenovo IdeaPad 15.6\" 16GB/512GB"));
    EXPECT_EQ(cell(t, 0, 3), QStringLiteral("20 000.00"));
    EXPECT_EQ(cell(t, 0, 4), QStringLiteral("Техносвіт"));
    EXPECT_EQ(cell(t, 0, 5), QString::fromStdString(days_ago(12)) + QStringLiteral(" (12 дн.)"));
    // The match is full although the catalog name is longer: each word of the estimate's line
    // occurs in it.
    EXPECT_EQ(cell(t, 0, 6), QStringLiteral("100%"));
    EXPECT_EQ(t->item(0, 0)->background().color(), QColor(QStringLiteral("#e6f4ea")));
    EXPECT_EQ(cell(t, 1, 5),
              QString::fromStdString(days_ago(200)) + QStringLiteral(" (200 дн.) ⚠ застаріла"));
    EXPECT_EQ(t->item(1, 3)->background().color(), QColor(QStringLiteral("#fff3cd")));
    EXPECT_EQ(cell(t, 2, 2), QStringLiteral("— немає в каталозі"));
    EXPECT_EQ(cell(t, 2, 3), QString());

    // Only the fresh match goes in; the estimate is stored and the page shows the new price.
    w.findChild<QPushButton*>(QStringLiteral("fill"))->click();
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.back().title, QStringLiteral("Каталог"));
    EXPECT_EQ(prompts.back().text, QStringLiteral("Підставлено цін: 1"));
    EXPECT_EQ(changed.count(), 1);
    // Read back from the store, not from the page, to show that filling also saved the estimate.
    const auto stored = smeta::load_smeta(prozorro::tender_key(TENDER));
    ASSERT_TRUE(stored);
    const auto laptop = std::find_if(stored->lines.begin(), stored->lines.end(),
                                     [](const smeta::SmetaLine& l) { return l.name == "Ноутбук 15.6 16GB"; });
    ASSERT_NE(laptop, stored->lines.end());
    EXPECT_EQ(laptop->price, 20000);
    EXPECT_EQ(laptop->source, "fact");
    // The whole table is searched for the price text, so the test does not depend on which column
    // of the editor holds it.
    bool shown = false;
    for (int r = 0; r < page.table()->rowCount(); ++r)
        for (int c = 0; c < page.table()->columnCount(); ++c)
            shown = shown || (page.table()->item(r, c) &&
                              page.table()->item(r, c)->text() == QStringLiteral("20 000.00"));
    EXPECT_TRUE(shown);
    EXPECT_EQ(cell(t, 0, 1), QStringLiteral("20 000.00"));
    EXPECT_EQ(cell(t, 1, 1), QStringLiteral("0.00")); // the stale price stays out

    // Nothing more to fill: no store, no signal.
    w.findChild<QPushButton*>(QStringLiteral("fill"))->click();
    // The button still reports its result when nothing was filled, but the signal count below
    // stays at 1, so listeners are not told of a change that did not happen.
    EXPECT_EQ(prompts.back().text, QStringLiteral("Підставлено цін: 0"));
    EXPECT_EQ(changed.count(), 1);

    // The manual works price is remembered once.
    w.findChild<QPushButton*>(QStringLiteral("remember"))->click();
    // One of the three lines shown is saved: the laptop's price came from the catalog itself, and
    // the monitor has none.
    EXPECT_EQ(prompts.back().text, QStringLiteral("Збережено в «Мої ціни»: 1 (дублікати пропущено)"));
    w.findChild<QPushButton*>(QStringLiteral("remember"))->click();
    EXPECT_EQ(prompts.back().text, QStringLiteral("Збережено в «Мої ціни»: 0 (дублікати пропущено)"));
    // The works line had no match at first. It now finds the price that was just remembered, which
    // raises the count from 2 to 3.
    EXPECT_EQ(status->text(), QStringLiteral("Рядків кошторису: 3, знайдено в каталозі: 3"));
}

TEST_F(CatalogTab, AnEmptyEstimateSaysWhatToDoFirst)
{
    smeta_tab::SmetaWidget page;
    // A tender is set but no lines are added, so the page exists and its estimate is empty.
    page.set_tender(TENDER);
    CatalogWidget w(&page);
    w.refresh();
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("Кошторис порожній — спершу «Кошторис → Зібрати з джерел»."));
    EXPECT_EQ(w.findChild<QTableWidget*>(QStringLiteral("catalog_table"))->rowCount(), 0);
    // Without a page at all the tab says the same.
    CatalogWidget alone;
    alone.refresh();
    EXPECT_EQ(alone.findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("Кошторис порожній — спершу «Кошторис → Зібрати з джерел»."));
}

} // namespace
