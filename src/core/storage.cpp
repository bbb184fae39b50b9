// Store start-up: the first connection, the legacy import, the caches and the region list, in
// this order. The store itself lives in core/store/: connection, schema, json, settings, cache,
// legacy and marks.
#include "core/storage.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "core/store/settings.h"

namespace storage {

// ---- start-up ------------------------------------------------------------------------------

void load()
{
    load_without_caches();
    load_caches();
}

void load_without_caches()
{
    db();
    detail::move_all_clear_credentials();
    migrate_legacy();
    detail::ensure_regions();
}

namespace {

std::mutex g_hold_mutex;
std::condition_variable g_released;
bool g_held = false;

} // namespace

void hold_caches_load()
{
    std::lock_guard lock(g_hold_mutex);
    g_held = true;
}

void release_caches_load()
{
    {
        std::lock_guard lock(g_hold_mutex);
        if (!std::exchange(g_held, false))
            return;
    }
    g_released.notify_all();
}

void load_caches()
{
    {
        std::unique_lock lock(g_hold_mutex);
        g_released.wait(lock, [] { return !g_held; });
    }
    // Both reloads run even when the first fails, so neither cache stays marked as loading.
    std::exception_ptr failed;
    for (SqlDict* cache : {&cache_tenders(), &participants_cache()}) {
        try {
            cache->reload();
        } catch (...) {
            if (!failed)
                failed = std::current_exception();
        }
    }
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace storage
