#pragma once
// Team mode's settings section `team`, the name of the team member who works on this computer
// (every change of a funnel row is stamped with it), the roles with their rights on the Funnel
// tab, owners of funnel rows and the sync with the colleagues' shared folder.

#include <string>
#include <vector>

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

// The roles, in order.
inline const std::vector<std::string> ROLES{"керівник", "менеджер", "кошторисник", "спостерігач"};

// What one sync did: rows added and updated, partners merged, the colleagues merged (in file
// name order) and the own snapshot's path.
struct TeamSyncStats
{
    int added = 0, updated = 0, partners = 0;
    std::vector<std::string> members;
    std::string file;
};

// Section `team` over TEAM_DEFAULTS.
Json team_cfg();
// The configured user name, trimmed, when team mode is on; "" otherwise.
std::string current_user();
// The configured role ("менеджер" when empty) with team mode on; "керівник" with it off, so a
// single user has every right.
std::string role();
// Whether the current role (or `role`) may do the action: "assign", "delete", "edit", "take".
// An unknown action is refused.
bool can(const std::string& action);
bool can(const std::string& action, const std::string& role);
// Merges the colleagues' snapshots and writes the own one. util::ValueError when the shared folder
// or the user name is not set, or the folder is not there.
TeamSyncStats sync();
// Sets (or, with "", clears) a funnel row's owner. util::ValueError for a key not in the funnel;
// util::PermissionError unless the role may assign, or may take and takes a free row for the
// current user.
void assign(const std::string& key, const std::string& owner);
// The user name and every funnel row's owner, without empty names, sorted.
std::vector<std::string> known_people();

} // namespace team
