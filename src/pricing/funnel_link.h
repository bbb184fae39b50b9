#pragma once
// What a stored estimate tells the funnel. The funnel lives above the pricing area, so the
// program installs the funnel's own function here at start; until one is installed nothing is
// told. The estimate page calls update_estimate once the estimate is stored.

#include <functional>
#include <optional>
#include <string>

namespace funnel_link {

// (tender key, cost in UAH, margin percent or none) → whether the tender is in the funnel.
using EstimateUpdate =
    std::function<bool(const std::string& key, double cost_uah, std::optional<double> margin_pct)>;

// Installs the funnel's function (an empty one removes it); returns the previous one.
EstimateUpdate set_estimate_update(EstimateUpdate update);
// Hands the estimate to the installed function; false when none is installed. A failing
// funnel write passes on to the caller.
bool update_estimate(const std::string& key, double cost_uah, std::optional<double> margin_pct);

} // namespace funnel_link
