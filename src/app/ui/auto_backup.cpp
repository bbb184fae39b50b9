/*
 * Each timer tick becomes a worker job, and only a non-empty path from that job is announced
 * through `made`.
 */
#include "app/ui/auto_backup.h"

#include <optional>
#include <string>

#include <QTimer>

#include "core/maintenance.h"
#include "core/util.h"
#include "core/worker.h"

namespace auto_backup {

AutoBackup::AutoBackup(QObject* parent) : QObject(parent)
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &AutoBackup::run);
    QTimer::singleShot(60000, this, [this] {
        run();
        // The repeating timer starts only here, so the second check comes 6 h 1 min after
        // construction.
        m_timer->start(21600000);
    });
}

void AutoBackup::run()
{
    // A tick during a running job is dropped, not queued; the QPointer is null once its worker is
    // deleted.
    if (m_worker && m_worker->isRunning())
        return;
    m_worker = start_job(
        this, "auto_backup", [](const util::Job&) { return maintenance::auto_backup_if_due(); },
        JobHandlers<std::optional<std::string>>{.on_result = [this](std::optional<std::string> path) {
            if (path && !path->empty())
                emit made(util::qs(*path));
        }});
}

} // namespace auto_backup
