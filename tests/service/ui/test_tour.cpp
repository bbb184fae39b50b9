/*
 * Tests the guided tour at three levels: the arithmetic that places the bubble, the overlay on a
 * small window with hand-made steps, and the whole tour over the real main window. A step names
 * its widgets through a callback; the overlay turns them into a hole in window coordinates and
 * puts the bubble beside it. An overlay built by hand needs start() before its hole or index is
 * read, while start_tour() returns one already running. The finished signal tells whether the tour
 * was walked to its end, and either way of ending makes tour_needed() false.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/main_window.h"
#include "app/ui/settings.h"
#include "app/ui/workspace.h"
#include "core/storage.h"
#include "core/ui/tender_context.h"
#include "search/ui/search.h"
#include "service/ui/tour.h"
#include "support/prompts.h"

namespace {

using main_window::MainWindow;

// The bubble's place: centred without a hole, else the first of below, above, right and left
// that fits, else the hole's lower right corner; then clamped 8 px inside, the upper bound first.
TEST(TourPlacement, TakesTheFirstPlaceThatFitsAndClampsTheUpperBoundFirst)
{
    // The bubble is 400 by 150 in these cases. Its gap is counted from QRect's inclusive edges: a
    // hole at y 100 with height 50 ends at 149, and 149 + 12 gives 161. To the right of a hole
    // ending at x 299 it is 299 + 12 = 311; above a hole at y 700 it is 700 - 150 - 12 = 538.
    const struct
    {
        const char* name;
        QSize area;
        // An empty rectangle means no hole. The halves are rounded down: (1001 - 400) / 2 gives
        // 300 and (801 - 150) / 2 gives 325.
        QRect hole;
        // When the hole fills the window, the bubble sits 16 px inside its inclusive corner: 999 -
        // 400 - 16 = 583 and 799 - 150 - 16 = 633.
        QPoint want;
    } cases[] = {
        {"no hole: centred, rounded down", {1001, 801}, {}, {300, 325}},
        {"room below", {1000, 800}, {100, 100, 200, 50}, {100, 161}},
        {"near the bottom: above", {1000, 800}, {100, 700, 200, 60}, {100, 538}},
        {"full height on the left: right", {1000, 800}, {0, 0, 300, 800}, {311, 8}},
        {"full height on the right: left", {1000, 800}, {700, 0, 300, 800}, {288, 8}},
        {"below but too far right: clamped", {1000, 800}, {900, 100, 50, 50}, {592, 161}},
        {"fills the window: its lower right corner", {1000, 800}, {0, 0, 1000, 800}, {583, 633}},
        {"window smaller than the bubble: the left and top edges stay", {300, 100}, {10, 10, 20, 20}, {8, 8}},
    };
    // In the 300 by 100 window the upper bound for x is 300 - 400 - 8 = -108. Applying the lower
    // bound of 8 last gives 8; the other order would push the bubble's left edge out of sight.
    for (const auto& c : cases)
        EXPECT_EQ(tour::bubble_place(c.area, c.hole, 400, 150), c.want) << c.name;
}

// A small window with two buttons for the overlay's own behaviour.
class OverlayTest : public support::PromptedTest
{
protected:
    void SetUp() override
    {
        PromptedTest::SetUp();
        // The layout makes the window the parent of both buttons, so they are freed with it.
        auto* lay = new QVBoxLayout(&window);
        top = new QPushButton(QStringLiteral("угорі"));
        bottom = new QPushButton(QStringLiteral("внизу"));
        lay->addWidget(top);
        // The stretch keeps the buttons at opposite ends, so a hole over both spans nearly the
        // full height.
        lay->addStretch(1);
        lay->addWidget(bottom);
        window.resize(800, 600);
        window.show();
        // Visibility and layout positions count in these tests, so they wait for the window. A
        // fatal failure here makes the test body be skipped.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The widget is looked up when the overlay calls targets, so it must outlive the tour. Without
    // a second argument activate is an empty function, which the overlay has to accept.
    tour::Step step_over(QWidget* w, std::function<void()> activate = {})
    {
        return {.sid = "s",
                .title = "Крок",
                .text = "Текст",
                .targets = [w] { return std::vector<QWidget*>{w}; },
                .activate = std::move(activate)};
    }

    // The expected hole for one widget: its rectangle in window coordinates, widened by PAD on
    // each side and cut to the window. It compares directly with hole() because the overlay covers
    // the window from (0, 0).
    QRect framed(QWidget* w) const
    {
        return QRect(w->mapTo(&window, QPoint(0, 0)), w->size())
            .adjusted(-tour::PAD, -tour::PAD, tour::PAD, tour::PAD)
            .intersected(window.rect());
    }

    QWidget window;
    QPushButton* top = nullptr;
    QPushButton* bottom = nullptr;
};

TEST_F(OverlayTest, HoleIsTheUnionOfVisibleTargetsAndFollowsAResize)
{
    QWidget hidden(&window);
    hidden.hide();
    tour::Step both{.sid = "both",
                    .title = "Обидві",
                    .text = "Текст",
                    .targets =
                        [&] {
                            // The null and the hidden widget must be passed over. The hidden one
                            // lies at the window's origin and would stretch the hole into that
                            // corner.
                            return std::vector<QWidget*>{top, nullptr, &hidden, bottom};
                        },
                    .activate = {}};
    auto* overlay = new tour::TourOverlay(&window, {both});
    overlay->start();
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_EQ(overlay->hole(), framed(top).united(framed(bottom)));
    // The pad is cut to the window: the top button sits at the layout's margin.
    EXPECT_GE(overlay->hole().top(), 0);

    window.resize(1000, 700);
    // Lets the layout move the buttons and the overlay catch up before positions are compared.
    QApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_EQ(overlay->hole(), framed(top).united(framed(bottom)));
    EXPECT_TRUE(overlay->geometry().contains(overlay->bubble()->geometry()));
    overlay->close_tour(false);
}

TEST_F(OverlayTest, HiddenOrFailingTargetsLeaveNoHoleAndCentreTheBubble)
{
    QWidget hidden(&window);
    hidden.hide();
    // Both callbacks throw. The overlay has to catch this itself, or the exception would leave
    // next() and end the test; the step is still shown, just without a hole.
    tour::Step failing{.sid = "f",
                       .title = "Збій",
                       .text = "Текст",
                       .targets = []() -> std::vector<QWidget*> { throw std::runtime_error("немає"); },
                       .activate = [] { throw std::runtime_error("немає вкладки"); }};
    auto* overlay = new tour::TourOverlay(&window, {step_over(&hidden), failing});
    overlay->start();
    EXPECT_TRUE(overlay->hole().isEmpty());
    const QRect b = overlay->bubble()->geometry();
    EXPECT_EQ(b.x(), (window.width() - b.width()) / 2);
    overlay->next();
    EXPECT_EQ(overlay->index(), 1);
    EXPECT_TRUE(overlay->hole().isEmpty());
    overlay->close_tour(false);
}

TEST_F(OverlayTest, TakesMousePressesOverTheHoleAndTheKeysMoveIt)
{
    QSignalSpy clicked(bottom, &QPushButton::clicked);
    // Counts how often the first step is entered: once at the start and again on coming back to
    // it.
    int activated = 0;
    auto* overlay = new tour::TourOverlay(&window, {step_over(bottom, [&] { ++activated; }), step_over(top)});
    QSignalSpy finished(overlay, &tour::TourOverlay::finished);
    overlay->start();
    EXPECT_EQ(activated, 1);
    EXPECT_FALSE(overlay->bubble()->back_button()->isEnabled());
    EXPECT_EQ(overlay->bubble()->counter()->text(), QStringLiteral("Крок 1 з 2"));

    // What lies under the hole is the overlay, which takes the press.
    const QPoint centre = overlay->hole().center();
    // childAt returns the topmost child at that point, so getting the overlay shows that the hole
    // is drawn and not a real opening.
    EXPECT_EQ(window.childAt(centre), overlay);
    // Sent by hand so that the event can be inspected afterwards: an accepted press is not passed
    // on to the parent window.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(centre), QPointF(window.mapToGlobal(centre)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &press);
    EXPECT_TRUE(press.isAccepted());
    EXPECT_EQ(clicked.count(), 0);

    QTest::keyClick(overlay, Qt::Key_Right);
    EXPECT_EQ(overlay->index(), 1);
    EXPECT_EQ(overlay->bubble()->next_button()->text(), QStringLiteral("Готово ✓"));
    QTest::keyClick(overlay, Qt::Key_Left);
    EXPECT_EQ(overlay->index(), 0);
    EXPECT_EQ(activated, 2);
    // Space goes from step 0 to step 1, and Return on the last step finishes the tour, so finished
    // carries true.
    QTest::keyClick(overlay, Qt::Key_Space);
    QTest::keyClick(overlay, Qt::Key_Return);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(tour::tour_needed());
}

TEST_F(OverlayTest, EscapeOnTheFirstStepSkipsAndStillMarksTheTourDone)
{
    // Nothing has been stored yet at this point, so the change seen below comes from Escape.
    EXPECT_TRUE(tour::tour_needed());
    auto* overlay = new tour::TourOverlay(&window, {step_over(top), step_over(bottom)});
    QSignalSpy finished(overlay, &tour::TourOverlay::finished);
    overlay->start();
    QTest::keyClick(overlay, Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    // False because the tour was not walked to its end; the stored flag is set all the same, so
    // skipping counts as done.
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(storage::get_setting(tour::TOUR_KEY), Json(true));
    EXPECT_FALSE(tour::tour_needed());
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(OverlayTest, AStartBeyondTheLastStepShowsTheLast)
{
    // The start index 7 is beyond the two steps and is brought down to 1, the last one.
    auto* overlay = new tour::TourOverlay(&window, {step_over(top), step_over(bottom)}, 7);
    QSignalSpy finished(overlay, &tour::TourOverlay::finished);
    overlay->start();
    EXPECT_EQ(overlay->index(), 1);
    EXPECT_EQ(overlay->bubble()->next_button()->text(), QStringLiteral("Готово ✓"));
    QTest::mouseClick(overlay->bubble()->next_button(), Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
}

// The real window: the tour walks every tab and each step's hole lies on its visible widgets.
class WindowTourTest : public support::PromptedTest
{
protected:
    void SetUp() override
    {
        PromptedTest::SetUp();
        window = std::make_unique<MainWindow>();
        window->resize(1400, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // The window goes before the base fixture is taken down, the reverse of the order in
        // SetUp.
        window.reset();
        PromptedTest::TearDown();
    }

    search::TenderSearchWidget* search() const
    {
        // Gives null when the page is missing or of another type.
        return qobject_cast<search::TenderSearchWidget*>(window->page("search_page"));
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(WindowTourTest, EveryStepHighlightsItsVisibleWidgetsOnItsTab)
{
    MainWindow& w = *window;
    // Collects widgets of different classes into one vector of QWidget pointers.
    auto on = [](auto*... widgets) { return std::vector<QWidget*>{static_cast<QWidget*>(widgets)...}; };
    auto workspace_tabs = [&] { return on(w.workspace()->tabs()); };
    // Kept in tour order, which a map would lose. The widgets are looked up by functions called at
    // their own step, since a page may not exist before the tour opens its tab.
    const std::vector<std::pair<std::string, std::function<std::vector<QWidget*>()>>> expected = {
        {"directions", [&] { return on(search()->edit_dirs_btn()->parentWidget()); }},
        {"search",
         [&] {
             return on(search()->query(), search()->search_btn());
         }},
        {"results", [&] { return on(search()->table()); }},
        {"analyze",
         [&] {
             return on(search()->card()->analyze_btn(), search()->card()->hide_btn());
         }},
        {"workspace",
         [&] {
             return on(w.workspace()->selector(), w.workspace()->run_button());
         }},
        {"docs", workspace_tabs},
        {"works", workspace_tabs},
        {"estimate", workspace_tabs},
        {"feasibility", workspace_tabs},
        {"submission", workspace_tabs},
        {"funnel", [&] { return on(w.page("funnel_page")); }},
        {"partners", [&] { return on(w.partners_hub()); }},
        {"settings", [&] { return on(w.settings_widget()); }},
        {"help", [&] { return on(w.help_btn()); }},
    };
    // The step tab each workspace step shows.
    const std::map<std::string, int> step_tab = {{"workspace", 0}, {"docs", 0},        {"works", 1},
                                                 {"estimate", 2},  {"feasibility", 3}, {"submission", 4}};

    tour::TourOverlay* overlay = w.start_tour();
    ASSERT_NE(overlay, nullptr);
    QSignalSpy finished(overlay, &tour::TourOverlay::finished);
    std::vector<std::string> seen;
    // Moves forward and does not go back. Expected entries may be skipped, but a step that is
    // unknown or comes too early in the list's order runs it to the end and fails the test.
    auto next_expected = expected.begin();
    // Read before the loop, because the overlay closes on the last next().
    const int steps = overlay->count();
    for (int i = 0; i < steps; ++i) {
        QApplication::processEvents();
        const std::string title = util::ss(overlay->bubble()->title()->text());
        const auto step = tour::all_steps()[static_cast<size_t>(i)].second;
        EXPECT_EQ(title, step.title);
        // The steps come in the tour's order (a page not built yet has none of its own).
        while (next_expected != expected.end() && next_expected->first != step.sid)
            ++next_expected;
        ASSERT_NE(next_expected, expected.end()) << step.sid << " out of order";
        seen.push_back(step.sid);

        // Starts as a null rectangle, which united() ignores, so the first widget sets the area.
        QRect want;
        for (QWidget* t : next_expected->second()) {
            ASSERT_NE(t, nullptr) << step.sid;
            EXPECT_TRUE(t->isVisible()) << step.sid;
            want = want.united(QRect(t->mapTo(&w, QPoint(0, 0)), t->size()));
        }
        want = want.adjusted(-tour::PAD, -tour::PAD, tour::PAD, tour::PAD).intersected(w.rect());
        EXPECT_EQ(overlay->hole(), want) << step.sid;
        EXPECT_FALSE(overlay->hole().isEmpty()) << step.sid;
        EXPECT_TRUE(w.rect().contains(overlay->bubble()->geometry())) << step.sid;
        if (auto it = step_tab.find(step.sid); it != step_tab.end()) {
            EXPECT_EQ(w.workspace()->tabs()->currentIndex(), it->second) << step.sid;
        }
        // On the last step this ends the tour, which is why finished is expected once after the
        // loop.
        overlay->next();
    }
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(seen.front(), "directions");
    EXPECT_EQ(seen.back(), "help");
    // The list has 14 entries and the loop tolerates skipped ones; this bound stops a much shorter
    // tour from passing.
    EXPECT_GE(seen.size(), 13u);
    // The last step is told over the first tab.
    EXPECT_EQ(w.tabs()->currentIndex(), 0);
}

TEST_F(WindowTourTest, StartingAgainClosesTheRunningTourFirst)
{
    tour::TourOverlay* first = window->start_tour(2);
    QSignalSpy first_done(first, &tour::TourOverlay::finished);
    tour::TourOverlay* second = window->start_tour(4);
    // The first tour is closed inside the second start_tour() call, with false because it was cut
    // short.
    ASSERT_EQ(first_done.count(), 1);
    EXPECT_FALSE(first_done.at(0).at(0).toBool());
    EXPECT_EQ(second->index(), 4);
    EXPECT_TRUE(second->isVisible());
    QApplication::processEvents();
    // The closed overlay is deleted through a deferred event, which processEvents() does not
    // deliver here. Sending it explicitly removes the old overlay before the children are counted;
    // otherwise there could be two.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChildren<tour::TourOverlay*>().size(), 1);
    second->close_tour(false);
}

} // namespace
