#pragma once
// Calls into areas that are not part of the program yet, in one place. Each answers "nothing to
// do" until its area lands and the call site switches to the area's own function, so the
// window's logic around it stays as is.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/util.h"

namespace later {

using TrayCallback = std::function<void(const std::string& title, const std::string& text)>;
using Pass = std::function<Json(const util::Job&)>;

// Monitoring and the funnel: the tray callback of the monitor pass, the reminders job, the move
// of the former scheduled task, and the funnel's rows for the selector.
void set_tray_callback(TrayCallback callback);
Pass reminders_job();
void migrate_scheduled_task();
std::vector<Json> pipeline_list();
// A stored estimate on the tender's funnel row (table `pipeline`): cost and margin to two
// decimals, a row "новий" moves to "рахуємо"; false when the tender is not in the funnel.
bool pipeline_update_estimate(const std::string& key, double cost_uah, std::optional<double> margin_pct);
// Capture receiver of the executor search.
bool capture_autostart();
void ensure_server();
void stop_server();
// Updates and onboarding: the update check at start, the wizard and the tour.
bool update_check_wanted();
bool wizard_needed();
bool tour_needed();

} // namespace later
