#include "app/later.h"

#include "core/schema.h"
#include "core/storage.h"

namespace later {

void migrate_scheduled_task() {}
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

void declare_tables()
{
    schema::declare({
        {"bidpack", "CREATE TABLE IF NOT EXISTS bidpack (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"td_risks", "CREATE TABLE IF NOT EXISTS td_risks (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"cashflow", "CREATE TABLE IF NOT EXISTS cashflow (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
    });
}

Json stored_solution(const std::string& tender_key)
{
    const auto data = storage::cache_get("solutions", "tender_key", tender_key);
    return data ? *data : Json();
}

} // namespace later
