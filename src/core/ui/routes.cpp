/*
 * Defines the texts that name routes, window events, dialogs and the targets opened from the
 * funnel. They travel as plain strings through Shell and the dialog registry, so both ends must
 * use the same constant: a text that differs matches nothing. Only the routes can also be walked
 * as a list.
 */
#include "core/ui/routes.h"

namespace routes {

const char* const OPEN_WORK = "open_work";
const char* const ANALYZE_TENDER = "analyze_tender";
const char* const OPEN_DOCS = "open_docs";
const char* const OPEN_ESTIMATE_WITH_ITEMS = "open_estimate_with_items";
const char* const OPEN_AUTO_ESTIMATE = "open_auto_estimate";
const char* const OPEN_FEASIBILITY = "open_feasibility";
const char* const OPEN_WORKS = "open_works";
const char* const OPEN_SUBCONTRACTORS = "open_subcontractors";
const char* const ADD_TO_FUNNEL = "add_to_funnel";
const char* const OPEN_FROM_FUNNEL = "open_from_funnel";

// Built on the first call. The constants are set before any code runs, so the list is complete
// even when asked for during static initialisation. A new route has to be added here by hand as
// well.
const std::vector<std::string>& all()
{
    static const std::vector<std::string> names = {
        OPEN_WORK,          ANALYZE_TENDER,   OPEN_DOCS,  OPEN_ESTIMATE_WITH_ITEMS,
        OPEN_AUTO_ESTIMATE, OPEN_FEASIBILITY, OPEN_WORKS, OPEN_SUBCONTRACTORS,
        ADD_TO_FUNNEL,      OPEN_FROM_FUNNEL,
    };
    return names;
}

} // namespace routes

namespace events {

const char* const DIRECTIONS_CHANGED = "directions_changed";
const char* const ESTIMATE_DONE = "estimate_done";
const char* const BALANCE_READ = "balance_read";
const char* const FUNNEL_CHANGED = "funnel_changed";
const char* const VERDICT_STORED = "verdict_stored";
const char* const WORKS_CHANGED = "works_changed";
const char* const MONITOR_SAVED = "monitor_saved";
const char* const MONITOR_RUN = "monitor_run";
const char* const MONITOR_DONE = "monitor_done";
const char* const WIZARD_REQUESTED = "wizard_requested";
const char* const TOUR_REQUESTED = "tour_requested";
const char* const RESTORED = "restored";
const char* const BACKUP_MADE = "backup_made";

} // namespace events

namespace dialogs {

// Keys for add_dialog and make_dialog; asking for one that no area registered gives a null dialog.
const char* const REVIEW = "review_dialog";
const char* const UPDATE = "update_dialog";
const char* const FEEDBACK = "feedback_dialog";

} // namespace dialogs

namespace funnel_targets {

const char* const ESTIMATE = "estimate";
const char* const FEASIBILITY = "feasibility";
const char* const DOCS = "docs";
const char* const SUBCONTRACTORS = "subcontractors";
const char* const WORKS = "works";

} // namespace funnel_targets
