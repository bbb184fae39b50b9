/*
 * Runs the team sync in a background worker and passes its outcome to the caller's handlers.
 */
#include "funnel/ui/team_job.h"

#include <utility>

namespace team_job {

Worker* start_sync(QObject* context, JobHandlers<team::TeamSyncStats> handlers)
{
    return start_job(
        context, "team_sync", [](const util::Job&) { return team::sync(); }, std::move(handlers));
}

} // namespace team_job
