#pragma once
// The run panel of a page whose job runs with progress: a row that starts with the page's run
// button and its stop button (when it has one), the page's other buttons after them, a progress
// bar (below the row, or in it) and a status line (below, or at the row's end).
//
// The page makes its buttons (its texts, colours and tips) and, where its status line needs a
// text format or kind of its own, the status label; the panel makes the rest, arranges them and
// keeps the panel's part of the job's course: `started()` (stop on, bar at 0), `progressed()`
// (the bar and the status line follow the job's progress) and `finished()` (stop off). A page
// gives its job's handlers through `handlers()`, which adds the panel's part to them, and with
// `set_can_run` lets the panel turn the run button off for the job and on again after it. The page
// adds its own widgets with `row()` and, between the row and the bar, with `middle()`.

#include <functional>
#include <utility>

#include <QString>
#include <QWidget>

#include "core/worker.h"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace run_panel {

class RunPanel final : public QWidget
{
    Q_OBJECT
public:
    // `stop` may be nullptr; `status` nullptr: a plain-text label named "status", wrapping its words.
    RunPanel(QPushButton* run, QPushButton* stop, QLabel* status = nullptr, QWidget* parent = nullptr);

    QPushButton* run_button() const { return m_run; }
    QPushButton* stop_button() const { return m_stop; }
    QProgressBar* bar() const { return m_bar; }
    QLabel* status() const { return m_status; }
    // The row of the buttons: the page adds its other widgets at its end.
    QHBoxLayout* row() const { return m_row; }
    // What stands between the row and the bar.
    QVBoxLayout* middle() const { return m_middle; }

    // The bar moves to the row's end, taking `stretch` of its free width.
    void bar_in_row(int stretch = 1);
    // The status line moves to the row's end, taking `stretch` of its free width.
    void status_in_row(int stretch = 1);
    // A bar without its percentage, 6 px high.
    void thin_bar();

    // Whether the page may run its job: with it set, started() turns the run button off and
    // finished() turns it on again when `can_run()` holds.
    void set_can_run(std::function<bool()> can_run) { m_can_run = std::move(can_run); }

    // A job started: the stop button is on and the bar at 0.
    void started();
    // The job's progress: the bar at `percent`, the status line reads `message`.
    void progressed(int percent, const QString& message);
    // The job ended: the stop button is off.
    void finished();

    // The page's handlers of a job this panel shows: the progress goes to the bar and the status
    // line unless the page takes it itself, and finished() comes before the page's own end (which
    // may start the next job).
    template <class T> JobHandlers<T> handlers(JobHandlers<T> h)
    {
        if (!h.on_progress)
            h.on_progress = [this](int percent, const QString& message) { progressed(percent, message); };
        h.on_finished = [this, own = std::move(h.on_finished)] {
            finished();
            if (own)
                own();
        };
        return h;
    }

private:
    QPushButton* m_run;
    QPushButton* m_stop;
    QProgressBar* m_bar;
    QLabel* m_status;
    QVBoxLayout* m_lay;
    QHBoxLayout* m_row;
    QVBoxLayout* m_middle;
    std::function<bool()> m_can_run;
};

} // namespace run_panel
