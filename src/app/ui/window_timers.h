#pragma once
// The main window's periodic work: the AI status line read again every 15 s, the monitor pass at
// the interval of the monitor settings (and on request), and the due reminders every 10 minutes
// (first 5 s after start, skipped while a monitor pass runs). The window makes one after its
// status bar, passing the status bar's monitor label, which the monitor pass writes; it connects
// `status_due` to its status line, and `funnel_changed` and `monitor_done` to the events of the
// same names.

#include <QObject>
#include <QPointer>

class QLabel;
class QTimer;
class Worker;

namespace window_timers {

class WindowTimers final : public QObject
{
    Q_OBJECT
public:
    WindowTimers(QLabel* monitor_label, QObject* parent);

    QTimer* status_timer() const { return m_status_timer; }
    QTimer* monitor_timer() const { return m_monitor_timer; }
    // Sets the monitor timer from the stored settings and says so in the monitor label.
    void setup_monitor_timer();
    // A full monitor pass in a worker, unless one runs.
    void run_monitor();
    // Sends the due reminders in a worker, unless a monitor pass runs.
    void check_reminders();

signals:
    // The AI status line is to be read again.
    void status_due();
    // Funnel rows changed (a monitor pass, reminders or button presses).
    void funnel_changed();
    // A monitor pass ended (its summary, if any, is stored).
    void monitor_done();

private:
    QLabel* m_monitor_label;
    QTimer* m_status_timer = nullptr;
    QTimer* m_monitor_timer = nullptr;
    QTimer* m_reminders_timer = nullptr;
    QPointer<Worker> m_monitor_worker;
};

} // namespace window_timers
