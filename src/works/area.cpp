#include "works/area.h"

#include "submission/area.h"

#include "core/schema.h"
#include "core/storage.h"
#include "core/tender_steps.h"
#include "works/adapters.h"

namespace works::area {

const char* const WORKS_STEP = "works";

void declare()
{
    // The areas below first, as the library brings them: a test program of this area gets them all.
    submission::area::declare();
    schema::declare({
        {"works", "CREATE TABLE IF NOT EXISTS works (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"solutions",
         "CREATE TABLE IF NOT EXISTS solutions (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        // Pages captured from the browser (the capture receiver) and pasted page text.
        {"captures", "CREATE TABLE IF NOT EXISTS captures (id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL, "
                     "url TEXT, host TEXT, tender_key TEXT, work_id TEXT, n INTEGER, data TEXT)"},
    });
    // The executor search's sources (a test may put fakes of its own in their place).
    adapters::register_all();
    // A stored breakdown into works makes the works step done.
    tender_steps::declare_step(
        {WORKS_STEP, "Роботи", 20, [](const std::string& key, const Json&) {
             return tender_steps::Progress{
                 !storage::query("SELECT 1 FROM works WHERE tender_key=? LIMIT 1", {key}).empty(), {}};
         }});
}

} // namespace works::area
