// The works tab over a faked analysed tender: the breakdown from the documentation's items into the
// tree with its coverage and risks, a new breakdown that keeps what the user gave equal works, the
// work dialog's edits and their reasons, the direction remembered, deleting, flipping, export, and
// the analyse-tender conveyor running the works step.
#include "works/ui/works_tab.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "app/ui/page_list.h"
#include "app/ui/workspace.h"
#include "core/storage.h"
#include "core/ui/pages.h"
#include "core/ui/step_page.h"
#include "core/ui/tender_context.h"
#include "core/worker.h"
#include "partners/partners.h"
#include "search/directions.h"
#include "search/profiles.h"
#include "support/prompts.h"
#include "support/xlsx.h"
#include "support/wait.h"
#include "works/ui/work_dialog.h"
#include "works/works.h"

namespace {

// It equals the tender's "id", so what a test writes straight to storage under this key (the
// analysis, the works, a quote) is what the tab reads once the tender is set.
const std::string TAB_KEY = "5b1f2c3d4e5f60718293a4b5c6d7e8f9";

// A tender whose documentation was analysed: the analysis lists three items, one of them electrical
// work that the company's licence covers.
Json tab_tender()
{
    // The tender's own item list holds a single general entry, while the cached analysis holds
    // three. A result of three works therefore proves that the breakdown read the analysis; built
    // from the tender's items it would give one.
    const Json t = {
        {"id", TAB_KEY},
        {"tenderID", "UA-2026-12-01-000456-b"},
        {"title", "Капітальний ремонт школи & спортзалу"},
        {"value", {{"amount", 2400000}, {"currency", "UAH"}}},
        {"procuringEntity", {{"name", "Відділ освіти"}, {"address", {{"region", "Львівська область"}}}}},
        {"items", Json::array({{{"description", "Ремонт"}, {"quantity", 1}}})}};
    // The analysis has to be in the cache before a breakdown runs. Its quantities are a whole
    // number above one, a fraction and a one, so the tests can check that 120 shows as "120" and
    // 2.5 as "2.5".
    storage::cache_put(
        "doc_analysis", "tender_key", TAB_KEY,
        {{"items", Json::array({
                       {{"description", "Заміна електропроводки"}, {"quantity", 120}, {"unit", "м"}},
                       {{"description", "Покрівельні роботи"}, {"quantity", 2.5}, {"unit", "м2"}},
                       {{"description", "Монтаж вентиляції"}, {"quantity", 1}, {"unit", "компл."}},
                   })}});
    return t;
}

// Runs `act` on the dialog of type D that the next modal exec() shows.
template <class D> void on_modal(std::function<void(D*)> act)
{
    // exec() blocks its caller in an event loop of its own, so the action is queued first and
    // fires inside that loop. Call this right before the click that opens the dialog: if events
    // were processed in between, the timer would fire with no dialog on screen.
    QTimer::singleShot(0, [act = std::move(act)] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        // The cast gives null both when no modal widget is open and when it is of another type.
        // The assertion leaves only this lambda, not the test. The action itself must close the
        // dialog, by saving or rejecting, or exec() does not return.
        ASSERT_NE(d, nullptr);
        act(d);
    });
}

// Gives each test a tab with a company profile and an analysed tender in storage, but does not set
// the tender, so the test chooses when it loads and whether autostart is on. Questions the tab
// asks are recorded in `prompts` and answered from `answer_yes` and `path_answer`, which come from
// the base.
class WorksTab : public support::PromptedTest
{
protected:
    std::unique_ptr<works_tab::WorksWidget> tab;
    Json tender;

    void SetUp() override
    {
        PromptedTest::SetUp();
        // The one licence matches only the electrical item, which fixes the expected split: that
        // work is done by the company itself, roofing and ventilation go to an executor.
        profiles::save_company({{"name", "ТОВ «Світло»"},
                                {"capabilities", {"електромонтажні роботи"}},
                                {"licenses", {"електропроводка"}}});
        tender = tab_tender();
        tab = std::make_unique<works_tab::WorksWidget>();
    }
    void TearDown() override
    {
        // The widget goes before the base is torn down, the reverse of the order in SetUp, so it
        // never outlives what the base provides.
        tab.reset();
        PromptedTest::TearDown();
    }
    // The tree's work entries: name → (who, status, reason).
    std::map<std::string, std::vector<std::string>> rows() const
    {
        // Keyed by name, so two works of the same name collapse into one entry and the later one
        // wins. Tests with duplicate names count tab->works() instead.
        std::map<std::string, std::vector<std::string>> out;
        QTreeWidget* tree = tab->tree();
        // The tree has two levels: top-level items group the works and only their children are
        // works.
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) {
                QTreeWidgetItem* it = tree->topLevelItem(i)->child(j);
                // The indexes the tests use follow this order: [0] is column 6, [1] is column 7
                // and [2] is column 9.
                out[it->text(0).toStdString()] = {it->text(6).toStdString(), it->text(7).toStdString(),
                                                  it->text(9).toStdString()};
            }
        return out;
    }
    QTreeWidgetItem* entry(const std::string& name) const
    {
        // The search has to be recursive because works sit below the top level. It returns the
        // first match or null. A tree item lives only until the tree is filled again, so tests
        // fetch it anew before each edit.
        const auto found = tab->tree()->findItems(util::qs(name), Qt::MatchExactly | Qt::MatchRecursive, 0);
        return found.isEmpty() ? nullptr : found.front();
    }
    // The pointer leads into the tab's own list, so it holds only until that list changes; look
    // the work up again after an edit. Null when no work has exactly this name.
    const works::WorkItem* work(const std::string& name) const
    {
        for (const works::WorkItem& w : tab->works())
            if (w.name == name)
                return &w;
        return nullptr;
    }
};

TEST_F(WorksTab, ButtonsWaitForATenderAndTheAiBreakdownForAKey)
{
    EXPECT_EQ(tab->tender_lbl()->text(), QStringLiteral("Тендер не вибрано"));
    EXPECT_FALSE(tab->items_btn()->isEnabled());
    EXPECT_FALSE(tab->add_btn()->isEnabled());
    EXPECT_FALSE(tab->ai_btn()->isEnabled());
    tab->set_tender(tender);
    EXPECT_TRUE(tab->items_btn()->isEnabled());
    EXPECT_TRUE(tab->add_btn()->isEnabled());
    // No AI key is stored in this test, so setting a tender enables the other two buttons but
    // leaves this one off, with the tooltip naming what is needed.
    EXPECT_FALSE(tab->ai_btn()->isEnabled());
    EXPECT_EQ(tab->ai_btn()->toolTip(), QStringLiteral("Потрібен ключ xAI (Налаштування → AI)"));
    // The label is rich text, so the "&" of the title must arrive escaped as "&amp;". The amount
    // 2400000 is grouped by no-break spaces and given two decimals.
    EXPECT_EQ(tab->tender_lbl()->text(), QStringLiteral("<b>UA-2026-12-01-000456-b</b> — Капітальний ремонт "
                                                        "школи &amp; спортзалу • 2\u00a0400\u00a0000.00 "
                                                        "грн • Львівська область"));
    EXPECT_EQ(tab->status_lbl()->text(), QStringLiteral("Робіт ще немає: «AI-розбивка» або «З позицій»"));
    EXPECT_EQ(tab->inner_tabs()->count(), 4);
    EXPECT_EQ(tab->inner_tabs()->tabText(0), QStringLiteral("1. Розбивка"));
}

// In a window too low for the whole page (1,280×720) the page scrolls; the line that tells what a
// button did is in view right after it is pressed, with the page at its top as the user sees it.
TEST_F(WorksTab, TheResultLineIsInViewInAPageThatScrolls)
{
    tab->set_tender(tender);
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setWidget(tab.get());
    // The height stays at least 60 below what the page needs, so it must scroll whatever the fonts
    // are. With a minimum height of 700 the area gets min(420, 640) = 420; with 450 it gets 390.
    area.resize(1280, std::min(420, tab->minimumSizeHint().height() - 60));
    area.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&area));
    tab->items_btn()->click();
    // Layout and repaint requests wait in the event queue; they are handled here so that the
    // position measured next is the final one.
    QApplication::processEvents();
    EXPECT_TRUE(tab->status_lbl()->text().startsWith(QStringLiteral("З позицій: 3 робіт")));
    // Mapped into the viewport, the label's position already includes the scroll offset, and
    // contains() asks for the whole line, not just part of it.
    const QRect line(tab->status_lbl()->mapTo(area.viewport(), QPoint(0, 0)), tab->status_lbl()->size());
    EXPECT_TRUE(area.viewport()->rect().contains(line))
        << line.y() << "+" << line.height() << " in " << area.viewport()->height();
    // setWidget() made the area the owner, and the area is destroyed at the end of this test,
    // before TearDown. Without taking the widget back it would be deleted twice.
    area.takeWidget(); // the fixture deletes the tab
}

TEST_F(WorksTab, TheBreakdownFromTheAnalysedItemsFillsTheTreeCoverageAndRisks)
{
    tab->set_tender(tender);
    // The spy starts after set_tender(), so the count of one belongs to the click alone.
    QSignalSpy changed(tab.get(), &works_tab::WorksWidget::data_changed);
    tab->items_btn()->click();
    EXPECT_TRUE(prompts.empty()); // nothing to replace yet
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(tab->status_lbl()->text(),
              QStringLiteral("З позицій: 3 робіт. Для глибшої розбивки — «AI-розбивка» "
                             "(краще після завантаження документів)."));
    const auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r.at("Заміна електропроводки")[0], "самі");
    EXPECT_EQ(r.at("Заміна електропроводки")[1], "самі");
    EXPECT_EQ(r.at("Покрівельні роботи")[0], "виконавець");
    EXPECT_EQ(r.at("Покрівельні роботи")[1], "нікого");
    QTreeWidgetItem* roof = entry("Покрівельні роботи");
    ASSERT_NE(roof, nullptr);
    EXPECT_EQ(roof->text(2), QStringLiteral("2.5"));
    EXPECT_EQ(roof->text(3), QStringLiteral("м2"));
    EXPECT_EQ(roof->toolTip(0), QStringLiteral("Покрівельні роботи\nДжерело: аналіз документації"));
    EXPECT_EQ(entry("Заміна електропроводки")->text(2), QStringLiteral("120"));
    // One of the three works is closed, the one the company does itself: 1/3 gives 33%.
    EXPECT_TRUE(tab->coverage_lbl()->text().startsWith(
        QStringLiteral("<b>Карта покриття</b> (3 робіт, закрито 33%)")));
    EXPECT_TRUE(
        tab->risks_lbl()->text().startsWith(QStringLiteral("<b style=\"color:#dc3545\">Ризики:</b><br>• ")));

    // Stored, and the step is done: the conveyor plans no breakdown for this tender again.
    const auto stored = works::load_works(TAB_KEY);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->works.size(), 3u);
    EXPECT_EQ(stored->source.value_or(""), "items");
    EXPECT_TRUE(tab->holds("works"));
    // A second widget has none of the first one's memory, so what it shows can only come from
    // storage.
    works_tab::WorksWidget fresh;
    fresh.set_tender(tender);
    EXPECT_TRUE(fresh.holds("works"));
    EXPECT_TRUE(fresh.status_lbl()->text().startsWith(QStringLiteral("Робіт: 3 (з ")));
}

TEST_F(WorksTab, ANewBreakdownKeepsIdsCostsCandidatesAndAssignmentsOfEqualWorks)
{
    tab->set_tender(tender);
    tab->on_items();
    // The user priced one work, found candidates for another and assigned it; a third one is
    // renamed in the analysis and so is a new work.
    works::WorksRecord rec = *works::load_works(TAB_KEY);
    // These edits go to the stored record, past the widget, which is why the tender is set again
    // below before the next breakdown.
    for (works::WorkItem& w : rec.works) {
        if (w.name == "Заміна електропроводки")
            w.self_cost = 45000;
        if (w.name == "Покрівельні роботи") {
            w.candidates = Json::array({{{"name", "ТОВ «Дах»"}}});
            w.assigned = {{"partner_id", 7}};
        }
    }
    works::save_works(TAB_KEY, rec);
    // The works keep the order of the analysis items: wiring, roofing, ventilation. The ids are
    // taken now because the breakdown replaces the list.
    const std::string wire_id = rec.works[0].id, roof_id = rec.works[1].id, vent_id = rec.works[2].id;
    // Each item tries one case of matching: the same name in capitals, the same name twice, and a
    // changed name. The quantities differ too, so it shows which values come from the new analysis
    // and which from the old work.
    storage::cache_put(
        "doc_analysis", "tender_key", TAB_KEY,
        {{"items", Json::array({
                       {{"description", "ЗАМІНА ЕЛЕКТРОПРОВОДКИ"}, {"quantity", 130}, {"unit", "м"}},
                       {{"description", "Покрівельні роботи"}, {"quantity", 3}, {"unit", "м2"}},
                       {{"description", "Покрівельні роботи"}, {"quantity", 1}, {"unit", "м2"}},
                       {{"description", "Монтаж вентиляції і кондиціонування"}, {"quantity", 1}},
                   })}});
    tab->set_tender(tender);

    // Declined: nothing changes.
    answer_yes = false;
    tab->items_btn()->click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, QStringLiteral("Роботи"));
    EXPECT_EQ(
        prompts[0].text,
        QStringLiteral("Замінити поточну розбивку? Собівартість і кандидати однакових робіт збережуться."));
    EXPECT_EQ(tab->works().size(), 3u);

    answer_yes = true;
    tab->items_btn()->click();
    ASSERT_EQ(tab->works().size(), 4u);
    const works::WorkItem& wire = tab->works()[0];
    EXPECT_EQ(wire.id, wire_id); // the name compared without case
    EXPECT_EQ(wire.self_cost.value_or(0), 45000);
    // Only what the user added is carried over; the volume follows the new analysis, 130 instead
    // of 120.
    EXPECT_DOUBLE_EQ(wire.volume, 130);
    const works::WorkItem& roof = tab->works()[1];
    // The old work can be claimed once. The first of the two roofing items takes its id,
    // candidates and assignment, and the second starts empty.
    EXPECT_EQ(roof.id, roof_id);
    EXPECT_EQ(roof.candidates, Json::array({{{"name", "ТОВ «Дах»"}}}));
    EXPECT_EQ(roof.assigned, Json({{"partner_id", 7}}));
    // A second work of the same name takes nothing over: ids stay one per work.
    EXPECT_NE(tab->works()[2].id, roof_id);
    EXPECT_TRUE(tab->works()[2].candidates.empty());
    EXPECT_NE(tab->works()[3].id, vent_id);
    EXPECT_EQ(works::load_works(TAB_KEY)->works.size(), 4u);
}

TEST_F(WorksTab, AutostartBuildsFromTheItemsOnlyWhenNoWorksAreStored)
{
    tab->set_tender(tender, true);
    EXPECT_EQ(tab->works().size(), 3u);
    works::WorksRecord rec = *works::load_works(TAB_KEY);
    // Cutting the stored list to one work makes a wrong rebuild visible: it would bring the count
    // back to three.
    rec.works.resize(1);
    works::save_works(TAB_KEY, rec);
    works_tab::WorksWidget other;
    other.set_tender(tender, true);
    EXPECT_EQ(other.works().size(), 1u);
    EXPECT_TRUE(prompts.empty());
}

TEST_F(WorksTab, EditsSetTheReasonByHandOrAddTheProfilesNote)
{
    tab->set_tender(tender);
    tab->on_items();
    // Changing who does the work: the reason says it was set by hand.
    tab->tree()->setCurrentItem(entry("Покрівельні роботи"));
    on_modal<work_dialog::WorkDialog>([](work_dialog::WorkDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Робота"));
        d->who_combo()->setCurrentIndex(1); // "Самі"
        d->cost_spin()->setValue(30000);
        d->save_button()->click();
    });
    // The click returns only after the dialog has closed, so the results can be checked on the
    // next line.
    tab->edit_btn()->click();
    const works::WorkItem* roof = work("Покрівельні роботи");
    ASSERT_NE(roof, nullptr);
    EXPECT_EQ(roof->who, "self");
    EXPECT_EQ(roof->reason, "вручну");
    EXPECT_EQ(roof->self_cost.value_or(0), 30000);
    EXPECT_EQ(rows().at("Покрівельні роботи")[1], "самі");

    // Editing it again without changing who, while the profile covers no roofing: the profile's
    // view is noted after the reason.
    tab->tree()->setCurrentItem(entry("Покрівельні роботи"));
    on_modal<work_dialog::WorkDialog>([](work_dialog::WorkDialog* d) {
        d->deadline_edit()->setText(QStringLiteral("  30 днів "));
        d->save_button()->click();
    });
    tab->edit_btn()->click();
    roof = work("Покрівельні роботи");
    EXPECT_EQ(roof->who, "self");
    EXPECT_EQ(roof->deadline, "30 днів");
    // rfind() with position 0 tests for a prefix: the first reason stays in front and the
    // profile's view follows in brackets.
    EXPECT_EQ(roof->reason.rfind("вручну (профіль: ", 0), 0u) << roof->reason;
    // Saved again without a change, the work keeps its one note.
    const std::string noted = roof->reason;
    // Two more saves show that the note is not appended again each time, which would make the
    // reason grow with every edit.
    for (int i = 0; i < 2; ++i) {
        tab->tree()->setCurrentItem(entry("Покрівельні роботи"));
        on_modal<work_dialog::WorkDialog>([](work_dialog::WorkDialog* d) { d->save_button()->click(); });
        tab->edit_btn()->click();
    }
    EXPECT_EQ(work("Покрівельні роботи")->reason, noted);

    // A blank name cannot be saved: the dialog stays open until cancelled.
    tab->tree()->setCurrentItem(entry("Монтаж вентиляції"));
    on_modal<work_dialog::WorkDialog>([](work_dialog::WorkDialog* d) {
        d->name_edit()->setText(QStringLiteral("   "));
        d->save_button()->click();
        EXPECT_TRUE(d->isVisible());
        // The refused save leaves the dialog open, so it must be rejected here or the click on the
        // edit button would never return.
        d->reject();
    });
    tab->edit_btn()->click();
    EXPECT_NE(work("Монтаж вентиляції"), nullptr);
}

TEST_F(WorksTab, AddingDeletingAndFlippingWorks)
{
    tab->set_tender(tender);
    on_modal<work_dialog::WorkDialog>([](work_dialog::WorkDialog* d) {
        EXPECT_EQ(d->section_edit()->text(), QStringLiteral("Роботи"));
        EXPECT_EQ(d->unit_edit()->text(), QStringLiteral("компл."));
        d->name_edit()->setText(QStringLiteral("Прибирання після ремонту"));
        // An emptied section is not stored empty; it falls back to the default "Роботи".
        d->section_edit()->clear();
        // One licence per line, trimmed, with blank lines dropped: three lines give two licences.
        d->licenses_edit()->setPlainText(QStringLiteral(" Дозвіл А \n\n Дозвіл Б"));
        d->save_button()->click();
    });
    tab->add_btn()->click();
    ASSERT_EQ(tab->works().size(), 1u);
    const works::WorkItem added = tab->works()[0];
    EXPECT_EQ(added.section, "Роботи");
    EXPECT_EQ(added.who, "executor");
    EXPECT_EQ(added.reason, "");
    EXPECT_EQ(added.licenses, (std::vector<std::string>{"Дозвіл А", "Дозвіл Б"}));
    EXPECT_EQ(added.id.size(), 10u);

    tab->tree()->setCurrentItem(entry("Прибирання після ремонту"));
    tab->flip_btn()->click();
    EXPECT_EQ(tab->works()[0].who, "self");
    EXPECT_EQ(tab->works()[0].reason, "вручну");
    // The work is not selected again before the second flip or before the deletion, so the tab
    // must keep the selection when it refreshes the tree.
    tab->flip_btn()->click();
    EXPECT_EQ(tab->works()[0].who, "executor");

    answer_yes = false;
    tab->delete_btn()->click();
    ASSERT_EQ(prompts.back().text, QStringLiteral("Видалити «Прибирання після ремонту»?"));
    EXPECT_EQ(tab->works().size(), 1u);
    answer_yes = true;
    tab->delete_btn()->click();
    EXPECT_TRUE(tab->works().empty());
    // Deleting the last work leaves a stored record with an empty list, not a missing record; the
    // dereference here relies on that.
    EXPECT_TRUE(works::load_works(TAB_KEY)->works.empty());
    EXPECT_TRUE(tab->coverage_lbl()->text().isEmpty());
}

TEST_F(WorksTab, ChoosingADirectionRemembersItsNameWithTheWorks)
{
    directions::Direction roofing;
    roofing.name = "Покрівля";
    roofing.phrases = {"покрівля"};
    roofing.work_types = {"Покрівельні роботи"};
    directions::Direction school;
    school.name = "Ремонт шкіл";
    school.phrases = {"ремонт школи"};
    // The saved order decides the combo's entries: after "no direction" at 0, roofing is at 1 and
    // the school direction at 2.
    directions::save({roofing, school});

    tab->set_tender(tender);
    tab->on_items();
    // The breakdown takes the best-matching direction; a works record built without one takes the
    // direction the user chooses.
    works::WorksRecord rec = *works::load_works(TAB_KEY);
    rec.direction = "";
    works::save_works(TAB_KEY, rec);
    tab->set_tender(tender);
    QComboBox* combo = tab->direction_combo();
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("— без напряму —"));
    combo->setCurrentIndex(1);
    EXPECT_EQ(tab->direction()->name, "Покрівля");
    EXPECT_EQ(works::load_works(TAB_KEY)->direction.value_or(""), "Покрівля");
    // "No direction" forgets nothing.
    combo->setCurrentIndex(0);
    EXPECT_FALSE(tab->direction().has_value());
    EXPECT_EQ(works::load_works(TAB_KEY)->direction.value_or(""), "Покрівля");
    // Shown again, the stored name chooses the entry, without a save of its own.
    QSignalSpy changed(tab.get(), &works_tab::WorksWidget::data_changed);
    // Loading moves the combo from 0 to 1 in code. That must not count as a choice by the user, or
    // merely showing a tender would save it and report a change.
    tab->set_tender(tender);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(WorksTab, AnAcceptedQuoteChangesTheStatusWithoutChangingTheWorks)
{
    tab->set_tender(tender);
    tab->on_items();
    // A copy, not a pointer, because its id is still needed while the tab refreshes.
    const works::WorkItem roof = *work("Покрівельні роботи");
    const std::int64_t pid = partners::upsert_partner({{"name", "ТОВ «Дах»"}});
    const std::int64_t qid =
        partners::add_quote(TAB_KEY, "UA-2026-12-01-000456-b", roof.id, pid, 50000, true, 10);
    tab->refresh_all();
    // The status is worked out from the quotes at each refresh: an open quote makes the roofing
    // work have candidates, an accepted one a partner. The stored `who` stays as it was.
    EXPECT_EQ(rows().at("Покрівельні роботи")[1], "кандидати");
    partners::set_quote_status(qid, "accepted");
    tab->refresh_all();
    EXPECT_EQ(rows().at("Покрівельні роботи")[1], "партнер");
    EXPECT_EQ(works::load_works(TAB_KEY)->works[1].who, "executor");
}

TEST_F(WorksTab, TheExportWritesOneRowPerWork)
{
    tab->set_tender(tender);
    tab->export_btn()->click();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, QStringLiteral("Немає робіт для експорту — спочатку завантажте тендер."));
    tab->on_items();
    path_answer = util::qs(path("roboty.xlsx"));
    tab->export_btn()->click();
    EXPECT_EQ(prompts.back().title, QStringLiteral("Зберегти роботи"));
    const support::XlsxSheet sheet = support::read_sheet(path("roboty.xlsx"));
    const auto cell = [&](const char* ref) {
        // A cell missing from the sheet reads as an empty string, so a failed comparison is
        // reported instead of at() throwing.
        return sheet.cells.count(ref) ? sheet.cells.at(ref).value : std::string();
    };
    EXPECT_EQ(cell("A1"), "Розділ");
    EXPECT_EQ(cell("B1"), "Робота");
    EXPECT_EQ(cell("K1"), "Чому");
    // Row 1 holds the headings and the three works fill rows 2 to 4, so the roofing work, second
    // in the list, is in row 3 and row 5 must not exist.
    EXPECT_EQ(cell("B3"), "Покрівельні роботи");
    EXPECT_EQ(cell("D3"), "2.5");
    EXPECT_TRUE(sheet.cells.at("D3").number);
    EXPECT_EQ(cell("E3"), "м2");
    EXPECT_EQ(cell("H3"), "виконавець");
    EXPECT_EQ(cell("I3"), "нікого");
    EXPECT_EQ(cell("H2"), "самі");
    EXPECT_EQ(sheet.cells.count("B5"), 0u);
}

// The conveyor: the works step runs from the items without a key, stores the works and is not
// planned again. The documents step holds what it needs already, and the feasibility step is left
// out, so the run reaches no outside service.
class DocsDone final : public QWidget, public pages::StepPage
{
public:
    // Claiming to hold every result keeps the conveyor from planning the documents step, and the
    // null worker below means nothing would start even if it were asked.
    bool holds(const std::string&) const override { return true; }
    Worker* start_step(const std::string&, const Json&, const Json&) override { return nullptr; }
};

// Swaps two entries of the shared page registry for the length of a test. SetUp keeps a copy of
// each before replacing it, and TearDown adds the copies back so that later tests find the real
// pages.
class WorksConveyor : public support::PromptedTest
{
protected:
    std::vector<pages::Page> saved;

    void SetUp() override
    {
        PromptedTest::SetUp();
        page_list::register_all();
        for (const char* name : {"documents_page", "feasibility_page"}) {
            const pages::Page* p = pages::find(name);
            ASSERT_NE(p, nullptr);
            saved.push_back(*p);
            pages::Page replaced = *p;
            replaced.make = nullptr;
            if (replaced.name == "documents_page")
                replaced.make = [] { return new DocsDone; };
            pages::add(replaced);
        }
    }
    void TearDown() override
    {
        for (const pages::Page& p : saved)
            pages::add(p);
        PromptedTest::TearDown();
    }
};

TEST_F(WorksConveyor, TheConveyorRunsTheWorksStepOnceThroughThePage)
{
    const Json t = tab_tender();
    tender_context::TenderContext ctx;
    // The workspace keeps a pointer to the context, so it is declared second and destroyed first.
    workspace::TenderWorkspace ws(&ctx);
    ctx.set(t);
    ASSERT_TRUE(ws.pipeline()->start(t, &ws));
    // The run is asynchronous; the wait keeps events going until the pipeline stops, and the
    // stored works are read only after that.
    ASSERT_TRUE(support::wait_until([&] { return !ws.pipeline()->running(); }, 20000));
    const auto stored = works::load_works(TAB_KEY);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->works.size(), 3u);
    EXPECT_FALSE(ws.conveyor_label()->text().contains(QStringLiteral("Розбивка на роботи")))
        << ws.conveyor_label()->text().toStdString();
    // Null if the page was never built or is of another type, so this also shows that the step ran
    // through the hosted page.
    auto* page = dynamic_cast<works_tab::WorksWidget*>(ws.host_pages()->built_page("works_page"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->works().size(), 3u);
    EXPECT_TRUE(page->title_lbl()->isHidden());
    const std::vector<conveyor_plan::Step> again = ws.pipeline()->plan(t);
    // The plan leaves out a step whose page already holds the result, so with the works stored no
    // "works" step may appear.
    EXPECT_TRUE(std::none_of(again.begin(), again.end(), [](const auto& s) { return s.id == "works"; }));

    // Asked to break down again where works are shown, the page asks through the seam first.
    EXPECT_EQ(page->start_step("breakdown", t, nullptr), nullptr);
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(
        prompts.back().text,
        QStringLiteral("Замінити поточну розбивку? Собівартість і кандидати однакових робіт збережуться."));
}

} // namespace
