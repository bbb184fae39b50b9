#pragma once
// The interface tour: it dims the main window, cuts a highlighted hole over the real widgets of
// one step at a time, switches to the tab that holds them and explains them in a bubble with
// "Далі →", "← Назад" and "Пропустити".
//
// The steps come from the page registry (core/ui/pages.h: each page names its own steps and their
// place in the tour), closed by the tour's own step over the help button. `start_tour` runs one
// `TourOverlay` per window (a running one is closed first); the overlay emits `finished(bool)`,
// true when the last step was passed with "Готово ✓", and deletes itself. Any close of a tour
// stores `tour_done`.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "core/ui/pages.h"

class QLabel;
class QPushButton;

namespace tour {

inline const char* const TOUR_KEY = "tour_done";
// The hole's margin around its widgets, in pixels.
constexpr int PAD = 6;

// True while `tour_done` holds no true value.
bool tour_needed();

// One step as the overlay shows it: its texts, the widgets it highlights and what makes them
// visible (both may throw: a failure counts as no widgets, or as no switch).
struct Step
{
    std::string sid;
    std::string title;
    std::string text;
    std::function<std::vector<QWidget*>()> targets;
    std::function<void()> activate;
};

// What the tour needs of the main window.
struct Window
{
    QWidget* widget = nullptr; // the window the overlay covers
    // Shows a registered page: its main tab and its tab inside the host holding it.
    std::function<void(const std::string& name)> show;
    // The widget of a registered page (the window's hosts included), built now when it is not
    // yet; nullptr when there is none.
    std::function<QWidget*(const std::string& name)> page;
    // What frames a page in its host (a workspace page: the step tabs); unset: the page itself.
    std::function<QWidget*(const std::string& name)> frame;
    QWidget* help_button = nullptr;
};

// Every step of the tour in its order, each with the name of the page that names it (empty for
// the tour's own closing step over the help button).
std::vector<std::pair<std::string, pages::TourStep>> all_steps();
// The steps of `all_steps()` bound to a window.
std::vector<Step> build_steps(const Window& window);

class Bubble;

// The dimmed layer over the whole window. It takes every mouse press (the highlighted widgets
// cannot be used meanwhile) and the keyboard: Right, Return, Enter or Space go on, Left goes
// back, Escape skips. It lays itself out again whenever the window is resized, moved or
// re-laid out, without taking those events from it.
class TourOverlay final : public QWidget
{
    Q_OBJECT
public:
    TourOverlay(QWidget* window, std::vector<Step> steps, int start = 0);
    ~TourOverlay() override;

    void start();
    void next();
    void back();
    // Stores `tour_done`, stops watching the window, hides, emits `finished(completed)` and
    // deletes the overlay later; a closed overlay ignores it.
    void close_tour(bool completed);

    int index() const { return m_index; }
    int count() const { return static_cast<int>(m_steps.size()); }
    bool closed() const { return m_closed; }
    // The highlighted rectangle in the window's coordinates (empty: nothing highlighted).
    QRect hole() const { return m_hole; }
    Bubble* bubble() const { return m_bubble; }

signals:
    void finished(bool completed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void go(int index);
    void relayout();
    // Once, at the next turn of the event loop.
    void relayout_later();
    QRect compute_hole() const;

    QWidget* m_window;
    std::vector<Step> m_steps;
    int m_index = 0;
    QRect m_hole;
    Bubble* m_bubble = nullptr;
    bool m_closed = false;
    bool m_relayout_due = false;
};

// The bubble of a step (object name "tourBubble"): the counter, the title, the text and the
// row "Пропустити", "← Назад", "Далі →" / "Готово ✓".
class Bubble final : public QFrame
{
    Q_OBJECT
public:
    static constexpr int WIDTH = 400;
    explicit Bubble(QWidget* parent);
    void show_step(int index, int count, const Step& step);
    // The height the bubble needs for its text at its fixed width.
    int preferred_height() const;

    QLabel* counter() const { return m_counter; }
    QLabel* title() const { return m_title; }
    QLabel* text() const { return m_text; }
    QPushButton* skip_button() const { return m_skip; }
    QPushButton* back_button() const { return m_back; }
    QPushButton* next_button() const { return m_next; }

private:
    QLabel* m_counter;
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_skip;
    QPushButton* m_back;
    QPushButton* m_next;
};

// Where the bubble of height `bh` goes on an overlay of `area`'s size for a hole (empty: none).
QPoint bubble_place(const QSize& area, const QRect& hole, int bw, int bh);

// Starts the tour over the window at step `start` (clamped into the steps), closing a running one
// as not completed first; returns the started overlay.
TourOverlay* start_tour(const Window& window, int start = 0);

} // namespace tour
