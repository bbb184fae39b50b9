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
        // the partners area
        {"partner_staffing",
         "CREATE TABLE IF NOT EXISTS partner_staffing (partner_id INTEGER PRIMARY KEY, data TEXT, ts REAL)"},
        {"partners",
         R"SQL(CREATE TABLE IF NOT EXISTS partners (
  id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT, name TEXT NOT NULL, work_types TEXT, region TEXT,
  email TEXT, phone TEXT, telegram TEXT, website TEXT, contact_name TEXT, sources TEXT, licenses TEXT,
  rating REAL, notes TEXT, created REAL, updated REAL))SQL"},
        {"rfqs",
         R"SQL(CREATE TABLE IF NOT EXISTS rfqs (
  id INTEGER PRIMARY KEY AUTOINCREMENT, tender_key TEXT, tender_id TEXT, work_id TEXT, partner_id INTEGER,
  subject TEXT, text TEXT, reply_by TEXT, channel TEXT, status TEXT, created REAL, sent REAL))SQL",
         {"CREATE INDEX IF NOT EXISTS ix_rfqs_partner ON rfqs(partner_id)"}},
        {"quotes",
         R"SQL(CREATE TABLE IF NOT EXISTS quotes (
  id INTEGER PRIMARY KEY AUTOINCREMENT, tender_key TEXT, tender_id TEXT, work_id TEXT, partner_id INTEGER,
  price REAL, vat INTEGER, term_days INTEGER, valid_until TEXT, received TEXT, status TEXT, note TEXT,
  created REAL, updated REAL))SQL",
         {"CREATE INDEX IF NOT EXISTS ix_quotes_tender ON quotes(tender_key)",
          "CREATE INDEX IF NOT EXISTS ix_quotes_partner ON quotes(partner_id)"}},
    });
    // A stored breakdown into works makes the works step done.
    tender_steps::declare_step(
        {WORKS_STEP, "Роботи", 20, [](const std::string& key, const Json&) {
             return tender_steps::Progress{
                 !storage::query("SELECT 1 FROM works WHERE tender_key=? LIMIT 1", {key}).empty(), {}};
         }});
}

std::vector<std::string> partner_names()
{
    std::vector<std::string> out;
    for (const auto& r : storage::query("SELECT name FROM partners"))
        out.push_back(util::str(r[0]));
    return out;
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
