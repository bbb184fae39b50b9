#include "pricing/funnel_link.h"

#include <utility>

namespace funnel_link {

namespace {

// Set once at start and by tests, read only in the GUI thread.
EstimateUpdate& installed()
{
    static EstimateUpdate update;
    return update;
}

} // namespace

EstimateUpdate set_estimate_update(EstimateUpdate update)
{
    return std::exchange(installed(), std::move(update));
}

bool update_estimate(const std::string& key, double cost_uah, std::optional<double> margin_pct)
{
    const EstimateUpdate& update = installed();
    return update ? update(key, cost_uah, margin_pct) : false;
}

} // namespace funnel_link
