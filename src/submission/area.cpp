#include "submission/area.h"

#include "pricing/area.h"

#include "core/schema.h"

namespace submission::area {

void declare()
{
    // The areas below first, as the library brings them: a test program of this area gets them all.
    pricing::area::declare();
    schema::declare({
        {"bidpack", "CREATE TABLE IF NOT EXISTS bidpack (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"td_risks", "CREATE TABLE IF NOT EXISTS td_risks (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"cashflow", "CREATE TABLE IF NOT EXISTS cashflow (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
    });
}

} // namespace submission::area
