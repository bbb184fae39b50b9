#pragma once
// The funnel area's own tables: the notification claims (table `notified`, one row per tender
// key the monitor has dealt with), which keep the monitor from notifying a tender twice. The same
// table holds the claims of Telegram button presses, under keys of their own that no tender key
// can take ("tg_callback:" and the press's callback query id), so that two polls at once apply a
// press once.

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

// The claim key of a button press.
inline const std::string CALLBACK_CLAIM_PREFIX = "tg_callback:";
// Claims a button press by its callback query id before it is applied: true only for the first
// claim, atomic like claim_notified.
bool claim_callback(const std::string& callback_query_id);

} // namespace funnel::store
