#pragma once
// The funnel row of a tender is updated by lower areas (an estimate saved in the pricing area, a
// solution assembled in the works area), while the funnel itself lives above them. The program
// installs the funnel's update here at start; the lower areas call estimate_saved() and never
// name the funnel.

#include <functional>
#include <optional>
#include <string>

namespace funnel_link {

// (tender key, cost in UAH, margin percent or nothing) → whether the tender is in the funnel.
using EstimateHook =
    std::function<bool(const std::string& key, double cost, std::optional<double> margin_pct)>;

// Installs the update (an empty function removes it).
void set_estimate_hook(EstimateHook hook);
// After an estimate or a solution is stored: the cost basis and the margin go to the tender's
// funnel row, which moves from "новий" to "рахуємо". False when no hook is installed or the
// tender is not in the funnel; errors of the store pass to the caller.
bool estimate_saved(const std::string& key, double cost, std::optional<double> margin_pct);

} // namespace funnel_link
