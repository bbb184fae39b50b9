// The staffing dialog and the self-report box: counts of −1 mean none given, the claim starts at
// "не повідомляв", the critical mark is written only when it changed and stays written when the
// statement is then refused, and the personal-data checks of the box and of the store.
#include "works/ui/staffing_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "partners/partners.h"
#include "partners/staffing.h"
#include "support/prompts.h"
#include "works/ui/quote_dialog.h"

namespace {

// Runs the staffing widgets without a user: the tests fill the fields in code, click the real
// buttons, then compare what the widgets show with what the staffing store returns for the same
// partner. SetUp stores one partner before a test body runs, so statements and marks written by
// the dialog have a record to attach to. Messages raised on the way collect in `prompts`, which
// the tests read to see why a save was refused. A refused save leaves the same dialog object
// usable, and two tests mend one field and click again to show this.
class Staffing : public support::PromptedTest
{
protected:
    // The record as read back from the store, so its id is the stored one that the staffing calls
    // take.
    partners::Partner partner;

    void SetUp() override
    {
        PromptedTest::SetUp();
        const std::int64_t pid = partners::upsert_partner({{"name", "ТОВ «Дах»"}, {"code", "12345678"}});
        partner = *partners::get_partner(pid);
    }
    // Selects by the item's data key, not by its visible text. findData gives −1 for an unknown
    // key, and setCurrentIndex(−1) then clears the selection, so a mistyped key fails later in the
    // test, not here.
    static void choose(QComboBox* combo, const char* key)
    {
        combo->setCurrentIndex(combo->findData(QString::fromUtf8(key)));
    }
};

TEST_F(Staffing, TheSelfReportBoxStartsFromTheStoredStatementButNeverFromAClaim)
{
    // The final `true` records a claim of critical status, which the store keeps under "critical"
    // as "self". The box below is given just the "self" part, and its claim list still starts at
    // its neutral entry.
    staffing::set_staffing(partner.id, 12, 5, "medium", "бригада 2 зміни", true);
    const Json stored = staffing::get_staffing(partner.id);
    staffing_dialog::SelfReportBox box(stored["self"]);
    EXPECT_EQ(box.title(), QStringLiteral("Кадри — зі слів виконавця (необов'язково)"));
    EXPECT_EQ(box.available_spin()->value(), 12);
    EXPECT_EQ(box.unrestricted_spin()->value(), 5);
    EXPECT_EQ(box.risk_combo()->currentData().toString(), QStringLiteral("medium"));
    EXPECT_EQ(box.claim_combo()->currentText(), QStringLiteral("не повідомляв"));
    EXPECT_FALSE(box.is_empty());

    staffing_dialog::SelfReportBox blank;
    EXPECT_TRUE(blank.is_empty());
    EXPECT_EQ(
        staffing_dialog::WEIGHT_TEXT(),
        "Вплив на надійність (0–100): високий кадровий ризик −15, середній −7, низький 0; офіційно "
        "підтверджене критично важливе підприємство — штраф ×0.5; дані старші 180 дн. — ×0,5. Ризик = як "
        "вказав виконавець, інакше з частки «без обмежень / можуть залучити»: ≥70% низький, ≥40% середній, "
        "менше — високий.");
    // With no count given, the spin box shows words in place of a number, so a user can tell "none
    // given" from a real 0.
    EXPECT_EQ(blank.available_spin()->text(), QStringLiteral("не вказано"));
    EXPECT_EQ(blank.risk_combo()->currentText(), QStringLiteral("авто / не вказано"));
    // A note on its own is enough to make the box count as filled, although both counts are still
    // unset.
    blank.note_edit()->setText(QStringLiteral("є бронювання"));
    EXPECT_FALSE(blank.is_empty());
    // Saving replaces the earlier statement and does not merge with it: the stored 12 becomes
    // null, because this box was left without a count. The null also shows that the widget's −1
    // does not reach the store.
    const Json saved = blank.save(partner.id, "UA-2026-12-01-000456-b");
    EXPECT_TRUE(saved["self"]["available"].is_null());
    EXPECT_EQ(saved["self"]["note"], "є бронювання");
    EXPECT_EQ(saved["self"]["tender_id"], "UA-2026-12-01-000456-b");
    EXPECT_EQ(saved["critical"]["status"], "self"); // the earlier claim stays as it was
}

TEST_F(Staffing, TheBoxNamesTheFirstProblemOfItsValues)
{
    // One row of input and the exact message expected for it; an empty `problem` means the values
    // are accepted.
    struct Case
    {
        int available;
        int unrestricted;
        const char* note;
        std::string problem;
    };
    // The upper limit is compared only when it was given: −1 with 4 passes, since there is nothing
    // to compare with, while 0 with 1 fails, because 0 is a real count. The note rows keep the
    // valid pair 10 and 4, so that their message can come from the note alone.
    const std::vector<Case> cases = {
        {10, 4, "бригада", ""},
        {-1, 4, "", ""},
        {3, 4, "", "«Без обмежень» не може бути більше, ніж «можуть залучити»"},
        {0, 1, "", "«Без обмежень» не може бути більше, ніж «можуть залучити»"},
        {10, 4, "бригадир Іван Петрович", "Примітка схожа на персональні дані (ПІБ) — лише загальні цифри"},
        {10, 4, "РНОКПП 1234567890",
         "Примітка схожа на персональні дані (схоже на РНОКПП (10 цифр), персональні дані) — лише загальні "
         "цифри"},
    };
    for (const Case& c : cases) {
        // A new box for each row, so no value is carried over from the row before.
        staffing_dialog::SelfReportBox box;
        box.available_spin()->setValue(c.available);
        box.unrestricted_spin()->setValue(c.unrestricted);
        box.note_edit()->setText(QString::fromUtf8(c.note));
        EXPECT_EQ(box.validate(), c.problem) << c.note;
    }
}

TEST_F(Staffing, SavingWithoutTouchingTheStatusWritesNoCriticalMark)
{
    staffing_dialog::StaffingDialog dlg(nullptr, partner);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Кадри і бронювання — ТОВ «Дах»"));
    EXPECT_EQ(dlg.status_combo()->currentData().toString(), QStringLiteral("unknown"));
    EXPECT_TRUE(dlg.rating_lbl()->text().startsWith(QStringLiteral("Зараз у рейтингу: ")));
    dlg.save_button()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // No prompt at all: an unchanged status together with an empty box is a valid save, not an
    // error.
    EXPECT_TRUE(prompts.empty());
    EXPECT_FALSE(staffing::get_staffing(partner.id).contains("critical"));
    EXPECT_FALSE(staffing::get_staffing(partner.id).contains("self")); // the empty box is skipped
}

TEST_F(Staffing, AnOfficialStatusWithoutALinkIsRefusedAndTheDialogStaysOpen)
{
    staffing_dialog::StaffingDialog dlg(nullptr, partner);
    choose(dlg.status_combo(), "official");
    dlg.source_edit()->setText(QStringLiteral("розпорядження ОВА №12"));
    dlg.save_button()->click();
    // A QDialog that has not been closed keeps result 0, which is Rejected, so "not Accepted"
    // after the click means that the save did not go through.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // ASSERT stops the test here if nothing was raised; the lines below index prompts[0] and would
    // read past the end.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts[0].title, QStringLiteral("Кадри"));
    EXPECT_TRUE(prompts[0].text.startsWith(
        QStringLiteral("Для «підтверджено офіційним документом» потрібне посилання")));
    EXPECT_FALSE(staffing::get_staffing(partner.id).contains("critical"));

    // The status and the source text from the first attempt are still in the dialog, so the link
    // is the one thing that has to be added.
    dlg.url_edit()->setText(QStringLiteral("https://oda.gov.ua/docs/12.pdf"));
    dlg.save_button()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(staffing::get_staffing(partner.id)["critical"]["status"], "official");
}

TEST_F(Staffing, ARefusedStatementKeepsTheChangedMarkAndTheDialogOpen)
{
    staffing_dialog::StaffingDialog dlg(nullptr, partner);
    choose(dlg.status_combo(), "no");
    dlg.source_edit()->setText(QStringLiteral("лист виконавця від 01.12"));
    // The statement is what fails here; the mark itself, "no" with a source, is acceptable without
    // a link.
    dlg.self_box()->note_edit()->setText(QStringLiteral("бригадир Іван Петрович"));
    dlg.save_button()->click();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.size(), 1u);
    // The wording differs from that of the box's own validate(), which has no "вкажіть", so the
    // text tells which of the two checks refused the note.
    EXPECT_EQ(prompts[0].text,
              QStringLiteral("Примітка схожа на персональні дані (ПІБ) — вкажіть лише загальні цифри"));
    // The two parts are saved in order, the mark first: a refusal of the statement does not undo a
    // mark already written.
    const Json stored = staffing::get_staffing(partner.id);
    EXPECT_EQ(stored["critical"]["status"], "no");
    EXPECT_FALSE(stored.contains("self"));

    // Mended, the statement is saved and the mark not written again.
    dlg.self_box()->note_edit()->setText(QStringLiteral("бригада з 6 осіб"));
    dlg.save_button()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(staffing::get_staffing(partner.id)["self"]["note"], "бригада з 6 осіб");
}

TEST_F(Staffing, SearchLinksNeedThePartnersCodeOrName)
{
    // A copy is changed, so the stored partner keeps its code and name; the dialog works from the
    // object it is handed.
    partners::Partner nameless = partner;
    nameless.code.clear();
    nameless.name.clear();
    staffing_dialog::StaffingDialog dlg(nullptr, nameless);
    dlg.links_btn()->click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Пошук"));
    EXPECT_EQ(prompts[0].text, QStringLiteral("Вкажіть ЄДРПОУ партнера"));
}

} // namespace

namespace {

// The staffing dialog and the quote dialog (which holds the self-report box) open at their own
// width and fit a 1,024 px screen: the long privacy note wraps instead of widening them.
TEST_F(Staffing, TheDialogsFitASmallScreen)
{
    // The quote dialog gets this one item and its id "w1", which have to match.
    works::WorkItem w;
    w.id = "w1";
    w.name = "Монтаж покрівлі";
    w.unit = "м2";
    staffing_dialog::StaffingDialog staffing(nullptr, partner);
    quote_dialog::QuoteDialog quote(nullptr, {w}, "w1", partner.id);
    for (QDialog* d : std::initializer_list<QDialog*>{&staffing, &quote}) {
        d->show();
        // Lets Qt deliver the show and layout events, so that the width measured below is the one
        // after layout.
        QCoreApplication::processEvents();
        EXPECT_LE(d->width(), 1024) << d->windowTitle().toStdString();
        // The width alone could pass while the contents ask for more room; the minimum hint shows
        // how far the layout would force the window open.
        EXPECT_LE(d->minimumSizeHint().width(), 1024) << d->windowTitle().toStdString();
        d->hide();
    }
    EXPECT_EQ(staffing.width(), 640);
}

} // namespace
