#pragma once
// The main window's weekly backup: a check 60 s after start and every 6 hours after that makes a
// backup in a worker when one is due (one check at a time). The window connects `made` to its
// status bar and to the event of a backup made.

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
class Worker;

namespace auto_backup {

class AutoBackup final : public QObject
{
    Q_OBJECT
public:
    explicit AutoBackup(QObject* parent);

    // Makes a backup in a worker when one is due, unless a check runs.
    void run();

signals:
    // A backup was made at `path`.
    void made(const QString& path);

private:
    QTimer* m_timer = nullptr;
    QPointer<Worker> m_worker;
};

} // namespace auto_backup
