#pragma once
// The funnel area's own tables: the notification claims (table `notified`, one row per tender
// key the monitor has dealt with), which keep the monitor from notifying a tender twice.

#include <string>

#include "core/util.h"

namespace funnel::store {

// Claims a tender key for notification: true only for the first claim (atomic across threads
// and processes: one insert-if-absent on the primary key). `info` (an empty object when null) is
// stored with the claim.
bool claim_notified(const std::string& key, const Json& info = Json::object());
bool is_notified(const std::string& key);
// Deletes the claim, so that the next monitor pass may notify the tender again.
void unclaim_notified(const std::string& key);

} // namespace funnel::store
