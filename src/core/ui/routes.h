#pragma once
// The names of the window's routes and of the events a page tells every other page. A page asks
// for a route through `pages::Shell::route` and tells an event through `pages::Shell::broadcast`,
// always by one of these names; the window answers every route listed in `ALL` and writes a journal
// line for any other name.

#include <string>
#include <vector>

namespace routes {

// The workspace's first step for a tender.
extern const char* const OPEN_WORK;
// The documents step, then the analyse-tender conveyor over every step not done yet.
extern const char* const ANALYZE_TENDER;
// The documents step, downloading the documentation when none is stored.
extern const char* const OPEN_DOCS;
// The item prices with the items taken from the documentation (`extra`: the items).
extern const char* const OPEN_ESTIMATE_WITH_ITEMS;
// The item prices, starting the automatic estimate when none is stored.
extern const char* const OPEN_AUTO_ESTIMATE;
extern const char* const OPEN_FEASIBILITY;
extern const char* const OPEN_WORKS;
// Who did similar work, searched afresh unless a result is held.
extern const char* const OPEN_SUBCONTRACTORS;
extern const char* const ADD_TO_FUNNEL;
// A funnel row (the tender) opened at a step (`extra`: one of funnel_targets below), once its full
// record is read.
extern const char* const OPEN_FROM_FUNNEL;

// Every route name, in the order above.
const std::vector<std::string>& all();

} // namespace routes

namespace events {

// The directions were edited and saved.
extern const char* const DIRECTIONS_CHANGED;
// The item prices stored a new estimate.
extern const char* const ESTIMATE_DONE;
// The xAI balance was read again.
extern const char* const BALANCE_READ;
// Funnel rows were added or changed outside the funnel tab (a tender added, a monitor pass, the
// reminders job, the analysis conveyor).
extern const char* const FUNNEL_CHANGED;
// The feasibility page wrote a verdict into the tenders cache.
extern const char* const VERDICT_STORED;
// The works tab stored a tender's works, a request, an offer or an assembled solution (the
// verdict's coverage and cost basis, and maybe the tender's funnel row, changed).
extern const char* const WORKS_CHANGED;
// The monitor settings were saved: the window sets its monitor timer again.
extern const char* const MONITOR_SAVED;
// The user asked for a monitor pass now: the window runs one unless one is running.
extern const char* const MONITOR_RUN;
// A monitor pass of the window ended (its summary, if any, is stored).
extern const char* const MONITOR_DONE;
// The user asked for the first-run wizard: the window runs it (not as the automatic run).
extern const char* const WIZARD_REQUESTED;
// The user asked for the interactive tour: the window starts it.
extern const char* const TOUR_REQUESTED;
// The live database was replaced by a backup: the window closes without saving its caches.
extern const char* const RESTORED;
// The window's weekly job made a backup.
extern const char* const BACKUP_MADE;

} // namespace events

namespace dialogs {

// "Розбір після підсумків": the post-award reviews and the verdict's tuning.
extern const char* const REVIEW;
// "Оновлення Корвелін": the new version the program holds, to download and install (no dialog when
// it holds none).
extern const char* const UPDATE;
// "Відгук розробникам": the feedback form, sent to the server of the update address in force.
extern const char* const FEEDBACK;

} // namespace dialogs

// The steps a funnel row opens at (the `extra` of OPEN_FROM_FUNNEL); any other value opens the
// first step.
namespace funnel_targets {

extern const char* const ESTIMATE; // the item prices, with the automatic estimate
extern const char* const FEASIBILITY;
extern const char* const DOCS;
extern const char* const SUBCONTRACTORS; // who did similar work
extern const char* const WORKS;

} // namespace funnel_targets
