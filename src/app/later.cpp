#include "app/later.h"

#include "core/schema.h"
#include "core/storage.h"
#include "core/tender_steps.h"

namespace later {

const char* const WORKS_STEP = "works";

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
        // the works area
        {"works", "CREATE TABLE IF NOT EXISTS works (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"solutions",
         "CREATE TABLE IF NOT EXISTS solutions (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
    });
    // A stored breakdown into works makes the works step done.
    tender_steps::declare_step(
        {WORKS_STEP, "Роботи", 20, [](const std::string& key, const Json&) {
             return tender_steps::Progress{
                 !storage::query("SELECT 1 FROM works WHERE tender_key=? LIMIT 1", {key}).empty(), {}};
         }});
}

Json stored_works(const std::string& tender_key)
{
    const auto data = storage::cache_get("works", "tender_key", tender_key);
    return data ? util::field(*data, "works") : Json();
}

Json stored_solution(const std::string& tender_key)
{
    const auto data = storage::cache_get("solutions", "tender_key", tender_key);
    return data ? *data : Json();
}

} // namespace later
