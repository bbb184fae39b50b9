#include "feasibility/area.h"

#include "funnel/area.h"

#include <string>

#include "core/credentials.h"
#include "core/prozorro.h"
#include "core/schema.h"
#include "core/tender_steps.h"

namespace feasibility::area {

const char* const FEASIBILITY_STEP = "feasibility";

namespace {

// The verdict cached with the tender makes the step done; its score follows it unless zero.
tender_steps::Progress feasibility_step(const std::string&, const Json& entry)
{
    tender_steps::Progress p;
    p.note = util::json_text(util::field(entry, "feasibility_verdict"));
    p.done = !p.note.empty();
    if (p.done) {
        const Json& stored = util::field(entry, "feasibility_score");
        if (const auto score = util::to_number(stored.is_null() ? Json() : stored); score && *score != 0)
            p.note += " " + util::fmt_fixed(*score, 1);
    }
    return p;
}

} // namespace

void declare()
{
    // The areas below first, as the library brings them: a test program of this area gets them too.
    funnel::area::declare();
    schema::declare({
        {"counterparty",
         "CREATE TABLE IF NOT EXISTS counterparty (code TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"reviews", "CREATE TABLE IF NOT EXISTS reviews (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
    });
    credentials::declare("counterparty", {"opendatabot_key", "youcontrol_key"});
    tender_steps::declare_step({FEASIBILITY_STEP, "Доцільність", 40, feasibility_step});
}

} // namespace feasibility::area
