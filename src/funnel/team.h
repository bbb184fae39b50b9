#pragma once
// Team mode's settings section `team` and the name of the team member who works on this
// computer, which every change of a funnel row is stamped with. The shared-folder sync itself
// comes with the team pages.

#include <string>

#include "core/settings_table.h"
#include "core/util.h"

namespace team {

// The keys of section `team`, in stored order.
namespace keys {
inline const settings_table::Flag ENABLED{"enabled", false};
inline const settings_table::Text USER{"user", ""};
inline const settings_table::Text ROLE{"role", "менеджер"};
inline const settings_table::Text FOLDER{"folder", ""};
inline const settings_table::Number LAST_SYNC{"last_sync", 0, true};
} // namespace keys

extern const settings_table::Section TEAM_SETTINGS;
extern const Json TEAM_DEFAULTS; // TEAM_SETTINGS.defaults()

// Section `team` over TEAM_DEFAULTS.
Json team_cfg();
// The configured user name, trimmed, when team mode is on; "" otherwise.
std::string current_user();

} // namespace team
