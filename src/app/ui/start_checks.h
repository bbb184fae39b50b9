#pragma once
// The main window's checks at start: the update check 8 s after start (when the updater's
// settings ask for it) and the one-shot refresh of the provider balance, armed once the
// credential store has been read and only with a stored management key. Neither shows an error:
// each only saves the user a click. The window connects `update_found` to its update banner and
// `balance_read` to the balance event and the banner.

#include <string>

#include <QObject>
#include <QPointer>

class QTimer;
class Worker;

namespace start_checks {

class StartChecks final : public QObject
{
    Q_OBJECT
public:
    explicit StartChecks(QObject* parent);

    // The one-shot balance refresh; armed by `arm_balance`.
    QTimer* balance_timer() const { return m_balance_timer; }
    // Starts the balance timer (8 s) when a management key is stored.
    void arm_balance();
    // Fetches the provider balance in a worker, which stores what it read.
    void refresh_balance();
    // Asks the update server in a worker; a new version is held for the update dialog.
    void check_update();

signals:
    void balance_read();
    // A new version is held; `message` tells of it.
    void update_found(const std::string& status, const std::string& message);

private:
    QTimer* m_balance_timer = nullptr;
    QPointer<Worker> m_update_worker;
    QPointer<Worker> m_balance_worker;
};

} // namespace start_checks
