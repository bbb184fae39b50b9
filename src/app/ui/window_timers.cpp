/*
 * Runs three repeating timers and the worker jobs behind two of them. The status timer only emits
 * a signal, while the other two start a monitor pass or a reminder check. Both jobs consult
 * `m_monitor_worker`, so neither begins while a pass is running. Handlers write progress and
 * outcome to the monitor label, which must outlive this object's work, and signals tell the window
 * what to read again.
 */
#include "app/ui/window_timers.h"

#include <string>
#include <vector>

#include <QLabel>
#include <QTimer>

#include "core/ui/plain_text.h"
#include "core/util.h"
#include "core/worker.h"
#include "monitor/monitor.h"

namespace window_timers {

WindowTimers::WindowTimers(QLabel* monitor_label, QObject* parent)
    : QObject(parent), m_monitor_label(monitor_label)
{
    m_status_timer = new QTimer(this);
    connect(m_status_timer, &QTimer::timeout, this, &WindowTimers::status_due);
    m_status_timer->start(15000);

    m_monitor_timer = new QTimer(this);
    connect(m_monitor_timer, &QTimer::timeout, this, &WindowTimers::run_monitor);
    setup_monitor_timer();

    m_reminders_timer = new QTimer(this);
    connect(m_reminders_timer, &QTimer::timeout, this, &WindowTimers::check_reminders);
    // The repeating timer starts only after the first check, so checks fall due at about 5 s, 605
    // s, 1205 s and so on.
    QTimer::singleShot(5000, this, [this] {
        check_reminders();
        m_reminders_timer->start(600000);
    });
}

void WindowTimers::setup_monitor_timer()
{
    Json cfg;
    try {
        cfg = monitor::monitor_cfg();
    } catch (const std::exception&) {
        // With an empty object `enabled` falls back to false, so settings that cannot be read turn
        // the monitor off.
        cfg = Json::object();
    }
    if (cfg.value("enabled", false) == true) {
        const int minutes = monitor::interval_minutes(cfg);
        // QTimer counts in milliseconds: 30 minutes give 30 * 60 * 1000 = 1800000. Starting a
        // running timer restarts its countdown, so each call here puts the next pass a full
        // interval away.
        m_monitor_timer->start(minutes * 60 * 1000);
        m_monitor_label->setText(QStringLiteral("Моніторинг: кожні %1 хв").arg(minutes));
    } else {
        m_monitor_timer->stop();
        m_monitor_label->setText(QStringLiteral("Моніторинг: вимкнено"));
    }
}

void WindowTimers::run_monitor()
{
    // A request during a pass is dropped, not queued, and brings no `monitor_done` of its own.
    if (m_monitor_worker && m_monitor_worker->isRunning())
        return;
    m_monitor_label->setText(QStringLiteral("Моніторинг: виконується…"));
    // A full pass: notifications sent, the cross-process lock taken, tenders marked.
    JobHandlers<Json> handlers;
    handlers.on_progress = [this](int pct, const QString& msg) {
        m_monitor_label->setText(QStringLiteral("Моніторинг %1%: %2").arg(pct).arg(msg.left(60)));
    };
    handlers.on_result = [this](Json summary) {
        const std::string text = monitor::summary_text(summary);
        // The label gets at most 160 characters; the tooltip holds the whole text, followed by the
        // warnings, one to a line.
        m_monitor_label->setText(util::qs("Моніторинг: " + util::left(text, 160)));
        std::string tip = text;
        std::vector<std::string> warnings;
        if (summary.is_object() && summary.contains("warnings") && summary["warnings"].is_array())
            for (const auto& w : summary["warnings"])
                if (w.is_string())
                    warnings.push_back(w.get<std::string>());
        if (!warnings.empty())
            tip += "\n" + util::join(warnings, "\n");
        m_monitor_label->setToolTip(plain_text::tip(tip));
        emit status_due();
        emit funnel_changed();
    };
    handlers.on_error = [this](const QString& message) {
        m_monitor_label->setText(QStringLiteral("Моніторинг: помилка — ") + message.left(120));
    };
    handlers.on_finished = [this] { emit monitor_done(); };
    m_monitor_worker = start_job(
        this, "run_monitor_once", [](const util::Job& job) { return monitor::run_monitor_once({}, job); },
        std::move(handlers));
}

void WindowTimers::check_reminders()
{
    // A skipped check is not made up for when the pass ends; it waits for the next tick.
    if (m_monitor_worker && m_monitor_worker->isRunning())
        return;
    // Its errors are not shown: the next run tries again. Reminders and button presses change
    // funnel rows.
    start_job(
        this, "send_due_reminders", [](const util::Job& j) { return monitor::send_due_reminders(j); },
        JobHandlers<Json>{.on_result = [this](Json reported) {
            // An empty report means no funnel rows to read again, so no signal is sent.
            if (reported.is_array() && !reported.empty())
                emit funnel_changed();
        }});
}

} // namespace window_timers
