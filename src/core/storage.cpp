// Store start-up: the first connection, the legacy import, the caches and the region list, in
// this order. The store itself lives in core/store/: connection, schema, json, settings, cache,
// legacy and marks.
#include "core/storage.h"

#include <exception>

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

void load_caches()
{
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
