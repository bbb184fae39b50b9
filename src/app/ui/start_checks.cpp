#include "app/ui/start_checks.h"

#include <QTimer>

#include "ai/xai_billing.h"
#include "core/util.h"
#include "core/worker.h"
#include "service/updater.h"

namespace start_checks {

namespace {

// The balance refresh at start runs only with a stored management key.
bool management_key_set()
{
    try {
        const Json key = xai_billing::billing_cfg().value("MGMT_KEY", Json());
        return key.is_string() && !util::trim(key.get<std::string>()).empty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

StartChecks::StartChecks(QObject* parent) : QObject(parent)
{
    m_balance_timer = new QTimer(this);
    m_balance_timer->setSingleShot(true);
    connect(m_balance_timer, &QTimer::timeout, this, &StartChecks::refresh_balance);
    // Armed once the credential store has been read (arm_balance).
    bool check_update = false;
    try {
        check_update = updater::check_on_start();
    } catch (const std::exception&) {
        check_update = false; // unreadable settings: no check at start
    }
    if (check_update)
        QTimer::singleShot(8000, this, &StartChecks::check_update);
}

void StartChecks::arm_balance()
{
    if (management_key_set())
        m_balance_timer->start(8000);
}

void StartChecks::check_update()
{
    if (m_update_worker && m_update_worker->isRunning())
        return;
    // Only a new version is announced; other results and failed jobs are dropped without a word.
    m_update_worker = start_job(
        this, "check_update_on_start", [](const util::Job&) { return updater::check_update(); },
        JobHandlers<updater::UpdateInfo>{.on_result = [this](updater::UpdateInfo info) {
            if (info.status != "new")
                return;
            updater::hold_update(info);
            emit update_found(info.status, info.message);
        }});
}

void StartChecks::refresh_balance()
{
    if (m_balance_worker && m_balance_worker->isRunning())
        return;
    // The fetch stores the balance it read; the page and the banner then read the stored one.
    // Its errors are not shown: the start-up refresh only saves the user a click.
    m_balance_worker = start_job(
        this, "refresh_balance_on_start",
        [](const util::Job&) {
            xai_billing::balance();
            return true;
        },
        JobHandlers<bool>{.on_result = [this](bool) { emit balance_read(); }});
}

} // namespace start_checks
