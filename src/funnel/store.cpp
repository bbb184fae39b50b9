/*
 * Keeps each claim as a row of `notified`, where the key's presence is the whole state: inserting
 * takes it, deleting frees it.
 */
#include "funnel/store.h"

#include "core/storage.h"

namespace funnel::store {

// A repeated key inserts nothing, so `changes` is 0 and the first claim's time and info stay.
bool claim_notified(const std::string& key, const Json& info)
{
    const Json stored_info = info.is_null() ? Json::object() : info;
    return storage::execute("INSERT OR IGNORE INTO notified(key, ts, info) VALUES(?, ?, ?)",
                            {key, util::now_ts(), storage::dumps(stored_info)})
               .changes == 1;
}

// A false answer reserves nothing; only claim_notified() settles which of two passes goes ahead.
bool is_notified(const std::string& key)
{
    return !storage::query("SELECT 1 FROM notified WHERE key=?", {key}).empty();
}

void unclaim_notified(const std::string& key)
{
    storage::execute("DELETE FROM notified WHERE key=?", {key});
}

// Id "42" is stored as "tg_callback:42", the key is_notified() or unclaim_notified() would need.
bool claim_callback(const std::string& callback_query_id)
{
    return claim_notified(CALLBACK_CLAIM_PREFIX + callback_query_id,
                          Json{{"callback_query", callback_query_id}});
}

} // namespace funnel::store
