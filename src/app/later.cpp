#include "app/later.h"

#include <cmath>

#include "core/storage.h"

namespace later {

void set_tray_callback(TrayCallback) {}
Pass reminders_job()
{
    return {};
}
void migrate_scheduled_task() {}
std::vector<Json> pipeline_list()
{
    return {};
}
bool pipeline_update_estimate(const std::string& key, double cost_uah, std::optional<double> margin_pct)
{
    if (key.empty())
        return false;
    const auto cents = [](double v) { return std::nearbyint(v * 100) / 100; };
    const Json margin = margin_pct ? Json(cents(*margin_pct)) : Json(nullptr);
    // One statement: the row is read and written under the write lock, and a tender not in the
    // funnel changes nothing. Team mode is not part of the program yet, so no user name is set.
    const auto done = storage::execute(
        "UPDATE pipeline SET cost=?, margin_pct=?, "
        "status=CASE WHEN status='новий' THEN 'рахуємо' ELSE status END, updated=?, updated_by='' "
        "WHERE key=?",
        {cents(cost_uah), margin, util::now_ts(), key});
    return done.changes > 0;
}
bool capture_autostart()
{
    return false;
}
void ensure_server() {}
void stop_server() {}
bool update_check_wanted()
{
    return false;
}
bool wizard_needed()
{
    return false;
}
bool tour_needed()
{
    return false;
}

} // namespace later
