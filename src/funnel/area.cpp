#include "funnel/area.h"

#include "partners/area.h"

#include "core/credentials.h"
#include "core/schema.h"

namespace funnel::area {

void declare()
{
    // The areas below first, as the library brings them: a test program of this area gets them all.
    partners::area::declare();
    schema::declare({
        {"pipeline",
         R"SQL(CREATE TABLE IF NOT EXISTS pipeline (
  key TEXT PRIMARY KEY, tender_id TEXT, title TEXT, direction TEXT, status TEXT, amount REAL,
  enquiry_end TEXT, tender_end TEXT, our_price REAL, cost REAL, margin_pct REAL, result_amount REAL,
  notes TEXT, url TEXT, reminders TEXT, created REAL, updated REAL))SQL",
         {},
         {{"owner", "TEXT"}, {"updated_by", "TEXT"}}},
        {"notified", "CREATE TABLE IF NOT EXISTS notified (key TEXT PRIMARY KEY, ts REAL, info TEXT)"},
    });
    credentials::declare("notify", {"telegram_token"});
}

} // namespace funnel::area
