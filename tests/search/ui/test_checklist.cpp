/*
 * Checks an editable list of ticked and unticked entries that holds either free text or classifier
 * codes. What is entered in the add field goes in by button or Enter: a code list first resolves
 * digits, words of a name or a completion entry to one full code, while a text list trims it. The
 * tests then read back the values, the ticks, the counter label and the number of changed signals.
 * The code lists depend on the small classifier that the base fixture is there to provide.
 */
#include "search/mini_cpv.h"
#include "search/ui/checklist.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "search/cpv.h"
#include "support/data_dir.h"
#include "support/paths.h"
#include "support/print_qstring.h"

using checklist::ChecklistEdit;

namespace {

using Strings = std::vector<std::string>;

class ChecklistEditTest : public search_fixture::MiniCpvTest
{
protected:
    // The text is inserted at the cursor and nothing is cleared first. After a refused entry,
    // which stays in the field, a caller has to clear the field itself.
    static void type_and_add(ChecklistEdit& list, const QString& text)
    {
        list.add_field()->insert(text); // typed; Cyrillic is not a key QTest can press
        QTest::mouseClick(list.add_button(), Qt::LeftButton);
    }
};

TEST_F(ChecklistEditTest, TypedDigitsAddTheClassifierCodeAndTickAPresentOne)
{
    ChecklistEdit list(QStringLiteral("Коди CPV"), ChecklistEdit::Kind::cpv, {}, 120,
                       checklist::cpv_info_fn());
    // The first argument holds the ticked entries, the second the unticked ones.
    list.set_items({"45310000-3"}, {"45440000-3"});
    QSignalSpy changed(&list, &ChecklistEdit::changed);

    // Eight digits without the check digit resolve to 45440000-3. That row exists unticked, so
    // adding it only sets its tick, and this still counts as one change.
    type_and_add(list, QStringLiteral("45440000"));
    EXPECT_EQ(list.values(), (Strings{"45310000-3", "45440000-3"})); // ticked, not added twice
    EXPECT_EQ(list.checked(), (Strings{"45310000-3", "45440000-3"}));
    EXPECT_TRUE(list.add_field()->text().isEmpty());
    EXPECT_EQ(changed.count(), 1);

    type_and_add(list, QStringLiteral("  4544  "));
    ASSERT_EQ(list.values().size(), 2u); // the shorter group of digits names the same code
    type_and_add(list, QStringLiteral("45441000"));
    EXPECT_EQ(list.values().back(), "45441000-0");
    // The counter reads ticked of total, and here all three rows are ticked.
    EXPECT_EQ(list.count_label()->text(), QStringLiteral("3 з 3"));
    EXPECT_EQ(list.list()->item(2)->text(), QStringLiteral("45441000-0  —  Скління"));
}

TEST_F(ChecklistEditTest, WordsOfACodeNameAddItsCode)
{
    ChecklistEdit list(QStringLiteral("Коди CPV"), ChecklistEdit::Kind::cpv, {}, 120,
                       checklist::cpv_info_fn());
    // One lower-case word is enough to find the name, which starts with a capital and has more
    // words after it.
    type_and_add(list, QStringLiteral("фарбування"));
    ASSERT_EQ(list.values(), (Strings{"45440000-3"}));
    EXPECT_EQ(list.list()->item(0)->toolTip(), QStringLiteral("45440000-3 — Фарбування та скління"));
}

TEST_F(ChecklistEditTest, AnUnknownCodeIsRefusedAndTheTextStays)
{
    ChecklistEdit list(QStringLiteral("Коди CPV"), ChecklistEdit::Kind::cpv);
    // isVisible() is true only when the parents are shown too, so without this the message checks
    // below could not pass.
    list.show();
    QSignalSpy changed(&list, &ChecklistEdit::changed);
    // One text matches no name, the other has the shape of a code but is not in the classifier.
    // Both take the same refusal path.
    for (const QString& text : {QStringLiteral("хмарочос"), QStringLiteral("99999999")}) {
        list.add_field()->clear();
        type_and_add(list, text);
        EXPECT_TRUE(list.values().empty());
        EXPECT_EQ(list.add_field()->text(), text);
        EXPECT_TRUE(list.message_label()->isVisible());
        EXPECT_EQ(list.message_label()->text(),
                  QStringLiteral("«") + text +
                      QStringLiteral("» — такого коду немає в класифікаторі ДК 021:2015"));
    }
    // The spy covers both refusals: an entry that changes nothing must not announce a change.
    EXPECT_EQ(changed.count(), 0);

    // A good code afterwards clears the message.
    list.add_field()->clear();
    type_and_add(list, QStringLiteral("45000000-7"));
    EXPECT_FALSE(list.message_label()->isVisible());
    EXPECT_EQ(list.values(), (Strings{"45000000-7"}));
}

TEST_F(ChecklistEditTest, EnterAddsTextAsTheButtonDoes)
{
    ChecklistEdit list(QStringLiteral("Фрази"));
    EXPECT_EQ(list.add_field()->placeholderText(), QStringLiteral("+ додати своє"));
    list.add_field()->insert(QStringLiteral("  ремонт даху "));
    QTest::keyClick(list.add_field(), Qt::Key_Return);
    EXPECT_EQ(list.values(), (Strings{"ремонт даху"}));
    // add_value returns the value as the list holds it, or an empty string when only spaces were
    // given, and then no row is added.
    EXPECT_EQ(list.add_value("   "), "");
    EXPECT_EQ(list.add_value("Ремонт даху"), "Ремонт даху"); // compared with case
    EXPECT_EQ(list.values().size(), 2u);
}

TEST_F(ChecklistEditTest, CompletionOffersClassifierEntriesFromThreeCharacters)
{
    ChecklistEdit list(QStringLiteral("Коди CPV"), ChecklistEdit::Kind::cpv);
    QAbstractItemModel* model = list.completer()->model();
    QTest::keyClicks(list.add_field(), QStringLiteral("45"));
    // Two characters leave the model empty; the third, making "454", fills it.
    EXPECT_EQ(model->rowCount(), 0);
    QTest::keyClicks(list.add_field(), QStringLiteral("4"));
    ASSERT_GT(model->rowCount(), 0);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("45440000-3 — Фарбування та скління"));
    EXPECT_EQ(list.completer()->filterMode(), Qt::MatchContains);
    EXPECT_EQ(list.completer()->maxVisibleItems(), 12);

    // Enter with the choices open adds what was typed.
    list.show();
    // Together with the "454" already in the field this makes "45440000".
    QTest::keyClicks(list.add_field(), QStringLiteral("40000"));
    QTest::keyClick(list.add_field(), Qt::Key_Return);
    EXPECT_EQ(list.values(), (std::vector<std::string>{"45440000-3"}));
    EXPECT_TRUE(list.add_field()->text().isEmpty());

    // A chosen completion entry resolves to its code.
    EXPECT_EQ(list.add_value("45441000-0 — Скління"), "45441000-0");
}

TEST_F(ChecklistEditTest, SetItemsKeepsFirstOfRepeatsAndSendsNothing)
{
    ChecklistEdit list(QStringLiteral("Фрази"));
    EXPECT_EQ(list.count_label()->text(), QStringLiteral("0 з 0"));
    QSignalSpy changed(&list, &ChecklistEdit::changed);
    // Each value gets one row, at its first place. b stands in both lists and ends unticked, so of
    // a, b and c only a is ticked and the counter reads 1 of 3.
    list.set_items({"a", "b", "a"}, {"b", "c", "c"});
    EXPECT_EQ(list.values(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(list.checked(), (Strings{"a"}));
    EXPECT_EQ(list.unchecked(), (Strings{"b", "c"}));
    EXPECT_EQ(list.count_label()->text(), QStringLiteral("1 з 3"));
    EXPECT_EQ(changed.count(), 0);

    // Unlike set_items, ticking a single value from code does send the signal.
    list.set_checked("b", true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list.count_label()->text(), QStringLiteral("2 з 3"));
}

TEST_F(ChecklistEditTest, NoneThenAllTicksEveryRowAndSignalsOnceEach)
{
    ChecklistEdit list(QStringLiteral("Фрази"));
    list.set_items({"a", "b", "c"}, {"b"});
    QSignalSpy changed(&list, &ChecklistEdit::changed);
    // Two ticks go at once, yet only one signal is sent. Listeners can thus treat a bulk change as
    // a single edit.
    QTest::mouseClick(list.none_button(), Qt::LeftButton);
    EXPECT_TRUE(list.checked().empty());
    EXPECT_EQ(changed.count(), 1);
    QTest::mouseClick(list.all_button(), Qt::LeftButton);
    EXPECT_EQ(list.checked(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(list.count_label()->text(), QStringLiteral("3 з 3"));
}

TEST_F(ChecklistEditTest, CodeLabelsWithCountsAndZeroRowsInDarkYellow)
{
    // Each pair holds the count for the code itself and the count with its subcodes.
    const checklist::CpvStats stats = {{"45440000-3", {78, 1740}},
                                       {"45310000-3", {277, 277}},
                                       {"45441000-0", {0, 0}},
                                       {"45442000-7", {0, 0}},
                                       {"45000000-7", {0, 12}}};
    // The second argument lists standard codes. 45442000-7 has the same zero counts as 45441000-0,
    // but its label adds that it was kept.
    const auto info = checklist::cpv_info_fn(stats, {"45442000-7"});
    const struct
    {
        std::string code;
        std::string label;
    } cases[] = {
        {"45440000-3", "Фарбування та скління · 78 / з підкодами 1740"},
        {"45310000-3", "Електромонтажні роботи · 277"},
        {"45441000-0", "Скління · 0 зараз"},
        {"45442000-7", "Нанесення захисного покриття · 0 зараз (стандартний код галузі — залишено)"},
        {"45000000-7", "Будівельні роботи та поточний ремонт · 0 / з підкодами 12"},
        {"45100000-8", "Підготовка будівельного майданчика"},
        {"99999999-9", "немає в ДК 021!"},
    };
    // Equal counts print once (277), differing ones print both, even for 0 and 12. Only 0 and 0
    // gets the "now" wording. A code without counts shows its bare name, and one missing from the
    // classifier shows a warning instead.
    for (const auto& c : cases)
        EXPECT_EQ(info(c.code), c.label) << c.code;

    ChecklistEdit list(QStringLiteral("Коди CPV"), ChecklistEdit::Kind::cpv, {}, 120, info);
    list.set_items({"45441000-0", "45310000-3"});
    // Colour follows the counts: the 0 and 0 row is dark yellow, the row with 277 is not.
    EXPECT_EQ(list.list()->item(0)->foreground().color(), QColor(Qt::darkYellow));
    EXPECT_NE(list.list()->item(1)->foreground().color(), QColor(Qt::darkYellow));
}

} // namespace
