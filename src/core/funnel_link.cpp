/*
 * Keeps one process-wide hook under a mutex and forwards saved estimates to it.
 */
#include "core/funnel_link.h"

#include <mutex>

namespace funnel_link {

namespace {

std::mutex g_mutex;
EstimateHook g_hook;

} // namespace

void set_estimate_hook(EstimateHook hook)
{
    std::lock_guard lock(g_mutex);
    g_hook = std::move(hook);
}

bool estimate_saved(const std::string& key, double cost, std::optional<double> margin_pct)
{
    // Called through a copy after unlocking, so a hook that calls set_estimate_hook() cannot
    // deadlock.
    EstimateHook hook;
    {
        std::lock_guard lock(g_mutex);
        hook = g_hook;
    }
    return hook ? hook(key, cost, margin_pct) : false;
}

} // namespace funnel_link
