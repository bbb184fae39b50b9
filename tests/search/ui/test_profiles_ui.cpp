/*
 * Drives three widgets through their own fields and buttons: the company page, the dialog that
 * picks direction templates, and the directions editor that opens this dialog. Edits live in the
 * widget until a save writes them, so the tests compare what is on screen with what the store
 * returns, often through a second widget built afterwards. The fixture loads the small classifier
 * and answers modal questions before a test body runs, so no box waits for a user. The probe tests
 * set up a fake portal before the editor sends its queries.
 */
#include "search/ui/profiles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "core/config.h"
#include "core/ui/common.h"
#include "search/cpv.h"
#include "search/directions.h"
#include "support/fake_portal.h"
#include "search/profiles.h"
#include "search/store.h"
#include "support/wait.h"
#include "support/data_dir.h"
#include "support/paths.h"
#include "support/print_qstring.h"

namespace {

using directions::Direction;
using profiles::DirectionsEditor;
using profiles::TemplatePickerDialog;
using Strings = std::vector<std::string>;

const std::string ROOFS = "Покрівельні роботи";
const std::string BUILDING = "Будівельно-монтажні роботи";

// Each test: its own store, the small classifier, and modal questions recorded instead of shown.
class ProfilesUiTest : public support::DataDirTest
{
protected:
    void SetUp() override
    {
        // The base comes first, so the data directory is ready before anything else in the test
        // uses it.
        support::DataDirTest::SetUp();
        cpv::load_classifier(support::test_data("cpv/mini.json"));
        // The hook replaces the modal box: it records the prompt and returns true, which the
        // editor takes as "yes". The previous hook is returned and kept for TearDown.
        m_old_hook = common::set_prompt_hook([this](const common::Prompt& p) {
            m_prompts.push_back(p);
            return QVariant(true);
        });
    }
    // Undone in reverse order. The hook captures this fixture, so it has to be gone before the
    // object is destroyed; the classifier is shared between tests, so it is reset as well.
    void TearDown() override
    {
        common::set_prompt_hook(m_old_hook);
        cpv::reset_classifier();
        support::DataDirTest::TearDown();
    }

    // Gives normalize_direction only these three fields and leaves the rest of the Direction to
    // it.
    static Direction direction(const std::string& name, Strings phrases, Strings cpvs = {})
    {
        return directions::normalize_direction(Json{{"name", name}, {"phrases", phrases}, {"cpvs", cpvs}});
    }
    // Reads the store and not the editor, so a test can show that an edit has, or has not yet,
    // been saved.
    static Strings stored_names()
    {
        Strings out;
        for (const auto& d : directions::load())
            out.push_back(d.name);
        return out;
    }
    static QString entry(const DirectionsEditor& e, int row) { return e.list()->item(row)->text(); }
    // Finds a button by its exact caption, for buttons the test reaches without an accessor.
    // Returns null when no caption matches.
    static QPushButton* button(const QWidget& w, const QString& text)
    {
        for (auto* b : w.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // Grows with each prompt in a test; tests that check a second save clear it first.
    std::vector<common::Prompt> m_prompts;
    common::PromptHook m_old_hook;
};

// ------------------------------------------------------------ company page

TEST_F(ProfilesUiTest, CompanyPageStoresTrimmedFieldsAndListsAndShowsThemAgain)
{
    profiles::CompanyWidget page;
    QSignalSpy saved(&page, &profiles::CompanyWidget::saved);
    // field() gives a general widget for a key. The cast to the concrete class yields null when
    // the key belongs to another kind of field, which the assertion below checks for one key of
    // each kind.
    auto text = [&](const char* key) { return qobject_cast<QLineEdit*>(page.field(key)); };
    auto list = [&](const char* key) { return qobject_cast<QPlainTextEdit*>(page.field(key)); };
    ASSERT_TRUE(text("name") && list("capabilities"));
    EXPECT_EQ(text("name")->placeholderText(), QStringLiteral("ТОВ «…»"));
    // With nothing stored yet the page already offers this default position, and the save below
    // keeps it.
    EXPECT_EQ(text("director_position")->text(), QStringLiteral("Директор"));

    text("name")->setText(QStringLiteral("  ТОВ «Дах-Сервіс»  "));
    text("edrpou")->setText(QStringLiteral("12345678"));
    text("iban")->setText(QStringLiteral(" UA213223130000026007233566001 "));
    qobject_cast<QCheckBox*>(page.field("vat_payer"))->setChecked(false);
    qobject_cast<QDoubleSpinBox*>(page.field("self_margin_pct"))->setValue(22.5);
    // Each line is one entry. Lines are trimmed and blank ones dropped, so these six lines end as
    // two capabilities.
    list("capabilities")->setPlainText(QStringLiteral("  Ремонт покрівлі \n\n\n Монтаж водостоків\n   \n"));
    list("licenses")->setPlainText(QStringLiteral("Ліцензія ДСНС"));
    QTest::mouseClick(page.save_button(), Qt::LeftButton);

    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("Збережено ✓"));
    const profiles::CompanyProfile p = profiles::get_company();
    EXPECT_EQ(p.name, "ТОВ «Дах-Сервіс»");
    EXPECT_EQ(p.edrpou, "12345678");
    EXPECT_EQ(p.iban, "UA213223130000026007233566001");
    EXPECT_FALSE(p.vat_payer);
    EXPECT_DOUBLE_EQ(p.self_margin_pct, 22.5);
    EXPECT_EQ(p.capabilities, (Strings{"Ремонт покрівлі", "Монтаж водостоків"}));
    EXPECT_EQ(p.licenses, (Strings{"Ліцензія ДСНС"}));
    // A list field nobody touched is stored as an empty list, not as one empty entry.
    EXPECT_TRUE(p.staff.empty());
    EXPECT_EQ(p.director_position, "Директор");

    // A new page shows what was stored.
    profiles::CompanyWidget again;
    EXPECT_EQ(qobject_cast<QLineEdit*>(again.field("name"))->text(), QStringLiteral("ТОВ «Дах-Сервіс»"));
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(again.field("capabilities"))->toPlainText(),
              QStringLiteral("Ремонт покрівлі\nМонтаж водостоків"));
    EXPECT_FALSE(qobject_cast<QCheckBox*>(again.field("vat_payer"))->isChecked());
}

TEST_F(ProfilesUiTest, CompanyPageLoadShowsAProfileChangedElsewhere)
{
    profiles::CompanyWidget page;
    // Written after the page was built, so the page can show these values only by reading the
    // store again in load().
    profiles::save_company(Json{{"name", "ТОВ «Нове»"},
                                {"region", "Київська область"},
                                {"staff", Json::array({"Покрівельник — 3"})},
                                {"vat_payer", false},
                                {"self_margin_pct", 12}});
    page.load();
    EXPECT_EQ(qobject_cast<QLineEdit*>(page.field("name"))->text(), QStringLiteral("ТОВ «Нове»"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(page.field("region"))->text(), QStringLiteral("Київська область"));
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(page.field("staff"))->toPlainText(),
              QStringLiteral("Покрівельник — 3"));
    EXPECT_FALSE(qobject_cast<QCheckBox*>(page.field("vat_payer"))->isChecked());
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(page.field("self_margin_pct"))->value(), 12.0);
}

// ------------------------------------------------------------ template picker

TEST_F(ProfilesUiTest, PickerAddButtonCountsTickedTemplates)
{
    // The second argument names the directions the user already has. Such a template gets a note
    // after its name but can still be ticked.
    TemplatePickerDialog dlg(nullptr, {ROOFS});
    // Its frame and buttons stay on a screen lower than the window it asks for (1,280 × 720).
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(dlg.height(), room.height() - 48);
    EXPECT_LE(dlg.width(), room.width() - 16);
    // With no template ticked there is nothing to add, so the button stays off.
    EXPECT_FALSE(dlg.add_button()->isEnabled());
    EXPECT_EQ(dlg.item_of(ROOFS)->text(0), QString::fromStdString(ROOFS + "  (вже додано)"));
    dlg.set_ticked(ROOFS, true);
    dlg.set_ticked(BUILDING, true);
    EXPECT_TRUE(dlg.add_button()->isEnabled());
    EXPECT_EQ(dlg.add_button()->text(), QStringLiteral("Додати (2)"));
    // ROOFS was ticked first, yet BUILDING comes first here.
    EXPECT_EQ(dlg.selected(), (Strings{BUILDING, ROOFS})); // catalog order
    dlg.set_ticked(ROOFS, false);
    EXPECT_EQ(dlg.add_button()->text(), QStringLiteral("Додати (1)"));
}

TEST_F(ProfilesUiTest, PickerCustomisationTicksTheTemplateAndResetRestoresIt)
{
    TemplatePickerDialog dlg(nullptr, {});
    // Until a template is previewed the checklist has nothing to edit.
    EXPECT_FALSE(dlg.checklist()->isEnabled());
    dlg.preview(BUILDING);
    EXPECT_TRUE(dlg.checklist()->isEnabled());
    EXPECT_FALSE(dlg.reset_button()->isEnabled());
    EXPECT_TRUE(dlg.head()->text().contains(QStringLiteral("<b>1740</b>")));
    // The template's counts label its codes.
    EXPECT_EQ(dlg.checklist()->list("cpvs")->list()->item(0)->text(),
              QStringLiteral("45000000-7  —  Будівельні роботи та поточний ремонт · 78 / з підкодами 1740"));

    // The dialog has one checklist that is refilled on each preview, so this pointer stays good
    // while the test moves between templates.
    auto* phrases = dlg.checklist()->list("phrases");
    // Two different edits, one removal and one addition. Either makes the template differ from the
    // catalog; set_ticked is not called, so the tick checked below comes from the edits alone.
    phrases->set_checked("реконструкція", false);
    phrases->add_value("ремонт ганку");
    EXPECT_EQ(dlg.item_of(BUILDING)->checkState(0), Qt::Checked);
    EXPECT_TRUE(dlg.reset_button()->isEnabled());
    // Counting the mark, and not just looking for it, shows that two edits do not write it twice.
    EXPECT_EQ(dlg.head()->text().count(QStringLiteral("✎ змінено вами")), 1);

    // Another template and back: the changes are still there.
    dlg.preview(ROOFS);
    EXPECT_FALSE(dlg.head()->text().contains(QStringLiteral("✎ змінено вами")));
    dlg.preview(BUILDING);
    EXPECT_EQ(phrases->unchecked(), (Strings{"реконструкція"}));

    // chosen() returns the template with the user's edits applied: the unticked phrase moves from
    // phrases to phrases_off, the new one goes last, and the excluded words and licences come
    // through from the template.
    const std::vector<Direction> chosen = dlg.chosen();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].name, BUILDING);
    EXPECT_EQ(std::count(chosen[0].phrases.begin(), chosen[0].phrases.end(), "реконструкція"), 0);
    EXPECT_EQ(chosen[0].phrases.back(), "ремонт ганку");
    EXPECT_EQ(chosen[0].phrases_off, (Strings{"реконструкція"}));
    EXPECT_EQ(chosen[0].exclude, (Strings{"доріг", "автомобільних"}));
    EXPECT_FALSE(chosen[0].licenses.empty());

    // A reset has to do both: tick the removed phrase again and take out the added one, so that
    // values() equals the catalog list.
    QTest::mouseClick(dlg.reset_button(), Qt::LeftButton);
    EXPECT_TRUE(phrases->unchecked().empty());
    EXPECT_EQ(phrases->values(), directions::preset(BUILDING).phrases);
    EXPECT_FALSE(dlg.head()->text().contains(QStringLiteral("✎ змінено вами")));
    EXPECT_FALSE(dlg.reset_button()->isEnabled());
}

TEST_F(ProfilesUiTest, PickerSearchNeedsEveryWordAndHidesEmptyCategories)
{
    TemplatePickerDialog dlg(nullptr, {});
    // A word of a work name and the first digits of a code.
    dlg.search_field()->setText(QStringLiteral("Покрівлі 4526"));
    // Gathers the names a user would see. The tree has two levels, categories and below them
    // templates, and a hidden category is passed over with its children.
    std::vector<std::string> visible;
    int visible_categories = 0;
    for (int c = 0; c < dlg.tree()->topLevelItemCount(); ++c) {
        QTreeWidgetItem* cat = dlg.tree()->topLevelItem(c);
        if (cat->isHidden())
            continue;
        ++visible_categories;
        // A category with matches must be open, or its matches would stay folded away.
        EXPECT_TRUE(cat->isExpanded());
        for (int i = 0; i < cat->childCount(); ++i)
            if (!cat->child(i)->isHidden())
                visible.push_back(cat->child(i)->text(0).toStdString());
    }
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(visible_categories, 1);
    for (const auto& name : visible) {
        // The item text can be compared with the catalog name because the dialog was opened with
        // no directions already added; otherwise the text could carry the note about that.
        const auto& t = *std::find_if(directions::PRESETS.begin(), directions::PRESETS.end(),
                                      [&](const auto& p) { return p.name == name; });
        // Rebuilds the text the search should look through: name, phrases and codes. Both words
        // must be found in it, though they may come from different parts.
        std::string hay = t.name;
        for (const auto& p : t.phrases)
            hay += " " + p;
        for (const auto& c : t.cpvs)
            hay += " " + c;
        EXPECT_NE(util::lower(hay).find("покрівлі"), std::string::npos) << name;
        EXPECT_NE(hay.find("4526"), std::string::npos) << name;
    }
    // Classifier names count too: in the small classifier "скління" names 45440000-3 and 45441000-0.
    dlg.search_field()->setText(QStringLiteral("СКЛІННЯ"));
    int shown = 0;
    // Works out for every template whether it should match, then compares that with the tree. This
    // catches a template wrongly hidden as well as one wrongly shown.
    for (const auto& t : directions::PRESETS) {
        std::string own = t.name;
        for (const auto& p : t.phrases)
            own += " " + p;
        // The two codes are written out because the word stands in their classifier names, not in
        // the template itself.
        const bool by_code = std::any_of(t.cpvs.begin(), t.cpvs.end(), [](const std::string& c) {
            return c == "45440000-3" || c == "45441000-0";
        });
        const bool want = by_code || util::lower(own).find("скління") != std::string::npos;
        EXPECT_EQ(!dlg.item_of(t.name)->isHidden(), want) << t.name;
        shown += want ? 1 : 0;
    }
    // Without this the loop would also pass if no template were expected to match, and the search
    // would go untested.
    EXPECT_GT(shown, 0);
    dlg.search_field()->clear();
    for (const auto& t : directions::PRESETS)
        EXPECT_FALSE(dlg.item_of(t.name)->isHidden());
}

// ------------------------------------------------------------ directions editor

TEST_F(ProfilesUiTest, EditorAddsATemplateTwiceThroughThePicker)
{
    DirectionsEditor editor;
    EXPECT_FALSE(editor.name_edit()->isEnabled()); // nothing to edit yet
    // The second round checks that a template whose name is already in the list is added again and
    // not merged.
    for (int round = 0; round < 2; ++round) {
        // The click below does not return until the modal dialog closes. The timer is therefore
        // set first, and it fires inside the dialog's own event loop, where it ticks the template
        // and accepts.
        QTimer::singleShot(0, [] {
            auto* dlg = qobject_cast<TemplatePickerDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            dlg->set_ticked(BUILDING, true);
            dlg->accept();
        });
        QTest::mouseClick(editor.templates_button(), Qt::LeftButton);
    }
    ASSERT_EQ(editor.list()->count(), 2);
    EXPECT_EQ(entry(editor, 0), QString::fromStdString(BUILDING));
    EXPECT_EQ(entry(editor, 1), QString::fromStdString(BUILDING));
    // The direction added last becomes the current one, and the form shows its fields.
    EXPECT_EQ(editor.current_index(), 1);
    EXPECT_EQ(editor.name_edit()->text(), QString::fromStdString(BUILDING));
    EXPECT_TRUE(editor.licenses_edit()->toPlainText().startsWith(QStringLiteral("Ліцензія на будівництво")));
    EXPECT_TRUE(editor.kved_edit()->text().startsWith(QStringLiteral("41.20, 43.11")));
    EXPECT_EQ(editor.checklist()->list("cpvs")->list()->item(0)->text(),
              QStringLiteral("45000000-7  —  Будівельні роботи та поточний ремонт · 78 / з підкодами 1740"));
    EXPECT_TRUE(stored_names().empty()); // nothing stored before the save

    editor.save();
    // Names need not be unique: both copies reach the store.
    EXPECT_EQ(stored_names(), (Strings{BUILDING, BUILDING}));
}

TEST_F(ProfilesUiTest, EditorSavesAndReopensEveryField)
{
    DirectionsEditor editor;
    QSignalSpy changed(&editor, &DirectionsEditor::changed);
    QTest::mouseClick(button(editor, QStringLiteral("+ Новий")), Qt::LeftButton);
    ASSERT_EQ(editor.list()->count(), 1);
    EXPECT_EQ(editor.name_edit()->text(), QStringLiteral("Новий напрям"));
    // The warning mark stays on the entry while the direction has no phrases.
    EXPECT_EQ(entry(editor, 0), QStringLiteral("Новий напрям  ⚠ без фраз"));

    editor.name_edit()->setText(QStringLiteral("Покрівля"));
    editor.checklist()->list("phrases")->add_value("ремонт даху");
    editor.checklist()->list("phrases")->add_value("заміна покрівлі");
    // An unticked phrase is not lost: it is stored in phrases_off and comes back unticked when the
    // editor is reopened.
    editor.checklist()->list("phrases")->set_checked("заміна покрівлі", false);
    // Entered without its check digit, stored as 45440000-3.
    editor.checklist()->list("cpvs")->add_value("45440000");
    editor.checklist()->list("exclude")->add_value("доріг");
    editor.checklist()->sub_box()->setChecked(false);
    editor.licenses_edit()->setPlainText(QStringLiteral(" Ліцензія А \n\nЛіцензія Б"));
    // Both semicolons and commas separate codes, and the empty part between ",," is dropped. Three
    // codes are stored, and the reopened editor joins them with a comma and a space.
    editor.kved_edit()->setText(QStringLiteral("43.91; 43.99 ,, 41.20"));
    // Sets each box, on or off, so the expected result does not rest on which sources a new
    // direction starts with.
    for (const std::string& id : directions::SOURCE_ORDER)
        editor.source_box(id)->setChecked(id == "prozorro" || id == "partners");
    editor.enabled_box()->setChecked(false);
    QTest::mouseClick(editor.save_button(), Qt::LeftButton);

    EXPECT_TRUE(m_prompts.empty());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(editor.status_label()->text(), QStringLiteral("Збережено напрямів: 1"));
    // The mark about missing phrases has gone, and the entry now says that the direction is
    // switched off.
    EXPECT_EQ(entry(editor, 0), QStringLiteral("Покрівля  (вимк.)"));

    const std::vector<Direction> stored = directions::load();
    ASSERT_EQ(stored.size(), 1u);
    const Direction& d = stored[0];
    EXPECT_EQ(d.name, "Покрівля");
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.phrases, (Strings{"ремонт даху"}));
    EXPECT_EQ(d.phrases_off, (Strings{"заміна покрівлі"}));
    EXPECT_EQ(d.cpvs, (Strings{"45440000-3"}));
    EXPECT_FALSE(d.cpv_sub);
    EXPECT_EQ(d.exclude, (Strings{"доріг"}));
    EXPECT_EQ(d.licenses, (Strings{"Ліцензія А", "Ліцензія Б"}));
    EXPECT_EQ(d.kved, (Strings{"43.91", "43.99", "41.20"}));
    // Stored sources follow SOURCE_ORDER, so the expected list is built by walking it and not
    // written by hand.
    Strings want_sources;
    for (const std::string& id : directions::SOURCE_ORDER)
        if (id == "prozorro" || id == "partners")
            want_sources.push_back(id);
    EXPECT_EQ(d.sources, want_sources);

    // A fresh editor reads the store by itself and selects the first direction, so its form can be
    // checked without a click.
    DirectionsEditor reopened;
    ASSERT_EQ(reopened.list()->count(), 1);
    EXPECT_EQ(reopened.current_index(), 0);
    EXPECT_EQ(reopened.name_edit()->text(), QStringLiteral("Покрівля"));
    EXPECT_FALSE(reopened.enabled_box()->isChecked());
    EXPECT_EQ(reopened.checklist()->list("phrases")->checked(), (Strings{"ремонт даху"}));
    EXPECT_EQ(reopened.checklist()->list("phrases")->unchecked(), (Strings{"заміна покрівлі"}));
    EXPECT_FALSE(reopened.checklist()->sub_box()->isChecked());
    EXPECT_EQ(reopened.kved_edit()->text(), QStringLiteral("43.91, 43.99, 41.20"));
    EXPECT_EQ(reopened.licenses_edit()->toPlainText(), QStringLiteral("Ліцензія А\nЛіцензія Б"));
    EXPECT_TRUE(reopened.source_box("partners")->isChecked());
    EXPECT_FALSE(reopened.source_box("olx")->isChecked());
}

TEST_F(ProfilesUiTest, SaveSkipsADirectionWithoutTermsWithAWarning)
{
    // Stored before the editor is built, because the editor reads the list when it is created.
    search::store::save_directions({Json(direction("Повний", {"ремонт даху"}))});
    DirectionsEditor editor;
    editor.on_new();
    // collect() gives only what a save would store: the list has two entries, but the new one has
    // no terms and is left out.
    EXPECT_EQ(editor.collect().size(), 1u);
    QSignalSpy changed(&editor, &DirectionsEditor::changed);
    // Returns true although one direction was skipped. A new direction without any terms has
    // nothing to lose, so it brings a warning and not a question.
    EXPECT_TRUE(editor.save());

    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(m_prompts[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(m_prompts[0].title, QStringLiteral("Напрями"));
    EXPECT_EQ(m_prompts[0].text, QStringLiteral("Без фраз і CPV напрям не зберігається: Новий напрям"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(editor.status_label()->text(), QStringLiteral("Збережено напрямів: 1"));
    EXPECT_EQ(stored_names(), (Strings{"Повний"}));
    // The empty one stays in the list until it is read again.
    ASSERT_EQ(editor.list()->count(), 2);
    EXPECT_EQ(entry(editor, 1), QStringLiteral("Новий напрям  ⚠ без фраз"));
    editor.reload();
    EXPECT_EQ(editor.list()->count(), 1);

    // Only empty directions left: the stored list is emptied.
    m_prompts.clear();
    // Removes the only stored direction from the list; the new one has no terms. The save then has
    // nothing to write but must still go through, or the removed direction would come back on the
    // next load.
    editor.on_remove();
    editor.on_new();
    EXPECT_TRUE(editor.save());
    EXPECT_TRUE(directions::load().empty());
    EXPECT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(editor.status_label()->text(), QStringLiteral("Збережено напрямів: 0"));
    // Saving an empty list counts as a change too, so listeners hear of it.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ProfilesUiTest, SaveAsksBeforeDroppingADirectionWithEveryTermUnticked)
{
    search::store::save_directions({Json(direction("Повний", {"ремонт даху"})),
                                    Json(direction("Фасади", {"фарбування фасаду"}, {"45440000-3"}))});
    DirectionsEditor editor;
    // Selecting the row loads the second direction into the form, and the clicks below then edit
    // that one.
    editor.list()->setCurrentRow(1);
    QTest::mouseClick(editor.checklist()->list("phrases")->none_button(), Qt::LeftButton);
    QTest::mouseClick(editor.checklist()->list("cpvs")->none_button(), Qt::LeftButton);
    // An excluded word only narrows a search, so it does not make the direction usable.
    editor.checklist()->list("exclude")->add_value("доріг");
    EXPECT_EQ(editor.collect().size(), 1u); // it counts as empty
    QSignalSpy changed(&editor, &DirectionsEditor::changed);

    // "No": nothing is stored, the direction stays as edited.
    common::set_prompt_hook([this](const common::Prompt& p) {
        m_prompts.push_back(p);
        return QVariant(false);
    });
    // Returns false when the user declines. The whole save is dropped, including the other
    // direction, so the store keeps both with their old phrases.
    EXPECT_FALSE(editor.save());
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(m_prompts[0].kind, QStringLiteral("question"));
    EXPECT_TRUE(
        m_prompts[0].text.startsWith(QStringLiteral("У напрямі «Фасади» зняті всі фрази й коди CPV.")));
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(directions::load().size(), 2u);
    EXPECT_EQ(directions::load()[1].phrases, (Strings{"фарбування фасаду"}));
    // The edits survive the refusal in the working copy, where the user can go on with them.
    EXPECT_EQ(editor.working_copy()[1].exclude, (Strings{"доріг"}));
    EXPECT_EQ(entry(editor, 1), QStringLiteral("Фасади  ⚠ без фраз"));

    // "Yes": the others are stored without it, and no second box follows.
    m_prompts.clear();
    common::set_prompt_hook([this](const common::Prompt& p) {
        m_prompts.push_back(p);
        return QVariant(true);
    });
    // The question has already named the direction to be dropped, so the warning from the test
    // above must not follow it.
    EXPECT_TRUE(editor.save());
    EXPECT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(stored_names(), (Strings{"Повний"}));
}

TEST_F(ProfilesUiTest, RenameRenewsTheEntryAndRemoveSelectsTheNext)
{
    search::store::save_directions({Json(direction("Перший", {"а"})), Json(direction("Другий", {"б"})),
                                    Json(direction("Третій", {"в"}))});
    DirectionsEditor editor;
    // The new name is only in the form at first. Changing the row carries it into the working copy
    // and renews the entry text.
    editor.name_edit()->setText(QStringLiteral("Перейменований"));
    editor.list()->setCurrentRow(1);
    EXPECT_EQ(entry(editor, 0), QStringLiteral("Перейменований"));
    EXPECT_EQ(editor.name_edit()->text(), QStringLiteral("Другий"));

    // An unfinished edit on the direction about to be removed. It must go with it and not be
    // written to the one that moves into row 1.
    editor.name_edit()->setText(QStringLiteral("Не збережеться"));
    editor.on_remove();
    ASSERT_EQ(editor.list()->count(), 2);
    // The row number stays 1 and now points to the third direction, which moved up.
    EXPECT_EQ(editor.list()->currentRow(), 1);
    EXPECT_EQ(editor.name_edit()->text(), QStringLiteral("Третій"));
    EXPECT_EQ(editor.working_copy()[0].name, "Перейменований");
    EXPECT_EQ(stored_names(), (Strings{"Перший", "Другий", "Третій"})); // nothing stored yet

    // The first call removes the last row, so the selection has to fall back to the row before it;
    // the second call removes that one.
    editor.on_remove();
    editor.on_remove();
    EXPECT_EQ(editor.list()->count(), 0);
    // With an empty list there is no current direction. The index is -1 and the form, the probe
    // button and the source boxes are disabled, so no edit can go to a direction that is not
    // there.
    EXPECT_EQ(editor.current_index(), -1);
    EXPECT_FALSE(editor.name_edit()->isEnabled());
    EXPECT_FALSE(editor.probe_button()->isEnabled());
    EXPECT_FALSE(editor.source_box("olx")->isEnabled());
}

TEST_F(ProfilesUiTest, ProbeShowsEachTermAgainstThePortal)
{
    // Set up before the probe, so that its queries are answered here.
    fake_portal::FakePortal portal;
    // Three rows but a total of 42: the label must show the total the portal reports, not the
    // number of rows it sent. The phrase with no entry here is expected to read 0.
    portal.add("ремонт даху", fake_portal::rows("R", 3), 42);
    portal.add("45440000-3", fake_portal::rows("C", 2), 28);
    search::store::save_directions(
        {Json(direction("Покрівля", {"ремонт даху", "шифер хвилястий"}, {"45440000-3"}))});

    DirectionsEditor editor;
    // The probe goes on after this call returns. The button is off while it runs, which keeps a
    // second probe from being started with it.
    editor.on_probe();
    EXPECT_FALSE(editor.probe_button()->isEnabled());
    EXPECT_EQ(editor.probe_label()->text(),
              QString::fromStdString("Перевіряю на " + config::portal_host() + "…"));
    // The button coming back on is the sign that every answer is in and the label is complete.
    ASSERT_TRUE(support::wait_until([&] { return editor.probe_button()->isEnabled(); }));
    const QString text = editor.probe_label()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Активних тендерів: "))) << text.toStdString();
    // Terms with results are green, terms with none are red.
    EXPECT_TRUE(text.contains(QStringLiteral("<span style=\"color:#2b8a3e\">ремонт даху: <b>42</b></span>")));
    EXPECT_TRUE(
        text.contains(QStringLiteral("<span style=\"color:#c62828\">шифер хвилястий: <b>0</b></span>")));
    EXPECT_TRUE(
        text.contains(QStringLiteral(" • <span style=\"color:#2b8a3e\">CPV 45440000-3: <b>28</b></span>")));
    // Phrases come before codes in the label.
    EXPECT_LT(text.indexOf(QStringLiteral("шифер")), text.indexOf(QStringLiteral("CPV ")));
    EXPECT_TRUE(text.contains(
        QStringLiteral("<i>1 без результатів — спростіть фразу (1–3 слова) або перевірте код.</i>")));

    // A failing query reads "помилка".
    portal.fail([](const std::string& key, int) { return key == "ремонт даху"; });
    editor.on_probe();
    ASSERT_TRUE(support::wait_until([&] { return editor.probe_button()->isEnabled(); }));
    EXPECT_TRUE(editor.probe_label()->text().contains(
        QStringLiteral("<span style=\"color:#c62828\">ремонт даху: <b>помилка</b></span>")));
    // A failed term counts together with the empty ones: one error and one zero make 2.
    EXPECT_TRUE(editor.probe_label()->text().contains(QStringLiteral("<i>2 без результатів")));
}

TEST_F(ProfilesUiTest, ProbeOfADirectionWithoutTermsAsksForThem)
{
    fake_portal::FakePortal portal;
    DirectionsEditor editor;
    editor.on_probe(); // no direction: nothing happens
    EXPECT_TRUE(editor.probe_label()->text().isEmpty());
    // Now there is a direction, but without phrases or codes, so the user gets a hint in place of
    // results.
    editor.on_new();
    editor.on_probe();
    EXPECT_EQ(editor.probe_label()->text(), QStringLiteral("Додайте фрази або коди CPV."));
    EXPECT_TRUE(editor.probe_button()->isEnabled()); // no probe job started
    // Covers both probes above: neither sent a query.
    EXPECT_TRUE(portal.requests().empty());
}

} // namespace
