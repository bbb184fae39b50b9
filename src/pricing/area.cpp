#include "pricing/area.h"

#include "funnel/area.h"
#include "feasibility/area.h"

#include <string>

#include "core/prozorro.h"
#include "core/schema.h"
#include "core/storage.h"
#include "core/tender_cache_entry.h"
#include "core/tender_steps.h"

namespace pricing::area {

const char* const ESTIMATE_STEP = "estimate";

namespace {

// The step is the commercial estimate with a line: item prices alone, or an estimate stored
// empty, leave it to be built. The margin cached with the tender is shown either way.
tender_steps::Progress estimate_step(const std::string& key, const Json& entry)
{
    tender_steps::Progress p;
    const auto smeta = storage::cache_get("smeta", "tender_key", key);
    p.done = smeta && !util::list(*smeta, "lines").empty();
    if (const auto estimate = tender_cache_entry::estimate_fields(entry))
        p.note = "маржа " + util::fmt_fixed(estimate->margin_pct, 0) + "%";
    if (!p.done && !storage::query("SELECT 1 FROM estimates WHERE tender_key=? LIMIT 1", {key}).empty())
        p.note += (p.note.empty() ? "" : "; ") + std::string("кошторис не складено — «Зібрати з джерел»");
    return p;
}

} // namespace

void declare()
{
    // The areas below first, as the library brings them: a test program of this area gets them all.
    funnel::area::declare();
    feasibility::area::declare();
    schema::declare({
        {"estimates",
         "CREATE TABLE IF NOT EXISTS estimates (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"smeta", "CREATE TABLE IF NOT EXISTS smeta (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"purchases",
         R"SQL(CREATE TABLE IF NOT EXISTS purchases (
  id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, description TEXT NOT NULL, hs_code TEXT, cpv TEXT,
  supplier TEXT, country_code TEXT, quantity REAL, unit TEXT, unit_price REAL NOT NULL, currency TEXT,
  price_includes_vat INTEGER DEFAULT 0, freight_uah REAL, duty_pct REAL, url TEXT, note TEXT, source TEXT,
  created REAL))SQL"},
        {"customs_overrides",
         R"SQL(CREATE TABLE IF NOT EXISTS customs_overrides (prefix TEXT, origin TEXT, rate REAL, note TEXT,
  PRIMARY KEY (prefix, origin)))SQL"},
    });
    tender_steps::declare_step({ESTIMATE_STEP, "Кошторис", 30, estimate_step});
}

} // namespace pricing::area
