#pragma once
// The team sync as a background job, shared by the Funnel tab and the team settings page: the
// shared folder may be a slow network drive, so the sync never runs in the window's thread.

#include "core/worker.h"
#include "funnel/team.h"

namespace team_job {

// Starts team::sync in a Worker named "team_sync"; its outcome goes to `handlers` in the thread
// of `context` (a value or file-system error arrives as its message). Returns the running worker.
Worker* start_sync(QObject* context, JobHandlers<team::TeamSyncStats> handlers);

} // namespace team_job
